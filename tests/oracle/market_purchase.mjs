// A market purchase transaction re-read by an independent package
// (@scure/btc-signer's wire format and output scripts): every output's value
// in 10^-8 units, its script, and for a key-hash output its address.
//
// stdin:  {"raw": "hex", "pubkeyhash_version": 60 (optional)}
// stdout: {"txid", "inputs": count,
//          "outputs": [{"atoms": decimal text, "script": hex, "kind": "pkh" | "op_return" | "other",
//                       "address": text or null, "data": hex or null}]}

import { OutScript, Transaction } from '@scure/btc-signer';
import { createBase58check, hex } from '@scure/base';
import { sha256 } from '@noble/hashes/sha2.js';
import { runDirectly } from './direct.mjs';

const b58c = createBase58check(sha256);

function output(out, version) {
  const script = out.script;
  const base = { atoms: out.amount.toString(), script: hex.encode(script), kind: 'other', address: null, data: null };
  // OP_RETURN followed by one direct push of all the remaining bytes.
  if (script.length >= 2 && script[0] === 0x6a && script[1] <= 0x4b && script.length === 2 + script[1]) {
    return { ...base, kind: 'op_return', data: hex.encode(script.slice(2)) };
  }
  try {
    const decoded = OutScript.decode(script);
    if (decoded.type === 'pkh') {
      return { ...base, kind: 'pkh', address: b58c.encode(Uint8Array.from([version, ...decoded.hash])) };
    }
  } catch {
    // neither kind: "other"
  }
  return base;
}

export async function respond(text) {
  const input = JSON.parse(text);
  const version = input.pubkeyhash_version ?? 60;
  const tx = Transaction.fromRaw(hex.decode(input.raw), {
    allowUnknownOutputs: true,
    allowUnknownInputs: true,
    disableScriptCheck: true,
  });
  const outputs = [];
  for (let i = 0; i < tx.outputsLength; i++) outputs.push(output(tx.getOutput(i), version));
  return JSON.stringify({ txid: tx.id, inputs: tx.inputsLength, outputs });
}

await runDirectly(import.meta, respond);
