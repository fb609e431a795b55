// The assistant page's conversation with Zibo over the shop's own data: one
// question a turn, answered by the owner's AI company through the program's
// tools (zibo_agent_chat). While the turn runs the program names each tool
// the model reads on a progress channel. An answer may carry one prepared
// action; the page only opens the form it names, filled in, and the owner's
// own click on that form does the rest: nothing here sends, saves or starts.
//
// Beside it: the local look-ups (zibo_tool), which never reach an AI, and the
// public explorer look-up of one address (zibo_public_address), offered as a
// guide when a question asks for the balance of an address.
//
// Every text from a company, the explorer or a tool is drawn as text
// (textContent), never as markup.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatDateTime } from '../shared/format.js';
import { settle } from '../shared/states.js';
import { looksSecret } from '../shared/secret-check.js';
import { startOutcome } from './node-start.js';
import { READ_OFF, READ_ON } from './read-aloud.js';

// ---------------------------------------------------------------------------
// The program's texts the page recognises word for word.

export const KEY_TEXT = 'AI 열쇠가 맞지 않아요. 열쇠를 다시 넣어 주세요. 실행한 송금은 없어요.';
export const LIMIT_TEXT = 'AI 사용 한도에 걸렸거나 AI가 바빠요. 잠시 뒤 다시 물어봐 주세요. 실행한 송금은 없어요.';
export const CONNECT_TEXT = 'AI에 연결하지 못했어요. 인터넷을 확인하고 잠시 뒤 다시 물어봐 주세요. 실행한 송금은 없어요.';

export const TEXTS = {
  secret: '시드·키·토큰은 지보에게 보내지 마세요. 입력을 기록하지 않았어요.',
  noReply: '답 데이터 없음',
  sensitiveReply: '답에 민감한 정보가 있어 표시하지 않았어요.',
  failed: '지보 요청을 마치지 못했어요.',
  checking: '지보가 확인하고 있어요…',
  thinking: '지보가 생각하고 있어요…',
  slow: '답이 늦어지고 있어요. 기다리지 않고 다른 질문을 할 수도 있어요.',
  stopWaiting: '그만 기다리기',
  stopped: '기다리지 않기로 했어요. 늦게 온 답은 보여 드리지 않아요.',
  keyButton: '열쇠 다시 넣기',
  askAgain: '다시 물어보기',
  noKey: 'AI 키가 없어요. 이 컴퓨터 → 지보와 AI에서 넣으면 지보가 내 가게 정보를 보고 답해요.',
  // Prepared actions.
  sendKept: '보내기 화면에 주소와 금액을 채워 두었어요. 검토하고 보내는 건 사장님이 직접 해 주세요.',
  sendDropped: '사장님이 직접 적은 주소와 금액이 아니라서 보내기를 준비하지 않았어요. 보내기 화면에서 직접 적어 주세요.',
  openSend: '보내기 화면 열기',
  screenOpened: '요청한 화면을 열었어요.',
  openScreen: '화면 열기',
  promoOpened: '홍보 글 도우미에 질문을 옮겨 두었어요. 초안 만들기는 직접 눌러 주세요.',
  openPromo: '홍보 글 도우미 열기',
  nodeTitle: '노드를 어떻게 할까요?',
  nodeDone: '요청한 노드 동작을 마쳤어요.',
  nodeFailed: '노드 동작을 마치지 못했어요.',
  nodeCancelled: '노드 동작을 하지 않았어요.',
  nodeAgain: '노드 동작 다시 확인',
  settingTitle: '노드 설정을 바꿀까요?',
  settingFilled: '노드 설정 화면에 값을 채워 두었어요. 「저장하고 다시 켜기 안내」를 눌러야 저장돼요.',
  settingCancelled: '설정을 바꾸지 않았어요.',
  settingAgain: '설정 바꾸기 다시 확인',
  unknownAction: '이 준비는 이 화면에서 열 수 없어요.',
};

