// Extended public keys of accounts m/44'/175'/N' from recovery words, and the
// receive addresses m/.../0/i, by independent packages (@scure/bip39 for the
// seed, @scure/bip32 for the keys, @noble/hashes and @scure/base for the
// address), for comparison with the program's own derivation.
//
// stdin:  {"words": "twelve words ...", "passphrase": "" (optional),
//          "accounts": [100, ...], "indexes": [0, 1, ...] (optional)}
// stdout: {"xpubs": ["xpub...", ...],                       (in the order of "accounts")
//          "addresses": [["R...", ...], ...]}               (per account, in the order of "indexes")

import { mnemonicToSeedSync } from '@scure/bip39';
import { HDKey } from '@scure/bip32';
import { sha256 } from '@noble/hashes/sha2.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { createBase58check } from '@scure/base';
import { runDirectly } from './direct.mjs';

const b58c = createBase58check(sha256);

export async function respond(text) {
  const input = JSON.parse(text);
  const root = HDKey.fromMasterSeed(mnemonicToSeedSync(input.words, input.passphrase ?? ''));
  const answer = { xpubs: [], addresses: [] };
  for (const account of input.accounts) {
    // Private derivation all the way, so the addresses do not lean on the xpub.
    const path = `m/44'/175'/${account}'`;
    answer.xpubs.push(root.derive(path).publicExtendedKey);
    answer.addresses.push(
      (input.indexes ?? []).map((i) => {
        const payload = new Uint8Array(21);
        payload[0] = 60;
        payload.set(ripemd160(sha256(root.derive(`${path}/0/${i}`).publicKey)), 1);
        return b58c.encode(payload);
      }),
    );
  }
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
