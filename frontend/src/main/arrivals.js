// Money coming in, seen as it arrives: the node's wallet entries since the
// last block the page looked at ("listsinceblock"), of which the new
// receipts (coins and assets) are the arrivals. The first look only learns
// where the wallet stands, so nothing received before the window opened is
// announced as new.
import { h, replace } from '../shared/dom.js';
import { formatRvn } from '../shared/format.js';
import { settle } from '../shared/states.js';

const list = (v) => (Array.isArray(v) ? v.filter((e) => e && typeof e === 'object') : []);
const keyOf = (e) => `${e.txid ?? ''}:${e.vout ?? ''}:${e.asset_name ?? ''}`;

export function createArrivals({ call }) {
  let block = null;
  let primed = false;
  // The receipts of the last answer. An unconfirmed one comes again in the
  // next answer (it is after the last block until it is mined), so these are
  // all that can repeat; the set never holds more than one answer.
  let seen = new Set();

  // Resolves with the receipts not seen before (none on the first look or
  // when the node cannot be asked).
  async function look() {
    const got = await settle(call('wallet_since', { block }));
    if (!got.ok || !got.value || typeof got.value !== 'object') return [];
    const v = got.value;
    const receipts = [...list(v.transactions), ...list(v.asset_transactions)].filter((e) => e.category === 'receive');
    const now = new Set(receipts.map(keyOf));
    const fresh = primed ? receipts.filter((e) => !seen.has(keyOf(e))) : [];
    seen = now;
    primed = true;
    if (typeof v.lastblock === 'string' && v.lastblock) block = v.lastblock;
    return fresh;
  }
  return { look };
}

// The line over the recent transactions naming what just came in.
export function arrivalLine(receipts) {
  const parts = [];
  for (const e of receipts) {
    const amount = Number(e.amount);
    if (!Number.isFinite(amount) || amount <= 0) continue;
    const unit = typeof e.asset_name === 'string' && e.asset_name && e.asset_name !== 'RVN' ? e.asset_name : 'RVN';
    parts.push(`+${formatRvn(amount)} ${unit}`);
  }
  return parts.length ? h('p', { class: 'notice ok tx-arrived', copy: ['방금 들어왔어요: {0}', parts.join(', ')] }) : null;
}

export function showArrivals(el, receipts) {
  const line = arrivalLine(receipts);
  if (line) replace(el, line);
}
