// The shop page's "주문" tab: the order payments the wallet has received, next
// to the order book, with one button per order for its next state (결제 확인 →
// 만드는 중 → 준비 완료 → 전달 완료). A payment the book does not hold counts as
// paid; the buttons show only for payments the wallet already accepts.
// Table labels, item names and the node's texts come from customers or the
// network: they go into the page as text only.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatDateTime, formatRvn } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { emptyState, errorState, loadingState, settle } from '../shared/states.js';
import { openRefundDialog } from './refund-dialog.js';
import { offsetMinOf, ymdOf } from './takings.js';

export const STATE_NAMES = {
  waiting: '입금 대기',
  short: '덜 들어옴',
  expired: '시간 지남',
  paid: '결제 확인',
  making: '만드는 중',
  ready: '준비 완료',
  done: '전달 완료',
};

// The desk may set any of the four states; the button offers the usual next one.
export const NEXT = { waiting: 'paid', short: 'paid', expired: 'paid', paid: 'making', making: 'ready', ready: 'done' };
const ACTION = { paid: '결제 확인으로', making: '만들기 시작', ready: '준비 완료', done: '전달 완료' };

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : '');
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// One row per payment address: the payments summed, the book's entry and
// today's sale row (table and items) when there is one.
export function orderRows(payments, book, sales = []) {
  const byAddress = new Map();
  for (const p of Array.isArray(payments) ? payments : []) {
    if (!isObject(p) || typeof p.address !== 'string' || p.asset_name) continue;
    const row = byAddress.get(p.address) ?? { address: p.address, rvn: 0, time: null, ready: false, label: str(p.label) };
    row.rvn += num(p.amount) ?? 0;
    row.time = Math.max(row.time ?? 0, num(p.time) ?? 0) || row.time;
    row.ready ||= p.settled === true || p.accept_now === true;
    byAddress.set(p.address, row);
  }
  const entries = new Map((Array.isArray(book) ? book : []).filter(isObject).map((o) => [o.address, o]));
  const sold = new Map((Array.isArray(sales) ? sales : []).filter((r) => isObject(r) && r.kind === 'sale').map((r) => [r.address, r]));
  return [...byAddress.values()]
    .map((row) => {
      const entry = entries.get(row.address);
      const sale = sold.get(row.address);
      const state = typeof entry?.state === 'string' ? entry.state : 'paid';
      const items = (Array.isArray(sale?.items) ? sale.items : []).filter((i) => isObject(i) && typeof i.name === 'string');
      return {
        ...row,
        state,
        ticket: num(entry?.ticket) ?? 0,
        at: num(entry?.at) ?? row.time,
        table: typeof sale?.table === 'string' && sale.table.trim() ? sale.table : null,
        items: items.map((i) => (num(i.qty) > 1 ? `${i.name} ×${i.qty}` : i.name)),
        next: row.ready ? NEXT[state] ?? null : null,
      };
    })
    .sort((a, b) => (a.state === 'done') - (b.state === 'done') || (b.at ?? 0) - (a.at ?? 0));
}

function orderItem(row, move, refund) {
  const button = row.next
    ? h('button', { type: 'button', class: 'primary-btn small order-next', dataset: { next: row.next }, text: ACTION[row.next], on: { click: () => move(row, button) } })
    : null;
  // Only money the wallet already accepts can be given back.
  const refundBtn = row.ready ? h('button', { type: 'button', class: 'ghost-btn small order-refund', text: '환불', on: { click: () => refund(row) } }) : null;
  return h(
    'li',
    { class: ['order-row', `order-${row.state}`], dataset: { address: row.address } },
    h('span', { class: 'order-ticket' }, row.ticket > 0 ? raw('b', `#${row.ticket}`) : raw('span', '—', 'muted')),
    h(
      'div',
      { class: 'order-main' },
      h('span', { class: 'order-state', text: STATE_NAMES[row.state] ?? '알 수 없는 상태' }),
      row.table ? h('span', { class: 'order-table-box' }, h('span', { text: '테이블' }), ' ', raw('span', row.table, 'order-table')) : null,
      row.items.length ? raw('span', row.items.join(' · '), 'order-items') : null,
      h(
        'span',
        { class: 'order-meta muted small' },
        raw('span', `${formatRvn(row.rvn)} RVN`),
        row.at ? [' · ', raw('span', formatDateTime(row.at, currentLanguage()))] : null,
        ' · ',
        raw('span', `${row.address.slice(0, 10)}…`, 'mono'),
      ),
      row.ready ? null : h('span', { class: 'order-wait muted small', text: '입금 확인을 기다리는 중' }),
    ),
    h('div', { class: 'order-side' }, button, refundBtn),
  );
}

export function ordersView({ call, now = () => new Date(), refundDialog = openRefundDialog }) {
  const note = h('p', { class: 'orders-note', attrs: { 'aria-live': 'polite' } });
  const list = h('div', { class: 'orders-list' });
  let loads = 0;

  async function refresh() {
    const ticket = ++loads;
    if (!list.firstChild) replace(list, loadingState());
    const today = ymdOf(now());
    const [payments, book, sales] = await Promise.all([
      settle(call('incoming_payments', { address: '', minConf: 1 })),
      settle(call('order_states')),
      settle(call('ledger_range', { fromYmd: today, toYmd: today, tzOffsetMin: offsetMinOf(now()) })),
    ]);
    if (ticket !== loads) return;
    const failed = !payments.ok ? payments : !book.ok ? book : null;
    if (failed) return replace(list, errorState(failed.error, refresh));
    const rows = orderRows(payments.value?.payments, book.value?.orders, sales.ok ? sales.value?.rows : []);
    if (!rows.length) return replace(list, emptyState('받은 주문 결제가 없습니다.', '손님이 결제하면 여기에 나옵니다.'));
    replace(list, h('ul', { class: 'orders' }, rows.map((row) => orderItem(row, move, refund))));
  }

  async function refund(row) {
    const done = await refundDialog({ call, address: row.address, received: row.rvn, reason: '주문 취소' });
    if (done) await refresh();
  }

  async function move(row, button) {
    button.disabled = true;
    replace(note);
    note.classList.remove('error');
    const done = await settle(call('set_order_state', { address: row.address, newState: row.next }));
    if (!done.ok) {
      button.disabled = false;
      note.classList.add('error');
      return replace(note, h('span', { copy: ['주문 상태를 바꾸지 못했습니다: {0}', shownError(done.error)] }));
    }
    await refresh();
  }

  const el = h(
    'div',
    { class: 'orders-page' },
    h(
      'section',
      { class: 'card orders-card' },
      h(
        'div',
        { class: 'card-head' },
        h('h2', { class: 'card-title', text: '받은 주문' }),
        h('button', { type: 'button', class: 'ghost-btn small orders-refresh', text: '새로 고침', on: { click: () => refresh() } }),
      ),
      note,
      list,
    ),
  );
  return { el, load: refresh, refresh };
}

export function mountOrders({ root, call }) {
  const view = ordersView({ call });
  replace(root.getElementById('page-shop').querySelector('[data-slot="orders"]'), view.el);
  return { load: view.load };
}
