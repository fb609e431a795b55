// Looking up the wallet's receiving addresses on the chain.

export const MAX_ADDRESSES = 100;
export const BATCH = 5;
export const EMPTY_RUN = 20;

const TXID = /^[0-9a-f]{64}$/i;

// A server answer's coin in one shape {txid, vout, amount}, or null. Only
// plain RVN coins at the address's own script are spendable; anything else a
// server answers is left out rather than trusted.
export function keepCoin(u, script) {
  if (!u || typeof u !== 'object') return null;
  const asset = u.assetName ?? u.asset;
  if (asset !== undefined && asset !== null && asset !== '' && asset !== 'RVN') return null;
  const txid = u.txid ?? u.tx_hash;
  const vout = u.outputIndex ?? u.tx_pos;
  const amount = u.satoshis ?? u.value;
  if (typeof txid !== 'string' || !TXID.test(txid)) return null;
  if (!Number.isInteger(vout) || vout < 0) return null;
  if (!Number.isSafeInteger(amount) || amount <= 0) return null;
  const s = u.script;
  if (s !== undefined && s !== null && String(s).toLowerCase() !== script) return null;
  return { txid: txid.toLowerCase(), vout, amount };
}

// lookup(address) answers the "/api/chain/address" document or throws.
// Answers {coins, assets, incoming, source, trusted, scanned, used}.
export async function scanAddresses(keys, lookup, { deep = false, progress = () => {} } = {}) {
  const coins = [];
  const assets = {};
  let incoming = 0;
  let source = '';
  let trusted = true;
  let lastWithCoins = -1;
  let scanned = 0;
  const used = new Set();
  while (scanned < MAX_ADDRESSES) {
    const batch = [];
    for (let i = scanned; i < Math.min(scanned + BATCH, MAX_ADDRESSES); i++) batch.push(keys.address(i));
    const answers = await Promise.all(batch.map((a) => lookup(a.address)));
    answers.forEach((ans, j) => {
      const a = batch[j];
      if (ans?.error) throw new Error(String(ans.error));
      if (ans?.source) source = ans.source;
      if (ans?.trusted === false) trusted = false;
      if (Number.isSafeInteger(ans?.incoming)) incoming += ans.incoming;
      for (const [name, amount] of Object.entries(ans?.assets ?? {})) {
        if (typeof amount === 'number' && Number.isFinite(amount)) assets[name] = (assets[name] ?? 0) + amount;
      }
      const kept = (Array.isArray(ans?.utxos) ? ans.utxos : []).map((u) => keepCoin(u, a.script)).filter(Boolean);
      for (const c of kept) coins.push({ ...c, script: a.script, index: a.index, address: a.address });
      if (kept.length) { lastWithCoins = a.index; used.add(a.index); }
    });
    scanned += batch.length;
    progress(scanned);
    if (!deep && scanned - 1 - lastWithCoins >= EMPTY_RUN) break;
  }
  return { coins, assets, incoming, source, trusted, scanned, used };
}

// The first scanned address without coins, else the last one looked at.
export function receiveIndex(result) {
  for (let i = 0; i < result.scanned; i++) if (!result.used.has(i)) return i;
  return Math.min(MAX_ADDRESSES - 1, result.scanned);
}

// Time-outs and unreachable servers say nothing about the coins.
export function networkFailure(message) {
  return /time|abort|refused|fetch|network|not found|502|504/i.test(String(message));
}
