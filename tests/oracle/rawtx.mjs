// Raw transactions decoded by an independent package (@scure/btc-signer's
// wire format and output scripts, @noble/hashes for the key hashes), for
// comparison with the decoded form the stand-in node answers.
//
// stdin:  {"raw_transactions": ["hex", ...]}
// stdout: {"decoded": [{"inputs": [{"txid", "vout", "coinbase"}],
//                      "outputs": [{"sats", "type", "addresses"}]}, ...]}   (in the same order)
//
// Addresses are Ravencoin main-network ones (key hash 60, script hash 122); a
// bare multisig lists the key-hash address of each of its keys.

import { Address, OutScript, RawTx } from '@scure/btc-signer';
import { hex } from '@scure/base';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { sha256 } from '@noble/hashes/sha2.js';

const RAVENCOIN = { bech32: 'rc', pubKeyHash: 60, scriptHash: 122, wif: 128 };
const address = Address(RAVENCOIN);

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

function decode(rawHex) {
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

try {
  let text = '';
  for await (const chunk of process.stdin) text += chunk;
  const input = JSON.parse(text);
  process.stdout.write(JSON.stringify({ decoded: input.raw_transactions.map(decode) }));
} catch (error) {
  process.stderr.write(`rawtx.mjs: ${error.message}\n`);
  process.exitCode = 1;
}
