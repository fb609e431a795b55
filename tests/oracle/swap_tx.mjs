// Asset-for-RVN swap transactions read, checked and built by an outside hand:
// @scure/btc-signer's raw transaction codec, the legacy signature hash worked
// out here from its published rules, and @noble/curves for the signatures.
//
// stdin: {"ops": [op, ...]}; stdout: {"results": [result, ...]} in the same order.
// Ops:
//   {"op": "address", "key": hex}                 -> {"address", "script", "hash"}
//   {"op": "decode", "hex"}                       -> {"version", "lockTime", "inputs": [{"txid", "vout",
//        "sequence", "scriptSig", "hashType", "pubkey"}], "outputs": [{"sats" (text), "script", "asset"}]}
//   {"op": "verify", "hex", "index", "script"}   -> {"hashType", "sighash", "valid", "keyMatches"}
//        the signature of input `index` against the legacy hash of its own hash type over the spent
//        output's `script`, and whether the pushed key hashes to the key hash that script names.
//   {"op": "offer", "key", "txid", "vout", "script", "price", "hashType"?, "spoil"?} -> {"hex"}
//        one input (the lot) and one output (price sats to the key's address), signed with hashType
//        (0x83 by default); spoil "price" (output raised by one after signing), "input" (the outpoint's
//        index changed after signing) or "two_inputs" (a second input added after signing).
//   {"op": "take", "offer": hex, "key", "coins": [{"txid", "vout", "script", "sats"}],
//        "outputs": [{"script", "sats"}]}      -> {"hex"}
//        the offer's input 0 (with its signature) and output 0 kept first, the coins added as inputs
//        and the outputs after output 0; the coins signed SIGHASH_ALL with the key.
//   {"op": "asset_script", "hash": hex, "name", "units": text} -> {"script"}: pay to the key hash
//        carrying the transfer of `units` (1e-8) of the asset.

import { RawTx, p2pkh } from '@scure/btc-signer';
import { hex } from '@scure/base';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { runDirectly } from './direct.mjs';

const RAVENCOIN = { bech32: 'rc', pubKeyHash: 60, scriptHash: 122, wif: 128 };
const SIGHASH_ALL = 1;
const SIGHASH_NONE = 2;
const SIGHASH_SINGLE = 3;
const ANYONECANPAY = 0x80;

const sha256d = (b) => sha256(sha256(b));
// Transactions without witness data, as the chain carries them.
const RawOldTx = {
  encode: (raw) => RawTx.encode({ version: raw.version, segwitFlag: false, inputs: raw.inputs, outputs: raw.outputs, lockTime: raw.lockTime }),
  decode: (bytes) => RawTx.decode(bytes),
};
const hash160 = (b) => ripemd160(sha256(b));

function keyScript(pub) {
  return Uint8Array.from([0x76, 0xa9, 20, ...hash160(pub), 0x88, 0xac]);
}

// The pushes of a signature script: [signature with its type byte, key].
function pushes(script) {
  const out = [];
  let i = 0;
  while (i < script.length) {
    const op = script[i++];
    if (op === 0 || op > 75) throw new Error('not a push-only script of short pushes');
    out.push(script.slice(i, i + op));
    i += op;
  }
  return out;
}

function u32le(n) {
  return Uint8Array.from([n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff]);
}

// The legacy signature hash: every other input's script emptied, this one's
// set to the spent output's script, then trimmed by the hash type.
function legacySighash(raw, index, prevScript, hashType) {
  const base = hashType & 0x1f;
  if (base === SIGHASH_SINGLE && index >= raw.outputs.length) {
    const one = new Uint8Array(32);
    one[0] = 1;
    return one;
  }
  let inputs = raw.inputs.map((input, i) => ({
    ...input,
    finalScriptSig: i === index ? prevScript : new Uint8Array(),
    sequence: i === index || (base !== SIGHASH_NONE && base !== SIGHASH_SINGLE) ? input.sequence : 0,
  }));
  if (hashType & ANYONECANPAY) inputs = [inputs[index]];
  let outputs = raw.outputs;
  if (base === SIGHASH_NONE) outputs = [];
  if (base === SIGHASH_SINGLE) {
    outputs = outputs.slice(0, index + 1).map((o, i) =>
      i === index ? o : { amount: 0xffffffffffffffffn, script: new Uint8Array() });
  }
  const body = RawOldTx.encode({ version: raw.version, inputs, outputs, lockTime: raw.lockTime });
  return sha256d(Uint8Array.from([...body, ...u32le(hashType)]));
}

function signInput(raw, index, prevScript, secret, hashType) {
  const digest = legacySighash(raw, index, prevScript, hashType);
  const der = secp256k1.sign(digest, secret, { prehash: false, lowS: true, format: 'der' });
  const sig = Uint8Array.from([...der, hashType]);
  const pub = secp256k1.getPublicKey(secret, true);
  return Uint8Array.from([sig.length, ...sig, pub.length, ...pub]);
}

