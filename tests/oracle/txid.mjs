// Transaction ids from @noble/hashes, for comparison with the stand-in node's
// answers to sendrawtransaction.
//
// stdin:  {"raw_transactions": ["hex", ...]}
// stdout: {"txids": ["64 hex digits", ...]}   (in the same order)
//
// A txid is the double SHA-256 of the raw bytes, shown with its bytes reversed.

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

function txid(hex) {
  return bytesToHex(sha256(sha256(hexToBytes(hex))).reverse());
}

export async function respond(text) {
  const input = JSON.parse(text);
  return JSON.stringify({ txids: input.raw_transactions.map(txid) });
}

await runDirectly(import.meta, respond);
