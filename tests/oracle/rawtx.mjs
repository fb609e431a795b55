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
// In "transactions" only key-hash outputs get an address (Base58Check of the
// version byte and the 20-byte hash). In "decoded" addresses are Ravencoin
// main-network ones (key hash 60, script hash 122) and a bare multisig lists
// the key-hash address of each of its keys.

import { Address, OutScript, RawTx, Transaction } from '@scure/btc-signer';
import { createBase58check, hex } from '@scure/base';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { sha256 } from '@noble/hashes/sha2.js';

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

try {
  let text = '';
  for await (const chunk of process.stdin) text += chunk;
  const input = JSON.parse(text);
  const version = input.pubkeyhash_version ?? 60;
  process.stdout.write(
    JSON.stringify({
      transactions: input.raw_transactions.map((raw) => {
        try {
          return transaction(raw, version);
        } catch {
          return null;
        }
      }),
      decoded: input.raw_transactions.map(decoded),
    }),
  );
} catch (error) {
  process.stderr.write(`rawtx.mjs: ${error.message}\n`);
  process.exitCode = 1;
}
