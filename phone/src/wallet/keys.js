// Recovery words, the keys derived from them and Ravencoin addresses.

import { generateMnemonic, mnemonicToSeedSync, validateMnemonic } from '@scure/bip39';
import { wordlist } from '@scure/bip39/wordlists/english.js';
import { HDKey } from '@scure/bip32';
import { sha256 } from '@noble/hashes/sha2.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { schnorr } from '@noble/curves/secp256k1.js';
import { createBase58check } from '@scure/base';

export const WORDLIST = wordlist;
export const RECEIVE_PATH = "m/44'/175'/0'/0/";
export const PERSON_PATH = "m/44'/175'/7'/0/0";
const P2PKH = 60;
const P2SH = 122;
const b58c = createBase58check(sha256);

export function newWords() {
  return generateMnemonic(wordlist, 128);
}

export function validWords(words) {
  return validateMnemonic(words, wordlist);
}

// The typed restore text checked the way the user is told about it:
// {words} or {error: sentence}.
export function checkRestore(text) {
  const list = String(text).toLowerCase().split(/\s+/).filter(Boolean);
  if (list.length !== 12) return { error: `12개가 필요합니다. 지금 ${list.length}개 적혀 있습니다.` };
  const known = new Set(wordlist);
  const unknown = list.filter((w) => !known.has(w));
  if (unknown.length) return { error: '사전에 없는 단어입니다: ' + unknown.join(', ') };
  const words = list.join(' ');
  if (!validateMnemonic(words, wordlist)) return { error: '12단어가 서로 맞지 않습니다. 순서와 철자를 확인해 주세요.' };
  return { words };
}

const hash160 = (b) => ripemd160(sha256(b));

export function addressOfPubkey(pub) {
  const payload = new Uint8Array(21);
  payload[0] = P2PKH;
  payload.set(hash160(pub), 1);
  return b58c.encode(payload);
}

// {version, hash} of a mainnet address, or null.
export function decodeAddress(address) {
  if (typeof address !== 'string' || !/^[1-9A-HJ-NP-Za-km-z]{26,42}$/.test(address)) return null;
  try {
    const raw = b58c.decode(address);
    if (raw.length !== 21 || (raw[0] !== P2PKH && raw[0] !== P2SH)) return null;
    return { version: raw[0], hash: raw.slice(1) };
  } catch {
    return null;
  }
}

export const validAddress = (a) => decodeAddress(a) !== null;

// The output script paying an address, as hex.
export function scriptOf(address) {
  const d = decodeAddress(address);
  if (!d) throw new Error('not a Ravencoin address');
  const h = bytesToHex(d.hash);
  return d.version === P2PKH ? `76a914${h}88ac` : `a914${h}87`;
}

// The keys of an open wallet; everything here is forgotten on lock.
export function openKeys(words) {
  const root = HDKey.fromMasterSeed(mnemonicToSeedSync(words));
  const cache = new Map();
  return {
    address(index) {
      if (!cache.has(index)) {
        const k = root.derive(RECEIVE_PATH + index);
        const address = addressOfPubkey(k.publicKey);
        cache.set(index, { index, address, pubkey: k.publicKey, privateKey: k.privateKey, script: scriptOf(address) });
      }
      return cache.get(index);
    },
    person() {
      const k = root.derive(PERSON_PATH);
      return { secret: k.privateKey, pubkey: bytesToHex(schnorr.getPublicKey(k.privateKey)) };
    },
  };
}
