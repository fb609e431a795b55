// What the mini window shows: its words in both languages and the drawing of
// one snapshot with the settings. No commands here; the controller calls.

export const HIDDEN = '••••';

const KO = {
  title: '세이블윅 미니',
  balance: '잔액',
  incoming: '들어오는 중',
  unseen: (n) => `새 소식 ${n}`,
  checking: '잔액 확인 중',
  in: '입금',
  out: '보냄',
  sale: '판매',
  unconfirmed: '확인 전',
  confirmed: '확인됨',
  partly: (c, need) => `확인 ${c}/${need}`,
  now: '방금',
  minutes: (m) => `${m}분 전`,
  hours: (h) => `${h}시간 전`,
  days: (d) => `${d}일 전`,
  empty: '최근 변화가 없어요',
  node: {
    ok: '노드 정상',
    syncing: '따라잡는 중',
    rescanning: '지갑 되살리는 중',
    down: '노드 응답 없음',
    disconnected: '연결 끊김',
    stalled: '동기화 멈춤',
    unknown: '노드 확인 중',
  },
  peers: (n) => `연결 ${n}곳`,
  lock: { locked: '지갑 잠김 · 감지는 계속', open: '지갑 열림', none: '지갑 암호 없음', unknown: '잠금 확인 중' },
  awake: '잠들지 않게 하는 중',
  maySleep: '잠들 수 있음',
  today: '오늘',
  sales: (n, amount) => `판매 ${n}건` + (amount != null ? ` · ${amount} RVN` : ''),
  deposits: (n, amount, pending) =>
    `입금 ${n}건` + (amount != null ? ` · ${amount} RVN` : '') + (pending > 0 ? ` · 확인 전 ${pending}` : ''),
  hide: '금액 가리기',
  show: '금액 보이기',
  size: '크기 바꾸기 (두 번 눌러도 돼요)',
  openMain: '큰 화면 열기',
  close: '닫기 (트레이로)',
  expand: '눌러서 펼치기',
  optTop: '항상 위에',
  optSound: '소리',
  optNotify: '알림',
  readonly: '읽기 전용 · 보내기는 큰 화면에서',
  status: { ok: '정상', warn: '확인 중', bad: '문제 있음' },
};

const EN = {
  title: 'Sablewick mini',
  balance: 'Balance',
  incoming: 'incoming',
  unseen: (n) => `${n} new`,
  checking: 'Checking balance',
  in: 'In',
  out: 'Sent',
  sale: 'Sale',
  unconfirmed: 'unconfirmed',
  confirmed: 'confirmed',
  partly: (c, need) => `${c}/${need} conf`,
  now: 'now',
  minutes: (m) => `${m}m ago`,
  hours: (h) => `${h}h ago`,
  days: (d) => `${d}d ago`,
  empty: 'No recent changes',
  node: {
    ok: 'Node OK',
    syncing: 'Catching up',
    rescanning: 'Restoring wallet',
    down: 'Node not responding',
    disconnected: 'Disconnected',
    stalled: 'Sync stalled',
    unknown: 'Checking node',
  },
  peers: (n) => `${n} peers`,
  lock: { locked: 'Wallet locked · still watching', open: 'Wallet unlocked', none: 'No wallet password', unknown: 'Checking lock' },
  awake: 'Keeping awake',
  maySleep: 'May sleep',
  today: 'Today',
  sales: (n, amount) => `${n} sales` + (amount != null ? ` · ${amount} RVN` : ''),
  deposits: (n, amount, pending) =>
    `${n} deposits` + (amount != null ? ` · ${amount} RVN` : '') + (pending > 0 ? ` · ${pending} unconfirmed` : ''),
  hide: 'Hide amounts',
  show: 'Show amounts',
  size: 'Change size (or double-click)',
  openMain: 'Open main window',
  close: 'Close (to tray)',
  expand: 'click to expand',
  optTop: 'On top',
  optSound: 'Sound',
  optNotify: 'Alerts',
  readonly: 'Read-only · send from the main window',
  status: { ok: 'OK', warn: 'Checking', bad: 'Problem' },
};

export const isEnglish = (locale) => typeof locale === 'string' && locale.startsWith('en');
export const wordsFor = (locale) => (isEnglish(locale) ? EN : KO);

// The size cycle: "xs" is left by it and never entered.
export function nextSize(size) {
  return { xs: 's', s: 'm', m: 'l' }[size] ?? 's';
}

export const amountText = (amount) => (amount == null ? HIDDEN : String(amount));

export function confText(conf, need, w) {
  const c = Number(conf) || 0;
  const n = Number(need) || 1;
  if (c <= 0) return w.unconfirmed;
  if (c >= n) return w.confirmed;
  return w.partly(c, n);
}

