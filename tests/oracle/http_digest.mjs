// HTTP Digest answers with SHA-256 (RFC 7616, qop "auth") from @noble/hashes,
// for comparison with the door relay's Authorization header.
//
// stdin:  {"cases": [{"user", "realm", "password", "method", "uri", "nonce",
//                     "nc", "cnonce"}, ...], "texts": ["...", ...]}
// stdout: {"responses": ["64 hex digits", ...], "sha256": ["64 hex digits", ...]}
//
// response = H(H(user:realm:password):nonce:nc:cnonce:auth:H(method:uri)),
// each H the SHA-256 of the UTF-8 bytes written as lower-case hex.

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

const h = (text) => bytesToHex(sha256(utf8ToBytes(text)));

function response(c) {
  const ha1 = h(`${c.user}:${c.realm}:${c.password}`);
  const ha2 = h(`${c.method}:${c.uri}`);
  return h(`${ha1}:${c.nonce}:${c.nc}:${c.cnonce}:auth:${ha2}`);
}

export async function respond(text) {
  const input = JSON.parse(text);
  return JSON.stringify({
    responses: (input.cases ?? []).map(response),
    sha256: (input.texts ?? []).map(h),
  });
}

await runDirectly(import.meta, respond);
