// The device's side of the confirmation code: SHA-256 (@noble/hashes) of the
// canonical JSON of [nonce, device key], its first four bytes as a big-endian
// number, modulo 1,000,000, six digits.
//
// stdin:  [{"nonce", "key"}]
// stdout: [code text]

import { sha256 } from '@noble/hashes/sha2.js';
import { utf8ToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

// Canonical text of a string as the devices write it: quotes and backslashes
// escaped, the five short control escapes, other controls as \u00XX, every
// other character as itself.
function canonicalString(s) {
  let out = '"';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (ch === '"' || ch === '\\') out += '\\' + ch;
    else if (c === 8) out += '\\b';
    else if (c === 9) out += '\\t';
    else if (c === 10) out += '\\n';
    else if (c === 12) out += '\\f';
    else if (c === 13) out += '\\r';
    else if (c < 0x20) out += '\\u00' + c.toString(16).padStart(2, '0');
    else out += ch;
  }
  return out + '"';
}

function code({ nonce, key }) {
  const d = sha256(utf8ToBytes('[' + canonicalString(nonce) + ',' + canonicalString(key) + ']'));
  const n = ((d[0] << 24) >>> 0) + (d[1] << 16) + (d[2] << 8) + d[3];
  return String(n % 1000000).padStart(6, '0');
}

export async function respond(text) {
  return JSON.stringify(JSON.parse(text).map(code));
}

await runDirectly(import.meta, respond);
