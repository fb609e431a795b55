// The shop's automatic delivery: the switch that arms it (the wallet pass
// phrase is handed to the program once and kept in its memory only), what
// an intruder on this computer could take, the ownership tokens that must
// leave before it may be switched on, and the report of each cycle.
//
// While it is on, a cycle starts every 30 s without waiting for the one
// before: the program guards each payment and each day's cap itself, so two
// cycles at once never send twice. A cycle's failure is shown and the next
// cycle runs as usual. Asset names, addresses and the program's sentences
// are outside text: text only.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatAmount, formatRvn } from '../shared/format.js';
import { settle } from '../shared/states.js';
import { promptPassword } from './dialog.js';
import { moveOwnerToken } from './owner-move.js';
import { webOrderItems } from './web-orders.js';

export const AUTO_EVERY_MS = 30 * 1000;
// The unattended web-order pass sends at most this many of an asset a day.
export const WEB_DAILY_CAP = 200;

export const AUTO_TEXTS = {
  title: '자동 발송',
  on: '자동 발송 켜기',
  off: '자동 발송 끄기',
  idle: '켜 두면 30초마다 결제가 확인된 주문에 자산을 보냅니다.',
  passTitle: '지갑 암호',
  passNote: '자동 발송을 켜면 앱이 암호를 기억합니다.',
  passLines: ['· 디스크에는 절대 저장하지 않습니다', '· 앱을 끄면 사라집니다', '· 이 컴퓨터를 쓸 수 있는 사람은 여전히 지갑을 쓸 수 있습니다'],
  exposureStart: '이 컴퓨터에',
  exposureValue: '(약 {0}원)',
  exposureEnd: '있습니다. 털리면 이만큼입니다.',
  sent: '자동으로 보냈습니다',
  person: '사람이 봐야 하는 건',
  stopped: '자동 발송이 이번 회전에 멈췄습니다',
  stoppedAdvice: '노드·잠금·암호 상태를 확인하세요. 다음 회전에 다시 시도합니다.',
  tokens: '소유권 토큰이 이 컴퓨터에 있습니다 — {0}',
  tokensWhy: '이 토큰이 여기 있는 동안에는 자동 발송을 켤 수 없어요.',
  moveTokens: '주인 자격 옮기기',
  webPerson: '사람이 봐야 하는 것',
  webPending: '전달 결과 또는 노드 완료 기록 확인 대기 중입니다. 자산을 다시 보내지 않습니다.',
  webQuiet: '웹 주문 자동 발송은 지금 쉬고 있습니다.',
};

const T = AUTO_TEXTS;
const DIALOGS = { promptPassword };
const TIMERS = { every: (fn, ms) => setInterval(fn, ms), cancel: (id) => clearInterval(id) };
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v.filter(isObject) : []);
const str = (v) => (typeof v === 'string' ? v : '');
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// "이 컴퓨터에 **12.5 RVN** (약 1,250원) 있습니다. 털리면 이만큼입니다."
export function exposureLine(answer) {
  const rvn = num(answer?.rvn) ?? 0;
  const krw = num(answer?.krw);
  return h(
    'p',
    { class: 'auto-exposure', dataset: { auto: 'exposure' } },
    h('span', { text: T.exposureStart }),
    ' ',
    raw('b', `${formatRvn(rvn)} RVN`),
    krw ? [' ', h('span', { copy: [T.exposureValue, formatAmount(Math.round(krw), 0)] })] : null,
    ' ',
    h('span', { text: T.exposureEnd }),
  );
}

// The sent entries of one cycle: asset, quantity, receiving address.
function sentRows(sent) {
  return sent.map((s) => h('tr', {}, raw('td', str(s.asset)), raw('td', formatAmount(num(s.qty), 8), 'num'), raw('td', str(s.to), 'mono auto-to')));
}

// What a cycle's answer shows: the sent, the skips a person must look at
// (waiting for confirmations is not one), and the answer's own warning.
export function cycleReport(answer) {
  const sent = list(answer?.sent);
  const skipped = list(answer?.skipped).filter((s) => s.why !== '확인 대기');
  const error = str(answer?.error);
  return { sent, skipped, error };
}

