// Recovery-word seeds, BIP32 keys, addresses and the Unicode lower-case
// mapping from independent packages (@scure/bip39, @scure/bip32, @scure/base,
// @noble/hashes and the JavaScript engine's own String.prototype.toLowerCase),
// for comparison with the wallet's word and key code.
//
// stdin (every key optional):
//   {"seeds":     [{"words", "passphrase", "raw"}],   raw: plain PBKDF2-HMAC-SHA512
//                                                      over the UTF-8 bytes, no NFKD
//    "valid":     ["phrase", ...],                    BIP39 English validity
//    "derive":    [{"seed": hex, "path"}],            BIP32 secret key
//    "addresses": [{"seed": hex, "path", "version"}], P2PKH address of that key
//    "ripemd160": ["hex", ...],
//    "sha256":    ["hex", ...],
//    "wordlist":  true,                               the English list
//    "lower":     true,                               every code point whose
//                                                      lower case differs
//    "lower_texts": ["text", ...]}
// stdout: the same keys with the answers in the same order:
//   seeds: seed hex; valid: booleans; derive: key hex or null when the path or
//   key is refused; addresses: text or null; ripemd160, sha256: hex; wordlist: [words];
//   lower: [[code point, lower-case text], ...]; lower_texts: [text].

import { mnemonicToSeedSync, validateMnemonic } from '@scure/bip39';
import { wordlist } from '@scure/bip39/wordlists/english.js';
import { HDKey } from '@scure/bip32';
import { createBase58check, hex } from '@scure/base';
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { runDirectly } from './direct.mjs';

const utf8 = new TextEncoder();
const b58c = createBase58check(sha256);

function seed({ words, passphrase = '', raw = false }) {
  if (raw) {
    return hex.encode(pbkdf2(sha512, utf8.encode(words), utf8.encode('mnemonic' + passphrase),
      { c: 2048, dkLen: 64 }));
  }
  return hex.encode(mnemonicToSeedSync(words, passphrase));
}

function keyAt(seedHex, path) {
  try {
    const key = HDKey.fromMasterSeed(hex.decode(seedHex)).derive(path);
    return key.privateKey ? key : null;
  } catch {
    return null;
  }
}

function derive({ seed: s, path }) {
  const key = keyAt(s, path);
  return key ? hex.encode(key.privateKey) : null;
}

function address({ seed: s, path, version }) {
  const key = keyAt(s, path);
  if (!key) return null;
  const payload = new Uint8Array(21);
  payload[0] = version;
  payload.set(ripemd160(sha256(key.publicKey)), 1);
  return b58c.encode(payload);
}

function lowerTable() {
  const out = [];
  for (let c = 0; c <= 0x10ffff; c++) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    const s = String.fromCodePoint(c);
    const l = s.toLowerCase();
    if (l !== s) out.push([c, l]);
  }
  return out;
}

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.seeds !== undefined) answer.seeds = input.seeds.map(seed);
  if (input.valid !== undefined) answer.valid = input.valid.map((p) => validateMnemonic(p, wordlist));
  if (input.derive !== undefined) answer.derive = input.derive.map(derive);
  if (input.addresses !== undefined) answer.addresses = input.addresses.map(address);
  if (input.ripemd160 !== undefined) answer.ripemd160 = input.ripemd160.map((h) => hex.encode(ripemd160(hex.decode(h))));
  if (input.sha256 !== undefined) answer.sha256 = input.sha256.map((h) => hex.encode(sha256(hex.decode(h))));
  if (input.wordlist) answer.wordlist = wordlist;
  if (input.lower) answer.lower = lowerTable();
  if (input.lower_texts !== undefined) answer.lower_texts = input.lower_texts.map((t) => t.toLowerCase());
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