// What the page shows while the model reads each tool, in registry order.
export const TOOL_LABELS = {
  wallet_balance: '잔액을 보고 있어요',
  recent_transactions: '최근 거래 요약을 보고 있어요',
  rvn_price_krw: '원화 시세를 보고 있어요',
  shop_sales: '가게 매출을 보고 있어요',
  shop_orders: '주문 상태를 보고 있어요',
  node_status: '노드·동기화 상태를 보고 있어요',
  backup_status: '마지막 백업을 보고 있어요',
  fee_status: '개발비 기록을 보고 있어요',
  chain_overview: '체인 상황을 보고 있어요',
  security_rank: '보안 비용을 보고 있어요',
  node_reach: '바깥 접속 상태를 보고 있어요',
  settings_status: '노드 설정을 보고 있어요',
  groupbuy_status: '공동구매 현황을 보고 있어요',
  prepare_send: '보내기 확인을 준비하고 있어요',
  open_screen: '요청한 화면을 열고 있어요',
  prepare_promo: '홍보 도우미를 준비하고 있어요',
  prepare_node: '노드 동작을 준비하고 있어요',
  prepare_setting: '설정 바꾸기를 준비하고 있어요',
};

// How long the page waits for an answer before it offers to stop waiting.
// The program's own limit (60 s) still ends the turn; this only frees the page.
export const SLOW_AFTER_MS = 30000;
// Error texts at least this long are not shown: a long one may quote what it should not.
export const ERROR_SHOWN_BELOW = 180;

// The progress line for one tool name from the channel.
export function progressLine(name) {
  return Object.hasOwn(TOOL_LABELS, name) ? `지보가 ${TOOL_LABELS[name]}…` : TEXTS.checking;
}

// The local look-up button's caption: 잔액을 보고 있어요 → 잔액 보기.
export function lookupCaption(label) {
  return String(label).replace(/[을를] 보고 있어요$/, ' 보기');
}

// ---------------------------------------------------------------------------
// Secrets. A question that looks like it carries one never leaves the page,
// and an answer that looks like one is not drawn.

// One test for the whole program's pages (the companion asks the same).
export { looksSecret };

// ---------------------------------------------------------------------------
// What the page answers by itself.

const ADDRESS = /(?:^|[^1-9A-HJ-NP-Za-km-z])(R[1-9A-HJ-NP-Za-km-z]{25,34})(?![1-9A-HJ-NP-Za-km-z])/;
const BALANCE_WORDS = `잔액|잔고|얼마|balance|how much|残高|残額|余额|餘額`.split('|');

// The address of a question about some address's balance, or '' when the
// question is not one.
export function publicQuestion(text) {
  const s = String(text ?? '');
  const found = ADDRESS.exec(s);
  if (!found) return '';
  const lower = s.toLowerCase();
  return BALANCE_WORDS.some((w) => lower.includes(w)) ? found[1] : '';
}

// The owner's own data: the subjects of the balance, transaction and shop tools.
const OWN_DATA_WORDS = `잔액|잔고|지갑|보내|송금|balance|wallet|send|残高|余额|거래|입출금|내역|transactions|history|取引|交易|가게|주문|매출|개발비|수수료|장사|shop|sales|order|fee|売上|订单|공동구매|group buy|groupbuy`.split('|');

export function touchesOwnData(text) {
  const lower = String(text ?? '').toLowerCase();
  return OWN_DATA_WORDS.some((w) => lower.includes(w));
}

// ---------------------------------------------------------------------------
// Prepared sends. A model fed with an order note or a stranger's message may
// name the stranger's address: the page keeps a prepared send only when the
// owner typed its address (or it is this wallet's own receive address) and
// typed its amount, in this very question.

// True when the message states a decimal figure equal to the amount.
export function amountStated(message, amount) {
  if (typeof amount !== 'number' || !Number.isFinite(amount) || amount <= 0) return false;
  return String(message ?? '')
    .split(/\s+/)
    .some((word) => {
      const figure = /^(\d+(?:\.\d+)?)(?:rvn)?[.,!?]?$/i.exec(word);
      return figure !== null && Number(figure[1]) === amount;
    });
}

// Whether to keep a prepared send: `to` and `amount` as the model gave them,
// the owner's message, the wallet's own receive address ('' when unknown) and
// the program's own reading of the same test when it gave one.
export function keepSend({ to, amount, message, ownAddress = '', typed }) {
  if (typeof to !== 'string' || !ADDRESS.test(to) || to.length > 35) return false;
  if (typed && typeof typed === 'object' && ((typed.to === false && to !== ownAddress) || typed.amount === false)) return false;
  const addressTyped = String(message ?? '').includes(to) || (ownAddress !== '' && to === ownAddress);
  return addressTyped && amountStated(message, amount);
}

// A tile's "say" is later sent as if the owner typed it: never one that holds an address.
export function holdsAddress(text) {
  return /[1-9A-HJ-NP-Za-km-z]{26,}/.test(String(text ?? ''));
}