function assetOf(script) {
  const at = script.indexOf(0xc0, 25);
  if (script.length < 26 || script[25] !== 0xc0) return null;
  let i = at + 1;
  let len = script[i++];
  if (len === 0x4c) len = script[i++];
  const payload = script.slice(i, i + len);
  if (String.fromCharCode(...payload.slice(0, 3)) !== 'rvn') return null;
  const kind = String.fromCharCode(payload[3]);
  const nameLen = payload[4];
  const name = new TextDecoder().decode(payload.slice(5, 5 + nameLen));
  let units = 0n;
  for (let k = 7; k >= 0; k--) units = (units << 8n) | BigInt(payload[5 + nameLen + k] ?? 0);
  return { kind, name, units: units.toString() };
}

const ops = {
  address({ key }) {
    const pub = secp256k1.getPublicKey(hex.decode(key), true);
    return { address: p2pkh(pub, RAVENCOIN).address, script: hex.encode(keyScript(pub)), hash: hex.encode(hash160(pub)) };
  },
  decode({ hex: text }) {
    const raw = RawOldTx.decode(hex.decode(text));
    return {
      version: raw.version,
      lockTime: raw.lockTime,
      inputs: raw.inputs.map((i) => {
        let hashType = null;
        let pubkey = null;
        try {
          const [sig, pub] = pushes(i.finalScriptSig);
          if (sig && pub) {
            hashType = sig[sig.length - 1];
            pubkey = hex.encode(pub);
          }
        } catch {
          // not a key-hash signature script
        }
        return { txid: hex.encode(i.txid), vout: i.index, sequence: i.sequence, scriptSig: hex.encode(i.finalScriptSig), hashType, pubkey };
      }),
      outputs: raw.outputs.map((o) => ({ sats: o.amount.toString(), script: hex.encode(o.script), asset: assetOf(o.script) })),
    };
  },
  verify({ hex: text, index, script }) {
    const raw = RawOldTx.decode(hex.decode(text));
    const [sig, pub] = pushes(raw.inputs[index].finalScriptSig);
    const hashType = sig[sig.length - 1];
    const prev = hex.decode(script);
    const digest = legacySighash(raw, index, prev, hashType);
    const valid = secp256k1.verify(sig.slice(0, -1), digest, pub, { prehash: false, lowS: false, format: 'der' });
    const keyMatches = hex.encode(prev.slice(3, 23)) === hex.encode(hash160(pub));
    return { hashType, sighash: hex.encode(digest), valid, keyMatches };
  },
  offer({ key, txid, vout, script, price, hashType = SIGHASH_SINGLE | ANYONECANPAY, spoil }) {
    const secret = hex.decode(key);
    const raw = {
      version: 2,
      inputs: [{ txid: hex.decode(txid), index: vout, finalScriptSig: new Uint8Array(), sequence: 0xffffffff }],
      outputs: [{ amount: BigInt(price), script: keyScript(secp256k1.getPublicKey(secret, true)) }],
      lockTime: 0,
    };
    raw.inputs[0].finalScriptSig = signInput(raw, 0, hex.decode(script), secret, hashType);
    if (spoil === 'price') raw.outputs[0].amount += 1n;
    if (spoil === 'input') raw.inputs[0].index ^= 1;
    if (spoil === 'two_inputs')
      raw.inputs.push({ txid: new Uint8Array(32).fill(7), index: 0, finalScriptSig: new Uint8Array(), sequence: 0xffffffff });
    return { hex: hex.encode(RawOldTx.encode(raw)) };
  },
  take({ offer, key, coins, outputs }) {
    const secret = hex.decode(key);
    const made = RawOldTx.decode(hex.decode(offer));
    const raw = {
      version: made.version,
      inputs: [made.inputs[0], ...coins.map((c) => ({ txid: hex.decode(c.txid), index: c.vout, finalScriptSig: new Uint8Array(), sequence: 0xffffffff }))],
      outputs: [made.outputs[0], ...outputs.map((o) => ({ amount: BigInt(o.sats), script: hex.decode(o.script) }))],
      lockTime: made.lockTime,
    };
    coins.forEach((c, k) => {
      raw.inputs[k + 1].finalScriptSig = signInput(raw, k + 1, hex.decode(c.script), secret, SIGHASH_ALL);
    });
    return { hex: hex.encode(RawOldTx.encode(raw)) };
  },
  asset_script({ hash, name, units }) {
    const nameBytes = new TextEncoder().encode(name);
    let n = BigInt(units);
    const amount = [];
    for (let k = 0; k < 8; k++) {
      amount.push(Number(n & 0xffn));
      n >>= 8n;
    }
    const payload = [0x72, 0x76, 0x6e, 0x74, nameBytes.length, ...nameBytes, ...amount];
    const h = hex.decode(hash);
    return { script: hex.encode(Uint8Array.from([0x76, 0xa9, 20, ...h, 0x88, 0xac, 0xc0, payload.length, ...payload, 0x75])) };
  },
};

export async function respond(text) {
  const input = JSON.parse(text);
  const results = input.ops.map((o) => {
    const fn = ops[o.op];
    if (!fn) throw new Error('unknown op ' + o.op);
    return fn(o);
  });
  return JSON.stringify({ results });
}

await runDirectly(import.meta, respond);
