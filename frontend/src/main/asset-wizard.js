// The five-step sheet that issues one new asset: the kind, the name checked
// against the rules and the chain, the file (uploaded only when sending), the
// amounts, and a confirmation that states the burn and what can never be
// undone. Loaded the first time the owner opens it.
//
// Issuing burns coins and names are permanent, so the send is guarded three
// ways: the record of issues with an open outcome (asked before, marked
// while sending), this page's own memory of sends that came back without an
// answer, and one send at a time.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { t } from '../shared/i18n.js';
import { settle } from '../shared/states.js';
import { createModal, holdConfirm, promptPassword } from './dialog.js';
import { createPracticePanel } from './practice-panel.js';

export const STEP_TITLES = ['무엇을 만들까요', '이름', '파일', '수량', '확인'];

export const KIND_LABELS = {
  root: '루트 자산',
  sub: '하위 자산',
  unique: '고유 자산',
  reissue: '더 찍기',
  bulk: '고유 여러 개',
  qualifier: '자격 증명',
  restricted: '제한 자산',
};

// The burn the sheet states and asks the owner to confirm, in RVN; bulk is per name.
export const BURNS = { root: 500, sub: 100, unique: 5, reissue: 100, bulk: 5, qualifier: 1000, restricted: 1500 };

// The confirmed balance must cover the burn and this much for the network fee.
const FEE_ROOM_SAT = 10_000_000;
const SAT = 100_000_000;
// How long a send that came back without an answer blocks the same name.
const UNKNOWN_HOLD_MS = 30 * 60 * 1000;
const SWEEP_HOLD_SECONDS = 1800;

export const THEMES = {
  night: { background: '#12141c', text: '#e9e5da', soft: '#9fb3ad', accent: '#7fd6c0' },
  paper: { background: '#f4f1ea', text: '#1c1b18', soft: '#6b675e', accent: '#8a5a2b' },
  warm: { background: '#241a17', text: '#f2e6dc', soft: '#b79a86', accent: '#e2915c' },
  mint: { background: '#0f1f1c', text: '#e4f2ec', soft: '#8fb3a8', accent: '#5fd0a8' },
};
const THEME_NAMES = { night: '밤', paper: '종이', warm: '따뜻함', mint: '민트' };

// The page fields of the four template kinds.
export const PAGE_KINDS = {
  song: { bundle: 'song', title: '곡 제목', maker: '만든 사람', body: '가사', ratio: '1 / 1' },
  game_item: { bundle: 'game', title: '물건 이름', maker: '만든 사람', body: '설명', ratio: '1 / 1' },
  book: { bundle: 'book', title: '책 제목', maker: '지은이', body: '소개', ratio: '3 / 4' },
  ticket: { bundle: 'ticket', title: '티켓 이름', maker: '여는 곳', body: '안내', ratio: '16 / 9', note: true },
};

export const GATEWAY = 'https://ipfs.io/ipfs/';
export const LISTEN_TEXT = '노래 듣기 · 악보 보기';
const LISTEN_REMARK = '이 링크는 가리키는 곳이 살아 있는 동안만 열립니다.';

export const TEXTS = {
  sheet: '새 자산 만들기',
  cannotTell: '확인 불가: 이 이름이 공개 장부에 이미 있는지 노드에 묻지 못했습니다. 노드가 다 따라잡은 뒤 다시 확인해 주세요.',
  missing: '공개 장부에 없는 이름입니다. ',
  missingReissue: '더 찍으려면',
  missingBulk: '고유 자산을 붙이려면',
  missingTail: ' 이미 가진 자산의 이름을 넣으세요.',
  found: '찾았습니다 — 이 자산에 얹습니다',
  exists: '이미 존재하는 이름입니다. 자산 이름은 영구적이라 다시 쓸 수 없습니다.',
  free: '쓸 수 있는 이름입니다',
  mismatch: '{0}을 고르셨는데 이 이름은 {1} 형태입니다.',
  needHash: '자격 증명 이름은 #으로 시작합니다 — 예: #KYC',
  needDollar: '제한 자산 이름은 $로 시작합니다 — 예: $SHARE',
  short: '지갑에 {0} RVN뿐입니다 — {1} RVN 더 넣으셔야 합니다.',
  needCover: '표지를 붙이셔야 합니다.',
  needCoverHow: '3단계로 돌아가 표지 그림을 고르세요.',
  ack: '표지 없이 냅니다. 이 자산에는 앞으로도 그림을 붙일 수 없다는 것을 압니다.',
  typeName: '위에 적힌 이름을 직접 입력',
  send: '발행하기 · {0} RVN 소각',
  checkFailed: '지난 발행이 기록됐는지 확인하지 못해 보내지 않았어요.',
  unknown: '이 발행은 보냈는지 아직 몰라요. 같은 것을 다시 보내지 마세요 — 몇 분 뒤 자산 화면에서 기록됐는지 확인해 주세요.',
  pending: '지갑에 아직 기록 중인 같은 발행이 있어요(확인 0). 기록된 뒤에 다시 해 주세요.',
  landed: '지난번 발행이 지갑에 기록돼 있어요. 자산 화면에서 먼저 확인해 주세요 — 정말 한 번 더 하려면 다시 누르세요.',
  passTitle: '지갑 암호',
  passNote: '자산을 발행하려면 지갑을 열어야 합니다.',
  countTitle: '「{0}」 을 만듭니다',
  countText: '{0} RVN 이 타고, 이 이름은 영원히 바뀌지 않습니다',
  uploadFailed: '올리지 못했습니다',
  markFailed: '보내기 전 기록을 남기지 못해 보내지 않았어요.',
  sending: '보내는 중 — 창을 닫지 마세요 (최대 3분)',
  done: '발행했습니다',
  doneWait: '확인되기까지 몇 분 걸립니다.',
  ownerMoved: '노드가 주인 자격 토큰을 새 잔돈 주소로 옮겼을 수 있습니다. 「주인 자격 옮기기」에서 어디 있는지 확인해 주세요.',
  sentUnknown: '보냈는지 아직 몰라요 — 기록될 때까지 기다려 주세요',
  sentUnknownWarn: '같은 발행을 다시 보내지 마세요. 두 번 타 버릴 수 있습니다.',
  close: '닫기',
  priceMissing: '값을 넣어 주세요. 값 없는 물건은 상점에 못 세웁니다.',
  titleMissing: '보여줄 이름을 넣어 주세요.',
  titleLong: '보여줄 이름은 60자까지입니다.',
  keyTitle: '상점 진열 열쇠',
  keyNote: '제작사 상점 서비스에서 받은 진열 열쇠를 넣어 주세요. 이 컴퓨터의 보호된 저장소에만 둡니다.',
  listed: '올렸습니다. 상점과 모스데일 장터에 함께 보입니다.',
};

