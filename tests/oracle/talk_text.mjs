// The texts a talk event carries, written by the reference writers: the
// content of an object as JSON.stringify writes it, and the SHA-256 of bytes
// by @noble/hashes.
//
// stdin (every key optional):
//   {"stringify": [value, ...], "sha256": ["hex bytes", ...]}
// stdout: {"stringify": ["text", ...], "sha256": ["64 hex", ...]} in the same order.

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.stringify !== undefined) answer.stringify = input.stringify.map((v) => JSON.stringify(v));
  if (input.sha256 !== undefined) answer.sha256 = input.sha256.map((h) => bytesToHex(sha256(hexToBytes(h))));
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
