// SHA-256 as @noble/hashes computes it.
//
// stdin:  {"files": ["path", ...], "hex": ["bytes as hex", ...]}
// stdout: {"files": ["digest", ...], "hex": ["digest", ...]} in lower-case hex

import { readFileSync } from 'node:fs';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const files = (input.files ?? []).map((p) => bytesToHex(sha256(new Uint8Array(readFileSync(p)))));
  const hex = (input.hex ?? []).map((h) => bytesToHex(sha256(hexToBytes(h))));
  return JSON.stringify({ files, hex });
}

await runDirectly(import.meta, respond);