// ---------------------------------------------------------------------------
// Local look-ups: one sentence for each tool's projected answer.

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const shown = (v) => (isNum(v) ? String(v) : '데이터 없음');
const rvn8 = (v) => new Intl.NumberFormat('en-US', { maximumFractionDigits: 8, useGrouping: false }).format(v);

export const LOOKUP_TOOLS = Object.keys(TOOL_LABELS).slice(0, 8);

export function lookupSentence(tool, answer, lang = 'ko') {
  const status = answer?.status;
  if (status === 'locked') return '지갑이 잠겨 있어요. 잠금을 풀면 더 알려 드릴게요.';
  if (status !== 'ok') return '데이터 없음';
  const a = answer;
  switch (tool) {
    case 'wallet_balance':
      return isNum(a.confirmed) ? `확인된 잔액 ${a.confirmed} RVN` : '잔액 데이터 없음';
    case 'recent_transactions': {
      const rows = Array.isArray(a.recent) ? a.recent : [];
      if (!rows.length) return '최근 거래 없음';
      return rows
        .map((r) => `${r?.category === 'send' ? '출금' : r?.category === 'receive' ? '입금' : '거래'} ${shown(r?.amount)} RVN · 확인 ${shown(r?.confirmations)}회`)
        .join('\n');
    }
    case 'rvn_price_krw':
      if (!isNum(a.rate)) return '시세 데이터 없음';
      return `1 RVN = ${a.rate} KRW${a.unstable === true ? ' · 시세 차이 큼' : ''}`;
    case 'shop_sales':
      return `결제 ${shown(a.sales)}건 · 환불 ${shown(a.refunds)}건 · 순매출 ${shown(a.total)} ${typeof a.currency === 'string' ? a.currency : ''}`;
    case 'shop_orders': {
      const c = a.counts ?? {};
      return `오늘 결제 ${shown(c.paid_today)}건 · 오늘 환불 ${shown(c.refunded_today)}건 · 입금 대기 ${shown(c.awaiting_payment)}건`;
    }
    case 'node_status': {
      const line = `노드 연결 · ${a.synced === true ? '동기화됨' : '동기화 중'}`;
      return isNum(a.progress) ? `${line} (${(a.progress * 100).toFixed(1)}%)` : line;
    }
    case 'backup_status':
      return isNum(a.last_success_at) ? `마지막 백업 ${formatDateTime(a.last_success_at, lang)}` : '백업 기록 데이터 없음';
    case 'fee_status':
      return `개발비 ${isNum(a.rate) ? String(Math.round(a.rate * 100 * 1e6) / 1e6) : '데이터 없음'}% · 미전송 ${shown(a.owed)} RVN · 전송 누계 ${shown(a.sent_total)} RVN`;
    default:
      return '데이터 없음';
  }
}

// The page's time-zone offset as the program takes it: minutes east of UTC.
export const pageOffset = () => -new Date().getTimezoneOffset();

// ---------------------------------------------------------------------------
// The public look-up's words.

export const PUBLIC = {
  guide: '이 주소는 내 지갑 밖의 주소일 수 있어서, 지보가 AI에게 묻지 않고 공개 블록 탐색기에 직접 물어볼 수 있어요. 누르면 이 주소 하나만 공개 조회처로 보내요.',
  button: '공개 조회하기',
  asking: '공개 조회처에 묻는 중…',
  result: '공개 조회 결과: {0} RVN',
  note: '자산(회원권·쿠폰 등)은 이 조회로는 못 봐요. 공개 서버의 답이라 틀릴 수도 있어요.',
  none: '공개 조회처가 이 주소의 잔액을 주지 않았어요.',
};

// ---------------------------------------------------------------------------
// The consent panel, shared with the settings page.

export const CONSENT = {
  title: '지보에게 보여 줄 정보',
  explain:
    '선택한 정보 중 질문에 필요한 요약만 AI에 전달해요. 주소·주문 메모·고객 이름은 보내지 않아요. 모두 꺼도 일반 대화와 로컬 조회는 쓸 수 있어요. 설정에서 언제든 바꿀 수 있어요.',
  balance: '잔액',
  transactions: '최근 거래 요약',
  shop: '가게 매출·주문·개발비',
  save: '선택 저장',
  saved: '저장했어요.',
  failed: '저장하지 못했어요. 정보는 전달하지 않았어요.',
  lead: '방금은 내 정보 없이 답했어요. 잔액·거래·가게 정보를 보고 답하길 원하시면 골라서 저장하세요. 저장하면 방금 질문을 다시 물어볼게요.',
  cancel: '지금은 취소',
};

