// The home page: balance, the node at a glance, the latest wallet changes,
// whether the shop is online and, for a shop, whether it can take orders.
import { h, raw, replace } from '../shared/dom.js';
import { ago, formatCount, formatDateTime, formatPercent, formatRvn } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { emptyState, errorState, loadingState, settle } from '../shared/states.js';
import { createArrivals, showArrivals } from './arrivals.js';
import { onNodeUp } from './node-start.js';
import { feePayButton } from './fee-box.js';
import { renderHealth, renderMoney, renderSetup } from './home-shop.js';
import { describeNode, setBar } from './node-watch.js';
import { createTakings } from './takings.js';
import { readHealth } from './service-health.js';

export const HOME_EVERY_MS = 30000;
// How long the line naming new money stays over the recent list.
export const ARRIVED_FOR_MS = 10 * 60 * 1000;

const CATEGORY = {
  receive: '받음',
  send: '보냄',
  generate: '채굴 보상',
  immature: '채굴 보상(대기)',
  orphan: '무효 블록',
};

function slot(root, name) {
  return root.querySelector(`[data-slot="${name}"]`);
}

export function renderBalance(el, result, retry) {
  if (!result) return replace(el, loadingState());
  if (!result.ok) return replace(el, errorState(result.error, retry));
  const { confirmed, unconfirmed } = result.value ?? {};
  const waiting = Number(unconfirmed);
  replace(
    el,
    h('div', { class: 'balance' }, raw('span', formatRvn(confirmed), 'balance-amount'), h('span', { class: 'balance-unit', translate: 'no', text: 'RVN' })),
    Number.isFinite(waiting) && waiting !== 0
      ? h('p', { class: 'balance-pending', copy: ['확인 기다리는 금액 {0} RVN', formatRvn(waiting)] })
      : h('p', { class: 'balance-pending muted', text: '확인 기다리는 금액은 없어요.' }),
  );
}

// Before the owner has said how the program is used, the node is not started
// yet: the card says so and leads to the choice instead of showing an error.
function firstStartState() {
  return h(
    'div',
    { class: 'state state-empty first-start' },
    h('p', { class: 'state-text', text: '쓰는 방식을 고르면 노드를 켜요.' }),
    h('p', { class: 'state-detail', text: '돕기·지갑·장사 중 하나를 고르면 이 컴퓨터가 알아서 준비해요.' }),
    h('button', { type: 'button', class: 'ghost-btn small', text: '쓰는 방식 고르기', dataset: { goto: 'settings' } }),
  );
}

export function renderNode(el, result, retry, { modeChosen } = {}) {
  if (!result) return replace(el, loadingState());
  if (!result.ok) return replace(el, modeChosen === false ? firstStartState() : errorState(result.error, retry));
  const s = result.value ?? {};
  const view = describeNode(result);
  const fill = h('span', { class: 'syncbar-fill' });
  setBar(fill, view.progress);
  const facts = [
    ['블록 높이', formatCount(s.blocks)],
    ['연결된 노드', s.peers === null || s.peers === undefined ? '—' : formatCount(s.peers)],
    ['마지막 블록', null],
  ];
  replace(
    el,
    h('div', { class: 'node-head' }, h('span', { class: 'dot', dataset: { level: view.level } }), h('span', { class: 'node-label', copy: view.label }), s.synced === true ? null : raw('span', formatPercent(s.progress), 'node-pct')),
    h('span', { class: ['syncbar', 'wide', view.level === 'warn' ? 'syncing' : ''], 'aria-hidden': 'true' }, fill),
    h(
      'dl',
      { class: 'facts' },
      facts.map(([name, value]) =>
        h(
          'div',
          { class: 'fact' },
          h('dt', { text: name }),
          value !== null
            ? raw('dd', value)
            : Number(s.tip_time) > 0
              ? h('dd', { copy: ago(s.tip_time), attrs: { title: formatDateTime(s.tip_time, currentLanguage()) } })
              : h('dd', { text: '모름' }),
        ),
      ),
    ),
  );
}

