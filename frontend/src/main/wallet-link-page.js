// The phone wallet link on the desk: the card "폰과 지갑 연결" of the settings
// pane "내 이름과 열쇠" (the offer's QR, the code check, the linked phones and
// their limits), the approval dialog for a phone's payment request, the home
// tile and the status row.
//
// The link has no task of its own in the program: this page asks the inbox
// while an offer is open or some phone is linked, and so it starts with the
// window, not with the settings page, and keeps asking while the window is
// hidden (more slowly), so that a request can ask for the owner's attention.
// Everything a phone wrote (its name, its addresses) is put in as text and
// never looked up for translation.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { errorText } from '../shared/errors.js';
import { t } from '../shared/i18n.js';
import { settle } from '../shared/states.js';
import { createModal, promptPassword } from './dialog.js';
import { confirmCode, encodeOffer, parseOffer } from './wallet-link-offer.js';
import { svgSource } from './wallet-receive.js';

export const OFFER_POLL_MS = 1500;
export const VISIBLE_POLL_MS = 3000;
export const HIDDEN_POLL_MS = 10_000;
export const SHOWN_AGAIN_MS = 300;
export const AFTER_LIST_MS = 500;
export const COUNTDOWN_MS = 1000;
export const NO_LIMIT_SATS = '2100000000000000000';
export const NO_LIMIT_RVN = '21000000000';
const SATS_PER_RVN = 100_000_000n;
const MAX_LIMIT_SATS = 2_100_000_000_000_000_000n;

