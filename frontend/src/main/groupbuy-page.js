// The shop page's tab "공동구매": the board of the group buys (one card per
// item: its state, the refunds owed, the waiting list with the offers, the
// paid orders and their parcels) and the folded editor that makes menu items
// group buys. Item names, customers' names and contacts, order addresses and
// parcel numbers come from customers and files: they go onto the page as
// text only.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatDateTime, formatRvn } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';
import { openRefundDialog } from './refund-dialog.js';
import { shopDocument } from './shop-settings.js';

export const TEXTS = {
  intro:
    '메뉴판 품목에 받는 날·마감일·최소 수량을 붙이면 공동구매가 돼요. 최대 수량은 「남은 수량」이에요. 결제한 분부터 확정되고, 다 차면 손님은 대기 신청만 할 수 있어요. 결제한 예약은 손님이 취소할 수 없어요. 마감까지 최소 수량이 안 모이면 「환불 대기」에 떠요.',
  empty: '아직 공동구매 품목이 없어요. 아래에서 정해 주세요.',
  unread: '공동구매 현황을 읽지 못했어요. 앱을 다시 켜 보세요.',
  counts: '확정 {0} / 최대 {1} · 최소 {2}',
  needDays: '{0}: 받는 날과 마감일을 골라 주세요.',
  lateDeadline: '{0}: 마감일이 받는 날보다 늦어요.',
  needMax: '{0}: 최대 수량을 적어 주세요.',
  cancelAsk: '이 대기 신청을 취소할까요?',
  saved: '저장했어요.',
};

export const STATE_LABELS = {
  open: '모집 중',
  full: '다 찼어요 · 대기 신청만 받아요',
  done: '마감 · 성사',
  short: '마감 · 최소 수량 미달',
};

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v, key) => (isObject(v) && Array.isArray(v[key]) ? v[key] : []);
const text = (v) => (typeof v === 'string' ? v : '');
const pad = (n) => String(n).padStart(2, '0');

// The desk's local date as a day number (2026-11-05 is 20261105).
export function todayYmd(date = new Date()) {
  return date.getFullYear() * 10000 + (date.getMonth() + 1) * 100 + date.getDate();
}

// A day number as YYYY-MM-DD; anything else as a dash.
export function dayText(n) {
  if (!Number.isInteger(n) || n < 10000101) return '—';
  return `${Math.floor(n / 10000)}-${pad(Math.floor(n / 100) % 100)}-${pad(n % 100)}`;
}

// A typed whole number, or null when the field is empty or holds no number.
function typedWhole(value) {
  const s = String(value ?? '').trim();
  if (!/^\d{1,9}$/.test(s)) return null;
  return Number(s);
}

// The editor's rows from the menu: one per item, ticked when it is a group buy.
export function editorRows(menu) {
  return (Array.isArray(menu) ? menu : []).map((item) => {
    const g = isObject(item?.group) ? item.group : null;
    return {
      name: text(item?.name),
      on: g !== null,
      pickup: text(g?.pickup).trim(),
      deadline: text(g?.deadline).trim(),
      min: Number.isInteger(g?.min) && g.min >= 1 ? String(g.min) : '1',
      max: Number.isInteger(item?.stock) && item.stock >= 0 ? String(item.stock) : '',
    };
  });
}

// Why the editor cannot save, as [pattern, name]; null when it can.
export function editorProblem(rows) {
  for (const r of rows) {
    if (!r.on) continue;
    if (!r.pickup || !r.deadline) return [TEXTS.needDays, r.name];
    if (r.deadline > r.pickup) return [TEXTS.lateDeadline, r.name];
    if (typedWhole(r.max) === null) return [TEXTS.needMax, r.name];
  }
  return null;
}

// The menu with the editor's choices: ticked items get their "group" and
// "stock" (and become counted items unless they are passes or bookings);
// unticked ones lose "group". Everything else of an item stays.
export function menuWithGroups(menu, rows) {
  return (Array.isArray(menu) ? menu : []).map((item, i) => {
    const r = rows[i];
    if (!isObject(item) || !r) return item;
    const next = { ...item };
    if (r.on) {
      next.group = { pickup: r.pickup, deadline: r.deadline, min: Math.max(1, typedWhole(r.min) ?? 1) };
      next.stock = typedWhole(r.max);
      if (next.kind !== 'pass' && next.kind !== 'book') next.kind = 'stock';
    } else delete next.group;
    return next;
  });
}

