// Plain ECDSA over secp256k1 from @noble/curves, on 32 bytes taken as they
// are (no hashing), for comparison with the store identity signer.
//
// stdin (every key optional):
//   {"sign":   [{"sk": hex, "msg": 64 hex}, ...],          RFC 6979, lower S, compact r|s
//    "verify": [{"pub": hex, "msg": 64 hex, "sig": 128 hex}, ...],
//    "pubkey": ["sk hex", ...]}                           compressed public key
// stdout: {"sign": ["128 hex"], "verify": [boolean], "pubkey": ["66 hex"]} in the same order.

import { secp256k1 } from '@noble/curves/secp256k1.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.sign !== undefined) {
    answer.sign = input.sign.map(({ sk, msg }) =>
      bytesToHex(secp256k1.sign(hexToBytes(msg), hexToBytes(sk), { prehash: false, lowS: true })));
  }
  if (input.verify !== undefined) {
    answer.verify = input.verify.map(({ pub, msg, sig }) => {
      try {
        return secp256k1.verify(hexToBytes(sig), hexToBytes(msg), hexToBytes(pub), { prehash: false, lowS: true });
      } catch {
        return false;
      }
    });
  }
  if (input.pubkey !== undefined) {
    answer.pubkey = input.pubkey.map((sk) => bytesToHex(secp256k1.getPublicKey(hexToBytes(sk), true)));
  }
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
