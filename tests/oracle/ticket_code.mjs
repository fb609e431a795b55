// Ticket codes from @noble/hashes, for comparison with the codes the ticket
// store issues from the random bytes a test hands it.
//
// stdin:  {"codes": [{"address": "text", "random": "32 hex digits"}, ...]}
// stdout: {"codes": ["8 characters", ...]}   (in the same order)
//
// A code is eight characters of the ticket alphabet: digest byte i mod 31 for
// i = 0..7, the digest being SHA-256 over the address's UTF-8 bytes followed
// by the 16 random bytes.

import { sha256 } from '@noble/hashes/sha2.js';
import { concatBytes, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

const ALPHABET = '23456789ABCDEFGHJKMNPQRSTUVWXYZ';

function code({ address, random }) {
  const bytes = hexToBytes(random);
  if (bytes.length !== 16) throw new RangeError(`random is not 16 bytes: ${random}`);
  const digest = sha256(concatBytes(utf8ToBytes(address), bytes));
  let out = '';
  for (let i = 0; i < 8; i++) out += ALPHABET[digest[i] % ALPHABET.length];
  return out;
}

export async function respond(text) {
  const input = JSON.parse(text);
  return JSON.stringify({ codes: input.codes.map(code) });
}

await runDirectly(import.meta, respond);
