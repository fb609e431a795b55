// Raw transactions decoded by an independent package (@scure/btc-signer's
// wire format and output scripts, @noble/hashes for the key hashes), for
// comparison with what the stand-in node's verbose "getrawtransaction" says of
// the same bytes and with what the program reads of them.
//
// stdin:  {"raw_transactions": ["hex", ...], "pubkeyhash_version": 60 (optional)}
// stdout: {"transactions": [{"txid", "vin": [{"txid", "vout"}],
//                            "vout": [{"n", "type", "address" or null}]}, ...],
//          (null for one the transaction parser refuses)
//          "decoded": [{"inputs": [{"txid", "vout", "coinbase"}],
//                       "outputs": [{"sats", "type", "addresses"}]}, ...]}
// (both in the order of the input).
//
// stdin may also hold "strict": ["hex", ...] (and "raw_transactions" may then
// be absent): each is read by the strict reader written out below from the
// rules alone, giving {"outputs": [{"sats", "script", "asset"}]} with "asset"
// null (plain key hash), {"name", "amount"} or "unsupported", or {"error": text}
// with the first refusal met.
//
// In "transactions" only key-hash outputs get an address (Base58Check of the
// version byte and the 20-byte hash). In "decoded" addresses are Ravencoin
// main-network ones (key hash 60, script hash 122) and a bare multisig lists
// the key-hash address of each of its keys.

import { Address, OutScript, RawTx, Transaction } from '@scure/btc-signer';
import { createBase58check, hex } from '@scure/base';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { runDirectly } from './direct.mjs';

const b58c = createBase58check(sha256);
const RAVENCOIN = { bech32: 'rc', pubKeyHash: 60, scriptHash: 122, wif: 128 };
const address = Address(RAVENCOIN);

function transaction(rawHex, version) {
  const tx = Transaction.fromRaw(hex.decode(rawHex), {
    allowUnknownOutputs: true,
    allowUnknownInputs: true,
    disableScriptCheck: true,
  });
  const vin = [];
  for (let i = 0; i < tx.inputsLength; i++) {
    const input = tx.getInput(i);
    vin.push({ txid: hex.encode(input.txid), vout: input.index });
  }
  const vout = [];
  for (let i = 0; i < tx.outputsLength; i++) {
    const out = tx.getOutput(i);
    let type = 'unknown';
    let addr = null;
    try {
      const decoded = OutScript.decode(out.script);
      type = decoded.type;
      if (decoded.type === 'pkh') addr = b58c.encode(Uint8Array.from([version, ...decoded.hash]));
    } catch {
      type = 'unknown';
    }
    vout.push({ n: i, type, address: addr });
  }
  return { txid: tx.id, vin, vout };
}

function output(out) {
  const script = OutScript.decode(out.script);
  const sats = Number(out.amount);
  if (script.type === 'pkh' || script.type === 'sh') return { sats, type: script.type, addresses: [address.encode(script)] };
  if (script.type === 'ms') {
    const addresses = script.pubkeys.map((key) => address.encode({ type: 'pkh', hash: ripemd160(sha256(key)) }));
    return { sats, type: 'ms', required: script.m, addresses };
  }
  return { sats, type: script.type, addresses: [] };
}

function decoded(rawHex) {
  const tx = RawTx.decode(hex.decode(rawHex));
  return {
    inputs: tx.inputs.map((input) => {
      const txid = hex.encode(input.txid);
      const coinbase = /^0{64}$/.test(txid) && input.index === 0xffffffff;
      return { txid, vout: input.index, coinbase };
    }),
    outputs: tx.outputs.map(output),
  };
}


const T = {
  invalid: 'Invalid transaction bytes; refresh the chain record.',
  truncated: 'Truncated transaction; refresh the chain record.',
  inputs: 'A transaction needs inputs.',
  outputs: 'A transaction needs outputs.',
  size: 'Unsupported transaction size; use the Desktop wallet.',
  amount: 'Transaction amount exceeds the supported range.',
  trailing: 'Unexpected transaction bytes; refresh the chain record.',
};

class Refused extends Error {}

