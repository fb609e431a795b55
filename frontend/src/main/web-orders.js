// The web-order box of the asset page: the orders bought on the maker's web
// shop that wait for this shop to send the asset, a send button per order,
// and the reports back to the maker's service. Everything the maker's list
// says (titles, asset names, addresses) is outside text: text only.
//
// The delivery key is the shop's secret for the maker's service. It is kept
// in memory for this run only and never in the page's local storage; a key an
// older version left there is taken over once and removed.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { loadingState, settle } from '../shared/states.js';

export const LEGACY_KEY = 'zulto.delivery.token';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : '');

// A key holder for this run of the program.
export function memoryKeyStore(storage = globalThis.localStorage) {
  let key = '';
  try {
    const old = storage?.getItem(LEGACY_KEY);
    if (old) key = old;
    storage?.removeItem(LEGACY_KEY);
  } catch {
    // No storage to clean: nothing was kept there.
  }
  return {
    get: () => key,
    set: (value) => {
      key = String(value ?? '');
    },
    clear: () => {
      key = '';
    },
  };
}

// The order keys the delivery takes, from a listed item.
export function orderOf(item) {
  return {
    id: item.id,
    asset: item.asset,
    qty: typeof item.qty === 'number' ? item.qty : Number(item.qty),
    to: String(item.to ?? ''),
    order_addr: item.order_addr,
    paid_rvn: item.paid_rvn,
    payment_txid: item.payment_txid,
    payment_vout: item.payment_vout,
  };
}

function pendingOf(answer) {
  return isObject(answer) && typeof answer.pending === 'number' ? answer.pending : 0;
}

function damagedLines(answer) {
  const damaged = isObject(answer) && Array.isArray(answer.damaged) ? answer.damaged.filter(isObject) : [];
  return damaged.map((d) => h('li', { class: 'web-order-damaged' }, raw('span', str(d.file)), ' — ', h('span', { text: str(d.why) })));
}

// Asks the maker's list: { status, body } where body is the parsed answer.
export async function fetchWebOrders(base, token, fetchImpl = globalThis.fetch) {
  const res = await fetchImpl(`${base}/api/rvn/deliveries`, { headers: { 'x-rvn-delivery-token': token } });
  let body = null;
  try {
    body = await res.json();
  } catch {
    body = null;
  }
  return { status: res.status, ok: res.ok, body };
}

