// Today's takings on the home page and the orders still waiting for their
// payment, with the calendar sums the ledger commands take. The ledger
// counts days on this computer's calendar: dates go as YYYYMMDD numbers with
// the offset from UTC in minutes east (Korea is +540).
// Item names and table labels come from customers' phones: text only.
import { h, raw, replace } from '../shared/dom.js';
import { formatAmount, formatCount, formatDateTime, formatRvn, nowUnix } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { errorState, loadingState, settle } from '../shared/states.js';
import { createModal } from './dialog.js';

// An order quoted longer ago than this has most likely been left unpaid.
export const LONG_WAIT_S = 86400;

// ---- days --------------------------------------------------------------------

export function ymdOf(date) {
  return date.getFullYear() * 10000 + (date.getMonth() + 1) * 100 + date.getDate();
}

// Minutes east of UTC; the browser counts the other way.
export function offsetMinOf(date) {
  const off = -date.getTimezoneOffset();
  return off === 0 ? 0 : off;
}

export function dateOfYmd(ymd) {
  return new Date(Math.floor(ymd / 10000), (Math.floor(ymd / 100) % 100) - 1, ymd % 100);
}

export function shiftYmd(ymd, days) {
  const d = dateOfYmd(ymd);
  return ymdOf(new Date(d.getFullYear(), d.getMonth(), d.getDate() + days));
}

// The value of a date field ("2025-03-07") and back; an empty or broken
// field is null.
export function ymdOfField(value) {
  const m = /^(\d{4,})-(\d{2})-(\d{2})$/.exec(String(value ?? ''));
  return m ? Number(m[1]) * 10000 + Number(m[2]) * 100 + Number(m[3]) : null;
}

export function fieldOfYmd(ymd) {
  const pad = (n, w) => String(n).padStart(w, '0');
  return `${pad(Math.floor(ymd / 10000), 4)}-${pad(Math.floor(ymd / 100) % 100, 2)}-${pad(ymd % 100, 2)}`;
}

// The ledger_range arguments for one local day (today by default).
export function dayRange(date = new Date()) {
  const ymd = ymdOf(date);
  return { fromYmd: ymd, toYmd: ymd, tzOffsetMin: offsetMinOf(date) };
}

// ---- money -------------------------------------------------------------------

// An amount in a currency: RVN keeps its eight places, money its cents.
export function moneyText(amount, currency) {
  const cur = typeof currency === 'string' ? currency : '';
  const shown = formatAmount(amount, cur.toUpperCase() === 'RVN' ? 8 : 2);
  return cur ? `${shown} ${cur}` : shown;
}

// Takings as the summaries show them: at most two fraction digits whatever
// the currency, then the currency.
export function takingsText(total, currency) {
  const cur = typeof currency === 'string' ? currency : '';
  const shown = formatAmount(total, 2);
  return cur ? `${shown} ${cur}` : shown;
}

// ---- orders waiting for payment ------------------------------------------------

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function orderTitle(order) {
  const items = Array.isArray(order?.items) ? order.items : [];
  const names = items
    .filter((item) => isObject(item) && typeof item.name === 'string')
    .map((item) => (typeof item.qty === 'number' && item.qty > 1 ? `${item.name} × ${item.qty}` : item.name));
  return names.length ? names.join(' / ') : null;
}

export function newestFirst(orders) {
  const at = (o) => (typeof o?.quoted_at === 'number' ? o.quoted_at : 0);
  return (Array.isArray(orders) ? orders.filter(isObject) : []).sort((a, b) => at(b) - at(a));
}

