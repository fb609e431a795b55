// Zibo's arrival greeting in the main window: the bird lands on the home
// page with a bubble of today's local summary (zibo_today), and, when the
// owner has an AI key and has reviewed the consent, one friendly sentence
// from the owner's AI company (zibo_greeting). Every failure keeps the fixed
// lines; nothing here waits on the owner or changes anything.
//
// It is shown at most once a session, and never while the owner switched
// the start greeting off.
import { h, raw, replace } from '../shared/dom.js';
import { settle } from '../shared/states.js';
import { looksSecret, pageOffset } from './assistant-agent.js';
import { PROVIDERS, readRejected } from './ai-words.js';
import { START_OFF_KEY } from './zibo-settings.js';

export const SEEN_KEY = 'sw-zibo-start-seen';
// The bubble closes by itself this long after the bird landed, counted again
// from the summary's arrival.
export const CLOSE_AFTER_MS = 18000;
export const ARRIVE_MS = 1600;
export const ARRIVE_BATTERY_MS = 400;

export const TEXTS = {
  title: '짜잔! 오늘 어땠어요?',
  waiting: '오늘의 로컬 정보를 확인하고 있어요…',
  failed: '오늘 요약 데이터 없음',
  locked: '지갑이 잠겨 있어요. 잠금을 풀면 더 알려 드릴게요.',
  noWallet: '지갑 상태 데이터 없음',
  addKey: 'AI 열쇠를 넣으면 더 많은 걸 해 드려요',
  talk: '지보와 이야기하기',
  close: '닫기',
  skip: '인사 건너뛰기',
};

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const rvn8 = (v) => new Intl.NumberFormat('en-US', { maximumFractionDigits: 8, useGrouping: false }).format(v);

// The local date of a Unix time, as the owner's clock shows it.
export function localDate(unix, lang = 'ko') {
  try {
    return new Intl.DateTimeFormat(lang || 'ko', { dateStyle: 'medium' }).format(new Date(unix * 1000));
  } catch {
    return new Date(unix * 1000).toISOString().slice(0, 10);
  }
}

// The summary's one or two lines.
export function summaryLines(today, lang = 'ko') {
  const wallet = today?.wallet;
  if (wallet === 'locked') return [TEXTS.locked];
  if (wallet !== 'open') return [TEXTS.noWallet];
  const balance = today.wallet_balance;
  const orders = today.shop_orders;
  const sales = today.shop_sales;
  const first = ['지갑이 열려 있어요'];
  if (balance?.status === 'ok' && isNum(balance.confirmed)) first.push(`${rvn8(balance.confirmed)} RVN`);
  if (isNum(orders?.counts?.paid_today)) first.push(`오늘 결제 주문 ${orders.counts.paid_today}건`);
  if (sales?.status === 'ok' && isNum(sales.total) && typeof sales.currency === 'string') first.push(`오늘 순매출 ${sales.total} ${sales.currency}`);
  const backup = today.backup_status;
  const node = today.node_status;
  const second = [
    isNum(backup?.last_success_at) ? `마지막 백업 ${localDate(backup.last_success_at, lang)}` : '백업 기록 데이터 없음',
    node?.status === 'ok' && typeof node.synced === 'boolean' ? `노드 연결 · ${node.synced ? '동기화됨' : '동기화 중'}` : '노드 상태 데이터 없음',
  ];
  return [first.join(' · '), second.join(' · ')];
}

