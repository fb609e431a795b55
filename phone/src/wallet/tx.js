// Coin choice, fees and signing of the wallet's own transactions.
// Every number is whole satoshis.

import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { scriptOf } from './keys.js';

export const DUST = 546;
export const FEE_PER_KB = 1_000_000;
export const MAX_FEE = 100_000_000;
export const MAX_INPUTS = 200;

export const MSG = {
  short: '잔액이 모자랍니다. 수수료까지 낼 만큼은 있어야 합니다.',
  prevMissing: '입력 원거래를 확인할 수 없습니다. 노드 색인을 확인해 주세요.',
  prevMismatch: '원거래와 입력 금액·주소가 달라 서명을 거부했습니다.',
  nothingLeft: '수수료를 내고 나면 보낼 것이 남지 않습니다.',
};

// A fee for every started 1 000 bytes of the estimated size.
export function feeFor(inputs, outputs) {
  return Math.ceil((10 + 148 * inputs + 34 * outputs) / 1000) * FEE_PER_KB;
}

// The developer's 1 % of a shop payment, left out below the dust limit.
export function devFee(amount) {
  const fee = Math.round(amount / 100);
  return fee >= DUST ? fee : 0;
}

// Largest coins first, one more at a time, until the amount and the fee are
// covered: with change when the change would not be dust, else the
// remainder goes to the fee. Answers {coins, fee, change} or {error}.
export function selectCoins(coins, amount, { pay = false } = {}) {
  const sorted = [...coins].sort((a, b) => b.amount - a.amount);
  const extra = pay && devFee(amount) > 0 ? 1 : 0;
  let total = 0;
  for (let k = 1; k <= sorted.length && k <= MAX_INPUTS; k++) {
    total += sorted[k - 1].amount;
    const withChange = feeFor(k, 2 + extra);
    if (total >= amount + withChange + DUST) {
      return { coins: sorted.slice(0, k), fee: withChange, change: total - amount - withChange };
    }
    const without = feeFor(k, 1 + extra);
    if (total >= amount + without) {
      return { coins: sorted.slice(0, k), fee: total - amount, change: 0 };
    }
  }
  return { error: MSG.short };
}

// Everything the coins hold less the fee for one output, or the sentence.
export function sendAll(coins) {
  const total = coins.reduce((s, c) => s + c.amount, 0);
  const rest = total - feeFor(coins.length, 1);
  return rest >= DUST ? { amount: rest } : { error: MSG.nothingLeft };
}

// --- raw transactions -------------------------------------------------------