export function autoDeliveryView({ call, dialogs = DIALOGS, timers = TIMERS, listWebOrders = null, webToken = () => null }) {
  let timer = null;
  let busy = false;
  const toggle = h('button', { type: 'button', class: 'primary-btn auto-toggle', id: 'auto-toggle', text: T.on });
  const status = h('div', { class: 'auto-status', attrs: { 'aria-live': 'polite' } }, h('p', { class: 'muted', text: T.idle }));
  const tokensBox = h('div', { class: 'auto-tokens' });
  const sentBox = h('div', { class: 'auto-sent' });
  const personBox = h('div', { class: 'auto-person' });
  const errorBox = h('div', { class: 'auto-error' });
  const webBox = h('div', { class: 'auto-web' });
  const sentLog = [];

  const on = () => timer !== null;
  const drawSwitch = () => {
    toggle.textContent = on() ? T.off : T.on;
    toggle.classList.toggle('on', on());
    toggle.setAttribute('aria-pressed', on() ? 'true' : 'false');
  };

  function drawSent() {
    if (!sentLog.length) return replace(sentBox);
    replace(
      sentBox,
      h('h3', { class: 'auto-heading', text: T.sent }),
      h('table', { class: 'ledger-table auto-sent-table' }, h('thead', {}, h('tr', {}, h('th', { text: '자산' }), h('th', { class: 'num', text: '수량' }), h('th', { text: '받는 주소' }))), h('tbody', {}, sentRows(sentLog))),
    );
  }

  function drawPerson(skipped) {
    if (!skipped.length) return replace(personBox);
    replace(personBox, h('h3', { class: 'auto-heading', text: T.person }), h('ul', { class: 'auto-person-list' }, skipped.map((s) => raw('li', `${str(s.asset)} — ${str(s.why)}`))));
  }

  function drawStopped(text) {
    replace(
      errorBox,
      h('div', { class: 'notice warn auto-stopped', dataset: { auto: 'stopped' }, attrs: { role: 'alert' } }, h('p', {}, h('b', { text: T.stopped })), raw('p', shownError(text), 'auto-stopped-text'), h('p', { class: 'muted small', text: T.stoppedAdvice })),
    );
  }

  // The unattended web-order pass: nothing to say unless something needs a person.
  async function webPass() {
    if (!listWebOrders) return;
    const items = await settle(Promise.resolve().then(listWebOrders));
    if (!items.ok || !Array.isArray(items.value) || !items.value.length) return;
    const pass = await settle(call('auto_deliver_web', { items: items.value, dailyCap: WEB_DAILY_CAP }));
    if (!pass.ok || pass.value?.armed !== true) return replace(webBox, h('p', { class: 'muted small auto-web-quiet', text: T.webQuiet }));
    const lines = [];
    const token = webToken();
    if (token !== null) {
      const retry = await settle(call('retry_remote_completions', { token }));
      if (retry.ok && Number(retry.value?.pending) > 0) lines.push(h('p', { class: 'notice', text: T.webPending }));
    }
    const skipped = list(pass.value.skipped);
    if (skipped.length) lines.push(h('h3', { class: 'auto-heading', text: T.webPerson }), h('ul', { class: 'auto-person-list' }, skipped.map((s) => raw('li', `${str(s.asset) || str(s.id)} — ${str(s.why)}`))));
    replace(webBox, ...lines);
  }

  // One cycle. Never waits for the one before: that is the program's guard.
  async function cycle() {
    const claims = await settle(call('pending_claims'));
    if (!claims.ok) return drawStopped(claims.error);
    const offers = list(claims.value?.claims);
    // The web orders wait on the maker's list, not on the claims: their pass runs every cycle.
    if (!offers.length) {
      replace(errorBox);
      return webPass();
    }
    const done = await settle(call('auto_fulfil', { offers, minConf: 1, passphrase: null }));
    if (!done.ok) return drawStopped(done.error);
    const report = cycleReport(done.value);
    if (report.sent.length) {
      await settle(call('mark_sent', { addresses: report.sent.map((s) => str(s.address)) }));
      sentLog.unshift(...report.sent);
      sentLog.splice(50);
      drawSent();
    }
    drawPerson(report.skipped);
    replace(errorBox, report.error ? h('p', { class: 'notice warn auto-warning', text: report.error }) : null);
    await webPass();
  }

  function startCycles() {
    if (timer === null) timer = timers.every(() => void cycle(), AUTO_EVERY_MS);
    drawSwitch();
  }

  function stopCycles() {
    if (timer !== null) timers.cancel(timer);
    timer = null;
    drawSwitch();
  }

  async function showExposure() {
    const exposure = await settle(call('exposure'));
    if (exposure.ok) replace(status, exposureLine(exposure.value));
    return exposure;
  }

  async function switchOn() {
    const lock = await settle(call('wallet_lock_state'));
    let passphrase = '';
    if (lock.ok && lock.value?.encrypted === true && lock.value?.unlocked === false) {
      const typed = await dialogs.promptPassword({ title: T.passTitle, note: T.passNote, lines: T.passLines });
      if (typed === null || typed === undefined) return;
      passphrase = typed;
    }
    replace(status, h('p', { class: 'muted', text: '하는 중… 잠시만요' }));
    const armed = await settle(call('auto_enable', { passphrase }));
    passphrase = '';
    if (!armed.ok) {
      replace(status, raw('p', shownError(armed.error), 'error auto-enable-error'));
      return;
    }
    startCycles();
    void cycle();
    await showExposure();
  }

  async function switchOff() {
    stopCycles();
    await settle(call('auto_disable'));
    replace(status, h('p', { class: 'muted', text: T.idle }));
  }

  toggle.addEventListener('click', async () => {
    if (busy) return;
    busy = true;
    toggle.disabled = true;
    try {
      await (on() ? switchOff() : switchOn());
    } finally {
      busy = false;
      toggle.disabled = false;
    }
  });

  async function showTokens() {
    const tokens = await settle(call('owner_tokens'));
    const names = tokens.ok && Array.isArray(tokens.value) ? tokens.value.filter((n) => typeof n === 'string' && n) : [];
    if (!names.length) return replace(tokensBox);
    const move = h('button', { type: 'button', class: 'ghost-btn auto-move-tokens', text: T.moveTokens });
    move.addEventListener('click', async () => {
      if (await moveOwnerToken({ call, tokens: names })) await showTokens();
    });
    replace(tokensBox, h('div', { class: 'notice warn auto-tokens-warning', dataset: { auto: 'tokens' } }, h('p', { copy: [T.tokens, names.join(', ')] }), h('p', { class: 'small', text: T.tokensWhy }), move));
  }

  const el = h(
    'section',
    { class: 'card auto-card' },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: T.title }), toggle),
    h('div', { class: 'card-body' }, tokensBox, status, errorBox, sentBox, personBox, webBox),
  );

  // A page shown again while the program still holds the armed pass phrase
  // goes on with the cycles it left.
  async function load() {
    await showTokens();
    const exposure = await showExposure();
    if (exposure.ok && exposure.value?.armed === true && !on()) startCycles();
    if (!exposure.ok && !on()) replace(status, h('p', { class: 'muted', text: T.idle }));
  }

  return { el, load, cycle, stop: stopCycles, isOn: on };
}

// The web orders come from the native listing with the kept delivery key
// (nothing without one); the report run after a pass takes the same key on
// the native side, so the token it is handed is empty.
export function mountAutoDelivery({ root, call }) {
  const listWebOrders = () => webOrderItems({ call });
  const webToken = () => '';
  const view = autoDeliveryView({ call, listWebOrders, webToken });
  replace(root.getElementById('page-shop').querySelector('[data-slot="auto-delivery"]'), view.el);
  return { load: view.load };
}