export function webOrderBox({ call, listOrders, keys, promptPassword, showResult }) {
  const note = h('p', { class: 'muted web-order-note' });
  const notice = h('div', { class: 'web-order-notice' });
  const rows = h('tbody', {});
  const list = h(
    'table',
    { class: 'ledger-table web-orders' },
    h('thead', {}, h('tr', {}, h('th', { text: '주문' }), h('th', { text: '받는 주소' }), h('th', {}))),
    rows,
  );
  const importBtn = h('button', { type: 'button', class: 'primary-btn small', id: 'web-orders-import', text: '웹 주문 가져오기' });
  const keyBtn = h('button', { type: 'button', class: 'ghost-btn small', id: 'web-orders-key', text: '열쇠 바꾸기' });
  const card = h(
    'article',
    { class: 'card web-orders-card', dataset: { card: 'web-orders' } },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '웹에서 산 사람에게 보낼 것' }), h('div', { class: 'card-actions' }, importBtn, keyBtn)),
    h('div', { class: 'card-body' }, note, list, notice),
  );
  let loads = 0;

  function setNote(text, ...args) {
    if (args.length) replace(note, h('span', { copy: [text, ...args] }));
    else replace(note, h('span', { text }));
  }
  function appendNote(text) {
    note.append(h('span', { text }));
  }

  async function askKey(text) {
    // A secret: typed into a password field, never shown back.
    return promptPassword({
      title: '배송 열쇠',
      note: text ?? '제작사 서비스에서 만든 배송 열쇠(delivery token)를 넣어 주세요. 이 컴퓨터에만 둡니다.',
    });
  }

  function drawRows(items) {
    replace(
      rows,
      items.map((item) => {
        const send = h('button', { type: 'button', class: 'primary-btn small web-order-send', text: '보내기' });
        send.addEventListener('click', () => deliver(item, send));
        const title = str(item.title) || str(item.asset);
        return h(
          'tr',
          { class: 'web-order-row' },
          h('td', {}, raw('div', title, 'web-order-title'), raw('div', str(item.asset), 'web-order-asset muted')),
          h('td', {}, raw('span', str(item.to), 'web-order-to')),
          h('td', {}, send),
        );
      }),
    );
  }

  async function load({ ask = false } = {}) {
    const ticket = ++loads;
    let key = keys.get();
    if (!key && ask) {
      const typed = await askKey();
      if (typed && typed.trim()) keys.set(typed.trim());
      key = keys.get();
    }
    if (ticket !== loads) return;
    if (!key) {
      replace(rows);
      setNote('웹에서 산 사람에게 보내려면 배송 열쇠가 필요합니다. 「웹 주문 가져오기」를 눌러 열쇠를 넣어 주세요.');
      return;
    }
    replace(note, loadingState());
    const report = await settle(call('retry_remote_completions', { token: key }));
    if (ticket !== loads) return;
    if (!report.ok) {
      replace(rows);
      setNote(shownError(report.error));
      return;
    }
    const listed = await settle(listOrders(key));
    if (ticket !== loads) return;
    if (!listed.ok) {
      replace(rows);
      setNote(shownError(listed.error));
      return;
    }
    const { status, ok, body } = listed.value ?? {};
    if (status === 401) {
      keys.clear();
      replace(rows);
      setNote('열쇠가 맞지 않습니다. 다시 넣어 주세요.');
      return;
    }
    if (!ok || !isObject(body) || body.ok !== true) {
      replace(rows);
      if (isObject(body) && typeof body.error === 'string' && body.error) replace(note, raw('span', body.error));
      else setNote('노드 {0}', status);
      return;
    }
    const items = (Array.isArray(body.items) ? body.items : []).filter(isObject);
    drawRows(items);
    if (items.length) setNote('{0}건이 기다리고 있습니다. 보낼 때마다 지갑 암호를 한 번 받습니다.', items.length);
    else setNote('열쇠가 확인됐습니다. 지금 기다리는 주문은 없습니다 — 웹에서 누가 사면 여기에 뜹니다.');
    if (pendingOf(report.value)) appendNote(' 완료 기록/미확인 주문이 로컬 재시도 대기 중입니다.');
    const damaged = damagedLines(report.value);
    if (damaged.length) note.append(h('p', { class: 'notice warn', text: '읽을 수 없는 주문 기록이 있습니다. 다시 보내지 않으니 기록을 확인해 주세요.' }), h('ul', {}, damaged));
  }

  async function deliver(item, button) {
    if (button.disabled) return;
    button.disabled = true;
    try {
      if (!keys.get()) {
        await load({ ask: true });
        return;
      }
      const lock = await settle(call('wallet_lock_state'));
      let passphrase = null;
      const unlocked = lock.ok && isObject(lock.value) && lock.value.unlocked === true;
      if (!unlocked) {
        const typed = await promptPassword({ title: '지갑 암호', note: '한 번만 열고 바로 잠급니다.' });
        if (!typed) return;
        passphrase = typed;
      }
      replace(notice);
      const sent = await settle(call('deliver_remote_sale', { order: orderOf(item), passphrase }));
      if (!sent.ok) {
        replace(notice, h('div', { class: 'notice warn web-order-error', attrs: { role: 'alert' } }, h('p', { text: shownError(sent.error) })));
        return;
      }
      const report = await settle(call('retry_remote_completions', { token: keys.get() }));
      const waiting = !report.ok || pendingOf(report.value) !== 0;
      const result = h(
        'div',
        { class: 'notice web-order-result' },
        h('h3', { text: waiting ? '전달됨 · 노드 완료 기록 재시도 대기' : '보냈습니다' }),
        raw('p', str(sent.value), 'txid'),
      );
      replace(notice, result);
      showResult?.(result);
      await load();
    } finally {
      button.disabled = false;
    }
  }

  importBtn.addEventListener('click', () => load({ ask: true }));
  keyBtn.addEventListener('click', async () => {
    const had = Boolean(keys.get());
    const typed = await askKey(had ? '이미 넣어 두신 것이 있습니다. 새로 넣으면 바뀝니다. 비우고 확인을 누르면 지웁니다.' : undefined);
    if (typed === null || typed === undefined) return;
    if (typed.trim()) keys.set(typed.trim());
    else keys.clear();
    await load();
  });

  return { card, load, rows, note, notice, importBtn, keyBtn };
}

// The one key holder of this run, shared by the box and the automatic
// delivery cycle.
let shared = null;
export function deliveryKeys() {
  shared ??= memoryKeyStore();
  return shared;
}

// The listed orders for the unattended pass: none without a key or when the
// list cannot be had (the pass stays silent).
export async function webOrderItems({ listOrders, keys = deliveryKeys() }) {
  try {
    const key = keys.get();
    if (!key) return [];
    const listed = await listOrders(key);
    const body = listed?.body;
    return listed?.ok && isObject(body) && body.ok === true && Array.isArray(body.items) ? body.items.filter(isObject) : [];
  } catch {
    return [];
  }
}