// The consent as the page reads it; all off when the command failed or
// answered something else.
export function consentOf(answer) {
  const flag = (k) => answer?.[k] === true;
  return { reviewed: flag('reviewed'), balance: flag('balance'), transactions: flag('transactions'), shop: flag('shop') };
}

// The panel: three boxes set from zibo_consent and "선택 저장", which always
// sends reviewed true. `lead` and `onCancel` make it the chat's offer.
export function consentPanel({ call, lead = '', onSaved = () => {}, onCancel = null }) {
  const box = (key) => h('input', { type: 'checkbox', class: 'consent-box', dataset: { key } });
  const boxes = { balance: box('balance'), transactions: box('transactions'), shop: box('shop') };
  const note = h('p', { class: 'setting-note consent-note', attrs: { 'aria-live': 'polite' } });
  const save = h('button', { type: 'button', class: 'primary-btn small consent-save', text: CONSENT.save });
  const cancel = onCancel ? h('button', { type: 'button', class: 'ghost-btn small consent-cancel', text: CONSENT.cancel, on: { click: () => onCancel() } }) : null;

  async function load() {
    const read = await settle(call('zibo_consent'));
    const consent = consentOf(read.ok ? read.value : null);
    for (const [key, el] of Object.entries(boxes)) el.checked = consent[key];
    return consent;
  }

  save.addEventListener('click', async () => {
    if (save.disabled) return;
    save.disabled = true;
    const consent = { reviewed: true, balance: boxes.balance.checked, transactions: boxes.transactions.checked, shop: boxes.shop.checked };
    const saved = await settle(call('zibo_consent_save', { consent }));
    save.disabled = false;
    note.classList.toggle('error', !saved.ok);
    replace(note, saved.ok ? CONSENT.saved : CONSENT.failed);
    if (saved.ok) onSaved(consent);
  });

  const root = h(
    'section',
    { class: 'consent-panel', dataset: { panel: 'consent' } },
    h('h3', { class: 'setting-title consent-title', text: CONSENT.title }),
    lead ? h('p', { class: 'consent-lead', text: lead }) : null,
    h('p', { class: 'muted small consent-explain', text: CONSENT.explain }),
    h(
      'div',
      { class: 'consent-boxes' },
      ['balance', 'transactions', 'shop'].map((key) => h('label', { class: 'consent-row' }, boxes[key], h('span', { text: CONSENT[key] }))),
    ),
    h('div', { class: 'setting-actions' }, save, cancel),
    note,
  );
  return { root, load };
}

// ---------------------------------------------------------------------------
// The conversation.

const SCREEN_WORDS = { shop: '가게', talk: '이야기', sales: '매출', assets: '자산', wallet: '지갑', create: '발행', orders: '주문', settings: '설정' };
const NODE_ACTIONS = { start: '노드 켜기', stop: '노드 끄기', restart: '노드 다시 시작' };

