// Raw transactions decoded by @scure/btc-signer, for comparison with what the
// stand-in node's verbose "getrawtransaction" says of the same bytes.
//
// stdin:  {"raw_transactions": ["hex", ...], "pubkeyhash_version": 60}
// stdout: {"transactions": [{"txid", "vin": [{"txid", "vout"}],
//                            "vout": [{"n", "type", "address" or null}]}, ...]}
//
// Only key-hash outputs get an address (Base58Check of the version byte and
// the 20-byte hash); every other script is reported by its type alone.

import { Transaction, OutScript } from '@scure/btc-signer';
import { createBase58check, hex } from '@scure/base';
import { sha256 } from '@noble/hashes/sha2.js';

const b58c = createBase58check(sha256);

function decode(rawHex, version) {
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
    let address = null;
    try {
      const decoded = OutScript.decode(out.script);
      type = decoded.type;
      if (decoded.type === 'pkh') address = b58c.encode(Uint8Array.from([version, ...decoded.hash]));
    } catch {
      type = 'unknown';
    }
    vout.push({ n: i, type, address });
  }
  return { txid: tx.id, vin, vout };
}

try {
  let text = '';
  for await (const chunk of process.stdin) text += chunk;
  const input = JSON.parse(text);
  const version = input.pubkeyhash_version ?? 60;
  process.stdout.write(
    JSON.stringify({ transactions: input.raw_transactions.map((raw) => decode(raw, version)) }),
  );
} catch (error) {
  process.stderr.write(`rawtx.mjs: ${error.message}\n`);
  process.exitCode = 1;
}