const le32 = (n) => { const b = new Uint8Array(4); new DataView(b.buffer).setUint32(0, n, true); return b; };
function le64(n) {
  const b = new Uint8Array(8);
  const v = new DataView(b.buffer);
  v.setUint32(0, n % 0x1_0000_0000, true);
  v.setUint32(4, Math.floor(n / 0x1_0000_0000), true);
  return b;
}
function varint(n) {
  if (n < 0xfd) return Uint8Array.of(n);
  if (n <= 0xffff) return Uint8Array.of(0xfd, n & 0xff, n >> 8);
  return Uint8Array.of(0xfe, ...le32(n));
}
function concat(parts) {
  const out = new Uint8Array(parts.reduce((s, p) => s + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}
const pushData = (b) => concat([varint(b.length), b]);
const dsha = (b) => sha256(sha256(b));
export const txidOf = (raw) => bytesToHex(dsha(raw).reverse());

function serialise(version, inputs, outputs, scripts) {
  const parts = [le32(version), varint(inputs.length)];
  inputs.forEach((inp, i) => {
    parts.push(hexToBytes(inp.txid).reverse(), le32(inp.vout), pushData(scripts[i]), le32(0xffffffff));
  });
  parts.push(varint(outputs.length));
  for (const out of outputs) parts.push(le64(out.amount), pushData(hexToBytes(out.script)));
  parts.push(le32(0));
  return concat(parts);
}

// The outputs of a raw transaction: [{amount, script}], and its txid.
// Throws on anything that is not a whole transaction.
export function readTx(hex) {
  const b = hexToBytes(hex);
  let at = 0;
  const need = (n) => { if (at + n > b.length) throw new Error('short transaction'); const s = b.subarray(at, at + n); at += n; return s; };
  const vi = () => {
    const f = need(1)[0];
    if (f < 0xfd) return f;
    const len = f === 0xfd ? 2 : f === 0xfe ? 4 : 8;
    const s = need(len);
    let n = 0;
    for (let i = len - 1; i >= 0; i--) n = n * 256 + s[i];
    return n;
  };
  need(4);
  let nIn = vi();
  let witness = false;
  if (nIn === 0) { if (need(1)[0] !== 1) throw new Error('bad flag'); witness = true; nIn = vi(); }
  for (let i = 0; i < nIn; i++) { need(36); need(vi()); need(4); }
  const outputs = [];
  const nOut = vi();
  for (let i = 0; i < nOut; i++) {
    const a = need(8);
    const amount = new DataView(a.buffer, a.byteOffset, 8).getUint32(0, true) + new DataView(a.buffer, a.byteOffset, 8).getUint32(4, true) * 0x1_0000_0000;
    outputs.push({ amount, script: bytesToHex(need(vi())) });
  }
  const outEnd = at;
  if (witness) for (let i = 0; i < nIn; i++) { const n = vi(); for (let j = 0; j < n; j++) need(vi()); }
  need(4);
  if (at !== b.length) throw new Error('trailing bytes');
  // The id leaves the witness out.
  const stripped = witness ? concat([b.subarray(0, 4), b.subarray(6, outEnd), b.subarray(b.length - 4)]) : b;
  return { txid: txidOf(stripped), outputs };
}

// Checks each chosen coin against its previous transaction; answers null or
// the sentence that stops the send before anything is signed.
export function checkPrevious(coins, rawByCoin) {
  if (coins.length > MAX_INPUTS) return MSG.prevMismatch;
  const seen = new Set();
  for (const c of coins) {
    const id = `${c.txid}:${c.vout}`;
    if (seen.has(id)) return MSG.prevMismatch;
    seen.add(id);
    const raw = rawByCoin.get(id);
    if (typeof raw !== 'string') return MSG.prevMissing;
    let tx;
    try { tx = readTx(raw); } catch { return MSG.prevMismatch; }
    const out = tx.outputs[c.vout];
    if (tx.txid !== c.txid || !out || out.amount !== c.amount || out.script !== c.script) return MSG.prevMismatch;
  }
  return null;
}

function der(sig) {
  const int = (x) => {
    let b = x;
    while (b.length > 1 && b[0] === 0 && b[1] < 0x80) b = b.subarray(1);
    if (b[0] >= 0x80) b = concat([Uint8Array.of(0), b]);
    return concat([Uint8Array.of(2, b.length), b]);
  };
  const r = int(sig.subarray(0, 32));
  const s = int(sig.subarray(32, 64));
  return concat([Uint8Array.of(0x30, r.length + s.length), r, s]);
}

// The legacy signature hash of input `i` with SIGHASH_ALL.
export function sighash(inputs, outputs, i) {
  const scripts = inputs.map((inp, j) => (j === i ? hexToBytes(inp.script) : new Uint8Array(0)));
  return dsha(concat([serialise(2, inputs, outputs, scripts), le32(1)]));
}

// inputs: [{txid, vout, amount, script, privateKey, pubkey}];
// outputs: [{address, amount}]. `fee` is the approved fee: a transaction
// whose inputs less outputs differ from it, or above 1 RVN, is not signed.
export function signTx(inputs, outputs, fee) {
  const outs = outputs.map((o) => ({ amount: o.amount, script: scriptOf(o.address) }));
  const spent = inputs.reduce((s, x) => s + x.amount, 0) - outs.reduce((s, x) => s + x.amount, 0);
  if (spent !== fee || fee > MAX_FEE || fee < 0) throw new Error('fee does not match the approval');
  const scripts = inputs.map((inp, i) => {
    const sig = secp256k1.sign(sighash(inputs, outs, i), inp.privateKey, { prehash: false, lowS: true });
    return concat([pushData(concat([der(sig), Uint8Array.of(1)])), pushData(inp.pubkey)]);
  });
  return bytesToHex(serialise(2, inputs, outs, scripts));
}

// The outputs of a send: the recipient (less the developer fee in pay
// mode), the developer fee, and change back to the first chosen coin.
export function outputsOf({ to, amount, pay, devAddress, change, changeAddress }) {
  const fee = pay ? devFee(amount) : 0;
  const outs = [{ address: to, amount: amount - fee }];
  if (fee > 0) outs.push({ address: devAddress, amount: fee });
  if (change > 0) outs.push({ address: changeAddress, amount: change });
  return outs;
}
