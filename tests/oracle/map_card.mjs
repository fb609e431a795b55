// The shop map's keys, addresses and signatures from independent packages, for
// comparison with the program's map signer and events.
//
// stdin (every key optional):
//   {"derive":  [{"label": "ASCII", "key": "64 hex"}, ...],   SHA-256 of label then key (@noble/hashes)
//    "signer":  ["secret hex", ...],                          compressed public key (@noble/curves) and its
//                                                             version-60 address (@noble/hashes RIPEMD-160
//                                                             and SHA-256, @scure/base Base58Check)
//    "sign":    [{"message": "...", "privkey": "64 hex"}, ...],
//    "prefix":  "\u0016Dirad Signed Message:\n",              for "sign" (the length byte included)
//    "verify_ecdsa": [{"message", "pubkey": "66 hex", "signature": "Base64 of 64 bytes"}, ...],
//    "events":  [event, ...]}                                 nostr-tools' verifyEvent
// stdout: {"derive": ["64 hex"], "signer": [{"pubkey", "address"}],
//          "sign": ["Base64 of r|s"], "verify_ecdsa": [boolean], "events": [boolean]}
//
// "sign" is bitcoinjs-message's recoverable signature for a compressed key with
// its header byte taken off, leaving the 64-byte compact form. "verify_ecdsa"
// hashes the message under the prefix with bitcoinjs-message's own magicHash
// and checks the plain signature with @noble/curves, lower S required.

import bitcoinMessage from 'bitcoinjs-message';
import { verifyEvent } from 'nostr-tools/pure';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { bytesToHex, concatBytes, hexToBytes } from '@noble/hashes/utils.js';
import { base64, createBase58check } from '@scure/base';
import { runDirectly } from './direct.mjs';

const b58c = createBase58check(sha256);

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.derive !== undefined) {
    answer.derive = input.derive.map(({ label, key }) =>
      bytesToHex(sha256(concatBytes(new TextEncoder().encode(label), hexToBytes(key)))),
    );
  }
  if (input.signer !== undefined) {
    answer.signer = input.signer.map((sk) => {
      const pub = secp256k1.getPublicKey(hexToBytes(sk), true);
      const address = b58c.encode(concatBytes(Uint8Array.of(60), ripemd160(sha256(pub))));
      return { pubkey: bytesToHex(pub), address };
    });
  }
  if (input.sign !== undefined) {
    answer.sign = input.sign.map(({ message, privkey }) => {
      const full = bitcoinMessage.sign(message, Buffer.from(privkey, 'hex'), true, input.prefix);
      return base64.encode(Uint8Array.from(full.subarray(1)));
    });
  }
  if (input.verify_ecdsa !== undefined) {
    answer.verify_ecdsa = input.verify_ecdsa.map(({ message, pubkey, signature }) => {
      try {
        const hash = bitcoinMessage.magicHash(message, input.prefix);
        return secp256k1.verify(base64.decode(signature), Uint8Array.from(hash), hexToBytes(pubkey), {
          prehash: false,
          lowS: true,
        });
      } catch {
        return false;
      }
    });
  }
  if (input.events !== undefined) answer.events = input.events.map((e) => verifyEvent(e));
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