function txRow(tx) {
  const amount = Number(tx.amount);
  const confirmations = Number(tx.confirmations);
  const category = CATEGORY[tx.category];
  return h(
    'li',
    { class: ['tx', amount < 0 ? 'out' : 'in'] },
    h('div', { class: 'tx-main' }, category ? h('span', { class: 'tx-kind', text: category }) : raw('span', tx.category ?? '—', 'tx-kind'), tx.address ? raw('span', tx.address, 'tx-address mono') : null),
    h(
      'div',
      { class: 'tx-side' },
      raw('span', `${amount > 0 ? '+' : ''}${formatRvn(amount)} RVN`, 'tx-amount'),
      h(
        'span',
        { class: 'tx-meta' },
        confirmations > 0 ? h('span', { copy: ['{0}회 확인', formatCount(confirmations)] }) : h('span', { class: 'tx-wait', text: '확인 대기' }),
        Number(tx.time) > 0 ? h('span', { copy: ago(tx.time), attrs: { title: formatDateTime(tx.time, currentLanguage()) } }) : null,
      ),
    ),
  );
}

export function renderRecent(el, result, retry) {
  if (!result) return replace(el, loadingState());
  if (!result.ok) return replace(el, errorState(result.error, retry));
  const rows = Array.isArray(result.value) ? [...result.value] : [];
  if (rows.length === 0) return replace(el, emptyState('아직 거래가 없어요.', '받거나 보낸 돈이 여기에 보여요.'));
  // The node lists the oldest first.
  rows.sort((a, b) => Number(b.time ?? 0) - Number(a.time ?? 0));
  replace(el, h('ul', { class: 'tx-list' }, rows.map(txRow)));
}

// The relay row: how many notices this computer carries for the shops, or
// that the relay is off. Left out while the relay's state is unknown.
function relayRow(relay) {
  if (!relay?.ok) return null;
  const r = relay.value ?? {};
  return h(
    'p',
    { class: 'net-relay' },
    h('span', { class: 'net-relay-label', text: '공지 나르기' }),
    r.running === true
      ? h('span', { class: 'net-relay-value', copy: ['{0}개를 들고 있습니다', formatCount(Number.isFinite(Number(r.events)) ? Number(r.events) : 0)] })
      : h('span', { class: 'net-relay-value', text: '꺼져 있습니다' }),
  );
}

export function renderNetwork(el, result, retry, relay = null) {
  if (!result) return replace(el, loadingState());
  if (!result.ok) return replace(el, errorState(result.error, retry));
  const n = result.value ?? {};
  const online = n.online === true;
  replace(
    el,
    h(
      'div',
      { class: ['net-head', online ? 'online' : 'offline'] },
      h('span', { class: 'dot', dataset: { level: online ? 'ok' : 'bad' } }),
      online ? h('span', { class: 'net-headline', copy: ['{0}곳과 연결됨', formatCount(n.peers)] }) : h('span', { class: 'net-headline', text: n.headline || '인터넷이 끊겼습니다' }),
    ),
    relayRow(relay),
    !online && n.advice ? h('p', { class: 'net-advice', text: n.advice }) : null,
    h(
      'div',
      { class: 'net-lists' },
      Array.isArray(n.still_works) && n.still_works.length
        ? h('div', { class: 'net-list' }, h('h3', { text: online ? '인터넷이 끊겨도 되는 것' : '지금도 되는 것' }), h('ul', {}, n.still_works.map((line) => h('li', { text: line }))))
        : null,
      Array.isArray(n.stopped) && n.stopped.length
        ? h('div', { class: 'net-list stopped' }, h('h3', { text: '멈춘 것' }), h('ul', {}, n.stopped.map((line) => h('li', { text: line }))))
        : null,
    ),
  );
}

// The things to do: a node that cannot count an asset's holders (its asset
// index is off) can neither share out rewards nor count fans.
export function renderTodo(el, ready) {
  replace(
    el,
    ready?.ok && ready.value?.ready === false
      ? h('button', { type: 'button', class: 'todo-row link-btn', id: 'todo-reward', dataset: { goto: 'reward' } }, h('span', { class: 'dot', dataset: { level: 'warn' } }), h('span', { text: '나눠주기·팬 수를 셀 수 없습니다' }))
      : null,
  );
}