function orderRow(order, now) {
  const title = orderTitle(order);
  const table = typeof order.table === 'string' && order.table.trim() ? order.table : null;
  const quoted = typeof order.quoted_at === 'number' ? order.quoted_at : 0;
  const rvn = typeof order.rvn === 'number' ? order.rvn : 0;
  const sep = () => raw('span', ' · ', 'pending-sep');
  return h(
    'li',
    { class: 'pending-order' },
    h(
      'div',
      { class: 'pending-main' },
      title === null ? h('span', { class: 'pending-title', text: '주문' }) : raw('span', title, 'pending-title'),
      h(
        'span',
        { class: 'pending-meta muted small' },
        raw('span', formatDateTime(quoted, currentLanguage())),
        table ? [sep(), h('span', { text: '테이블' }), ' ', raw('span', table, 'pending-table')] : null,
        now - quoted > LONG_WAIT_S ? [sep(), h('span', { class: 'pending-old', text: '오래 기다림' })] : null,
      ),
      h('p', { class: 'pending-why muted small', text: '손님이 보내기로 한 RVN 입금이 아직 확인되지 않았습니다' }),
    ),
    h(
      'div',
      { class: 'pending-side' },
      raw('span', moneyText(order.krw, order.currency), 'pending-amount'),
      rvn > 0 ? raw('span', `${formatRvn(rvn)} RVN`, 'pending-rvn muted small') : null,
    ),
  );
}

// The sheet's content for one answer of ledger_pending.
export function pendingList(orders, now = nowUnix()) {
  const sorted = newestFirst(orders);
  if (!sorted.length) return h('p', { class: 'muted pending-none', text: '입금 대기가 없습니다' });
  return h('ul', { class: 'pending-list' }, sorted.map((o) => orderRow(o, now)));
}

export function openPendingSheet(orders, now = nowUnix()) {
  const modal = createModal({ className: 'pending-sheet', label: '입금 대기' });
  const close = () => modal.destroy();
  modal.panel.append(
    h('h2', { class: 'modal-title', text: '입금 대기' }),
    pendingList(orders, now),
    h('div', { class: 'modal-actions' }, h('button', { type: 'button', class: 'primary-btn', text: '닫기', on: { click: close } })),
  );
  modal.escape = close;
  modal.open();
  return modal;
}

// ---- the home card -------------------------------------------------------------

function fact(name, dd) {
  return h('div', { class: 'fact' }, h('dt', { text: name }), dd);
}

// `range` and `pending` are settled answers of ledger_range (today) and
// ledger_pending; null while they are still coming.
export function renderTakings(el, range, pending, { retry, openSheet = openPendingSheet } = {}) {
  if (!range && !pending) return replace(el, loadingState());
  const r = range?.ok ? range.value ?? {} : null;
  const unsure = r && (r.mixed_currency === true || Number(r.unreadable_rows) > 0);
  let total;
  if (!range) total = raw('dd', '…');
  else if (!r) total = raw('dd', '—');
  else if (unsure) total = h('dd', { class: 'takings-check' }, h('button', { type: 'button', class: 'link-btn', text: '매출 화면에서 확인', dataset: { goto: 'shop', shopTab: 'sales' } }));
  else total = raw('dd', takingsText(r.total, r.currency), 'takings-total');

  let waiting;
  const count = pending?.ok ? Number(pending.value?.count) : NaN;
  if (!pending) waiting = raw('dd', '…');
  else if (!pending.ok || !Number.isFinite(count)) waiting = h('dd', { class: 'takings-unknown', text: '확인 못 함' });
  else if (count > 0) {
    const orders = Array.isArray(pending.value?.orders) ? pending.value.orders : [];
    waiting = h('dd', {}, h('button', { type: 'button', class: 'link-btn takings-pending', text: formatCount(count), translate: 'no', on: { click: () => openSheet(orders) } }));
  } else waiting = raw('dd', formatCount(count), 'takings-pending');

  replace(
    el,
    h('dl', { class: 'facts takings-facts' }, fact('오늘 받은 금액', total), fact('판매', r ? raw('dd', formatCount(Number(r.sales) || 0)) : raw('dd', range ? '—' : '…')), fact('입금 대기', waiting)),
    range && !range.ok ? errorState(range.error, retry) : null,
  );
}

export function createTakings({ slot, call, now = () => new Date() }) {
  let range = null;
  let pending = null;
  let loads = 0;
  const draw = () => renderTakings(slot, range, pending, { retry: load });
  async function load() {
    const ticket = ++loads;
    const [r, p] = await Promise.all([settle(call('ledger_range', dayRange(now()))), settle(call('ledger_pending'))]);
    if (ticket !== loads) return;
    range = r;
    pending = p;
    draw();
  }
  draw();
  return { load };
}