export const TEXTS = {
  title: '폰과 지갑 연결',
  intro: '폰에서 이 컴퓨터 지갑(주 지갑)의 잔액과 받는 주소를 볼 수 있게 해요. 복구 단어와 열쇠는 폰으로 가지 않아요. 이 컴퓨터에서 돈이 나갈 때는 언제나 여기서 내가 승인해요.',
  warning: '폰을 잃어버리면 이 지갑의 거래 내역이 보일 수 있어요. 돈은 꺼낼 수 없어요. 폰은 공개 인덱서에서 잔액을 직접 읽어요.',
  consent: '알겠어요. 이 지갑을 내 폰과 연결할게요.',
  consentHint: '체크하면 「연결 QR 만들기」 단추가 켜져요.',
  make: '연결 QR 만들기',
  deskNameFold: '자세히(이 컴퓨터 지갑 이름)',
  deskNameDefault: '데스크탑 지갑',
  qrAlt: '폰과 지갑 연결 QR',
  qrNote: '폰에서 이 QR을 찍고 「데스크탑에 숫자 띄우기」를 누르면 여기에 확인 숫자가 나와요.',
  left: '남은 시간 {0}초',
  qrHidden: '1분이 지나 QR 을 숨겼어요. 폰에서 이미 찍었다면 그대로 기다려 주세요.',
  again: 'QR 새로 만들기',
  stop: '그만두기',
  question: '폰 화면의 숫자와 같나요?',
  codeNote: '폰에서도 「같아요 · 연결」을 눌러 주세요. 숫자가 다르면 「달라요 · 그만두기」.',
  addressesHead: '이 폰의 지갑 주소 · 「폰으로 채우기」는 이 주소로만 보내요',
  limitLabel: '하루에 폰 요청으로 나갈 수 있는 돈(RVN) · 기본 1,000 · 원하는 만큼 · 연결한 뒤에도 「한도 바꾸기」로 바꿀 수 있어요',
  noLimit: '한도 없음',
  phoneNameFold: '자세히(이 폰의 이름)',
  phoneNameDefault: '내 폰',
  onlySame: '두 기기의 숫자가 같을 때만 누르세요',
  same: '같아요 · 연결',
  differ: '달라요 · 그만두기',
  passTitle: '지갑 비밀번호 재인증',
  passOffer: '폰과 연결할 받기 전용 번호를 만든 뒤 지갑을 바로 잠가요.',
  passLimit: '폰 요청으로 하루에 나갈 수 있는 돈을 바꿔요. 확인한 뒤 지갑을 바로 잠가요.',
  scan: '폰의 지갑 고르기 → 「데스크탑 지갑 연결」에서 이 QR 을 찍어 주세요.',
  offline: '인터넷에 닿지 못해 폰 요청을 아직 못 받아요. 잠시 뒤 저절로 다시 확인해요.',
  online: '폰 요청을 몇 초마다 확인하고 있어요.',
  pollFailed: '폰 요청을 확인하지 못했어요: {0}',
  phoneCancelled: '폰에서 연결을 취소했어요. 연결하지 않았어요. 처음부터 다시 해 주세요.',
  codeMismatch: '확인 숫자를 맞춰 보지 못해 연결하지 않았어요.',
  linked: '연결했어요. 폰에서 이 컴퓨터 지갑의 잔액과 받는 주소를 볼 수 있어요.',
  differed: '숫자가 달라 연결하지 않았어요. 다른 사람이 QR 을 찍었을 수 있어요. 처음부터 다시 해 주세요.',
  stopped: '연결을 그만뒀어요.',
  waiting: '폰이 보낸 요청 {0}건이 승인을 기다려요.',
  look: '보기',
  linksHead: '연결된 폰',
  noLinks: '아직 연결된 폰이 없어요.',
  row: '하루 한도 {0} · 오늘 나간 것 {1} RVN · {2} 연결',
  leftNoLimit: '오늘 남은 한도: 한도 없음',
  leftToday: '오늘 남은 한도 {0} RVN',
  changeLimit: '한도 바꾸기',
  revoke: '끊기',
  revoked: '「{0}」 연결을 끊었어요. 기다리던 요청도 모두 버렸어요.',
  newLimit: '새 하루 한도(RVN)',
  change: '바꾸기',
  cancel: '그만두기',
  limitNote: '한도가 없어도 폰 요청은 매번 이 컴퓨터에서 승인해야 나가요.',
  limitBad: '하루 한도는 0보다 큰 RVN 수로 적어 주세요. 제한을 두지 않으려면 「한도 없음」을 고르세요.',
  limitChanged: '「{0}」 하루 한도를 {1}(으)로 바꿨어요.',
  sendTitle: '폰이 다른 곳으로 보내 달래요',
  sendLead: '「{0}」 폰이 이 컴퓨터 지갑에서 연결된 폰이 아닌 주소로 보내 달라고 했어요. 내가 보낸 요청이 아니면 거절하세요.',
  fillTitle: '내 컴퓨터 → 「{0}」 폰으로 보내기',
  fillLead: '「{0}」 폰이 이 컴퓨터 지갑에서 폰으로 채워 달라고 했어요.',
  to: '받는 주소',
  phone: '폰',
  asked: '요청한 때',
  amount: '보낼 돈',
  fee: '수수료',
  total: '합계',
  rvn: '{0} RVN',
  reviewing: '계산 중…',
  short: '수수료까지 합치면 잔액이 모자라요.',
  tail: '확인을 위해 받는 주소의 끝 4자리를 적어 주세요',
  pass: '지갑 비밀번호',
  later: '나중에',
  refuse: '거절',
  approve: '승인',
  approveAmount: '승인하고 {0} RVN 보내기',
  sending: '보내는 중…',
  sent: '보냈어요. 거래 번호 {0}',
  refused: '거절했어요. 폰에 알렸어요.',
  putOff: '요청은 그대로 기다려요(10분 안에 승인하지 않으면 저절로 거절돼요).',
  ended: '요청이 끝났어요(시간이 지났거나 연결이 끊겼어요).',
  unknownError: '알 수 없는 오류',
  tileIdleText: '폰에서 이 지갑 잔액을 보고, 돈은 여기서 승인해요',
  tileWaiting: '폰 요청 {0}건 · 눌러서 승인하기',
  tilePhones: '연결된 폰 {0}대',
  tileWatching: '연결된 폰 {0}대 · 요청 확인 중',
  statusRow: '폰 요청 {0}건 승인 대기',
};

// The approval's answer when the node wallet is locked and no pass phrase
// came: the dialog then asks for one even if the lock state said otherwise.
export const WALLET_LOCKED = '지갑이 잠겨 있어요. 암호를 넣어 주세요.';

const text = (v) => (typeof v === 'string' ? v : '');
const list = (v) => (Array.isArray(v) ? v : []);
const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const DIGITS = /^\d+$/;

// A command's failure as the owner reads it: its sentence, as it came.
export const failureText = (err) => (typeof err === 'string' || typeof err?.message === 'string' ? errorText(err) : TEXTS.unknownError);

// Sats as RVN: grouped whole part, then the fraction without trailing zeros;
// "?" for a text that is not all digits.
export function rvnText(sats) {
  const s = text(sats);
  if (!DIGITS.test(s)) return '?';
  const n = BigInt(s);
  const whole = (n / SATS_PER_RVN).toLocaleString('en-US');
  const fraction = String(n % SATS_PER_RVN).padStart(8, '0').replace(/0+$/, '');
  return fraction ? `${whole}.${fraction}` : whole;
}

// A daily limit as the row shows it: the no-limit words, or the amount and " RVN".
export const limitWords = (sats) => (text(sats) === NO_LIMIT_SATS ? t(TEXTS.noLimit) : `${rvnText(sats)} RVN`);

