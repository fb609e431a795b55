// Address answers from independent packages (@scure/base's Base58Check and
// @noble/hashes' SHA-256), for comparison with the Electrum client's decoder
// and script hash.
//
// stdin:  {"encode": ["payload hex", ...],
//          "decode": ["address", ...],
//          "scripthash": ["script hex", ...]}          (any key may be absent)
// stdout: {"encode": ["address", ...],
//          "decode": ["payload hex" or null when Base58Check refuses it, ...],
//          "scripthash": ["64 hex digits", ...]}     (in the same order)
//
// The Electrum script hash is the SHA-256 of the output script, its bytes reversed.

import { createBase58check, hex } from '@scure/base';
import { sha256 } from '@noble/hashes/sha2.js';
import { runDirectly } from './direct.mjs';

const b58c = createBase58check(sha256);

function encode(payloadHex) {
  return b58c.encode(hex.decode(payloadHex));
}

function decode(address) {
  try {
    return hex.encode(b58c.decode(address));
  } catch {
    return null;
  }
}

function scripthash(scriptHex) {
  return hex.encode(sha256(hex.decode(scriptHex)).reverse());
}

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.encode !== undefined) answer.encode = input.encode.map(encode);
  if (input.decode !== undefined) answer.decode = input.decode.map(decode);
  if (input.scripthash !== undefined) answer.scripthash = input.scripthash.map(scripthash);
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
