// Recovery words and the addresses of hierarchical keys, by independent packages
// (@scure/bip39 for the words and seed, @scure/bip32 for the keys, @noble/hashes
// and @scure/base for the address), for comparison with the stand-in node's wallet.
//
// stdin:  {"entropy": ["hex", ...],                                   (optional)
//          "words": "twelve words ...", "passphrase": "" (optional),
//          "version": 60, "paths": ["m/44'/175'/0'/0/0", ...]}       (optional)
// stdout: {"mnemonics": ["words ...", ...],                           (for "entropy")
//          "addresses": ["R...", ...], "pubkeys": ["02...", ...]}    (for "paths", in their order)

import { entropyToMnemonic } from '@scure/bip39';
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { wordlist } from '@scure/bip39/wordlists/english.js';
import { HDKey } from '@scure/bip32';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { createBase58check, hex } from '@scure/base';
import { runDirectly } from './direct.mjs';

const b58c = createBase58check(sha256);

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.entropy !== undefined) {
    answer.mnemonics = input.entropy.map((e) => entropyToMnemonic(hex.decode(e), wordlist));
  }
  if (input.paths !== undefined) {
    // The seed by raw PBKDF2 rather than mnemonicToSeedSync: the node uses the
    // words and pass phrase byte for byte, without the NFKD step of the package.
    const enc = new TextEncoder();
    const seed = pbkdf2(sha512, enc.encode(input.words), enc.encode('mnemonic' + (input.passphrase ?? '')), {
      c: 2048,
      dkLen: 64,
    });
    const root = HDKey.fromMasterSeed(seed);
    answer.addresses = [];
    answer.pubkeys = [];
    for (const path of input.paths) {
      const key = root.derive(path).publicKey;
      const payload = new Uint8Array(21);
      payload[0] = input.version;
      payload.set(ripemd160(sha256(key)), 1);
      answer.addresses.push(b58c.encode(payload));
      answer.pubkeys.push(hex.encode(key));
    }
  }
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
