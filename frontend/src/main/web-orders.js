// The web-order box of the asset page: the orders bought on the maker's web
// shop that wait for this shop to send the asset, a send button per order,
// and the reports back to the maker's service. Everything the maker's list
// says (titles, asset names, addresses) is outside text: text only.
//
// The delivery key is the shop's secret for the maker's service. It lives on
// the native side, in the system keyring: the page hands a typed key straight
// over and afterwards only asks whether one is kept; the list itself is asked
// for by the native side too. A key an older version left in the page's local
// storage is handed over once and then removed there.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { loadingState, settle } from '../shared/states.js';

export const LEGACY_KEY = 'zulto.delivery.token';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : '');

// The page's view of the native key holder: whether a key is kept, handing a
// new one over, and removing it. The key itself never comes back.
export function nativeKeys(call, storage = globalThis.localStorage) {
  let moved = null;
  async function moveLegacy() {
    let old = null;
    try {
      old = storage?.getItem(LEGACY_KEY) ?? null;
    } catch {
      return;
    }
    if (!old) return;
    const handed = await settle(call('delivery_key_set', { key: old }));
    // Removed once the native side has it; a failed hand-over tries again next time.
    if (handed.ok) {
      try {
        storage.removeItem(LEGACY_KEY);
      } catch {
        // Nothing more to do: the native side has the key.
      }
    } else {
      moved = null;
    }
  }
  const ready = () => (moved ??= moveLegacy());
  const answerOf = (r) => (r.ok && isObject(r.value) ? r.value : { stored: false, where: 'none', note: null });
  return {
    // Settles the hand-over of an older key before anything asks for the list.
    ready: () => ready(),
    state: async () => {
      await ready();
      return answerOf(await settle(call('delivery_key_state')));
    },
    // An empty key removes the kept one.
    set: async (key) => {
      await ready();
      const r = await settle(call('delivery_key_set', { key: String(key ?? '') }));
      if (!r.ok) throw r.error;
      return answerOf(r);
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

export function webOrderBox({ call, keys = nativeKeys(call), promptPassword, showResult }) {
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
      note: text ?? '제작사 서비스에서 만든 배송 열쇠를 넣어 주세요. 이 컴퓨터에만 둡니다.',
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

  // Hands a typed key over; says so when it is kept for this run only.
  async function handOver(typed) {
    const kept = await settle(keys.set(typed));
    if (!kept.ok) replace(notice, h('div', { class: 'notice warn web-order-error', attrs: { role: 'alert' } }, h('p', { text: shownError(kept.error) })));
    else if (str(kept.value?.note)) replace(notice, h('p', { class: 'notice warn web-order-keyring', text: kept.value.note }));
    else replace(notice);
  }

  async function load({ ask = false } = {}) {
    const ticket = ++loads;
    await keys.ready();
    if (ask) {
      const kept = await keys.state();
      if (!kept.stored) {
        const typed = await askKey();
        if (typed && typed.trim()) await handOver(typed.trim());
      }
    }
    if (ticket !== loads) return;
    replace(note, loadingState());
    const listed = await settle(call('web_orders_list'));
    if (ticket !== loads) return;
    if (!listed.ok) {
      replace(rows);
      setNote(shownError(listed.error));
      return;
    }
    const answer = isObject(listed.value) ? listed.value : {};
    if (answer.key !== true) {
      // The native side has removed a key the service turned away.
      replace(rows);
      if (answer.rejected === true) setNote('열쇠가 맞지 않습니다. 다시 넣어 주세요.');
      else setNote('웹에서 산 사람에게 보내려면 배송 열쇠가 필요합니다. 「웹 주문 가져오기」를 눌러 열쇠를 넣어 주세요.');
      if (str(answer.note)) appendNote(` ${answer.note}`);
      return;
    }
    if (answer.ok !== true) {
      replace(rows);
      if (typeof answer.error === 'string' && answer.error) replace(note, raw('span', answer.error));
      else setNote('노드 {0}', answer.status);
      return;
    }
    const items = (Array.isArray(answer.items) ? answer.items : []).filter(isObject);
    drawRows(items);
    if (items.length) setNote('{0}건이 기다리고 있습니다. 보낼 때마다 지갑 암호를 한 번 받습니다.', items.length);
    else setNote('열쇠가 확인됐습니다. 지금 기다리는 주문은 없습니다 — 웹에서 누가 사면 여기에 뜹니다.');
    if (pendingOf(answer)) appendNote(' 완료 기록/미확인 주문이 로컬 재시도 대기 중입니다.');
    const damaged = damagedLines(answer);
    if (damaged.length) note.append(h('p', { class: 'notice warn', text: '읽을 수 없는 주문 기록이 있습니다. 다시 보내지 않으니 기록을 확인해 주세요.' }), h('ul', {}, damaged));
  }

  async function deliver(item, button) {
    if (button.disabled) return;
    button.disabled = true;
    try {
      if (!(await keys.state()).stored) {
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
      // An empty token: the native side reports with the key it keeps.
      const report = await settle(call('retry_remote_completions', { token: '' }));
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
    const had = (await keys.state()).stored === true;
    const typed = await askKey(had ? '이미 넣어 두신 것이 있습니다. 새로 넣으면 바뀝니다. 비우고 확인을 누르면 지웁니다.' : undefined);
    if (typed === null || typed === undefined) return;
    // An empty answer removes the kept key.
    await handOver(typed.trim());
    await load();
  });

  return { card, load, rows, note, notice, importBtn, keyBtn };
}

// The listed orders for the unattended pass: none without a key or when the
// list cannot be had (the pass stays silent).
export async function webOrderItems({ call }) {
  try {
    const answer = await call('web_orders_list');
    return isObject(answer) && answer.key === true && answer.ok === true && Array.isArray(answer.items) ? answer.items.filter(isObject) : [];
  } catch {
    return [];
  }
}
