// Legacy pay-to-key-hash spends signed by @scure/btc-signer, as a wallet that
// keeps its keys elsewhere (the owner's phone) signs them, with the spoiled
// variants a node must refuse.
//
// stdin: {"addresses": ["secret key hex", ...],
//         "spends": [{"key": hex (or several, comma-separated), "inputs": [{"txid", "vout", "script": hex, "sats"}],
//                     "outputs": [{"script": hex, "sats"}], "sighash": 1 (optional),
//                     "spoil": "none" | "unsigned" | "amount" | "high_s" (optional)}]}
// stdout: {"addresses": ["R..."], "spends": ["hex", ...]} in the same order.
//
// Addresses are Ravencoin main-network key-hash addresses of the compressed
// public key. "amount" lowers the first output by one satoshi after signing;
// "high_s" replaces every signature's S by its negation (n - S), which the
// chain accepts and the relay policy does not.

import { RawTx, Transaction, p2pkh } from '@scure/btc-signer';
import { hex } from '@scure/base';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { runDirectly } from './direct.mjs';

const RAVENCOIN = { bech32: 'rc', pubKeyHash: 60, scriptHash: 122, wif: 128 };
const ORDER = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;

function address(secret) {
  return p2pkh(secp256k1.getPublicKey(hex.decode(secret), true), RAVENCOIN).address;
}

function intBytes(n) {
  let h = n.toString(16);
  if (h.length % 2) h = '0' + h;
  const b = hex.decode(h);
  return b[0] & 0x80 ? Uint8Array.from([0, ...b]) : b;
}

// The DER signature (with its hash-type byte) with S negated.
function highS(sigWithType) {
  const der = sigWithType.slice(0, -1);
  const lenR = der[3];
  const r = der.slice(4, 4 + lenR);
  const s = BigInt('0x' + hex.encode(der.slice(6 + lenR)));
  const s2 = intBytes(ORDER - s);
  const body = Uint8Array.from([0x02, r.length, ...r, 0x02, s2.length, ...s2]);
  return Uint8Array.from([0x30, body.length, ...body, sigWithType[sigWithType.length - 1]]);
}

function spend({ key, inputs, outputs, sighash, spoil }) {
  const tx = new Transaction({ version: 2, allowLegacyWitnessUtxo: true, allowUnknownOutputs: true });
  for (const input of inputs) {
    tx.addInput({
      txid: input.txid,
      index: input.vout,
      witnessUtxo: { script: hex.decode(input.script), amount: BigInt(input.sats) },
      ...(sighash !== undefined ? { sighashType: sighash } : {}),
    });
  }
  for (const output of outputs) tx.addOutput({ script: hex.decode(output.script), amount: BigInt(output.sats) });
  let signed = 0;
  for (const one of key.split(',')) {
    try {
      signed += tx.sign(hex.decode(one), sighash !== undefined ? [sighash] : undefined);
    } catch {
      // this key signs none of the inputs
    }
  }
  if (signed === 0) throw new Error('no input signed');
  tx.finalize();
  const raw = RawTx.decode(tx.extract());
  if (spoil === 'unsigned') for (const input of raw.inputs) input.finalScriptSig = new Uint8Array();
  if (spoil === 'amount') raw.outputs[0].amount -= 1n;
  if (spoil === 'high_s') {
    for (const input of raw.inputs) {
      const sig = input.finalScriptSig.slice(1, 1 + input.finalScriptSig[0]);
      const rest = input.finalScriptSig.slice(1 + input.finalScriptSig[0]);
      const bad = highS(sig);
      input.finalScriptSig = Uint8Array.from([bad.length, ...bad, ...rest]);
    }
  }
  return hex.encode(RawTx.encode(raw));
}

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.addresses !== undefined) answer.addresses = input.addresses.map(address);
  if (input.spends !== undefined) answer.spends = input.spends.map(spend);
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