function strictOutputs(text) {
  if (text.length % 2 || text.length < 20 || text.length > 2000000 || !/^[0-9a-fA-F]*$/.test(text))
    throw new Refused(T.invalid);
  const b = hex.decode(text.toLowerCase());
  let at = 0;
  const need = (n) => {
    if (b.length - at < n) throw new Refused(T.truncated);
  };
  const count = () => {
    need(1);
    const first = b[at++];
    if (first < 0xfd) return first;
    if (first === 0xfd) {
      need(2);
      const v = b[at] | (b[at + 1] << 8);
      at += 2;
      if (v < 253 || v > 10000) throw new Refused(T.size);
      return v;
    }
    need(first === 0xfe ? 4 : 8);
    throw new Refused(T.size);
  };
  need(4);
  at += 4;
  need(1);
  const ins = count();
  if (ins === 0) throw new Refused(T.inputs);
  for (let i = 0; i < ins; i++) {
    need(36);
    at += 36;
    const n = count();
    need(n);
    at += n;
    need(4);
    at += 4;
  }
  const outs = count();
  if (outs === 0) throw new Refused(T.outputs);
  const list = [];
  for (let i = 0; i < outs; i++) {
    need(8);
    let sats = 0n;
    for (let k = 7; k >= 0; k--) sats = (sats << 8n) | BigInt(b[at + k]);
    at += 8;
    if (sats > 9007199254740991n) throw new Refused(T.amount);
    const n = count();
    need(n);
    const script = b.slice(at, at + n);
    at += n;
    list.push({ sats: Number(sats), script: hex.encode(script), asset: scriptAsset(script) });
  }
  need(4);
  at += 4;
  if (at !== b.length) throw new Refused(T.trailing);
  return list;
}

const NAME = /^[A-Za-z0-9._/#!~$\-@%&*()[\]{}?:]{1,64}$/;

function scriptAsset(s) {
  const n = s.length;
  const pkh = n >= 25 && s[0] === 0x76 && s[1] === 0xa9 && s[2] === 0x14 && s[23] === 0x88 && s[24] === 0xac;
  if (!pkh) return 'unsupported';
  if (n === 25) return null;
  if (n < 32 || s[25] !== 0xc0 || s[n - 1] !== 0x75) return 'unsupported';
  let len;
  let start;
  if (s[26] === 0x4c) {
    len = s[27];
    if (len < 76) return 'unsupported';
    start = 28;
  } else {
    len = s[26];
    if (len > 75) return 'unsupported';
    start = 27;
  }
  if (len < 6 || start + len !== n - 1) return 'unsupported';
  const d = s.slice(start, start + len);
  const marker = String.fromCharCode(...d.slice(0, 4));
  if (!['rvnt', 'rvnq', 'rvnr', 'rvno'].includes(marker)) return 'unsupported';
  const L = d[4];
  if (L < 1 || L > 31 || L + 5 > d.length) return 'unsupported';
  let name;
  try {
    name = new TextDecoder('utf-8', { fatal: true }).decode(d.slice(5, 5 + L));
  } catch {
    return 'unsupported';
  }
  if (!NAME.test(name)) return 'unsupported';
  if (marker === 'rvno') return d.length === L + 5 && name.endsWith('!') ? { name, amount: 1 } : 'unsupported';
  if (d.length < L + 13) return 'unsupported';
  let raw = 0n;
  for (let k = 7; k >= 0; k--) raw = (raw << 8n) | BigInt(d[5 + L + k]);
  if (name.endsWith('!') && raw !== 100000000n) return 'unsupported';
  return { name, amount: Number(raw) / 1e8 };
}

function strict(text) {
  try {
    return { outputs: strictOutputs(text) };
  } catch (error) {
    if (error instanceof Refused) return { error: error.message };
    throw error;
  }
}

export async function respond(text) {
  const input = JSON.parse(text);
  const version = input.pubkeyhash_version ?? 60;
  const raws = input.raw_transactions ?? [];
  return JSON.stringify({
    transactions: raws.map((raw) => {
      try {
        return transaction(raw, version);
      } catch {
        return null;
      }
    }),
    decoded: raws.map(decoded),
    strict: (input.strict ?? []).map(strict),
  });
}

await runDirectly(import.meta, respond);
