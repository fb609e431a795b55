// Signed messages by bitcoinjs-message, an independent implementation of the
// recoverable-signature message format, for comparison with the stand-in
// node's signmessage and verifymessage.
//
// stdin:  {"prefix": "\u0016Dirad Signed Message:\n",     (the length byte included)
//          "sign": [{"message": "...", "privkey": "64 hex digits"}, ...],           (optional)
//          "verify": [{"message": "...", "address": "R...", "signature": "Base64"}, ...]}  (optional)
// stdout: {"signatures": ["Base64", ...], "valid": [true|false, ...]}   (in the order given)
//
// Signatures are made for compressed keys. A signature the package cannot even
// parse counts as not valid.

import bitcoinMessage from 'bitcoinjs-message';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.sign !== undefined) {
    answer.signatures = input.sign.map((s) =>
      bitcoinMessage.sign(s.message, Buffer.from(s.privkey, 'hex'), true, input.prefix).toString('base64'),
    );
  }
  if (input.verify !== undefined) {
    answer.valid = input.verify.map((v) => {
      try {
        return bitcoinMessage.verify(v.message, v.address, v.signature, input.prefix);
      } catch {
        return false;
      }
    });
  }
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