export function ageText(ago, w) {
  const s = Math.max(0, Number(ago) || 0);
  if (s < 60) return w.now;
  if (s < 3600) return w.minutes(Math.floor(s / 60));
  if (s < 86400) return w.hours(Math.floor(s / 3600));
  return w.days(Math.floor(s / 86400));
}

export function nodeLine(node, w) {
  const state = node?.state;
  const text = Object.hasOwn(w.node, state) ? w.node[state] : w.node.unknown;
  const peers = node?.peers;
  if (state !== 'down' && Number.isInteger(peers)) return `${text} · ${w.peers(peers)}`;
  return text;
}

export function lockLine(lock, w) {
  return Object.hasOwn(w.lock, lock) ? w.lock[lock] : w.lock.unknown;
}

export function awakeLine(awake, w) {
  if (awake?.holding === true) return w.awake;
  return typeof awake?.note === 'string' && awake.note ? awake.note : w.maySleep;
}

export function headlineText(settings, snap, w) {
  const small = settings.size === 's' || settings.size === 'xs';
  if (small && snap.unseen > 0) return w.unseen(snap.unseen);
  if (snap.balance?.known === true) return `${amountText(snap.balance.confirmed)} RVN`;
  return w.checking;
}

function set(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function label(el, text) {
  if (!el) return;
  el.setAttribute('aria-label', text);
  el.title = text;
}

function recentRows(doc, snap, settings, w) {
  const rows = Array.isArray(snap.recent) ? snap.recent : [];
  const limit = settings.size === 'l' && !snap.seller ? 4 : 3;
  if (rows.length === 0) {
    const li = doc.createElement('li');
    li.className = 'empty';
    li.textContent = w.empty;
    return [li];
  }
  return rows.slice(0, limit).map((row) => {
    const li = doc.createElement('li');
    const kind = doc.createElement('span');
    kind.className = 'kind';
    kind.textContent = row.sale === true ? w.sale : row.dir === 'in' ? w.in : w.out;
    const amount = doc.createElement('span');
    amount.className = 'amount';
    amount.textContent = row.amount == null ? HIDDEN : `${row.amount} ${row.unit ?? ''}`.trim();
    const meta = doc.createElement('span');
    meta.className = 'meta';
    const age = ageText(row.ago, w);
    meta.textContent = row.dir === 'in' ? `${confText(row.conf, snap.need, w)} · ${age}` : age;
    li.append(kind, amount, meta);
    return li;
  });
}

// Draws the snapshot with the settings into the page under `root` (the document).
export function render(doc, settings, snap) {
  const w = wordsFor(snap.locale);
  const $ = (id) => doc.getElementById(id);
  const main = $('mini');
  main.dataset.size = settings.size;
  main.dataset.status = snap.status;
  doc.documentElement.lang = isEnglish(snap.locale) ? 'en' : 'ko';

  const node = nodeLine(snap.node, w);
  const dot = $('dot');
  dot.setAttribute('aria-label', Object.hasOwn(w.status, snap.status) ? w.status[snap.status] : '');
  dot.title = node;

  const headline = $('headline');
  const head = headlineText(settings, snap, w);
  set(headline, head);
  headline.classList.toggle('masked', snap.masked === true);
  headline.setAttribute('aria-label', `${w.balance}: ${head}` + (settings.size === 'xs' ? ` · ${w.expand}` : ''));

  const balance = snap.balance ?? {};
  const pending = $('pending');
  set(pending, `${w.incoming} ${amountText(balance.pending)} RVN`);
  pending.hidden = !(balance.has_pending === true && settings.size === 'l');

  const mask = $('mask');
  mask.setAttribute('aria-pressed', snap.masked === true ? 'true' : 'false');
  label(mask, snap.masked === true ? w.show : w.hide);
  label($('size'), w.size);
  set($('size-label'), String(settings.size).toUpperCase());
  label($('open-main'), w.openMain);
  label($('close'), w.close);

  $('recent').replaceChildren(...recentRows(doc, snap, settings, w));
  set($('node'), node);
  set($('lockline'), lockLine(snap.lock, w));
  set($('awake'), awakeLine(snap.awake, w));

  const seller = $('seller');
  seller.hidden = !snap.seller;
  if (snap.seller) {
    set($('seller-title'), w.today);
    set($('sales'), w.sales(snap.seller.sales, snap.seller.sales_rvn));
    set($('deps'), w.deposits(snap.seller.deposits, snap.seller.deposits_rvn, snap.seller.pending));
  }

  set($('readonly'), w.readonly);
  const boxes = [
    ['opt-top', settings.on_top, w.optTop],
    ['opt-sound', settings.sound, w.optSound],
    ['opt-notify', settings.os_notify, w.optNotify],
  ];
  for (const [id, on, text] of boxes) {
    const box = $(id);
    box.checked = on === true;
    set(box.nextElementSibling, text);
  }
  $('opt-notify-box').hidden = settings.os_notify_supported !== true;
}