export function createHome({ root, call, background, nodeWatch, onHealth = () => {} }) {
  const balance = slot(root, 'balance');
  const node = slot(root, 'node');
  const recent = slot(root, 'recent');
  const network = slot(root, 'network');
  const health = slot(root, 'health');
  const setup = slot(root, 'setup');
  const todo = slot(root, 'todo');
  const money = slot(root, 'money');
  const takings = createTakings({ slot: slot(root, 'takings'), call });
  const arrivals = createArrivals({ call });
  const arrived = recent ? h('div', { class: 'tx-arrivals', attrs: { 'aria-live': 'polite' } }) : null;
  recent?.before(arrived);
  let arrivedAt = 0;
  const shopCards = [...root.querySelectorAll('[data-shop-card]')];
  const data = { balance: null, recent: null, network: null, node: null, modeChosen: undefined, mode: undefined };
  const showNode = () => renderNode(node, data.node, () => nodeWatch.refresh(), { modeChosen: data.modeChosen });

  async function loadBalance() {
    data.balance = await settle(call('wallet_balance'));
    renderBalance(balance, data.balance, retryBalance);
  }
  async function loadRecent() {
    data.recent = await settle(call('recent_transactions', { count: 3 }));
    renderRecent(recent, data.recent, retryRecent);
  }
  async function loadNetwork() {
    const [state, relay] = await Promise.all([settle(call('network_state')), settle(call('relay_status'))]);
    data.network = state;
    renderNetwork(network, data.network, retryNetwork, relay);
  }
  async function loadMoney() {
    renderMoney(money, await settle(call('money_status')), retryMoney, feePay);
  }
  async function loadHealth() {
    const result = await settle(readHealth(call));
    renderHealth(health, result, retryHealth);
    if (result.ok) onHealth(result.value);
  }
  async function loadTodo() {
    if (todo) renderTodo(todo, await settle(call('reward_ready')));
  }
  async function loadSetup() {
    renderSetup(setup, await settle(call('shop_setup')), retrySetup);
  }
  const retryBalance = () => (renderBalance(balance, null), loadBalance());
  const retryRecent = () => (renderRecent(recent, null), loadRecent());
  const retryNetwork = () => (renderNetwork(network, null), loadNetwork());
  const retryMoney = () => (renderMoney(money, null), loadMoney());
  const feePay = feePayButton({ call, onDone: () => loadMoney() });
  const retryHealth = () => (renderHealth(health, null), loadHealth());
  const retrySetup = () => (renderSetup(setup, null), loadSetup());

  renderBalance(balance, null);
  renderRecent(recent, null);
  renderNetwork(network, null);
  renderNode(node, null);
  renderMoney(money, null);
  renderHealth(health, null);
  renderSetup(setup, null);
  nodeWatch.subscribe((result) => {
    data.node = result;
    showNode();
  });
  // The balance and recent cards showed the node's failure: read them again
  // as soon as it answers instead of at the next timer.
  onNodeUp(nodeWatch, () => background(() => Promise.all([loadBalance(), loadRecent(), loadNetwork()])));

  async function loadMode() {
    const mode = await settle(call('mode_get'));
    data.modeChosen = mode.ok ? mode.value?.chosen === true : undefined;
    // An unreadable mode keeps whatever the cards showed last.
    if (mode.ok) data.mode = mode.value?.mode ?? '';
    showNode();
  }

  // The order cards belong to the usage mode "shop" only.
  async function loadShop() {
    const shop = data.mode === 'shop';
    for (const card of shopCards) card.hidden = !shop;
    if (shop) await Promise.all([loadHealth(), loadSetup(), takings.load()]);
  }

  // New money read the balance and the list again at once, so the line and
  // the figures agree.
  async function loadArrivals() {
    const fresh = await arrivals.look();
    if (!arrived) return;
    // "Just now" stops being true; the list below keeps the entries.
    if (!fresh.length) {
      if (Date.now() - arrivedAt > ARRIVED_FOR_MS) replace(arrived);
      return;
    }
    arrivedAt = Date.now();
    showArrivals(arrived, fresh);
    await Promise.all([loadBalance(), loadRecent()]);
  }

  function load() {
    return Promise.all([loadArrivals(), loadBalance(), loadRecent(), loadNetwork(), loadMoney(), loadMode().then(loadShop), loadTodo()]);
  }

  return {
    load,
    refresh: () => background(load),
  };
}