function read(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// Whether the greeting may show now; showing marks the session.
export function mayGreet(local = globalThis.localStorage, session = globalThis.sessionStorage) {
  return read(local, START_OFF_KEY) !== '1' && read(session, SEEN_KEY) !== '1';
}

// The company the greeting asks: the owner's first usable one, as the assistant page picks it.
export async function greetingProvider(call, storage = globalThis.localStorage) {
  const [status, orders] = await Promise.all([settle(call('api_key_status')), settle(call('ai_order_read'))]);
  const available = status.ok ? status.value?.available ?? {} : {};
  const usable = PROVIDERS.filter((id) => available[id] === true);
  const rejected = readRejected(storage);
  const order = [...(orders.ok && Array.isArray(orders.value?.owner?.order) ? orders.value.owner.order : []), ...PROVIDERS];
  return order.find((id) => usable.includes(id) && !(id in rejected)) ?? usable[0] ?? '';
}

export function startArrival({
  root,
  call,
  openZibo = () => {},
  openKeys = () => {},
  local = globalThis.localStorage,
  session = globalThis.sessionStorage,
  settings = null,
  lang = () => 'ko',
  closeAfter = CLOSE_AFTER_MS,
}) {
  if (!mayGreet(local, session)) return null;
  const home = root.getElementById('page-home');
  if (!home) return null;
  try {
    session?.setItem(SEEN_KEY, '1');
  } catch {
    // Without session storage the greeting still shows once for this page.
  }

  const battery = settings?.battery === true;
  const reduced = settings?.reduced === true || globalThis.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches === true;
  let open = true;
  let landed = false;
  let closeTimer = null;

  const lines = h('div', { class: 'arrival-lines', attrs: { 'aria-live': 'polite' } }, h('p', { class: 'muted arrival-waiting', text: TEXTS.waiting }));
  const greeting = h('p', { class: 'arrival-greeting' });
  const keyBtn = h('button', { type: 'button', class: 'link-btn arrival-key', hidden: true, text: TEXTS.addKey, on: { click: () => (close(), openKeys()) } });
  const skip = h('button', { type: 'button', class: 'ghost-btn small arrival-skip', text: TEXTS.skip, on: { click: () => land() } });
  const bird = h('img', { class: 'arrival-bird', src: '/zibo/face.webp', alt: '지보', width: 72, height: 72 });
  const box = h(
    'aside',
    { class: ['zibo-arrival', reduced ? 'still' : '', battery ? 'battery' : ''], attrs: { role: 'dialog', 'aria-label': TEXTS.title }, dataset: { arriving: '1' } },
    bird,
    h(
      'div',
      { class: 'arrival-bubble' },
      h('h2', { class: 'arrival-title', text: TEXTS.title }),
      lines,
      greeting,
      keyBtn,
      h(
        'div',
        { class: 'arrival-actions' },
        h('button', { type: 'button', class: 'primary-btn small arrival-talk', text: TEXTS.talk, on: { click: () => (close(), openZibo()) } }),
        h('button', { type: 'button', class: 'ghost-btn small arrival-close', text: TEXTS.close, on: { click: () => close() } }),
        skip,
      ),
    ),
  );

  function restartClock() {
    if (!landed || !open) return;
    clearTimeout(closeTimer);
    closeTimer = setTimeout(close, closeAfter);
  }

  function land() {
    if (landed) return;
    landed = true;
    delete box.dataset.arriving;
    skip.remove();
    restartClock();
  }

  function close() {
    if (!open) return;
    open = false;
    clearTimeout(closeTimer);
    document.removeEventListener('keydown', onKey);
    box.remove();
  }

  function onKey(e) {
    if (e.key === 'Escape') close();
  }

  document.addEventListener('keydown', onKey);
  home.prepend(box);
  setTimeout(land, reduced ? 0 : battery ? ARRIVE_BATTERY_MS : ARRIVE_MS);

  const done = (async () => {
    const tz = pageOffset();
    const [today, provider] = await Promise.all([settle(call('zibo_today', { tz })), greetingProvider(call, local)]);
    keyBtn.hidden = provider !== '';
    if (!today.ok) {
      replace(lines, h('p', { class: 'arrival-line', text: TEXTS.failed }));
    } else {
      replace(lines, summaryLines(today.value, lang()).map((line) => raw('p', line, 'arrival-line')));
    }
    restartClock();
    if (!today.ok || !provider) return;
    const consent = await settle(call('zibo_consent'));
    if (!consent.ok || consent.value?.reviewed !== true) return;
    const said = await settle(call('zibo_greeting', { provider, tz }));
    if (!said.ok || typeof said.value !== 'string' || !open) return;
    if (looksSecret(said.value)) return;
    replace(greeting, raw('span', said.value, 'arrival-greeting-text'));
  })();

  return {
    box,
    close,
    land,
    done,
    get open() {
      return open;
    },
  };
}