// This run's memory of sends that came back without an answer: name -> ms.
export const unknownSends = new Map();
// One send at a time, whichever sheet started it.
let busy = false;

// ---------------------------------------------------------------------------
// Pure rules.

export function issuanceKind(kind) {
  return kind?.preset?.kind ?? kind?.id ?? '';
}

// The label of a template kind: the part of its owner token before the first
// "/", "!" removed; ZULTO is written as the brand is.
export function labelOf(needsOwner) {
  const head = String(needsOwner).split('/')[0].replace(/!$/, '');
  return head === 'ZULTO' ? 'Zulto' : head;
}

export function blockedKind(kind, owners) {
  return typeof kind?.needs_owner === 'string' && Array.isArray(owners) && !owners.includes(kind.needs_owner);
}

// The distinct trimmed, non-empty lines, in their first order.
export function bulkNames(text) {
  return [...new Set(String(text ?? '').split(/\r?\n/).map((l) => l.trim()).filter(Boolean))];
}

export function burnOf(issuance, names = 1) {
  const per = BURNS[issuance] ?? 0;
  return issuance === 'bulk' ? per * names : per;
}

export function probeName(issuance, name, tags = []) {
  if (issuance === 'bulk') return `${name}#${tags[0] ?? ''}`;
  if (issuance === 'qualifier') return name.startsWith('#') ? name : `#${name}`;
  if (issuance === 'restricted') return name.startsWith('$') ? name : `$${name}`;
  return name;
}

const toSat = (rvn) => Math.round(Number(rvn) * SAT);

// Whether the confirmed balance covers the burn and the fee room; compared in
// satoshis so that 500.1 is exactly enough for a burn of 500.
export function balanceCovers(confirmed, burn) {
  return toSat(confirmed) >= toSat(burn) + FEE_ROOM_SAT;
}

export function shortBy(confirmed, burn) {
  return (toSat(burn) + FEE_ROOM_SAT - toSat(confirmed)) / SAT;
}

// The listing's kind of thing: a unique asset is a game item, else the
// template label in the name, else "other".
export function listingKind(asset, issuance) {
  if (issuance === 'unique') return 'game';
  for (const [part, kind] of [['/SONG/', 'song'], ['/BOOK/', 'book'], ['/TICKET/', 'ticket']]) if (String(asset).includes(part)) return kind;
  return 'other';
}

export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

export function coverAddress(hash) {
  return hash ? GATEWAY + encodeURIComponent(String(hash)) : '';
}

// Only a web address may become the page's link: anything else (javascript:,
// data:) would run or carry content under the gateway's name.
function webLink(text) {
  const link = String(text ?? '').trim();
  return /^https?:\/\/\S+$/i.test(link) ? link : '';
}

// The self-contained Korean page of a template kind. Every owner text is
// escaped; the cover comes from the file's hash through the public gateway.
export function buildAssetPage({ kind, asset = '', title = '', maker = '', note = '', body = '', listen = '', theme = 'night', cover = '' }) {
  const labels = PAGE_KINDS[kind] ?? PAGE_KINDS.song;
  const colours = THEMES[theme] ?? THEMES.night;
  const heading = title.trim() || asset.trim() || labels.title;
  const link = webLink(listen);
  const e = escapeHtml;
  const parts = [
    '<!doctype html>',
    '<html lang="ko"><head><meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${e(heading)}</title>`,
    '<style>',
    `body{margin:0;background:${colours.background};color:${colours.text};font-family:system-ui,'Noto Sans KR',sans-serif;line-height:1.6}`,
    'main{max-width:640px;margin:0 auto;padding:32px 20px}',
    `.cover{display:block;width:100%;aspect-ratio:${labels.ratio};object-fit:cover;border-radius:12px}`,
    `h1{margin:24px 0 4px;font-size:28px}h2{margin:28px 0 8px;font-size:15px;color:${colours.soft}}`,
    `.maker,.asset,.note,.remark{color:${colours.soft};margin:4px 0}.asset{font-family:ui-monospace,monospace;font-size:13px}`,
    "pre{white-space:pre-wrap;font:inherit;margin:0}",
    `a{color:${colours.accent}}.listen{display:inline-block;margin-top:24px;font-weight:600}.remark{font-size:12px}`,
    '</style></head><body><main>',
  ];
  if (cover) parts.push(`<img class="cover" src="${e(cover)}" alt="${e(heading)}">`);
  parts.push(`<h1>${e(heading)}</h1>`);
  if (maker.trim()) parts.push(`<p class="maker">${e(labels.maker)} · ${e(maker.trim())}</p>`);
  if (asset.trim()) parts.push(`<p class="asset">${e(asset.trim())}</p>`);
  if (labels.note && note.trim()) parts.push(`<p class="note">${e(note.trim())}</p>`);
  if (body.trim()) parts.push(`<section><h2>${e(labels.body)}</h2><pre>${e(body)}</pre></section>`);
  if (link) parts.push(`<a class="listen" href="${e(link)}" rel="noopener noreferrer">${e(LISTEN_TEXT)}</a>`, `<p class="remark">${e(LISTEN_REMARK)}</p>`);
  parts.push('</main></body></html>');
  return parts.join('\n');
}