export function mountGroupBuy({
  root = document,
  call,
  ask = askConfirm,
  openRefund = openRefundDialog,
  now = () => new Date(),
} = {}) {
  const box = root.querySelector('#page-shop [data-slot="groupbuy"]') ?? h('div');
  const problemsBox = h('div', { class: 'gb-problems' });
  const cardsBox = h('div', { class: 'gb-cards', attrs: { 'aria-live': 'polite' } });
  const editorBox = h('div', { class: 'gb-editor-body' });
  const editorNote = h('p', { class: 'setting-note gb-editor-note', attrs: { 'aria-live': 'polite' } });
  const editor = h(
    'details',
    { class: 'card gb-editor book-fold' },
    h('summary', {}, h('h2', { class: 'card-title', text: '공동구매로 팔 품목 정하기' })),
    editorBox,
  );
  let board = null;
  let loads = 0;
  // Which items' order lists the owner has unfolded; a reload keeps them so.
  const unfolded = new Set();

  replace(
    box,
    h('section', { class: 'card gb-intro' }, h('h2', { class: 'card-title', text: '공동구매' }), h('p', { class: 'card-body gb-intro-text', text: TEXTS.intro })),
    problemsBox,
    cardsBox,
    editor,
  );

  // ---- the board ----------------------------------------------------------

  function refundRows(view) {
    const rows = list(view, 'refund_due');
    if (!rows.length) return null;
    return h(
      'div',
      { class: 'gb-part gb-refunds' },
      h('h3', { class: 'gb-part-title', text: '환불 대기 (가게 사정)' }),
      h(
        'ul',
        { class: 'gb-rows' },
        rows.map((row) => {
          const order = text(row.order);
          const rvn = Number(row.rvn);
          const button = h('button', { type: 'button', class: 'ghost-btn small gb-refund', text: '환불 미리보기' });
          button.addEventListener('click', async () => {
            const done = await openRefund({ call, address: order, received: Number.isFinite(rvn) ? rvn : 0, groupBuy: { order, item: text(view.item) } });
            if (done) await load();
          });
          return h(
            'li',
            { class: 'gb-row' },
            raw('span', order.slice(0, 10), 'mono gb-order'),
            raw('span', `× ${row.qty ?? ''}`, 'gb-qty'),
            raw('span', `${formatRvn(Number.isFinite(rvn) ? rvn : 0)} RVN`, 'gb-rvn'),
            button,
          );
        }),
      ),
    );
  }

  function waitingRows(view) {
    const rows = list(view, 'waiting');
    if (!rows.length) return null;
    return h(
      'div',
      { class: 'gb-part gb-waiting' },
      h('h3', { class: 'gb-part-title', text: '대기 신청' }),
      h(
        'ol',
        { class: 'gb-rows' },
        rows.map((row, i) => {
          const error = h('span', { class: 'gb-row-error warn', attrs: { role: 'alert' } });
          const cancel = h('button', { type: 'button', class: 'ghost-btn small gb-cancel', text: '취소' });
          cancel.addEventListener('click', async () => {
            if (!(await ask({ title: TEXTS.cancelAsk, confirm: '취소', cancel: '닫기', danger: true }))) return;
            cancel.disabled = true;
            const answer = await settle(call('gb_wait_cancel', { id: row.id }));
            if (!answer.ok) {
              cancel.disabled = false;
              return replace(error, shownError(answer.error));
            }
            await load();
          });
          const turn =
            row.state === 'offered'
              ? h('span', { class: 'gb-turn gb-offered' }, h('b', { text: '결제 차례' }), ' ', raw('span', formatDateTime(row.until, currentLanguage())), h('span', { text: '까지' }), ' · ', h('span', { text: '연락해 주세요' }))
              : h('span', { class: 'gb-turn muted', text: '기다림' });
          return h(
            'li',
            { class: 'gb-row' },
            raw('span', `${i + 1}.`, 'gb-place'),
            h('span', { class: 'gb-who' }, raw('span', text(row.name), 'gb-name'), ' · ', raw('span', text(row.contact), 'gb-contact'), ' ', raw('span', `× ${row.qty ?? ''}`, 'gb-qty')),
            turn,
            cancel,
            error,
          );
        }),
      ),
    );
  }

  function orderRows(view, carriers) {
    const rows = list(view, 'orders').filter((row) => row.refunded !== true);
    if (!rows.length) return null;
    const fold = h(
      'details',
      { class: 'gb-part gb-orders book-fold' },
      h('summary', {}, h('h3', { class: 'gb-part-title', text: '결제한 주문 · 송장' })),
      h(
        'ul',
        { class: 'gb-rows' },
        rows.map((row) => {
          const order = text(row.order);
          const head = [raw('span', order.slice(0, 10), 'mono gb-order'), raw('span', `× ${row.qty ?? ''}`, 'gb-qty')];
          if (isObject(row.ship))
            return h('li', { class: 'gb-row' }, ...head, raw('span', text(row.ship.carrier), 'gb-carrier'), raw('span', text(row.ship.number), 'mono gb-number'));
          const carrier = h('select', { class: 'select gb-carrier-pick', attrs: { 'aria-label': '택배사' } }, carriers.map((c) => h('option', { value: c, translate: 'no', text: c })));
          const number = h('input', { type: 'text', class: 'text-input gb-number-in', inputmode: 'numeric', autocomplete: 'off', attrs: { placeholder: '송장번호', 'aria-label': '송장번호' } });
          const error = h('span', { class: 'gb-row-error warn', attrs: { role: 'alert' } });
          const put = h('button', { type: 'button', class: 'ghost-btn small gb-ship', text: '송장 넣기' });
          put.addEventListener('click', async () => {
            put.disabled = true;
            const answer = await settle(call('gb_ship_set', { order, carrier: carrier.value, number: number.value, nowUnix: Math.floor(now().getTime() / 1000) }));
            put.disabled = false;
            if (!answer.ok) return replace(error, shownError(answer.error));
            await load();
          });
          return h('li', { class: 'gb-row' }, ...head, carrier, number, put, error);
        }),
      ),
    );
    const item = text(view.item);
    fold.open = unfolded.has(item);
    fold.addEventListener('toggle', () => (fold.open ? unfolded.add(item) : unfolded.delete(item)));
    return fold;
  }

  function card(view, carriers) {
    const state = text(view.state);
    const paid = Number.isInteger(view.paid_qty) ? view.paid_qty : 0;
    const left = Number.isInteger(view.left) ? view.left : 0;
    return h(
      'section',
      { class: ['card', 'gb-card', `gb-${state}`], dataset: { item: text(view.item) } },
      h('div', { class: 'card-title-row' }, raw('h2', text(view.item), 'card-title gb-item'), h('span', { class: 'gb-state', text: STATE_LABELS[state] ?? state })),
      h(
        'p',
        { class: 'card-body gb-terms' },
        h('span', { text: '받는 날' }),
        ' ',
        raw('span', dayText(view.pickup)),
        ' · ',
        h('span', { text: '마감일' }),
        ' ',
        raw('span', dayText(view.deadline)),
        ' · ',
        h('span', { copy: [TEXTS.counts, paid, paid + left, view.min ?? 1] }),
      ),
      refundRows(view),
      waitingRows(view),
      orderRows(view, carriers),
    );
  }

  function drawBoard(value) {
    const items = list(value, 'items');
    const carriers = list(value, 'carriers').filter((c) => typeof c === 'string');
    replace(
      problemsBox,
      list(value, 'problems').map((p) => h('p', { class: 'notice warn gb-problem' }, raw('span', text(p.item), 'gb-problem-item'), ': ', h('span', { text: text(p.why) }))),
    );
    if (!items.length) return replace(cardsBox, h('p', { class: 'muted gb-empty', text: TEXTS.empty }));
    replace(cardsBox, items.map((view) => card(view, carriers)));
  }

  // ---- the editor ---------------------------------------------------------

  async function drawEditor() {
    const stored = await settle(call('shop_load'));
    if (!stored.ok) return replace(editorBox, h('p', { class: 'notice warn', text: shownError(stored.error) }));
    const shop = isObject(stored.value) ? stored.value : {};
    const rows = editorRows(shop.menu);
    const hours = h('input', { type: 'number', class: 'text-input gb-window', min: '1', max: '336', step: '1', attrs: { 'aria-label': '결제 차례를 기다려 주는 시간' } });
    hours.value = String(Number.isInteger(board?.window_h) ? board.window_h : 24);
    const lines = rows.map((r, i) => {
      const tick = h('input', { type: 'checkbox', class: 'gb-on', dataset: { row: String(i) } });
      tick.checked = r.on;
      const field = (label, key, props) => {
        const input = h('input', { class: 'text-input', ...props, attrs: { 'aria-label': label } });
        input.value = r[key];
        input.addEventListener('input', () => (r[key] = input.value));
        return h('label', { class: 'gb-field' }, h('span', { class: 'gb-field-label', text: label }), input);
      };
      tick.addEventListener('change', () => (r.on = tick.checked));
      return h(
        'li',
        { class: 'gb-edit-row', dataset: { item: r.name } },
        h('label', { class: 'gb-edit-name' }, tick, raw('span', r.name || '—', 'gb-name'), h('span', { class: 'muted small', text: '공동구매' })),
        field('받는 날', 'pickup', { type: 'date', class: 'text-input gb-pickup' }),
        field('마감일', 'deadline', { type: 'date', class: 'text-input gb-deadline' }),
        field('최소', 'min', { type: 'number', min: '1', step: '1', class: 'text-input gb-min' }),
        field('최대', 'max', { type: 'number', min: '0', step: '1', class: 'text-input gb-max' }),
      );
    });
    const save = h('button', { type: 'button', class: 'primary-btn gb-save', text: '저장하고 올리기' });
    save.addEventListener('click', async () => {
      editorNote.classList.remove('error');
      const problem = editorProblem(rows);
      if (problem) {
        editorNote.classList.add('error');
        return replace(editorNote, h('span', { copy: problem }));
      }
      save.disabled = true;
      try {
        await saveEditor(shop, rows, hours.value);
      } finally {
        save.disabled = false;
      }
    });
    replace(
      editorBox,
      h('ul', { class: 'gb-edit-rows' }, lines),
      h('label', { class: 'gb-field gb-window-row' }, h('span', { class: 'gb-field-label', text: '결제 차례를 기다려 주는 시간' }), hours, h('span', { class: 'muted small', text: '시간' })),
      h('div', { class: 'setting-actions' }, save),
      editorNote,
    );
  }

  async function saveEditor(shop, rows, typedHours) {
    const fail = (err) => {
      editorNote.classList.add('error');
      replace(editorNote, shownError(err));
    };
    const hours = Number(String(typedHours ?? '').trim());
    const windowSet = await settle(call('gb_window_set', { hours: Number.isInteger(hours) ? hours : 0 }));
    if (!windowSet.ok) return fail(windowSet.error);
    const menu = menuWithGroups(shop.menu, rows);
    const doc = shopDocument({ ...shop, menu });
    const saved = await settle(call('shop_save', { shop: doc }));
    if (!saved.ok) return fail(saved.error);
    // The menu on the internet follows, as the settings pane publishes it.
    const published = await settle(
      (async () => {
        const built = await call('build_menu', { items: doc.menu, currency: doc.currency });
        await call('ipfs_add_bundle', { files: [], metadata: built });
        await settle(call('shop_refresh'));
      })(),
    );
    replace(editorNote, h('span', { text: TEXTS.saved }), published.ok ? null : h('span', { class: 'warn gb-publish-error', text: ` ${shownError(published.error)}` }));
    await load();
  }

  async function load() {
    const ticket = ++loads;
    const date = now();
    const answer = await settle(call('gb_overview', { todayYmd: todayYmd(date), nowUnix: Math.floor(date.getTime() / 1000) }));
    if (ticket !== loads) return;
    if (!answer.ok || !isObject(answer.value)) {
      board = null;
      replace(problemsBox);
      replace(cardsBox, h('p', { class: 'notice warn gb-unread', attrs: { role: 'alert' }, text: TEXTS.unread }));
    } else {
      board = answer.value;
      drawBoard(board);
    }
    await drawEditor();
  }

  return { load, refresh: load };
}
