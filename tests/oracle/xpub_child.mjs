// Account keys m/44'/175'/0' of random seeds and the receive addresses below
// them, derived from the extended public key alone (public derivation
// xpub/0/i), by independent packages (@scure/bip32 for the keys, @noble/hashes
// and @scure/base for the address), for comparison with the program's own
// address derivation from an xpub.
//
// stdin:  {"seeds": ["hex of 16 to 64 bytes", ...], "indexes": [0, 1, ...]}
// stdout: {"xpubs": ["xpub...", ...],             (in the order of "seeds")
//          "addresses": [["R...", ...], ...]}     (per seed, in the order of "indexes")

import { HDKey } from '@scure/bip32';
import { sha256 } from '@noble/hashes/sha2.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { createBase58check, hex } from '@scure/base';
import { runDirectly } from './direct.mjs';

const b58c = createBase58check(sha256);

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = { xpubs: [], addresses: [] };
  for (const seed of input.seeds) {
    const xpub = HDKey.fromMasterSeed(hex.decode(seed)).derive("m/44'/175'/0'").publicExtendedKey;
    answer.xpubs.push(xpub);
    // Read back from the text, so only the public key and chain code are used.
    const account = HDKey.fromExtendedKey(xpub);
    const receive = account.deriveChild(0);
    answer.addresses.push(
      input.indexes.map((i) => {
        const payload = new Uint8Array(21);
        payload[0] = 60;
        payload.set(ripemd160(sha256(receive.deriveChild(i).publicKey)), 1);
        return b58c.encode(payload);
      }),
    );
  }
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
