// The phone wallet link's offer as the QR code carries it, read back the way
// the phone reads it, and the six-digit code both screens show. The desk and
// the phone compute the same bytes on their sides, so the canonical text, the
// QR text and the code are part of the link's format: change nothing here
// without changing the phone.
import { HDKey } from '@scure/bip32';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base64urlnopad, createBase58check } from '@scure/base';
import { canonicalOrNull } from './lan-docs.js';

export const OFFER_PREFIX = 'SWWL1.';
export const OFFER_MAX_CHARS = 2000;
export const OFFER_SLACK_MS = 65_000;
export const NAME_MAX_UNITS = 40;
export const XPUB_MAX_CHARS = 120;
export const ACCOUNT_PATH = "m/44'/175'/0'";
const DOMAIN = 'sablewick-wallet-link-v1';
const OFFER_KEYS = ['v', 'chain', 'account', 'desktopKey', 'name', 'xpub', 'firstAddress', 'nonce', 'expires'];
const HARDENED = 0x80000000;
const MAIN_VERSION = 60;
const HEX64 = /^[0-9a-f]{64}$/;

const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder('utf-8', { fatal: true });
const base58check = createBase58check(sha256);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The canonical text of a JSON value (keys sorted by UTF-8 bytes, no white
// space, integers only up to 2^53 - 1), or null when some value in it has
// none: the same text the shop's device documents are signed over.
export const canonical = canonicalOrNull;

// The receive address at `index` of the external chain under an account key
// (depth 3, child number 0'), or null for any other key.
export function receiveAddress(xpub, index) {
  if (typeof xpub !== 'string' || !xpub.startsWith('xpub') || xpub.length > XPUB_MAX_CHARS) return null;
  if (!Number.isInteger(index) || index < 0 || index >= HARDENED) return null;
  try {
    const key = HDKey.fromExtendedKey(xpub);
    if (key.privateKey || key.depth !== 3 || key.index !== HARDENED) return null;
    const child = key.deriveChild(0).deriveChild(index);
    const payload = new Uint8Array(21);
    payload[0] = MAIN_VERSION;
    payload.set(ripemd160(sha256(child.publicKey)), 1);
    return base58check.encode(payload);
  } catch {
    return null;
  }
}

// The QR text of an offer object; null when the offer has no canonical text.
export function encodeOffer(offer) {
  const text = canonical(offer);
  return text === null ? null : OFFER_PREFIX + base64urlnopad.encode(utf8.encode(text));
}

const refuse = (error) => ({ ok: false, error });

// Reads a QR text as the phone does: { ok: true, offer } or { ok: false,
// error } with "link-offer", "link-expired" or "link-address".
export function parseOffer(text, now) {
  if (typeof text !== 'string' || !text.startsWith(OFFER_PREFIX) || text.length > OFFER_MAX_CHARS) return refuse('link-offer');
  let offer;
  try {
    offer = JSON.parse(strictUtf8.decode(base64urlnopad.decode(text.slice(OFFER_PREFIX.length))));
  } catch {
    return refuse('link-offer');
  }
  if (!isObject(offer)) return refuse('link-offer');
  const keys = Object.keys(offer);
  if (keys.length !== OFFER_KEYS.length || !OFFER_KEYS.every((k) => Object.prototype.hasOwnProperty.call(offer, k))) return refuse('link-offer');
  const { v, chain, account, desktopKey, name, xpub, firstAddress, nonce, expires } = offer;
  if (v !== 1 || chain !== 'rvn-main' || account !== 0) return refuse('link-offer');
  if (typeof desktopKey !== 'string' || !HEX64.test(desktopKey) || typeof nonce !== 'string' || !HEX64.test(nonce)) return refuse('link-offer');
  // The count is of UTF-16 code units, as the phone's script counts.
  if (typeof name !== 'string' || !name.trim() || name.length > NAME_MAX_UNITS) return refuse('link-offer');
  if (typeof xpub !== 'string' || !xpub.startsWith('xpub') || xpub.length > XPUB_MAX_CHARS) return refuse('link-offer');
  if (typeof firstAddress !== 'string') return refuse('link-offer');
  if (!Number.isSafeInteger(expires) || expires < 1 || expires < now || expires > now + OFFER_SLACK_MS) return refuse('link-expired');
  const derived = receiveAddress(xpub, 0);
  if (derived === null) return refuse('link-offer');
  if (derived !== firstAddress) return refuse('link-address');
  return { ok: true, offer };
}

// Six digits from a digest: its first four bytes big-endian, modulo 1 000 000.
export function codeOfDigest(digest) {
  const n = ((digest[0] << 24) >>> 0) + (digest[1] << 16) + (digest[2] << 8) + digest[3];
  return String(n % 1_000_000).padStart(6, '0');
}

// The confirmation code of an offer and the phone's key, or null when the
// key is not 64 lower-case hex or the offer has no canonical text.
export function confirmCode(offer, phoneKey) {
  if (typeof phoneKey !== 'string' || !HEX64.test(phoneKey) || !isObject(offer)) return null;
  const text = canonical({
    desktopKey: offer.desktopKey,
    phoneKey,
    xpub: offer.xpub,
    path: ACCOUNT_PATH,
    firstAddress: offer.firstAddress,
    chain: offer.chain,
    nonce: offer.nonce,
  });
  if (text === null) return null;
  return codeOfDigest(sha256(utf8.encode(`${DOMAIN}|code|${text}`)));
}