export function mountAgent({
  slot,
  call,
  // channel(onText) gives the value to pass as the progress argument.
  channel = null,
  providers = async () => ({ usable: [], chosen: '' }),
  navigate = () => {},
  screens = {},
  ask = async () => false,
  openSend = () => {},
  openPromo = () => {},
  fillSetting = async () => false,
  lang = () => 'ko',
  now = () => Date.now(),
  slowAfter = SLOW_AFTER_MS,
  // The page's read-aloud state ({say, setOn, enabled}), shared with the settings' switch.
  readAloud = null,
}) {
  if (!slot) return null;
  const log = h('div', { class: 'zibo-log agent-log', attrs: { 'aria-live': 'polite' } });
  const input = h('textarea', { class: 'text-input agent-input', rows: 2, attrs: { placeholder: '예: 오늘 매출 어때? · 노드 동기화 됐어?', 'aria-label': '지보에게 가게 일 묻기', maxlength: 2000 } });
  const sendBtn = h('button', { type: 'submit', class: 'primary-btn agent-send', text: '묻기' });
  const noKey = h('p', { class: 'notice warn agent-no-key', hidden: true, text: TEXTS.noKey });
  let busy = false;
  let turn = 0;
  let consentDismissed = false;
  let offer = null;

  function bubble(who, ...content) {
    const el = h('div', { class: ['zibo-bubble', who] }, ...content);
    log.append(el);
    el.scrollIntoView?.({ block: 'nearest' });
    return el;
  }
  const ziboText = (text) => bubble('zibo', raw('p', text, 'zibo-text agent-reply'));
  const note = (text, ...buttons) => bubble('note agent-note', h('p', { class: 'muted small', text }), buttons.length ? h('div', { class: 'agent-note-actions' }, buttons) : null);
  // The bird on the desktop shows what the turn is doing; it may be off, so
  // its refusal is no concern of the page.
  const mood = (kind) => settle(call('companion_signal', { kind }));
  const button = (text, onClick, cls = 'ghost-btn small') => h('button', { type: 'button', class: cls, text, on: { click: onClick } });

  // ---- prepared actions -------------------------------------------------
  async function ownReceiveAddress() {
    const answer = await settle(call('receive_address', { fresh: false }));
    const address = answer.ok && answer.value?.mine === true && typeof answer.value.address === 'string' ? answer.value.address.trim() : '';
    return address;
  }

  async function prepared(entry, question) {
    const name = entry?.name;
    const args = entry?.args && typeof entry.args === 'object' && !Array.isArray(entry.args) ? entry.args : {};
    const card = (title, ...rest) => bubble('zibo proposal agent-prepared', h('div', { class: 'zibo-proposal', dataset: { action: String(name ?? '') } }, h('b', { class: 'zibo-proposal-name', text: title }), ...rest));
    const fields = (pairs) => h('dl', { class: 'zibo-proposal-fields' }, pairs.map(([k, v]) => h('div', {}, h('dt', { text: k }), raw('dd', String(v ?? ''), 'mono'))));

    if (name === 'prepare_send') {
      const { address, amount } = args;
      const inMessage = typeof address === 'string' && question.includes(address);
      const own = inMessage ? '' : await ownReceiveAddress();
      if (!keepSend({ to: address, amount, message: question, ownAddress: own, typed: entry.typed })) {
        return card('보내기 준비', h('p', { class: 'notice warn agent-dropped', text: TEXTS.sendDropped }));
      }
      const open = () => openSend({ address, amount });
      card('보내기 준비', fields([['받는 주소', address], ['금액', `${rvn8(amount)} RVN`]]), h('p', { class: 'muted small', text: TEXTS.sendKept }), button(TEXTS.openSend, open));
      return open();
    }
    if (name === 'open_screen') {
      const target = screens[args.screen];
      if (!target) return card('화면 열기', h('p', { class: 'muted small', text: TEXTS.unknownAction }));
      card('화면 열기', fields([['화면', SCREEN_WORDS[args.screen] ?? args.screen]]), h('p', { class: 'muted small', text: TEXTS.screenOpened }), button(TEXTS.openScreen, () => navigate(target)));
      return navigate(target);
    }
    if (name === 'prepare_promo') {
      card('홍보 도우미', h('p', { class: 'muted small', text: TEXTS.promoOpened }), button(TEXTS.openPromo, () => openPromo(question)));
      return openPromo(question);
    }
    if (name === 'prepare_node' && Object.hasOwn(NODE_ACTIONS, args.action)) {
      const outcome = h('p', { class: 'muted small agent-outcome' });
      const run = async () => {
        const yes = await ask({ title: TEXTS.nodeTitle, lines: [h('span', { text: NODE_ACTIONS[args.action] })], confirm: NODE_ACTIONS[args.action], danger: args.action !== 'start' });
        if (!yes) return replace(outcome, TEXTS.nodeCancelled);
        replace(outcome, '…');
        // The node runs on its own, outside the program's children: it is
        // asked to stop itself, and a start counts only when the node started.
        const steps = args.action === 'start' ? ['start'] : args.action === 'stop' ? ['stop'] : ['children', 'stop', 'start'];
        const commands = { children: 'services_stop', stop: 'node_stop', start: 'services_start' };
        for (const step of steps) {
          const done = await settle(call(commands[step]));
          const started = step === 'start' && done.ok ? startOutcome(done) : null;
          if (!done.ok || (started && !started.started)) {
            outcome.classList.add('error');
            return replace(outcome, `${TEXTS.nodeFailed} ${done.ok ? started.text : shownError(done.error)}`);
          }
        }
        replace(outcome, TEXTS.nodeDone);
      };
      card('노드 동작', fields([['동작', NODE_ACTIONS[args.action]]]), outcome, button(TEXTS.nodeAgain, run));
      return run();
    }
    if (name === 'prepare_setting' && typeof args.key === 'string' && Number.isInteger(args.value)) {
      const outcome = h('p', { class: 'muted small agent-outcome' });
      const run = async () => {
        const yes = await ask({ title: TEXTS.settingTitle, lines: [h('span', {}, raw('code', args.key, 'mono'), ' → ', raw('b', String(args.value)))], confirm: '설정 화면에 채우기' });
        if (!yes) return replace(outcome, TEXTS.settingCancelled);
        const filled = await fillSetting(args.key, args.value);
        outcome.classList.toggle('error', !filled);
        replace(outcome, filled ? TEXTS.settingFilled : TEXTS.unknownAction);
      };
      card('설정 바꾸기', fields([[args.key, args.value]]), outcome, button(TEXTS.settingAgain, run));
      return run();
    }
    card('준비', h('p', { class: 'muted small', text: TEXTS.unknownAction }));
  }

  // ---- the turn ---------------------------------------------------------
  function showFailure(err, question) {
    const text = shownError(err);
    const sayable = typeof err === 'string' || typeof err?.message === 'string';
    const line = sayable && text.length < ERROR_SHOWN_BELOW && !looksSecret(text) ? text : TEXTS.failed;
    const buttons = [];
    if (text === KEY_TEXT) buttons.push(button(TEXTS.keyButton, () => navigate({ page: 'settings', pane: 'ai' })));
    if (text === LIMIT_TEXT || text === CONNECT_TEXT) buttons.push(button(TEXTS.askAgain, () => askAgent(question)));
    bubble('error agent-error', raw('p', line, 'zibo-text error'), buttons.length ? h('div', { class: 'agent-note-actions' }, buttons) : null);
  }

  async function offerConsent(question) {
    if (consentDismissed || offer || !touchesOwnData(question)) return;
    const read = await settle(call('zibo_consent'));
    if (!read.ok || consentOf(read.value).reviewed) return;
    const close = () => {
      offer?.root.closest('.zibo-bubble')?.remove();
      offer = null;
    };
    offer = consentPanel({
      call,
      lead: CONSENT.lead,
      onCancel: () => {
        consentDismissed = true;
        close();
      },
      onSaved: () => {
        close();
        askAgent(question);
      },
    });
    bubble('zibo agent-consent', offer.root);
    await offer.load();
  }

  function publicGuide(address) {
    const out = h('div', { class: 'agent-public-out', attrs: { 'aria-live': 'polite' } });
    const go = button(PUBLIC.button, async () => {
      go.disabled = true;
      replace(out, h('p', { class: 'muted small', text: PUBLIC.asking }));
      const answer = await settle(call('zibo_public_address', { address }));
      go.disabled = false;
      if (!answer.ok) return replace(out, raw('p', shownError(answer.error), 'notice warn agent-public-error'));
      const v = answer.value;
      if (v?.status === 'ok' && isNum(v.rvn)) {
        return replace(out, h('p', { class: 'agent-public-result', copy: [PUBLIC.result, rvn8(v.rvn)] }), h('p', { class: 'muted small', text: PUBLIC.note }));
      }
      replace(out, h('p', { class: 'agent-public-none', text: PUBLIC.none }));
    }, 'primary-btn small agent-public-ask');
    bubble('zibo agent-public', h('p', { class: 'zibo-text', text: PUBLIC.guide }), raw('p', address, 'mono agent-public-address'), go, out);
  }

  async function askAgent(question) {
    if (busy) return;
    const { chosen } = await providers();
    if (!chosen) {
      noKey.hidden = false;
      return;
    }
    noKey.hidden = true;
    busy = true;
    sendBtn.disabled = true;
    const mine = ++turn;
    const progress = h('p', { class: 'muted agent-progress', text: TEXTS.thinking });
    const waiting = bubble('zibo waiting', progress);
    let ended = false;
    const release = () => {
      busy = false;
      sendBtn.disabled = false;
    };
    const slowTimer = setTimeout(() => {
      if (ended || mine !== turn) return;
      waiting.append(
        h('p', { class: 'muted small', text: TEXTS.slow }),
        button(TEXTS.stopWaiting, () => {
          // The program's turn runs on to its own limit; its answer is dropped here.
          turn++;
          waiting.remove();
          note(TEXTS.stopped);
          release();
        }, 'ghost-btn small agent-stop'),
      );
    }, slowAfter);
    const args = { provider: chosen, message: question, tz: pageOffset() };
    if (channel) {
      args.progress = channel((name) => {
        if (mine !== turn || ended) return;
        setCopy(progress, progressLine(String(name)));
        mood('working');
      });
    }
    mood('thinking');
    const answer = await settle(call('zibo_agent_chat', args));
    ended = true;
    clearTimeout(slowTimer);
    mood('idle');
    if (mine !== turn) return;
    waiting.remove();
    release();
    if (!answer.ok) return showFailure(answer.error, question);
    const reply = answer.value?.reply;
    if (typeof reply !== 'string' || !reply) ziboText(TEXTS.noReply);
    else if (looksSecret(reply)) ziboText(TEXTS.sensitiveReply);
    else {
      ziboText(reply);
      syncReading();
      readAloud?.say(reply);
    }
    const entries = Array.isArray(answer.value?.prepared) ? answer.value.prepared.filter((e) => e && typeof e === 'object') : [];
    for (const entry of entries) await prepared(entry, question);
    await offerConsent(question);
  }

  function submit() {
    const question = input.value.trim();
    if (!question || busy) return;
    input.value = '';
    // Such a question is not kept, not sent, and not shown back.
    if (looksSecret(question)) return note(TEXTS.secret);
    bubble('owner', raw('p', question, 'zibo-text'));
    const address = publicQuestion(question);
    if (address) return publicGuide(address);
    askAgent(question);
  }

  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      submit();
    }
  });

  // ---- local look-ups ---------------------------------------------------
  const status = h('p', { class: 'agent-lookup-status', attrs: { 'aria-live': 'polite' } });
  const lookupButtons = LOOKUP_TOOLS.map((tool) => {
    const b = h('button', { type: 'button', class: 'ghost-btn small agent-lookup', dataset: { tool }, text: lookupCaption(TOOL_LABELS[tool]) });
    b.addEventListener('click', async () => {
      if (b.disabled) return;
      b.disabled = true;
      status.classList.remove('error');
      replace(status, `지보가 ${TOOL_LABELS[tool]}…`);
      const answer = await settle(call('zibo_tool', { name: tool, args: {}, tz: pageOffset() }));
      b.disabled = false;
      if (!answer.ok) {
        status.classList.add('error');
        return replace(status, '데이터 없음 · 지금 읽지 못했어요.');
      }
      replace(status, ...lookupSentence(tool, answer.value, lang()).split('\n').flatMap((line, i) => (i ? [h('br'), line] : [line])));
    });
    return b;
  });

  // The panel's own read-aloud switch: the same state as the settings' one,
  // read again before each reply since either may have changed it.
  const readBox = h('input', { type: 'checkbox', class: 'read-aloud-switch agent-read-aloud' });
  const readCaption = h('span', { class: 'muted small' });
  function syncReading() {
    const on = readAloud?.enabled?.() === true;
    readBox.checked = on;
    readCaption.textContent = on ? READ_ON : READ_OFF;
    readBox.setAttribute('aria-label', readCaption.textContent);
  }
  readBox.addEventListener('change', () => {
    readAloud?.setOn?.(readBox.checked);
    syncReading();
  });
  syncReading();

  replace(
    slot,
    h(
      'article',
      { class: 'card zibo-agent' },
      h('h2', { class: 'card-title', text: '지보에게 가게 일 묻기' }),
      readAloud ? h('label', { class: 'read-aloud agent-read-aloud-row' }, readBox, readCaption) : null,
      h('p', { class: 'muted small', text: '지보가 허락한 정보만 골라 읽고 답해요. 보내기·설정·노드 동작은 준비만 하고, 실행은 사장님이 직접 눌러요.' }),
      noKey,
      log,
      h('form', { class: 'zibo-form agent-form', on: { submit: (e) => (e.preventDefault(), submit()) } }, input, sendBtn),
      h(
        'section',
        { class: 'agent-lookups' },
        h('h3', { class: 'small-title', text: '로컬 정보 조회 · AI에 보내지 않아요' }),
        h('div', { class: 'agent-lookup-buttons' }, lookupButtons),
        status,
      ),
    ),
  );

  return {
    ask: (question) => {
      input.value = question;
      submit();
    },
    get busy() {
      return busy;
    },
    now,
  };
}
