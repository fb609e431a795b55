// The phone wallet's side of the shop's chain routes: it checks each coin
// against the previous transaction the route hands along (as a light wallet
// must before it signs), signs spends with @scure/btc-signer and writes the
// transaction code, whole or split over several QR codes.

import { Transaction, p2pkh, Address, OutScript } from '@scure/btc-signer';
import { base64 } from '@scure/base';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';

export const RAVENCOIN = { bech32: 'rc', pubKeyHash: 60, scriptHash: 122, wif: 128 };

export const txidOf = (hex) => bytesToHex(sha256(sha256(hexToBytes(hex))).reverse());

function readRaw(hex) {
  return Transaction.fromRaw(hexToBytes(hex), {
    allowUnknownOutputs: true,
    allowUnknownInputs: true,
    disableScriptCheck: true,
  });
}

// The checks a coin record must pass before the wallet signs with it: the
// previous transaction hashes to the coin's id and its output is the one the
// record describes. Answers null or the first thing that is wrong.
export function coinProblem(coin) {
  if (coin === null || typeof coin !== 'object') return 'coin is not an object';
  if (typeof coin.rawTransaction !== 'string') return 'no previous transaction';
  if (txidOf(coin.rawTransaction) !== coin.txid) return 'previous transaction does not hash to txid';
  let tx;
  try {
    tx = readRaw(coin.rawTransaction);
  } catch (e) {
    return `previous transaction unreadable: ${e.message}`;
  }
  if (!Number.isInteger(coin.vout) || coin.vout >= tx.outputsLength) return 'vout outside the transaction';
  const out = tx.getOutput(coin.vout);
  if (BigInt(coin.satoshis) !== out.amount) return 'satoshis differ from the previous output';
  if (bytesToHex(out.script) !== coin.scriptPubKey) return 'script differs from the previous output';
  const script = out.script;
  if (script.length >= 25 && script[0] === 0x76 && script[1] === 0xa9 && script[2] === 0x14) {
    const address = Address(RAVENCOIN).encode({ type: 'pkh', hash: script.slice(3, 23) });
    if (address !== coin.address) return 'address differs from the script';
  }
  return null;
}

export function addressOf(skHex) {
  return p2pkh(secp256k1.getPublicKey(hexToBytes(skHex), true), RAVENCOIN).address;
}

// A signed spend of plain RVN coins: `to` gets `amount`, the rest less `fee`
// goes back to the key's own address. Coins that fail their check are refused.
export function spend({ sk, coins, to, amount, fee, version = 2, sign = true }) {
  for (const coin of coins) {
    const p = coinProblem(coin);
    if (p) throw new Error(`coin ${coin?.txid}:${coin?.vout}: ${p}`);
  }
  const key = hexToBytes(sk);
  const tx = new Transaction({ version, allowLegacyWitnessUtxo: true });
  let total = 0n;
  for (const coin of coins) {
    tx.addInput({ txid: coin.txid, index: coin.vout, nonWitnessUtxo: hexToBytes(coin.rawTransaction) });
    total += BigInt(coin.satoshis);
  }
  const pay = BigInt(amount);
  const cost = BigInt(fee ?? 100000);
  if (total < pay + cost) throw new Error(`coins hold ${total}, spend needs ${pay + cost}`);
  tx.addOutputAddress(to, pay, RAVENCOIN);
  const change = total - pay - cost;
  if (change > 0n) tx.addOutputAddress(addressOf(sk), change, RAVENCOIN);
  if (!sign) return { hex: tx.unsignedTx ? bytesToHex(tx.unsignedTx) : '', txid: tx.id };
  tx.sign(key);
  tx.finalize();
  return { hex: tx.hex, txid: tx.id };
}

export const CODE_PREFIX = 'sablewick://transaction?v=1&hex=';

export const transactionCode = (hex) => `${CODE_PREFIX}${hex}`;

// The split form: each line one "zulto://mesh" fragment. The Base64 text is
// percent-encoded, since "+" in a query would read back as a space.
export function splitCode(code, pieces) {
  const text = utf8ToBytes(code);
  const count = Math.max(1, Math.min(255, pieces));
  const fid = sha256(text).slice(0, 8);
  const size = Math.ceil(text.length / count);
  const lines = [];
  for (let i = 0; i < count; i++) {
    const share = text.slice(i * size, (i + 1) * size);
    const bytes = new Uint8Array(10 + share.length);
    bytes.set(fid, 0);
    bytes[8] = i;
    bytes[9] = count;
    bytes.set(share, 10);
    lines.push(
      `zulto://mesh?v=1&d=${encodeURIComponent(base64.encode(bytes))}&fid=${bytesToHex(fid)}&i=${i}&t=${count}`,
    );
  }
  return lines;
}

// A single line that carries the whole code in "d".
export const wholeFragment = (code) => `zulto://mesh?v=1&d=${encodeURIComponent(base64.encode(utf8ToBytes(code)))}`;

export { OutScript };
