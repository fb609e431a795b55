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

// An order the owner has started on is no longer news, whenever it came.
const STARTED = new Set(['making', 'ready', 'done']);

function orderItem(row, move, refund, arrived = false) {
  const isNew = arrived && !STARTED.has(row.state);
  const button = row.next
    ? h('button', { type: 'button', class: 'primary-btn small order-next', dataset: { next: row.next }, text: ACTION[row.next], on: { click: () => move(row, button) } })
    : null;
  // Only money the wallet already accepts can be given back.
  const refundBtn = row.ready ? h('button', { type: 'button', class: 'ghost-btn small order-refund', text: '환불', on: { click: () => refund(row) } }) : null;
  return h(
    'li',
    { class: ['order-row', `order-${row.state}`, isNew ? 'order-new' : ''], dataset: { address: row.address } },
    h('span', { class: 'order-ticket' }, row.ticket > 0 ? raw('b', `#${row.ticket}`) : raw('span', '—', 'muted')),
    h(
      'div',
      { class: 'order-main' },
      isNew ? h('span', { class: 'badge ok order-new-mark', text: '새 주문' }) : null,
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

// While the tab shows, the list is read again this often: a paid order must
// not wait for the owner to press "새로 고침".
export const ORDERS_EVERY_MS = 5000;

// Sent on the document when the program hears of a new order; the tab then
// reads its list at once instead of at the next beat. Nothing sends it yet:
// the program's order notice will.
export const ORDER_NOTICE = 'order-notice';

// Which orders are new since the owner last looked. The first list read is
// the starting point (nothing in it is new). An order first listed after
// that stays marked while the tab shows; once the owner has had it on screen
// and leaves the tab, it counts as seen.
export function newSince() {
  let seen = null;
  const marked = new Set();
  const looked = new Set();
  return {
    // The addresses of this list to mark; `showing` whether the owner sees it.
    take(addresses, showing) {
      if (seen === null) {
        seen = new Set(addresses);
        return new Set();
      }
      for (const a of addresses) if (!seen.has(a)) marked.add(a);
      if (showing) for (const a of marked) looked.add(a);
      return new Set(marked);
    },
    // The owner left the tab: what was on screen has been seen.
    leave() {
      for (const a of looked) {
        seen?.add(a);
        marked.delete(a);
      }
      looked.clear();
    },
    // How many marked orders the owner has not had on screen yet.
    unseen() {
      let n = 0;
      for (const a of marked) if (!looked.has(a)) n++;
      return n;
    },
  };
}

// `showing()` says whether the owner can see the tab now (the shop page open
// on "주문" in a window that is not hidden); the beat reads the list only then.
// `background(job)` runs the reads nobody pressed a button for (the beat, the
// notice) so that they never bring up the busy bar.
export function ordersView({ call, now = () => new Date(), refundDialog = openRefundDialog, showing = () => false, every = ORDERS_EVERY_MS, background = (job) => job(), onUnseen = () => {} }) {
  const note = h('p', { class: 'orders-note', attrs: { 'aria-live': 'polite' } });
  const list = h('div', { class: 'orders-list' });
  const fresh = newSince();
  let loads = 0;
  let running = null;
  let again = false;
  let wasShowing = false;

  async function refresh() {
    const ticket = ++loads;
    if (!list.firstChild) replace(list, loadingState());
    const today = ymdOf(now());
    // Paid open orders become ledger rows first, so the list and today's
    // sales below already count them. A failed sweep still lists.
    await settle(call('ledger_sweep', { minConf: 1 }));
    const [payments, book, sales] = await Promise.all([
      settle(call('incoming_payments', { address: '', minConf: 1 })),
      settle(call('order_states')),
      settle(call('ledger_range', { fromYmd: today, toYmd: today, tzOffsetMin: offsetMinOf(now()) })),
    ]);
    if (ticket !== loads) return;
    const failed = !payments.ok ? payments : !book.ok ? book : null;
    if (failed) return replace(list, errorState(failed.error, refresh));
    const rows = orderRows(payments.value?.payments, book.value?.orders, sales.ok ? sales.value?.rows : []);
    const marks = fresh.take(rows.map((row) => row.address), showing());
    onUnseen(fresh.unseen());
    if (!rows.length) return replace(list, emptyState('받은 주문 결제가 없습니다.', '손님이 결제하면 여기에 나옵니다.'));
    replace(list, h('ul', { class: 'orders' }, rows.map((row) => orderItem(row, move, refund, marks.has(row.address)))));
  }

  // One read at a time. Asked while one is under way (the order notice, the
  // tab opened), it reads once more after it: the read under way may predate
  // the order. A beat in the meantime is skipped.
  function refreshNow() {
    if (running) {
      again = true;
      return running;
    }
    running = background(refresh).finally(() => {
      running = null;
      if (again) {
        again = false;
        refreshNow();
      }
    });
    return running;
  }

  function beat() {
    const now = showing();
    if (wasShowing && !now) fresh.leave();
    wasShowing = now;
    if (now && !running) refreshNow();
  }
  let timer = null;
  function start() {
    timer ??= setInterval(beat, every);
  }
  function stop() {
    clearInterval(timer);
    timer = null;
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
  return { el, load: refreshNow, refresh: refreshNow, start, stop };
}

// `showing()` as for ordersView. The beat starts with the tab; the order
// notice (ORDER_NOTICE on the document) reads the list at once.
// The sidebar's link to the shop counts the orders the owner has not seen.
export function mountOrders({ root, call, showing, background }) {
  const count = root.querySelector('.nav-link[data-page="shop"] .count');
  const onUnseen = (n) => {
    if (!count) return;
    count.hidden = n <= 0;
    count.textContent = n > 99 ? '99+' : String(n);
  };
  const view = ordersView({ call, showing, background, onUnseen });
  replace(root.getElementById('page-shop').querySelector('[data-slot="orders"]'), view.el);
  root.addEventListener(ORDER_NOTICE, () => view.refresh());
  view.start();
  return { load: view.load, refreshNow: view.refresh };
}