// The frame that shows an asset page: its own opaque origin and no scripts,
// so a typed <script> or a handler attribute never runs next to the bridge.
export function previewFrame(html) {
  const frame = h('iframe', { class: 'wizard-preview', attrs: { sandbox: '', title: '미리 보기', referrerpolicy: 'no-referrer' } });
  frame.srcdoc = html;
  return frame;
}

// ---------------------------------------------------------------------------
// The sheet.

// A picked file's bytes; a read that fails rejects with its text.
function fileBytes(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(String(reader.error?.message ?? reader.error ?? ''));
    reader.readAsArrayBuffer(file);
  });
}

const num = (text, fallback) => {
  const v = Number(String(text ?? '').trim());
  return String(text ?? '').trim() !== '' && Number.isFinite(v) ? v : fallback;
};

function field(label, input, hint) {
  return h('label', { class: 'wizard-field' }, h('span', { class: 'wizard-label', text: label }), input, hint ? h('span', { class: 'muted small', text: hint }) : null);
}

// `dialogs` and `now` are seams for tests; `memory` the unknown-send memory.
// `takeDrops(fn)` lets the sheet take files dropped on the window while it is
// open (fn null gives them back). `dropped` is the path of a file dropped on
// the assets page, already chosen as the asset's file. `begin` {kind, name} opens the sheet on the
// name step with that plain kind chosen and the name filled in (another page
// that already knows what the owner wants to issue); every later step and
// check is the same as when the owner picks them.
export function openWizard({ call, dialogs = {}, now = () => Date.now(), memory = unknownSends, takeDrops = () => {}, onClose = () => {}, begin = null, dropped = '' } = {}) {
  const ask = { promptPassword, holdConfirm, ...dialogs };
  const s = {
    step: 1,
    kinds: [],
    owners: null,
    kind: null,
    issuance: '',
    name: '',
    nameOk: false,
    file: typeof dropped === 'string' && dropped ? { name: dropped.split(/[\\/]/).pop(), path: dropped } : null, // {name, file} picked, or {name, path} dropped
    hash: '',
    video: '',
    page: { title: '', maker: '', note: '', body: '', listen: '', theme: 'night', html: '' },
    qty: '1',
    units: '0',
    reissuable: false,
    bulk: '',
    verifier: '#KYC',
    to: '',
    balance: null, // {ok, confirmed} or {ok:false, error}
    ack: false,
    typed: '',
    sending: false,
    result: null,
    closed: false,
  };
  let checks = 0;

  const modal = createModal({ className: 'wizard-panel', label: TEXTS.sheet, onEscape: () => close() });
  const steps = h('ol', { class: 'wizard-steps' }, STEP_TITLES.map((title, i) => h('li', { dataset: { step: String(i + 1) } }, h('span', { class: 'wizard-step-no', text: String(i + 1) }), h('span', { text: title }))));
  const body = h('div', { class: 'wizard-body' });
  const notice = h('div', { class: 'wizard-notice', attrs: { 'aria-live': 'polite' } });
  const back = h('button', { type: 'button', class: 'ghost-btn', id: 'wizard-back', text: '이전' });
  const next = h('button', { type: 'button', class: 'primary-btn', id: 'wizard-next', text: '다음' });
  const shut = h('button', { type: 'button', class: 'ghost-btn small wizard-close', attrs: { 'aria-label': '닫기' }, text: '✕' });
  modal.panel.append(
    h('div', { class: 'wizard-head' }, h('h2', { class: 'modal-title', text: TEXTS.sheet }), shut),
    steps,
    body,
    notice,
    h('div', { class: 'modal-actions wizard-actions' }, back, next),
  );
  modal.panel.id = 'wizard';

  function close() {
    if (s.closed) return;
    s.closed = true;
    takeDrops(null);
    modal.destroy();
    onClose(s.result);
  }
  shut.addEventListener('click', close);

  // A notice: a sentence (or [sentence, ...values]) and, when given, the
  // program's own error under it.
  const say = (line, tone = '', detail = '') =>
    replace(notice, line ? h('div', { class: ['notice', tone] }, h('p', Array.isArray(line) ? { copy: line } : { text: line }), detail ? h('p', { class: 'small', text: detail }) : null) : null);
  const burn = () => burnOf(s.issuance, bulkNames(s.bulk).length);
  const fields = () => ({
    qty: !['unique', 'bulk'].includes(s.issuance),
    units: !['reissue', 'qualifier', 'unique', 'bulk'].includes(s.issuance),
    reissuable: !['qualifier', 'bulk', 'unique'].includes(s.issuance),
  });
  const pageKind = () => (PAGE_KINDS[s.kind?.id] ? s.kind.id : null);
  const hasFile = () => Boolean(s.file || s.hash.trim());

  function canGoOn() {
    if (s.result) return true;
    switch (s.step) {
      case 1:
        return Boolean(s.kind);
      case 2:
        return s.nameOk;
      case 3:
        return true;
      case 4:
        if (s.issuance === 'bulk') return bulkNames(s.bulk).length > 0;
        if (s.issuance === 'restricted') return Boolean(s.verifier.trim() && s.to.trim());
        return true;
      default:
        return sendReady();
    }
  }

  function coverMissing() {
    return s.kind?.preset?.cover_required === true && !hasFile();
  }
  function needsAck() {
    return ['root', 'sub'].includes(s.issuance) && !hasFile() && !(fields().reissuable && s.reissuable);
  }
  function sendReady() {
    return !s.sending && s.balance?.ok === true && balanceCovers(s.balance.confirmed, burn()) && !coverMissing() && (!needsAck() || s.ack) && s.typed === s.name;
  }

  function refresh() {
    for (const li of steps.children) li.className = Number(li.dataset.step) === s.step ? 'on' : Number(li.dataset.step) < s.step ? 'done' : '';
    back.hidden = s.step === 1 || Boolean(s.result);
    back.disabled = s.sending;
    if (s.result) {
      next.textContent = t(TEXTS.close);
      next.removeAttribute('data-desktop-copy');
    } else if (s.step === 5) setCopy(next, TEXTS.send, burn());
    else {
      next.removeAttribute('data-desktop-copy');
      next.removeAttribute('data-desktop-args');
      next.textContent = t('다음');
    }
    next.disabled = !canGoOn();
  }

  // --- Step 1 ---------------------------------------------------------------
  // The first step's practice fold: the same issue on the practice chain,
  // with what the sheet holds so far. Made once, so a return to the first
  // step finds it as it was left.
  let practice = null;
  function practiceFold() {
    if (!practice) {
      const made = createPracticePanel({
        call,
        confirm: ask.confirm,
        readIssue: () => ({ name: s.name, qty: s.qty, units: s.units, reissuable: s.reissuable }),
      });
      practice = h('details', { class: 'rh-fold wizard-practice' }, h('summary', {}, h('span', { class: 'rh-title', text: '먼저 연습해 보기' }), ' ', h('span', { class: 'muted small', text: '— 돈이 들지 않습니다' })), made.panel);
      practice.addEventListener('toggle', () => practice.open && made.status());
    }
    return practice;
  }

  function drawKinds() {
    if (!s.kinds.length) return [h('p', { class: 'muted', text: '만들 수 있는 종류를 읽지 못했습니다.' }), practiceFold()];
    return [practiceFold(), h(
      'div',
      { class: 'kind-cards' },
      s.kinds.map((k) => {
        const blocked = blockedKind(k, s.owners);
        const card = h(
          'div',
          {
            class: ['kind-card', blocked ? 'blocked' : '', s.kind?.id === k.id ? 'chosen' : ''],
            dataset: { kind: k.id },
            attrs: { role: 'button', tabindex: blocked ? '-1' : '0', 'aria-disabled': blocked ? 'true' : null },
          },
          h('div', { class: 'kind-head' }, h('b', { text: k.name }), raw('code', k.form, 'kind-form')),
          h('p', { class: 'kind-line' }, h('span', { text: k.one_line }), ' ', h('span', { class: 'kind-burn', copy: ['{0} RVN 소각', k.burn] })),
          h('ul', { class: 'kind-examples' }, (k.examples ?? []).map((ex) => h('li', {}, h('span', { text: ex.case }), ' ', raw('code', ex.name), ' — ', h('span', { text: ex.why })))),
          h('p', { class: 'kind-not', copy: ['이럴 땐 쓰지 마세요 — {0}', k.not_for] }),
          blocked
            ? h(
                'div',
                { class: 'kind-blocked' },
                h('p', { copy: ['이 틀은 {0} 레이블 전용이에요 — {1} 이름의 주인 표가 있는 지갑만 낼 수 있어요.', labelOf(k.needs_owner), k.needs_owner.replace(/!$/, '')] }),
                h('p', { text: '내 이름으로 증명서·티켓·작품을 내려면 「만들기」를 쓰세요.' }),
                // The window's page links take data-goto: the click goes on to them.
                h('button', { type: 'button', class: 'ghost-btn small', dataset: { goto: 'create' }, text: '「만들기」로 가기', on: { click: () => close() } }),
              )
            : null,
        );
        const choose = () => {
          if (blocked) return;
          chooseKind(k);
          draw();
        };
        card.addEventListener('click', choose);
        card.addEventListener('keydown', (e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), choose()));
        return card;
      }),
    )];
  }

  function chooseKind(k) {
    s.kind = k;
    s.issuance = issuanceKind(k);
    s.nameOk = false;
    const p = k.preset;
    if (p) {
      s.name = String(p.name_prefix ?? '');
      s.qty = String(p.qty ?? 1);
      s.units = String(p.units ?? 0);
      s.reissuable = p.reissuable === true;
    } else {
      s.name = '';
      s.qty = '1';
      s.units = '0';
      s.reissuable = !['qualifier', 'bulk', 'unique'].includes(s.issuance);
    }
  }

  // --- Step 2 ---------------------------------------------------------------
  const FORM_HINT = { root: '예: ZULTO', sub: '예: ZULTO/MUSIC', unique: '예: ZULTO#LAMP001' };

  async function checkName(verdict) {
    const ticket = ++checks;
    const name = s.name;
    s.nameOk = false;
    refresh();
    const show = (...lines) => ticket === checks && replace(verdict, ...lines);
    if (!name) return show();
    const v = await settle(call('validate_name', { name }));
    if (ticket !== checks) return;
    if (!v.ok) return show(h('p', { class: 'bad', text: shownError(v.error) }));
    if (v.value?.valid !== true) return show(h('ul', { class: 'bad' }, (v.value?.problems ?? []).map((p) => h('li', { text: p }))));
    const kindOfName = v.value.kind;
    if (s.issuance === 'qualifier' && !name.startsWith('#')) return show(h('p', { class: 'bad', text: TEXTS.needHash }));
    if (s.issuance === 'restricted' && !name.startsWith('$')) return show(h('p', { class: 'bad', text: TEXTS.needDollar }));
    if (['root', 'sub', 'unique'].includes(s.issuance) && kindOfName !== s.issuance) {
      return show(
        h('p', { class: 'bad', copy: [TEXTS.mismatch, t(KIND_LABELS[s.issuance]), t(KIND_LABELS[kindOfName] ?? kindOfName)] }),
        h('p', { class: 'muted small', text: FORM_HINT[s.issuance] }),
      );
    }
    const taken = await settle(call('name_taken', { name }));
    if (ticket !== checks) return;
    if (!taken.ok || typeof taken.value !== 'boolean') return show(h('p', { class: 'bad', text: TEXTS.cannotTell }));
    if (s.issuance === 'reissue' || s.issuance === 'bulk') {
      if (!taken.value) {
        const purpose = s.issuance === 'reissue' ? TEXTS.missingReissue : TEXTS.missingBulk;
        return show(h('p', { class: 'bad name-missing' }, h('span', { text: TEXTS.missing.trim() }), ' ', h('span', { text: purpose }), ' ', h('span', { text: TEXTS.missingTail.trim() })));
      }
      s.nameOk = true;
      show(h('p', { class: 'good', text: TEXTS.found }));
    } else {
      if (taken.value) return show(h('p', { class: 'bad', text: TEXTS.exists }));
      s.nameOk = true;
      show(h('p', { class: 'good', text: TEXTS.free }));
    }
    refresh();
  }

  function drawName() {
    const verdict = h('div', { class: 'name-verdict', attrs: { 'aria-live': 'polite' } });
    const input = h('input', { type: 'text', class: 'text-input mono', id: 'wizard-name', spellcheck: 'false', autocomplete: 'off', attrs: { 'aria-label': '자산 이름' } });
    input.value = s.name;
    input.addEventListener('input', () => {
      s.name = input.value;
      s.typed = '';
      s.ack = false;
      checkName(verdict);
    });
    if (s.name) checkName(verdict);
    return [
      h('p', { class: 'muted', copy: ['{0} 이름을 넣어 주세요. 한 번 쓴 이름은 영원히 남습니다.', t(KIND_LABELS[s.issuance] ?? '')] }),
      field('자산 이름', input),
      verdict,
    ];
  }

  // --- Step 3 ---------------------------------------------------------------
  function takeDrop(paths) {
    const list = Array.isArray(paths) ? paths.filter((p) => typeof p === 'string' && p) : [];
    if (s.step !== 3 || s.sending || !list.length) return false;
    s.file = { name: list[0].split(/[\\/]/).pop(), path: list[0] };
    draw();
    return true;
  }

  function pagePreviewHtml() {
    if (s.page.html.trim()) return s.page.html;
    return buildAssetPage({ kind: pageKind(), asset: s.name, ...s.page, cover: coverAddress(s.hash.trim()) });
  }

  function drawFile() {
    const picker = h('input', { type: 'file', id: 'wizard-file', class: 'wizard-file-input', attrs: { 'aria-label': '파일 고르기' } });
    picker.addEventListener('change', () => {
      const f = picker.files?.[0];
      if (f) s.file = { name: f.name, file: f };
      draw();
    });
    const chosen = s.file
      ? h('p', { class: 'wizard-chosen' }, h('span', { text: '고른 파일' }), ' ', raw('span', s.file.name, 'mono'), ' ', h('button', { type: 'button', class: 'ghost-btn small', text: '빼기', on: { click: () => ((s.file = null), draw()) } }))
      : h('p', { class: 'muted small', text: '아직 고른 파일이 없습니다. 창에 끌어 놓아도 됩니다. 파일은 발행할 때 올립니다.' });
    const hash = h('input', { type: 'text', class: 'text-input mono', id: 'wizard-ipfs', spellcheck: 'false', autocomplete: 'off' });
    hash.value = s.hash;
    hash.addEventListener('input', () => ((s.hash = hash.value), s.kind && pageKind() && drawPreview()));
    const video = h('input', { type: 'url', class: 'text-input', id: 'wizard-video', spellcheck: 'false', autocomplete: 'off' });
    video.value = s.video;
    video.addEventListener('input', () => (s.video = video.value));
    const out = [field('파일', h('div', { class: 'wizard-file-row' }, picker, chosen)), field('이미 올린 IPFS 해시 (있다면)', hash), field('영상 링크 (영상 파일 대신)', video)];
    if (pageKind()) out.push(drawPageFields());
    return out;
  }

  let previewBox = null;
  function drawPreview() {
    if (previewBox) replace(previewBox, previewFrame(pagePreviewHtml()));
  }

  function drawPageFields() {
    const labels = PAGE_KINDS[pageKind()];
    const bind = (key, input) => {
      input.value = s.page[key];
      input.addEventListener('input', () => ((s.page[key] = input.value), drawPreview()));
      return input;
    };
    const text = (id) => h('input', { type: 'text', class: 'text-input', id, autocomplete: 'off' });
    const theme = h('select', { class: 'select', id: 'wizard-theme' }, Object.keys(THEMES).map((k) => h('option', { value: k, text: THEME_NAMES[k] })));
    theme.value = s.page.theme;
    theme.addEventListener('change', () => ((s.page.theme = theme.value), drawPreview()));
    previewBox = h('div', { class: 'wizard-preview-box' });
    const box = h(
      'div',
      { class: 'wizard-page' },
      h('h3', { class: 'wizard-sub', text: '자산 페이지' }),
      field(labels.title, bind('title', text('wizard-page-title'))),
      field(labels.maker, bind('maker', text('wizard-page-maker'))),
      labels.note ? field('한 줄 안내', bind('note', text('wizard-page-note'))) : null,
      field(labels.body, bind('body', h('textarea', { class: 'text-input', id: 'wizard-page-body', rows: 4 }))),
      field('듣기 링크', bind('listen', h('input', { type: 'url', class: 'text-input', id: 'wizard-page-listen', autocomplete: 'off' }))),
      field('모양', theme),
      h(
        'details',
        { class: 'wizard-html' },
        h('summary', { text: 'HTML 직접 고치기' }),
        field('HTML', bind('html', h('textarea', { class: 'text-input mono', id: 'wizard-page-html', rows: 6, spellcheck: 'false' })), '비워 두면 위 칸으로 만든 페이지를 씁니다.'),
      ),
      h('p', { class: 'muted small', text: '미리 보기' }),
      previewBox,
    );
    drawPreview();
    return box;
  }

  // --- Step 4 ---------------------------------------------------------------
  function drawAmounts() {
    const show = fields();
    const out = [];
    const input = (key, id, type = 'text') => {
      const el = h('input', { type, class: 'text-input', id, autocomplete: 'off' });
      el.value = s[key];
      el.addEventListener('input', () => ((s[key] = el.value), refresh()));
      return el;
    };
    if (s.issuance === 'unique') out.push(h('p', { class: 'muted', text: '고유 자산은 1개, 소수점 없이 냅니다.' }));
    if (show.qty) out.push(field(s.issuance === 'reissue' ? '더 찍을 수량' : '수량', input('qty', 'wizard-qty')));
    if (show.units) out.push(field('소수점 자리 (0–8)', input('units', 'wizard-units')));
    if (show.reissuable) {
      const box = h('input', { type: 'checkbox', id: 'wizard-reissuable' });
      box.checked = s.reissuable;
      box.addEventListener('change', () => ((s.reissuable = box.checked), refresh()));
      out.push(h('label', { class: 'wizard-check' }, box, h('span', { text: s.issuance === 'reissue' ? '다음에도 더 찍을 수 있게 둡니다' : '나중에 더 찍을 수 있게 합니다' })));
    }
    if (s.issuance === 'bulk') {
      const area = h('textarea', { class: 'text-input mono', id: 'wizard-bulk', rows: 6, spellcheck: 'false' });
      area.value = s.bulk;
      const count = h('p', { class: 'muted small' });
      const counted = () => setCopy(count, '{0}개 · {1} RVN 소각', bulkNames(s.bulk).length, burn());
      area.addEventListener('input', () => ((s.bulk = area.value), counted(), refresh()));
      counted();
      out.push(field('고유 태그 (한 줄에 하나)', area), count);
    }
    if (s.issuance === 'restricted') {
      out.push(field('검증 조건', input('verifier', 'wizard-verifier'), '「&」 「|」 「!」 로 자격 증명을 묶습니다. 예: #KYC & !#BANNED'));
      out.push(field('처음 받을 주소', input('to', 'wizard-to')));
    }
    return out;
  }

  // --- Step 5 ---------------------------------------------------------------
  function amountLine() {
    const names = bulkNames(s.bulk);
    if (s.issuance === 'unique') return h('span', { text: '1 (고유)' });
    if (s.issuance === 'bulk') return h('span', { copy: ['{0}개 — {1}', names.length, names.slice(0, 6).join(', ') + (names.length > 6 ? ' …' : '')] });
    if (s.issuance === 'reissue') return h('span', { copy: [s.reissuable ? '{0} 더 · 다음에도 더 찍을 수 있음' : '{0} 더 · 이번이 마지막', num(s.qty, 1)] });
    const units = fields().units ? num(s.units, 0) : 0;
    const again = fields().reissuable && s.reissuable;
    return h('span', { copy: [again ? '{0}개 · 소수점 {1}자리 · 더 찍을 수 있음' : '{0}개 · 소수점 {1}자리 · 더 찍을 수 없음', num(s.qty, 1), units] });
  }

  function never() {
    const out = [h('li', { copy: ['이름 {0}', s.name] })];
    const again = fields().reissuable && s.reissuable;
    if (s.issuance !== 'unique' && !again) {
      out.push(h('li', { copy: ['수량 {0}', s.issuance === 'bulk' ? bulkNames(s.bulk).length : num(s.qty, 1)] }));
      if (hasFile()) out.push(h('li', { text: '붙인 파일' }));
    }
    if (!again && !hasFile()) out.push(h('li', { text: '파일이 없다는 것 — 나중에 붙일 수 없습니다' }));
    return out;
  }

  function arriving() {
    if (s.issuance === 'bulk') return bulkNames(s.bulk).map((tag) => `${s.name}#${tag}`).slice(0, 6).join(', ');
    if (s.issuance === 'unique') return s.name;
    const qty = num(s.qty, 1);
    const owner = ['root', 'sub'].includes(s.issuance) ? `, ${s.name}!` : '';
    return `${qty} ${s.name}${owner}`;
  }

  function drawConfirm() {
    const b = burn();
    const summary = h(
      'dl',
      { class: 'wizard-summary' },
      h('dt', { text: '종류' }),
      h('dd', { text: KIND_LABELS[s.issuance] }),
      h('dt', { text: '이름' }),
      h('dd', {}, raw('span', s.name, 'mono')),
      h('dt', { text: '수량' }),
      h('dd', {}, amountLine()),
      h('dt', { text: '파일' }),
      h('dd', {}, s.file ? raw('span', s.file.name, 'mono') : s.hash.trim() ? raw('span', s.hash.trim(), 'mono') : h('span', { text: '없음' })),
      s.issuance === 'restricted' ? [h('dt', { text: '검증 조건' }), h('dd', {}, raw('span', s.verifier.trim(), 'mono'))] : null,
    );
    const burnBox = h('div', { class: 'wizard-burn' }, h('p', { class: 'wizard-burn-amount', copy: ['{0} RVN 소각', b] }), h('p', { class: 'muted small', text: '네트워크 수수료는 따로 조금 더 듭니다.' }));
    const balance = h('div', { class: 'wizard-balance' });
    if (!s.balance) balance.append(h('p', { class: 'muted', text: '지갑 잔액을 읽는 중…' }));
    else if (!s.balance.ok) balance.append(h('p', { class: 'bad', text: shownError(s.balance.error) }));
    else if (!balanceCovers(s.balance.confirmed, b)) balance.append(h('p', { class: 'bad', copy: [TEXTS.short, s.balance.confirmed, shortBy(s.balance.confirmed, b)] }));
    else {
      balance.append(
        h('p', { copy: ['지갑 {0} RVN → 보낸 뒤 약 {1} RVN', s.balance.confirmed, (toSat(s.balance.confirmed) - toSat(b)) / SAT] }),
        h('p', { copy: ['지갑에 들어오는 것: {0}', arriving()] }),
        h('p', { class: 'wizard-never-title', text: '되돌릴 수 없는 것' }),
        h('ul', { class: 'wizard-never' }, never()),
      );
    }
    const out = [summary, burnBox, balance];
    if (coverMissing()) out.push(h('div', { class: 'notice warn wizard-cover' }, h('p', { text: TEXTS.needCover }), h('p', { text: TEXTS.needCoverHow })));
    if (needsAck()) {
      const box = h('input', { type: 'checkbox', id: 'wizard-ack' });
      box.checked = s.ack;
      box.addEventListener('change', () => ((s.ack = box.checked), refresh()));
      out.push(h('label', { class: 'wizard-check wizard-ack' }, box, h('span', { text: TEXTS.ack })));
    }
    const typed = h('input', { type: 'text', class: 'text-input mono', id: 'wizard-typed', spellcheck: 'false', autocomplete: 'off', attrs: { 'aria-label': TEXTS.typeName } });
    typed.value = s.typed;
    typed.addEventListener('input', () => ((s.typed = typed.value), refresh()));
    out.push(field(TEXTS.typeName, typed));
    return out;
  }

  async function enterConfirm() {
    s.balance = null;
    const ticket = s;
    const [got] = await Promise.all([settle(call('wallet_balance')), settle(call('sweep_hold', { untilUnix: Math.floor(now() / 1000) + SWEEP_HOLD_SECONDS }))]);
    if (s.closed || s.step !== 5 || ticket !== s) return;
    s.balance = got.ok ? { ok: true, confirmed: Number(got.value?.confirmed ?? 0) || 0 } : { ok: false, error: got.error };
    draw();
  }

  // --- The send -------------------------------------------------------------
  async function send() {
    if (busy || s.sending || !sendReady()) return;
    busy = true;
    s.sending = true;
    say('');
    refresh();
    try {
      await sendSteps();
    } finally {
      busy = false;
      s.sending = false;
      if (!s.closed) refresh();
    }
  }

  async function sendSteps() {
    const name = s.name;
    const kind = s.issuance;
    const tags = bulkNames(s.bulk);
    const probe = probeName(kind, name, tags);
    const b = burn();

    const check = await settle(call('issue_unknown_check', { name, kind, probe }));
    if (s.closed) return;
    if (!check.ok) return say(TEXTS.checkFailed, 'warn', shownError(check.error));
    const state = check.value?.state;
    const remembered = memory.get(name);
    const recent = remembered !== undefined && now() - remembered < UNKNOWN_HOLD_MS;
    if (state === 'unknown' || state === 'sending') return say(TEXTS.unknown, 'warn');
    if (state === 'landed') {
      memory.delete(name);
      return say(TEXTS.landed, 'warn');
    }
    if (recent) return say(TEXTS.unknown, 'warn');
    if (state === 'pending') return say(TEXTS.pending, 'warn');

    // The issuing command opens the wallet for its one send with the pass
    // phrase and locks it again; the wallet is never left open for the upload.
    let passphrase = null;
    const lock = await settle(call('wallet_lock_state'));
    if (s.closed) return;
    if (!lock.ok) return say(shownError(lock.error), 'warn');
    if (lock.value?.encrypted === true && lock.value?.unlocked !== true) {
      const typed = await ask.promptPassword({ title: TEXTS.passTitle, note: TEXTS.passNote });
      if (!typed || s.closed) return;
      passphrase = typed;
    }
    try {
      await sendUnlocked({ name, kind, tags, probe, b, passphrase });
    } finally {
      passphrase = null;
    }
  }

  async function sendUnlocked({ name, kind, tags, probe, b, passphrase }) {
    const go = await ask.holdConfirm({ title: t(TEXTS.countTitle, name), text: t(TEXTS.countText, b) });
    if (!go || s.closed) return;

    const qty = kind === 'unique' ? 1 : num(s.qty, 1);
    const units = kind === 'unique' ? 0 : num(s.units, 0);

    let hash = s.hash.trim();
    if (!hash && s.file && kind !== 'bulk' && kind !== 'qualifier') {
      say(['{0} 파일을 IPFS에 올리는 중…', s.file.name]);
      const up = s.file.path
        ? await settle(call('ipfs_add_dropped', { path: s.file.path }))
        : await settle(fileBytes(s.file.file).then((buf) => call('ipfs_add_file', { file: { name: s.file.name, bytes: Array.from(new Uint8Array(buf)) } })));
      if (s.closed) return;
      if (!up.ok) return say(shownError(up.error), 'warn');
      hash = typeof up.value?.cid === 'string' ? up.value.cid : '';
      if (!hash) return say(TEXTS.uploadFailed, 'warn');
    }

    const p = s.page;
    const pk = pageKind();
    if (pk && [p.title, p.maker, p.note, p.body, p.listen, p.html].some((v) => v.trim())) {
      const cover = coverAddress(hash);
      const metadata = {
        name,
        image: hash,
        zulto_asset: { kind: PAGE_KINDS[pk].bundle, title: p.title, maker: p.maker, cover, body: p.body, listen: p.listen, asset: name, theme: p.theme, note: p.note, html: p.html.trim() ? p.html : buildAssetPage({ kind: pk, asset: name, ...p, cover }) },
      };
      const folder = await settle(call('ipfs_add_bundle', { files: [], metadata }));
      if (s.closed) return;
      if (!folder.ok) return say(shownError(folder.error), 'warn');
      hash = typeof folder.value?.cid === 'string' ? folder.value.cid : '';
      if (!hash) return say(TEXTS.uploadFailed, 'warn');
    } else if (s.video.trim()) {
      const folder = await settle(call('ipfs_add_bundle', { files: [], metadata: { name, image: hash, video_url: s.video.trim() } }));
      if (s.closed) return;
      if (!folder.ok) return say(shownError(folder.error), 'warn');
      hash = typeof folder.value?.cid === 'string' ? folder.value.cid : '';
      if (!hash) return say(TEXTS.uploadFailed, 'warn');
    }

    await settle(call('owner_pin_ready', { kind, name }));
    if (s.closed) return;
    const marked = await settle(call('issue_unknown_mark', { name, kind, probe, state: 'sending' }));
    if (!marked.ok) return say(TEXTS.markFailed, 'warn', shownError(marked.error));
    if (s.closed) {
      await settle(call('issue_unknown_clear', { name }));
      return;
    }

    say(TEXTS.sending);
    const reissuable = fields().reissuable && s.reissuable;
    const ipfs = hash || null;
    let job;
    if (kind === 'reissue') job = call('reissue', { asset: name, qty, toAddress: null, keepReissuable: reissuable, newIpfs: ipfs, passphrase });
    else if (kind === 'bulk') job = call('issue_many_unique', { root: name, tags, toAddress: null, passphrase });
    else if (kind === 'qualifier') job = call('issue_qualifier', { name, qty, passphrase });
    else if (kind === 'restricted') job = call('issue_restricted', { name, qty, verifier: s.verifier.trim(), toAddress: s.to.trim(), units, reissuable, ipfsHash: ipfs, passphrase });
    else job = call('issue_asset', { name, qty, units, reissuable, ipfsHash: ipfs, toAddress: null, passphrase });
    const sent = await settle(job);

    // The outcome is recorded even when the sheet was closed meanwhile.
    if (sent.ok) {
      await settle(call('issue_unknown_clear', { name }));
      s.result = { name, kind, answer: sent.value ?? {} };
      if (!s.closed) drawResult();
      return;
    }
    const error = String(sent.error ?? '');
    if (error.startsWith('SENT_UNKNOWN: ')) {
      memory.set(name, now());
      await settle(call('issue_unknown_mark', { name, kind, probe, state: 'unknown' }));
      if (!s.closed) replace(notice, h('div', { class: 'notice warn wizard-unknown' }, h('p', { text: TEXTS.sentUnknown }), h('p', { text: TEXTS.sentUnknownWarn })));
      return;
    }
    await settle(call('issue_unknown_clear', { name }));
    if (!s.closed) say(shownError(error), 'warn');
  }

  // --- The result and the listing ------------------------------------------
  function drawResult() {
    const { name, answer } = s.result;
    const txid = typeof answer.txid === 'string' ? answer.txid : '';
    replace(notice);
    replace(
      body,
      h(
        'article',
        { class: 'wizard-result' },
        h('h3', { class: 'wizard-result-title', text: TEXTS.done }),
        h('p', {}, raw('span', name, 'mono wizard-result-name')),
        txid ? h('p', { class: 'muted small' }, h('span', { text: '거래 번호' }), ' ', raw('span', txid, 'mono wizard-txid')) : null,
        h('p', { class: 'muted', text: TEXTS.doneWait }),
        answer.owner_pinned === false ? h('p', { class: 'notice warn', text: TEXTS.ownerMoved }) : null,
      ),
      listingBox(),
    );
    refresh();
  }

  function listingBox() {
    const { name, kind } = s.result;
    const price = h('input', { type: 'text', class: 'text-input', id: 'listing-price', inputmode: 'decimal', autocomplete: 'off' });
    const title = h('input', { type: 'text', class: 'text-input', id: 'listing-title', maxlength: 60, autocomplete: 'off' });
    title.value = name.slice(0, 60);
    const status = h('div', { class: 'listing-status', attrs: { 'aria-live': 'polite' } });
    const post = h('button', { type: 'button', class: 'primary-btn', id: 'listing-post', text: '상점에 올리기' });
    const show = (text, tone, ...args) => replace(status, h('p', { class: ['notice', tone], ...(args.length ? { copy: [text, ...args] } : { text }) }));
    let posting = false;
    post.addEventListener('click', async () => {
      if (posting) return;
      const rvn = Number(price.value.trim());
      if (!price.value.trim() || !Number.isFinite(rvn) || rvn <= 0) return show(TEXTS.priceMissing, 'warn');
      const shown = title.value.trim();
      if (!shown) return show(TEXTS.titleMissing, 'warn');
      if ([...shown].length > 60) return show(TEXTS.titleLong, 'warn');
      posting = true;
      post.disabled = true;
      try {
        const held = await settle(call('listing_key_state'));
        let key = null;
        if (!held.ok || held.value?.stored !== true) {
          key = await ask.promptPassword({ title: TEXTS.keyTitle, note: TEXTS.keyNote });
          if (!key || !key.trim()) return;
          key = key.trim();
        }
        const address = await settle(call('new_address', { label: 'store' }));
        if (!address.ok || typeof address.value !== 'string' || !address.value) return show(shownError(address.ok ? '' : address.error), 'warn');
        const artist = await settle(call('artist_profile_get'));
        const by = artist.ok && typeof artist.value?.name === 'string' ? artist.value.name : '';
        const args = { asset: name, kind: listingKind(name, kind), title: shown, rvn, payTo: address.value, by };
        if (key) args.key = key;
        const done = await settle(call('listing_post', args));
        key = null;
        if (done.ok) show(TEXTS.listed, 'ok');
        else show(shownError(done.error), 'warn');
      } finally {
        posting = false;
        post.disabled = false;
      }
    });
    return h(
      'section',
      { class: 'wizard-listing' },
      h('h3', { class: 'wizard-sub', text: '상점에 올리기' }),
      h('p', { class: 'muted small', text: '값을 정하면 제작사 상점에 이 자산을 세웁니다.' }),
      h('div', { class: 'wizard-listing-row' }, field('값 (RVN)', price), field('보여줄 이름', title)),
      h('div', { class: 'wizard-listing-actions' }, post),
      status,
    );
  }

  // --- Moving between steps -------------------------------------------------
  function draw() {
    if (s.closed) return;
    if (s.result) return drawResult();
    previewBox = null;
    const parts = s.step === 1 ? drawKinds() : s.step === 2 ? drawName() : s.step === 3 ? drawFile() : s.step === 4 ? drawAmounts() : drawConfirm();
    replace(body, h('h3', { class: 'wizard-step-title', text: STEP_TITLES[s.step - 1] }), parts);
    refresh();
  }

  function go(step) {
    s.step = step;
    say('');
    takeDrops(step === 3 ? takeDrop : null);
    draw();
    if (step === 5) enterConfirm();
  }

  back.addEventListener('click', () => !s.sending && s.step > 1 && go(s.step - 1));
  next.addEventListener('click', () => {
    if (next.disabled) return;
    if (s.result) return close();
    if (s.step < 5) return go(s.step + 1);
    send();
  });

  async function start() {
    replace(body, h('p', { class: 'muted', text: '불러오는 중…' }));
    modal.open();
    const kinds = await settle(call('asset_kinds'));
    s.kinds = kinds.ok && Array.isArray(kinds.value) ? kinds.value : [];
    const owners = await settle(call('owner_tokens'));
    s.owners = owners.ok && Array.isArray(owners.value) ? owners.value : null;
    const chosen = begin ? s.kinds.find((k) => k.id === begin.kind && !k.preset && !blockedKind(k, s.owners)) : null;
    if (!chosen || s.closed) return draw();
    chooseKind(chosen);
    s.name = String(begin.name ?? '');
    go(2);
  }

  const ready = start();
  return { ready, close, get state() { return s; }, panel: modal.panel };
}