export function shortAddress(address) {
  const a = text(address);
  return a.length > 8 ? `${a.slice(0, 4)} … ${a.slice(-4)}` : a;
}

// What the link may still spend today in sats (a decimal text), or null for no limit.
export function leftToday(link) {
  const daily = text(link?.dailySats);
  if (daily === NO_LIMIT_SATS) return null;
  const spent = text(link?.spentToday);
  if (!DIGITS.test(daily) || !DIGITS.test(spent)) return '0';
  const left = BigInt(daily) - BigInt(spent);
  return String(left > 0n ? left : 0n);
}

// The limit field's preset: the limit in RVN without separators, "1000" for no limit.
export function limitPreset(sats) {
  if (text(sats) === NO_LIMIT_SATS) return '1000';
  return rvnText(sats).replace(/,/g, '');
}

// The daily amount the limit editor sends, or null when the page refuses it.
export function limitAmount(typed, noLimit) {
  if (noLimit) return NO_LIMIT_RVN;
  const s = text(typed).trim().replace(/,/g, '');
  const m = /^(\d+)(?:\.(\d{1,8}))?$/.exec(s);
  if (!m) return null;
  const sats = BigInt(m[1]) * SATS_PER_RVN + BigInt((m[2] ?? '').padEnd(8, '0'));
  return sats > 0n && sats <= MAX_LIMIT_SATS ? s : null;
}

export const tailMatches = (address, typed) => {
  const a = text(address);
  return a.length >= 4 && text(typed).trim().toLowerCase() === a.slice(-4).toLowerCase();
};

// Whether "승인" may be pressed, from the dialog's state at this moment.
export function canApprove({ sending, review, request, tail, passShown, pass, now }) {
  if (sending || !review || !request) return false;
  if (request.kind === 'send' && !tailMatches(request.to, tail)) return false;
  if (passShown && !text(pass)) return false;
  return !(now > Number(request.expires));
}

export const approveLabel = (review) => (review ? [TEXTS.approveAmount, rvnText(review.sats)] : [TEXTS.approve]);

// The home tile's lines for (linked phones, waiting requests).
export function tileWords(linked, waiting) {
  if (linked === 0) return { title: [TEXTS.title], text: [TEXTS.tileIdleText] };
  if (waiting > 0) return { title: [TEXTS.tileWaiting, waiting], text: [TEXTS.tilePhones, linked] };
  return { title: [TEXTS.tileWatching, linked], text: null };
}

const localDate = (ms) => (Number.isFinite(Number(ms)) ? new Date(Number(ms)).toLocaleDateString() : '?');
const localTime = (ms) => (Number.isFinite(Number(ms)) ? new Date(Number(ms)).toLocaleString() : '?');

// The home page's tile: a button that fills a card of the home grid.
export function makeTile() {
  const title = h('span', { class: 'wl-tile-title' });
  const text = h('span', { class: 'wl-tile-text muted small' });
  const root = h('button', { type: 'button', class: 'card wl-tile', id: 'wl-tile' }, title, text);
  return { root, title, text };
}

function check(id, label) {
  const box = h('input', { type: 'checkbox', id });
  return { box, row: h('label', { class: 'check-row' }, box, h('span', { class: 'switch-text' }, h('span', { text: label }))) };
}

