// The encrypted vault of the recovery words in the browser's local storage.
// The words never leave the browser; the vault is only ever replaced by one
// that has been decrypted again and compared, so a failed write can never
// leave the user with a vault that does not open.

import { base64 } from '@scure/base';

export const VAULT_KEY = 'zulto.vezav.wallet.v1';
export const NEW_ITERATIONS = 600_000;
export const MIN_ITERATIONS = 210_000;
export const MAX_ITERATIONS = 2_000_000;
// Vaults written before the count was stored used this many rounds.
const MISSING_ITERATIONS = 210_000;

export const MSG = {
  weakRule: '암호는 12~256자, 문자와 숫자 또는 기호를 섞어 주세요.',
  mismatch: '두 칸이 서로 다릅니다.',
  integrity: '지갑 무결성 확인이 필요합니다.',
  weak: '강한 암호가 필요합니다.',
  otherTab: '다른 탭에서 금고가 바뀌었습니다. 다시 열어 주세요.',
  verify: '새 금고 검증에 실패했습니다. 기존 금고는 보존됩니다.',
  changed: '금고가 변경되었습니다. 다시 열어 주세요.',
  unlock: '암호가 맞지 않거나 금고를 읽지 못했습니다. 기존 기록은 보존됩니다.',
};

const enc = new TextEncoder();
const dec = new TextDecoder('utf-8', { fatal: true });

// 12 to 256 characters with at least one letter and one character that is
// neither a letter nor white space.
export function strongPass(pass) {
  const n = [...String(pass)].length;
  return n >= 12 && n <= 256 && /\p{L}/u.test(pass) && /[^\p{L}\s]/u.test(pass);
}

// The stored record, or null when there is none worth reading.
export function readVault(storage) {
  const raw = storage.getItem(VAULT_KEY);
  if (raw === null) return null;
  try {
    const rec = JSON.parse(raw);
    if (!rec || typeof rec !== 'object' || !rec.ct || !rec.salt || !rec.iv) return null;
    return rec;
  } catch {
    return null;
  }
}

export function iterationsOf(rec) {
  return rec.iter === undefined ? MISSING_ITERATIONS : rec.iter;
}

async function aesKey(pass, salt, iter, subtle) {
  const base = await subtle.importKey('raw', enc.encode(pass), 'PBKDF2', false, ['deriveKey']);
  return subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: iter },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

export async function sealWords(words, pass, { iter = NEW_ITERATIONS, crypto = globalThis.crypto, bio } = {}) {
  const salt = crypto.getRandomValues(new Uint8Array(16));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const key = await aesKey(pass, salt, iter, crypto.subtle);
  const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, enc.encode(words)));
  const rec = { v: 2, iter, salt: base64.encode(salt), iv: base64.encode(iv), ct: base64.encode(ct) };
  if (bio) rec.bio = bio;
  return rec;
}

// The words inside, or null when the pass phrase or the record is wrong.
// The iteration count comes from the record, within the readable range.
export async function openWords(rec, pass, { crypto = globalThis.crypto } = {}) {
  try {
    if (rec.v !== 1 && rec.v !== 2) return null;
    const iter = iterationsOf(rec);
    if (!Number.isInteger(iter) || iter < MIN_ITERATIONS || iter > MAX_ITERATIONS) return null;
    const key = await aesKey(pass, base64.decode(rec.salt), iter, crypto.subtle);
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: base64.decode(rec.iv) }, key, base64.decode(rec.ct));
    return dec.decode(plain);
  } catch {
    return null;
  }
}

// A vault opened with a weak pass phrase, an old version or too few rounds
// must be locked again before the wallet is used.
export function needsRelock(rec, pass) {
  return rec.v !== 2 || iterationsOf(rec) < NEW_ITERATIONS || (!rec.bio && !strongPass(pass));
}

// Writes a new vault for `words`. `seenRaw` is the stored text when the
// wallet was opened (null for a first vault): a vault changed by another tab
// since then is never overwritten. Answers null on success, else the sentence.
export async function writeVault(storage, words, pass, { seenRaw = null, relock = false, integrityFailed = false, bio, crypto = globalThis.crypto } = {}) {
  if (integrityFailed) return MSG.integrity;
  if (!bio && !strongPass(pass)) return MSG.weak;
  if (relock && storage.getItem(VAULT_KEY) !== seenRaw) return MSG.otherTab;
  const before = storage.getItem(VAULT_KEY);
  const rec = await sealWords(words, pass, { crypto, bio });
  const back = await openWords(rec, pass, { crypto });
  if (back !== words) return MSG.verify;
  if (storage.getItem(VAULT_KEY) !== before) return MSG.changed;
  storage.setItem(VAULT_KEY, JSON.stringify(rec));
  return null;
}