export function startWalletLink({
  call,
  background = (job) => job(),
  doc = document,
  askPass = promptPassword,
  attention = () => background(() => call('window_attention', { critical: true })).catch(() => {}),
  openCard = () => {},
  tile = null,
  statusRow = null,
  now = () => Date.now(),
}) {
  // ---- the card ----
  const consent = check('wl-consent', TEXTS.consent);
  const hint = h('p', { class: 'muted small wl-hint', text: TEXTS.consentHint });
  const makeBtn = h('button', { type: 'button', class: 'primary-btn', id: 'wl-make', text: TEXTS.make, disabled: true });
  const deskName = h('input', { type: 'text', class: 'text-input wl-name', id: 'wl-desk-name', maxlength: 40, spellcheck: 'false', attrs: { 'aria-label': TEXTS.deskNameFold } });
  deskName.value = TEXTS.deskNameDefault;

  const qrImage = h('div', { class: 'phone-qr-box wl-qr-box' });
  const countdownLine = h('p', { class: 'wl-countdown', attrs: { 'aria-live': 'polite' } });
  const againBtn = h('button', { type: 'button', class: 'ghost-btn', id: 'wl-qr-again', text: TEXTS.again, hidden: true });
  const stopBtn = h('button', { type: 'button', class: 'ghost-btn', id: 'wl-qr-stop', text: TEXTS.stop });
  const qrArea = h(
    'div',
    { class: 'wl-qr', id: 'wl-qr', hidden: true },
    h('div', { class: 'wl-qr-row' }, qrImage, h('div', { class: 'wl-qr-text' }, h('p', { text: TEXTS.qrNote }), countdownLine, h('div', { class: 'setting-actions' }, againBtn, stopBtn))),
  );

  const codeLine = h('p', { class: 'wl-code mono', id: 'wl-code', translate: 'no' });
  const addressList = h('ul', { class: 'wl-addresses' });
  const limitField = h('input', { type: 'text', class: 'text-input wl-limit', id: 'wl-limit', inputmode: 'decimal', attrs: { 'aria-label': TEXTS.limitLabel } });
  limitField.value = '1000';
  const noLimit = check('wl-nolimit', TEXTS.noLimit);
  const phoneName = h('input', { type: 'text', class: 'text-input wl-name', id: 'wl-phone-name', maxlength: 40, spellcheck: 'false', attrs: { 'aria-label': TEXTS.phoneNameFold } });
  phoneName.value = TEXTS.phoneNameDefault;
  const sameBtn = h('button', { type: 'button', class: 'primary-btn', id: 'wl-same', text: TEXTS.same });
  const differBtn = h('button', { type: 'button', class: 'danger-btn', id: 'wl-differ', text: TEXTS.differ });
  const confirmArea = h(
    'div',
    { class: 'wl-confirm', id: 'wl-confirm', hidden: true },
    h('p', { class: 'wl-question', text: TEXTS.question }),
    codeLine,
    h('p', { class: 'muted small', text: TEXTS.codeNote }),
    h('h4', { class: 'small-title', text: TEXTS.addressesHead }),
    addressList,
    h('label', { class: 'wl-field' }, h('span', { class: 'wl-label', text: TEXTS.limitLabel }), limitField),
    noLimit.row,
    h('details', { class: 'wl-fold' }, h('summary', { text: TEXTS.phoneNameFold }), phoneName),
    h('p', { class: 'notice warn wl-only-same', text: TEXTS.onlySame }),
    h('div', { class: 'setting-actions' }, sameBtn, differBtn),
  );

  const liveLine = h('p', { class: 'wl-live muted small', id: 'wl-live', attrs: { 'aria-live': 'polite' } });
  const waitingText = h('span', {});
  const lookBtn = h('button', { type: 'button', class: 'link-btn', id: 'wl-look', text: TEXTS.look });
  const waitingLine = h('p', { class: 'wl-waiting', id: 'wl-waiting', hidden: true }, waitingText, ' ', lookBtn);
  const linksBox = h('ul', { class: 'wl-links', id: 'wl-links' });
  const message = h('div', { class: 'wl-message', id: 'wl-message', attrs: { 'aria-live': 'polite' } });

  const card = h(
    'div',
    { class: 'setting-group wl-card', id: 'wallet-link', dataset: { group: 'wallet-link' } },
    h('h3', { class: 'setting-title', text: TEXTS.title }),
    h('p', { class: 'muted', text: TEXTS.intro }),
    h('p', { class: 'notice warn', text: TEXTS.warning }),
    consent.row,
    hint,
    h('div', { class: 'setting-actions' }, makeBtn),
    h('details', { class: 'wl-fold' }, h('summary', { text: TEXTS.deskNameFold }), deskName),
    qrArea,
    confirmArea,
    liveLine,
    waitingLine,
    h('h4', { class: 'small-title', text: TEXTS.linksHead }),
    linksBox,
    message,
  );

  // ---- page state ----
  let offer = null; // the open offer, until it is closed
  let countdown = null;
  let pollTimer = null;
  let polling = false;
  let making = false;
  let links = [];
  let pending = [];
  let editing = null; // the link id whose limit editor is open
  const putOff = new Set();
  let dialog = null;

  // One line (a text or [pattern, ...values]), marked bad for failures,
  // with an optional second line that comes as it is.
  function say(line, bad = false, extra = '') {
    message.classList.toggle('error', bad);
    if (!line) return replace(message);
    const p = h('p', {});
    if (Array.isArray(line)) setCopy(p, ...line);
    else setCopy(p, line);
    replace(message, p, extra ? raw('p', extra, 'notice warn') : null);
  }

  function setLive(line, bad = false) {
    liveLine.classList.toggle('error', bad);
    if (!line) return replace(liveLine);
    if (Array.isArray(line)) setCopy(liveLine, ...line);
    else setCopy(liveLine, line);
  }

  function fixConsent() {
    makeBtn.disabled = making || !consent.box.checked;
    hint.hidden = consent.box.checked;
  }

  // ---- the offer ----

  function stopCountdown() {
    clearInterval(countdown);
    countdown = null;
  }

  function closeOffer(line, bad = false) {
    offer = null;
    stopCountdown();
    qrArea.hidden = true;
    confirmArea.hidden = true;
    replace(qrImage);
    replace(addressList);
    sameBtn.disabled = differBtn.disabled = false;
    settle(call('wallet_link_cancel'));
    if (line !== undefined) say(line, bad);
  }

  function tick() {
    if (!offer) return stopCountdown();
    const left = Math.ceil((Number(offer.expires) - now()) / 1000);
    if (left > 0) return setCopy(countdownLine, TEXTS.left, left);
    // The offer stays open: a phone that scanned in time may still answer.
    replace(qrImage);
    setCopy(countdownLine, TEXTS.qrHidden);
    againBtn.hidden = false;
    stopCountdown();
  }

  async function showOffer(next) {
    const qrText = encodeOffer(next);
    const read = parseOffer(qrText, now());
    if (!read.ok) return closeOffer(read.error, true);
    offer = next;
    replace(qrImage);
    qrArea.hidden = false;
    confirmArea.hidden = true;
    againBtn.hidden = true;
    stopCountdown();
    tick();
    countdown = setInterval(tick, COUNTDOWN_MS);
    schedule(OFFER_POLL_MS);
    say(TEXTS.scan);
    const svg = await settle(call('qr_svg', { text: qrText }));
    if (offer !== next || countdown === null) return;
    if (svg.ok && typeof svg.value === 'string' && svg.value) {
      replace(qrImage, h('img', { class: 'phone-qr-img', id: 'wl-qr-img', src: svgSource(svg.value), alt: t(TEXTS.qrAlt), width: 220, height: 220 }));
    }
  }

  async function makeOffer() {
    if (!consent.box.checked || making) return;
    say('');
    let passphrase = await askPass({ title: TEXTS.passTitle, note: TEXTS.passOffer });
    if (passphrase === null || passphrase === undefined) return;
    making = true;
    fixConsent();
    const asked = settle(call('wallet_link_offer', { passphrase, name: deskName.value }));
    passphrase = null;
    const got = await asked;
    making = false;
    fixConsent();
    if (!got.ok) return say(failureText(got.error), true);
    await showOffer(got.value);
  }

  async function offerAgain() {
    againBtn.disabled = true;
    const got = await settle(call('wallet_link_offer_again'));
    againBtn.disabled = false;
    if (!got.ok) return closeOffer(failureText(got.error), true);
    await showOffer(got.value);
  }

  function codeCheck(stage) {
    const code = text(stage.code);
    const mine = confirmCode(obj(stage.offer), stage.phoneKey);
    if (mine === null || mine !== code) return closeOffer(TEXTS.codeMismatch, true);
    stopCountdown();
    qrArea.hidden = true;
    replace(qrImage);
    replace(codeLine, `${code.slice(0, 3)} ${code.slice(3)}`);
    // Each phone starts from the presets, not from what the last one was given.
    limitField.value = '1000';
    limitField.disabled = false;
    noLimit.box.checked = false;
    phoneName.value = TEXTS.phoneNameDefault;
    replace(addressList, list(stage.phoneAddresses).map((a) => raw('li', text(a), 'mono wl-address')));
    confirmArea.hidden = false;
    // The scanning instruction no longer applies.
    say('');
  }

  async function confirmLink() {
    if (!offer) return;
    sameBtn.disabled = differBtn.disabled = true;
    const got = await settle(call('wallet_link_confirm', { dailyRvn: noLimit.box.checked ? NO_LIMIT_RVN : limitField.value, phoneName: phoneName.value }));
    sameBtn.disabled = differBtn.disabled = false;
    if (!got.ok) return say(failureText(got.error), true);
    closeOffer();
    consent.box.checked = false;
    fixConsent();
    say(TEXTS.linked);
    await refreshList();
  }

  // ---- polling ----

  const hasLiveLink = () => links.some((l) => l && l.revoked !== true);

  function schedule(ms) {
    clearTimeout(pollTimer);
    pollTimer = setTimeout(poll, ms);
  }

  const nextPoll = () => (offer ? OFFER_POLL_MS : doc.hidden ? HIDDEN_POLL_MS : VISIBLE_POLL_MS);

  async function poll() {
    pollTimer = null;
    if (polling) return;
    if (!offer && !hasLiveLink()) return setLive('');
    polling = true;
    const got = await settle(background(() => call('wallet_link_inbox')));
    polling = false;
    if (got.ok) {
      const answer = obj(got.value);
      const known = new Set(pending.map((p) => p.id));
      update(answer);
      setLive(answer.online === false ? TEXTS.offline : TEXTS.online, answer.online === false);
      if (doc.hidden && pending.some((p) => !known.has(p.id))) attention();
      const stage = obj(answer.offer);
      if (offer && stage.stage === 'cancelled') closeOffer(TEXTS.phoneCancelled, true);
      else if (offer && stage.stage === 'confirm' && confirmArea.hidden) codeCheck(stage);
    } else {
      setLive([TEXTS.pollFailed, failureText(got.error)], true);
    }
    if (pollTimer === null) schedule(nextPoll());
  }

  async function refreshList() {
    const got = await settle(call('wallet_link_list'));
    if (got.ok) update(obj(got.value));
    else say(failureText(got.error), true);
    schedule(AFTER_LIST_MS);
  }

  // ---- the lists ----

  function update(view) {
    links = list(view.links).filter((l) => l && typeof l === 'object');
    pending = list(view.pending).filter((p) => p && typeof p === 'object' && typeof p.id === 'string');
    const shown = links.filter((l) => l.revoked !== true);
    if (!(editing && shown.some((l) => l.linkId === editing))) {
      editing = null;
      drawLinks(shown);
    }
    waitingLine.hidden = pending.length === 0;
    if (pending.length) setCopy(waitingText, TEXTS.waiting, pending.length);
    report(shown.length, pending.length);
    if (dialog && !pending.some((p) => p.id === dialog.id)) closeDialog(TEXTS.ended);
    if (!dialog) {
      const next = pending.find((p) => !putOff.has(p.id));
      if (next) openDialog(next);
    }
  }

  function report(linked, waiting) {
    if (tile) {
      const words = tileWords(linked, waiting);
      setCopy(tile.title, ...words.title);
      tile.text.hidden = !words.text;
      if (words.text) setCopy(tile.text, ...words.text);
      else replace(tile.text);
      tile.root.dataset.waiting = String(waiting);
    }
    if (statusRow) {
      statusRow.root.hidden = waiting === 0;
      if (waiting) setCopy(statusRow.text, TEXTS.statusRow, waiting);
    }
  }

  function drawLinks(shown) {
    if (!shown.length) return replace(linksBox, h('li', { class: 'muted small wl-empty', text: TEXTS.noLinks }));
    replace(
      linksBox,
      shown.map((link) => {
        const left = leftToday(link);
        const actions = h('div', { class: 'setting-actions wl-row-actions' });
        const row = h(
          'li',
          { class: 'wl-link', dataset: { linkId: text(link.linkId) } },
          raw('b', text(link.name), 'wl-link-name'),
          h('p', { class: 'small wl-link-line', copy: [TEXTS.row, limitWords(link.dailySats), rvnText(link.spentToday), localDate(link.created)] }),
          left === null ? h('p', { class: 'small wl-left', text: TEXTS.leftNoLimit }) : h('p', { class: 'small wl-left', copy: [TEXTS.leftToday, rvnText(left)] }),
          actions,
        );
        const revokeBtn = h('button', { type: 'button', class: 'danger-btn small wl-revoke', text: TEXTS.revoke });
        const changeBtn = h('button', { type: 'button', class: 'ghost-btn small wl-change', text: TEXTS.changeLimit });
        revokeBtn.addEventListener('click', () => revoke(link, revokeBtn));
        changeBtn.addEventListener('click', () => openEditor(link, actions));
        replace(actions, changeBtn, revokeBtn);
        return row;
      }),
    );
  }

  async function revoke(link, button) {
    button.disabled = true;
    const got = await settle(call('wallet_link_revoke', { linkId: text(link.linkId) }));
    if (!got.ok) {
      button.disabled = false;
      return say(failureText(got.error), true);
    }
    say([TEXTS.revoked, text(link.name)]);
    await refreshList();
  }

  function openEditor(link, actions) {
    editing = text(link.linkId);
    const unlimited = text(link.dailySats) === NO_LIMIT_SATS;
    const field = h('input', { type: 'text', class: 'text-input wl-limit', inputmode: 'decimal', attrs: { 'aria-label': TEXTS.newLimit } });
    field.value = limitPreset(link.dailySats);
    const box = h('input', { type: 'checkbox', class: 'wl-edit-nolimit' });
    box.checked = unlimited;
    field.disabled = unlimited;
    box.addEventListener('change', () => (field.disabled = box.checked));
    const changeBtn = h('button', { type: 'button', class: 'primary-btn small wl-edit-save', text: TEXTS.change });
    const cancelBtn = h('button', { type: 'button', class: 'ghost-btn small wl-edit-cancel', text: TEXTS.cancel });
    let saving = false;
    const close = () => {
      editing = null;
      drawLinks(links.filter((l) => l.revoked !== true));
    };
    const save = async () => {
      if (saving) return;
      const dailyRvn = limitAmount(field.value, box.checked);
      if (dailyRvn === null) {
        say(TEXTS.limitBad, true);
        field.focus();
        return;
      }
      saving = true;
      let passphrase = await askPass({ title: TEXTS.passTitle, note: TEXTS.passLimit });
      if (passphrase === null || passphrase === undefined) {
        saving = false;
        return;
      }
      changeBtn.disabled = true;
      // The list may have moved on while the pass phrase was asked; the
      // editor still belongs to this link.
      const id = text(link.linkId);
      const asked = settle(call('wallet_link_set_limit', { linkId: id, dailyRvn, passphrase }));
      passphrase = null;
      const got = await asked;
      saving = false;
      changeBtn.disabled = false;
      if (!got.ok) return say(failureText(got.error), true);
      editing = null;
      const view = obj(got.value);
      update(view);
      const changed = list(view.links).find((l) => l?.linkId === id) ?? link;
      say([TEXTS.limitChanged, text(changed.name), limitWords(changed.dailySats)]);
    };
    const keys = (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        save();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        close();
      }
    };
    field.addEventListener('keydown', keys);
    box.addEventListener('keydown', keys);
    changeBtn.addEventListener('click', save);
    cancelBtn.addEventListener('click', close);
    replace(
      actions,
      h(
        'div',
        { class: 'wl-editor' },
        h('label', { class: 'wl-field' }, h('span', { class: 'wl-label', text: TEXTS.newLimit }), field),
        h('label', { class: 'check-row' }, box, h('span', { class: 'switch-text' }, h('span', { text: TEXTS.noLimit }))),
        h('div', { class: 'setting-actions' }, changeBtn, cancelBtn),
        h('p', { class: 'muted small', text: TEXTS.limitNote }),
      ),
    );
    field.focus();
  }

  // ---- the approval dialog ----

  function closeDialog(line, extra = '') {
    if (!dialog) return;
    dialog.modal.destroy();
    dialog = null;
    if (line) say(line, false, extra);
  }

  function openDialog(request) {
    const send = request.kind === 'send';
    const name = text(request.phoneName);
    const modal = createModal({ className: 'wl-dialog', label: t(send ? TEXTS.sendTitle : TEXTS.fillTitle, name) });
    const fee = h('dd', { class: 'wl-fee', text: TEXTS.reviewing });
    const total = h('dd', { class: 'wl-total', text: '' });
    const tail = h('input', { type: 'text', class: 'text-input mono wl-tail', maxlength: 4, spellcheck: 'false', autocomplete: 'off', attrs: { 'aria-label': TEXTS.tail } });
    const pass = h('input', { type: 'password', class: 'text-input wl-pass', autocomplete: 'off', attrs: { 'aria-label': TEXTS.pass } });
    const passRow = h('label', { class: 'wl-field wl-pass-row', hidden: true }, h('span', { class: 'wl-label', text: TEXTS.pass }), pass);
    const status = h('p', { class: 'wl-status', attrs: { 'aria-live': 'polite' } });
    const laterBtn = h('button', { type: 'button', class: 'ghost-btn wl-later', text: TEXTS.later });
    const refuseBtn = h('button', { type: 'button', class: 'danger-btn wl-refuse', text: TEXTS.refuse });
    const approveBtn = h('button', { type: 'button', class: 'primary-btn wl-approve', text: TEXTS.approve, disabled: true });
    const fact = (label, value) => h('div', { class: 'fact' }, h('dt', { text: label }), value);
    // The panel's own append would write a skipped part as the word "null".
    const parts = [
      h('h2', { class: 'modal-title', copy: [send ? TEXTS.sendTitle : TEXTS.fillTitle, name] }),
      h('p', { class: 'modal-text', copy: [send ? TEXTS.sendLead : TEXTS.fillLead, name] }),
      h(
        'dl',
        { class: 'facts wl-facts' },
        fact(TEXTS.to, h('dd', {}, raw('b', shortAddress(request.to), 'mono wl-short'), raw('span', text(request.to), 'mono small wl-full'))),
        fact(TEXTS.phone, raw('dd', name)),
        fact(TEXTS.asked, raw('dd', localTime(request.created))),
        fact(TEXTS.amount, h('dd', { class: 'wl-amount', copy: [TEXTS.rvn, rvnText(request.sats)] })),
        fact(TEXTS.fee, fee),
        fact(TEXTS.total, total),
      ),
      send ? h('label', { class: 'wl-field' }, h('span', { class: 'wl-label', text: TEXTS.tail }), tail) : null,
      passRow,
      status,
      h('div', { class: 'modal-actions' }, laterBtn, refuseBtn, approveBtn),
    ];
    modal.panel.append(...parts.filter(Boolean));
    const d = { id: request.id, request, modal, review: null, sending: false, reviews: 0 };
    dialog = d;

    const fix = () => {
      approveBtn.disabled = !canApprove({ sending: d.sending, review: d.review, request, tail: tail.value, passShown: !passRow.hidden, pass: pass.value, now: now() });
      setCopy(approveBtn, ...approveLabel(d.review));
    };
    const setStatus = (line, bad = false) => {
      status.classList.toggle('error', bad);
      if (!line) return replace(status);
      if (Array.isArray(line)) setCopy(status, ...line);
      else setCopy(status, line);
    };

    async function review() {
      const ticket = ++d.reviews;
      d.review = null;
      setCopy(fee, TEXTS.reviewing);
      replace(total);
      fix();
      const got = await settle(call('wallet_link_review', { id: d.id }));
      if (dialog !== d || ticket !== d.reviews) return;
      if (got.ok) {
        const answer = obj(got.value);
        if (answer.id !== d.id) return;
        if (answer.short === true) setCopy(fee, TEXTS.short);
        else {
          setCopy(fee, TEXTS.rvn, rvnText(answer.feeSats));
          setCopy(total, TEXTS.rvn, rvnText(answer.totalSats));
          d.review = answer;
        }
      } else {
        setCopy(fee, failureText(got.error));
      }
      fix();
    }

    async function approve() {
      if (approveBtn.disabled || !d.review) return;
      let passphrase = pass.value;
      pass.value = '';
      d.sending = true;
      setStatus(TEXTS.sending);
      fix();
      const asked = settle(call('wallet_link_approve', { id: d.id, fingerprint: text(d.review.fingerprint), passphrase: passphrase || null }));
      passphrase = null;
      const got = await asked;
      d.sending = false;
      const answer = obj(got.value);
      const sent = [TEXTS.sent, `${text(answer.txid).slice(0, 16)}…`];
      // Put off or ended while the send ran: the owner must still learn
      // what became of the money, above all an outcome that is unknown.
      if (dialog !== d) {
        if (got.ok) say(sent, false, text(answer.warning));
        else say(failureText(got.error), true);
        await refreshList();
        return;
      }
      if (got.ok) {
        closeDialog(sent, text(answer.warning));
        await refreshList();
        return;
      }
      const sentence = failureText(got.error);
      setStatus(sentence, true);
      if (sentence === WALLET_LOCKED) passRow.hidden = false;
      fix();
      await review();
    }

    async function refuse() {
      refuseBtn.disabled = true;
      const got = await settle(call('wallet_link_refuse', { id: d.id }));
      if (dialog !== d) return;
      refuseBtn.disabled = false;
      if (!got.ok) return setStatus(failureText(got.error), true);
      closeDialog(TEXTS.refused);
      await refreshList();
    }

    const later = () => {
      putOff.add(d.id);
      closeDialog(TEXTS.putOff);
    };

    tail.addEventListener('input', fix);
    pass.addEventListener('input', fix);
    approveBtn.addEventListener('click', approve);
    refuseBtn.addEventListener('click', refuse);
    laterBtn.addEventListener('click', later);
    modal.escape = later;
    modal.open();

    (async () => {
      const lock = await settle(call('wallet_lock_state'));
      if (dialog !== d) return;
      passRow.hidden = !(lock.ok && lock.value?.encrypted === true && lock.value?.unlocked === false);
      await review();
    })();
  }

  // "보기", the tile and the status row bring back what was put off.
  function openWaiting() {
    putOff.clear();
    if (dialog) return;
    const next = pending[0];
    if (next) openDialog(next);
  }

  // ---- wiring ----

  consent.box.addEventListener('change', fixConsent);
  makeBtn.addEventListener('click', makeOffer);
  againBtn.addEventListener('click', offerAgain);
  stopBtn.addEventListener('click', () => closeOffer(TEXTS.stopped));
  sameBtn.addEventListener('click', confirmLink);
  differBtn.addEventListener('click', () => closeOffer(TEXTS.differed, true));
  noLimit.box.addEventListener('change', () => (limitField.disabled = noLimit.box.checked));
  lookBtn.addEventListener('click', openWaiting);
  doc.addEventListener('visibilitychange', () => {
    if (!doc.hidden) schedule(SHOWN_AGAIN_MS);
  });
  tile?.root.addEventListener('click', () => (pending.length ? openWaiting() : openCard()));
  statusRow?.root.addEventListener('click', openWaiting);

  fixConsent();
  report(0, 0);
  drawLinks([]);
  const started = refreshList();

  return {
    card,
    started,
    openWaiting,
    refresh: refreshList,
    stop: () => {
      clearTimeout(pollTimer);
      stopCountdown();
    },
  };
}
