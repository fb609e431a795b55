// The create screen: certificates, tickets and works made on the chain
// without the owner ever typing an asset name. The screen derives the brand
// and every name, prices the creation, confirms it with the shell's
// countdown, drives the create steps and waits out brand registrations and
// sends whose outcome stayed open. Its local draft and the creation history
// together make sure that a closed window, a restart or a lost answer never
// leads to a second paid send.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { t, currentLanguage } from '../shared/i18n.js';
import { errorText } from '../shared/errors.js';
import { formatRvn } from '../shared/format.js';
import {
  DRAFT_KEY,
  ISSUER_KEY,
  LAST_RUN,
  MAX_ROSTER,
  MAX_TICKETS,
  MAX_UNIQUES,
  STEPS,
  assetNames,
  brandCandidates,
  brandCost,
  brandFromName,
  chunksOf,
  dateCode,
  estimate,
  hasMarker,
  isBrand,
  readDraft,
  titleCode,
  todayYmd,
  verifyLink,
  withoutMarker,
} from './create-names.js';

export const POLL_MS = 5000;
export const PREVIEW_MS = 220;
export const SHEET_PX = 794;
const OPEN_SECONDS = 3600;

const SENT_UNKNOWN = 'SENT_UNKNOWN: ';
const PENDING = 'SENT_UNKNOWN_PENDING: ';
const CORRUPT = 'CREATE_HISTORY_CORRUPT: ';
const LOCKED_WALLET = '지갑이 잠겨 있습니다. 암호가 필요합니다.';

const KIND_LABEL = { certificate: '증명서', ticket: '티켓', work: '작품' };
const TEMPLATES = [
  ['course', '수료증'],
  ['proof', '증명서'],
  ['thanks', '감사장'],
];
// The sheet's default bodies, shown as the body field's placeholder.
const DEFAULT_BODY = {
  course: '위 사람은 위 과정을 성실히 마쳤기에 이 증서를 드립니다.',
  proof: '위 사람이 위 내용을 갖추었음을 증명합니다.',
  thanks: '보내 주신 마음과 수고에 깊이 감사드리며 이 글을 드립니다.',
};

const T = {
  noTitle: '무엇을 만드는지 제목을 적어 주세요.',
  openWait: '보냈는지 아직 모르는 만들기가 있어요. 기록될 때까지 기다린 뒤 「다시 확인」을 눌러 주세요.',
  noLines: '발행할 줄이 없어요. 확인 표에서 받는 사람을 채우거나 발행 체크를 켜 주세요.',
  nameInTitle: '제목에 받는 사람 이름이 들어 있어요. 제목은 증서 번호(공개 장부)에 들어가니, 이름은 받는 사람 칸에만 적어 주세요.',
  tooMany: '받는 사람은 한 번에 {0}명까지예요. 나눠서 만들어 주세요.',
  longName: '받는 사람 이름은 60자까지 적을 수 있어요.',
  badCount: '1부터 {0}까지 적어 주세요.',
  badMaker: '만드는 사람 이름을 영문이나 한글로 3자 이상 적어 주세요.',
  candidatePending: '방금 만든 것이 기록되는 중이에요. 1~2분 뒤에 다시 확인해 주세요.',
  anyPending: '기록 중인 이름이 있어요. 기록이 끝나면(보통 1~2분) 그 이름으로 만들 수 있어요 — 새 이름은 그 뒤에 등록해 주세요.',
  allTaken: '{0} 이름은 이미 쓰이고 있어요. 폰이나 다른 컴퓨터에서 만든 내 이름이라면 그 주인 표 「{1}!」를 이 컴퓨터로 옮겨 주세요. 아니라면 다른 이름을 적어 주세요.',
  statusFailed: '노드 지갑을 읽지 못했습니다: {0}',
  ownerMoved: '주인 표가 있는 주소를 확인하지 못해, 노드가 새 거스름 주소로 옮겼을 수 있어요. 지갑 화면 「내 주인 표」에서 지금 주소를 확인해 주세요.',
  invalid: '이 등록은 무효가 됐어요. 「처음부터 다시」를 눌러 주세요.',
  notSent: '한 시간 넘게 공개 장부와 지갑 어디에도 안 보여요 — 보내지 않은 것으로 보여요. 처음부터 다시 만들 수 있어요.',
  notSentButton: '안 나갔어요 — 처음부터 다시',
  neverSent: '보내지 않았어요 — 내용을 확인하고 다시 만들어 주세요.',
  sellLater: '블록에 기록된 뒤에 팔 수 있어요. 1~2분 뒤에 다시 눌러 주세요.',
  restartDone: '새로 시작했어요. 망가진 파일은 {0}(으)로 남겨 뒀어요.',
  brandHold: '이름 「{0}」을(를) 등록해요',
  brandHoldText: '{0} RVN이 태워지고, 이 이름은 영원히 바뀌지 않아요',
  makeHold: '「{0}」을(를) 만들어요',
  makeHoldText: '{0} RVN이 태워지고 되돌릴 수 없어요',
  batchHold: '「{0}」 {1}장을 만들어요',
  rest: '나머지 {0}장 이어서 만들기',
  chunkLine: '{0}번째 묶음 · {1}장',
  notMine: '내 이름이 아니에요. {0}(으)로 새로 등록할게요.',
  printAll: '전체 인쇄 · PDF로 저장 ({0}장)',
};

const CHUNK_STATE = { todo: '기다림', sending: '보내는 중', done: '보냈어요', bad: '안 나감', unknown: '보냈는지 모름' };

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const chars = (s) => [...String(s)].length;
const lines = (text) =>
  String(text ?? '')
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean);

// What the shell gives the screen; tests pass their own.
const NO_SHELL = {
  show: () => {},
  openLink: () => {},
  ask: async () => false,
  countdown: async () => false,
  sell: async () => false,
  copy: async () => false,
};

export function mountCreate({
  root = document,
  call,
  shell = {},
  storage = globalThis.localStorage,
  now = () => Date.now(),
  today = () => todayYmd(),
  base = null,
  mountRoster = null,
  setTimer = setTimeout,
  clearTimer = clearTimeout,
} = {}) {
  const sh = { ...NO_SHELL, ...shell };
  const page = root.getElementById('page-create');
  const slot = page.querySelector('[data-slot="create"]') ?? page.appendChild(h('div', { dataset: { slot: 'create' } }));
  const body = h('div', { class: 'create-page' });
  replace(slot, body);

  const state = {
    view: null,
    kind: null,
    status: null,
    statusFailed: false,
    plan: null,
    busy: false,
    checks: 0,
    usedStems: new Set(),
    batch: null,
    fingerprint: null,
    fileName: '',
    photos: [],
    edit: null,
    doneEntries: [],
    selected: 0,
    poll: null,
    previewTimer: null,
    previews: 0,
    qrs: 0,
    reviewUpdate: null,
    openEntry: null,
    waitBox: null,
    fontCss: null,
    roster: null,
    form: null,
  };

  // ---------------------------------------------------------------------
  // The draft

  function loadDraft() {
    try {
      return readDraft(storage?.getItem(DRAFT_KEY) ?? null, now());
    } catch {
      return null;
    }
  }
  function saveDraft(fields) {
    const draft = { version: 1, txid: '', ...fields, updatedAt: now() };
    for (const key of Object.keys(draft)) if (draft[key] === undefined || draft[key] === null) delete draft[key];
    try {
      storage?.setItem(DRAFT_KEY, JSON.stringify(draft));
    } catch {
      // The history still refuses a second send.
    }
    return draft;
  }
  function clearDraft() {
    try {
      storage?.removeItem(DRAFT_KEY);
    } catch {
      // Nothing else to do.
    }
  }
  function issuer() {
    try {
      return storage?.getItem(ISSUER_KEY) ?? '';
    } catch {
      return '';
    }
  }

  // ---------------------------------------------------------------------
  // Views

  function stopPolling() {
    if (state.poll) clearTimer(state.poll.timer);
    state.poll = null;
  }
  function show(view, ...children) {
    if (state.view !== view) stopPolling();
    state.reviewUpdate = null;
    state.view = view;
    body.dataset.view = view;
    replace(body, ...children);
  }

  // An error as the owner reads it: without its marker, with the history's
  // restart button when the file is broken.
  function errorBox(err) {
    const text = errorText(err);
    const box = h('div', { class: 'notice warn create-error', attrs: { role: 'alert' } }, h('p', { text: withoutMarker(text) }));
    if (hasMarker(text, CORRUPT)) {
      box.append(h('button', { type: 'button', class: 'ghost-btn small create-restart', text: '기록을 새로 시작', on: { click: () => restartHistory(box) } }));
    }
    return box;
  }
  function copyBox(text, ...args) {
    return h('p', { class: 'notice warn create-error', attrs: { role: 'alert' }, copy: [text, ...args] });
  }

  async function restartHistory(box) {
    const yes = await sh.ask({ title: '기록을 새로 시작', text: '망가진 기록 파일을 옆으로 옮기고 빈 기록으로 다시 시작할까요? 만든 자산은 공개 장부에 그대로 있어요.' });
    if (!yes) return;
    try {
      const answer = await call('create_history_restart', {});
      replace(box, h('p', { copy: [T.restartDone, String(answer?.kept ?? '')] }));
      box.classList.remove('warn');
    } catch (err) {
      replace(box, h('p', { text: withoutMarker(errorText(err)) }));
    }
  }

  function head(title, lede) {
    return h('div', { class: 'create-head' }, h('h2', { class: 'card-title', text: title }), lede ? h('p', { class: 'muted', text: lede }) : null);
  }

  function showKinds(notice = null) {
    const button = (kind, note) =>
      h(
        'button',
        { type: 'button', class: 'create-kind', dataset: { kind }, on: { click: () => openForm(kind) } },
        h('span', { class: 'create-kind-name', text: KIND_LABEL[kind] }),
        h('span', { class: 'create-kind-note muted', text: note }),
      );
    show(
      'kinds',
      h(
        'article',
        { class: 'card create-card' },
        head('무엇을 만들까요?', '이름을 몰라도 돼요. 제목과 수만 적으면 공개 장부에 올릴 이름은 이 화면이 지어 줘요.'),
        notice,
        h(
          'div',
          { class: 'create-kinds' },
          button('certificate', '수료증·증명서·감사장, 한 사람에 한 장'),
          button('ticket', '같은 티켓 여러 장, 팔 수도 있어요'),
          button('work', '작품 하나하나에 고유한 이름'),
        ),
        h('div', { class: 'create-actions' }, h('button', { type: 'button', class: 'ghost-btn create-history-open', text: '만든 것 보기', on: { click: () => showHistory() } })),
      ),
    );
  }

  // ---------------------------------------------------------------------
  // The form

  function field(label, input, note) {
    return h('label', { class: 'send-field create-field' }, h('span', { class: 'send-label', text: label }), input, note ? h('span', { class: 'muted small', text: note }) : null);
  }
  const input = (props = {}) => h('input', { type: 'text', class: 'text-input', autocomplete: 'off', spellcheck: 'false', ...props });

  function openForm(kind, { keep = false, notice = null } = {}) {
    if (!keep || !state.form || state.kind !== kind) buildForm(kind);
    state.kind = kind;
    drawForm(notice);
    fillBrands();
    schedulePreview();
  }

  function buildForm(kind) {
    const f = {};
    f.title = input({ name: 'title', maxlength: '80' });
    f.count = input({ name: 'count', inputmode: 'numeric', value: kind === 'ticket' ? '100' : '1' });
    f.maker = input({ name: 'maker' });
    f.brand = h('select', { class: 'select', name: 'brand' });
    f.brandRow = field('브랜드', f.brand);
    f.makerRow = field('만드는 사람 이름', f.maker, '한글이나 영문으로 적으면 공개 장부에 올릴 브랜드 이름을 지어 드려요.');
    f.file = h('p', { class: 'muted create-file' });
    f.fileRow = h('div', { class: 'create-file-row' }, f.file, h('button', { type: 'button', class: 'ghost-btn small create-file-clear', text: '파일 빼기', on: { click: () => setDocument(null, '') } }));
    if (kind === 'certificate') {
      f.template = h('select', { class: 'select', name: 'template' }, TEMPLATES.map(([v, label]) => h('option', { value: v, text: label })));
      f.recipients = h('textarea', { class: 'text-input create-recipients', name: 'recipients', rows: '5', spellcheck: 'false' });
      f.issuedOn = input({ name: 'issued_on', type: 'date', value: today() });
      f.issuer = input({ name: 'issuer', value: issuer() });
      f.signer = input({ name: 'signer' });
      f.description = h('textarea', { class: 'text-input', name: 'description', rows: '3' });
      f.photoSlot = h('input', { type: 'checkbox', name: 'photo_slot' });
      f.rosterSlot = h('div', { class: 'create-roster' });
      f.preview = h('div', { class: 'create-preview' });
      f.template.addEventListener('change', () => (f.description.placeholder = t(DEFAULT_BODY[f.template.value])));
      f.description.placeholder = t(DEFAULT_BODY.course);
      f.recipients.addEventListener('paste', (event) => {
        const text = event.clipboardData?.getData('text/plain') ?? '';
        if (state.roster?.handlePaste?.(text, f.recipients.value)) event.preventDefault();
      });
      if (mountRoster) {
        try {
          state.roster = mountRoster(f.rosterSlot, { invoke: call, t, onChange: () => (syncRosterMode(), schedulePreview()), photoSlotInput: f.photoSlot });
        } catch {
          state.roster = null;
        }
      }
    }
    f.problem = h('div', { class: 'create-problem', attrs: { 'aria-live': 'polite' } });
    f.check = h('button', { type: 'button', class: 'primary-btn create-check', text: '확인하기', on: { click: () => check() } });
    state.form = f;
    // The roster marks lines already issued under this title and date.
    for (const el of [f.title, f.issuedOn]) el?.addEventListener('input', () => state.roster?.refreshIssued?.({ title: f.title.value.trim(), issueDate: f.issuedOn.value }));
    for (const el of [f.title, f.count, f.maker, f.brand, f.template, f.recipients, f.issuedOn, f.issuer, f.signer, f.description, f.photoSlot]) {
      el?.addEventListener('input', () => schedulePreview());
      el?.addEventListener('change', () => schedulePreview());
    }
  }

  function drawForm(notice) {
    const f = state.form;
    const kind = state.kind;
    setDocument(state.fingerprint, state.fileName);
    const parts = [
      head(t('{0} 만들기', t(KIND_LABEL[kind])), kind === 'ticket' ? '같은 티켓을 정한 수만큼 한 번에 만들어요.' : '한 번에 50장까지, 한 장마다 고유한 이름으로 만들어요.'),
      notice,
      field('제목', f.title, '제목은 공개 장부의 이름에 들어가요. 받는 사람 이름은 넣지 마세요.'),
      f.brandRow,
      f.makerRow,
    ];
    if (kind === 'certificate') {
      parts.push(
        field('양식', f.template),
        (f.recipientsRow = field('받는 사람 (한 줄에 한 명)', f.recipients, '엑셀에서 복사해 붙이면 명단 표로 바뀌어요.')),
        f.rosterSlot,
        (f.countRow = field('장수 (1~50)', f.count, '받는 사람을 적으면 그 수를 따라요.')),
        h('div', { class: 'create-grid' }, field('발급일', f.issuedOn), field('발급자 이름', f.issuer), field('서명 이름', f.signer)),
        field('본문', f.description),
        h('label', { class: 'confirm-tick' }, f.photoSlot, h('span', { text: '증서에 사진 칸 넣기' })),
        marksBox(),
      );
    } else parts.push(field(kind === 'ticket' ? '장수 (1~1,000,000)' : '개수 (1~50)', f.count));
    parts.push(f.fileRow, f.problem, h('div', { class: 'create-actions' }, h('button', { type: 'button', class: 'ghost-btn', text: '뒤로', on: { click: () => showKinds() } }), f.check));
    const card = h('article', { class: 'card create-card create-form', dataset: { kind } }, ...parts);
    show('form', kind === 'certificate' ? h('div', { class: 'create-split' }, card, h('aside', { class: 'card create-card create-side' }, h('h3', { class: 'small-title', text: '미리보기' }), f.preview)) : card);
    syncRosterMode();
    f.check.disabled = state.busy;
  }

  // With a roster loaded, its lines are the recipients and the count.
  function syncRosterMode() {
    const f = state.form;
    if (!f?.recipientsRow) return;
    const on = rosterOn();
    f.recipientsRow.hidden = on;
    f.countRow.hidden = on;
  }

  function marksBox() {
    const box = h('div', { class: 'create-marks' });
    const draw = (marks) =>
      replace(
        box,
        ...['logo', 'stamp'].map((kind) => {
          const pick = h('input', { type: 'file', accept: 'image/png,image/jpeg', class: 'create-mark-file' });
          pick.addEventListener('change', async () => {
            const file = pick.files?.[0];
            if (!file) return;
            try {
              draw(await state.roster.saveMark(kind, file));
            } catch (err) {
              box.append(errorBox(err));
            }
            schedulePreview();
          });
          const label = kind === 'logo' ? '로고' : '도장';
          return h(
            'div',
            { class: 'create-mark', dataset: { mark: kind } },
            h('span', { class: 'send-label', text: label }),
            marks?.[kind] ? h('img', { class: 'create-mark-img', src: marks[kind], alt: label }) : h('span', { class: 'muted small', text: '없음' }),
            h('label', { class: 'ghost-btn small' }, h('span', { text: '그림 고르기' }), pick),
            marks?.[kind]
              ? h('button', {
                  type: 'button',
                  class: 'ghost-btn small',
                  text: '빼기',
                  on: {
                    click: async () => {
                      try {
                        draw(await state.roster.clearMark(kind));
                      } catch (err) {
                        box.append(errorBox(err));
                      }
                      schedulePreview();
                    },
                  },
                })
              : null,
          );
        }),
      );
    draw(null);
    call('certificate_marks', {}).then(draw, () => {});
    return box;
  }

  function setDocument(fingerprint, name) {
    state.fingerprint = fingerprint;
    state.fileName = name;
    const f = state.form;
    if (!f) return;
    f.fileRow.hidden = !fingerprint;
    if (fingerprint) setCopy(f.file, '붙인 파일: {0} · 지문 {1}', name, fingerprint);
  }

  // The brand list when the wallet owns or awaits brands, else the maker's name.
  async function fillBrands() {
    const f = state.form;
    let status;
    try {
      status = await call('create_status', {});
    } catch (err) {
      state.statusFailed = true;
      f.brandRow.hidden = true;
      f.makerRow.hidden = false;
      replace(f.problem, copyBox(T.statusFailed, withoutMarker(errorText(err))));
      return;
    }
    state.status = status;
    state.statusFailed = false;
    const brands = Array.isArray(status?.brands) ? status.brands : [];
    const pending = Array.isArray(status?.pending) ? status.pending : [];
    const had = f.brand.value;
    replace(
      f.brand,
      brands.map((b) => h('option', { value: b, translate: 'no', text: b })),
      pending.map((b) => h('option', { value: b, disabled: true, text: `${b} · ${t('기록 중')}` })),
    );
    if (brands.includes(had)) f.brand.value = had;
    const any = brands.length + pending.length > 0;
    f.brandRow.hidden = !any;
    f.makerRow.hidden = any;
  }

  // ---------------------------------------------------------------------
  // Reading the form

  function recipientsNow() {
    const f = state.form;
    if (state.kind !== 'certificate') return [];
    if (rosterOn()) {
      const all = state.roster.lines();
      return state.roster.issueIndexes().map((i) => all[i]?.recipient ?? '');
    }
    return lines(f.recipients.value);
  }
  const rosterOn = () => state.kind === 'certificate' && state.roster?.active?.() === true;

  function detailsOf(recipients, rows) {
    const f = state.form;
    if (state.kind !== 'certificate') {
      const out = { lang: currentLanguage() };
      if (state.fileName) out.file_name = state.fileName;
      return out;
    }
    const out = {
      template: f.template.value,
      recipients,
      issued_on: f.issuedOn.value,
      issuer: f.issuer.value.trim(),
      signer: f.signer.value.trim(),
      description: f.description.value.trim(),
      lang: currentLanguage(),
      photo_slot: f.photoSlot.checked,
    };
    if (rows) out.rows = rows;
    if (state.fileName) out.file_name = state.fileName;
    return out;
  }

  function rowOf(line) {
    const row = {};
    for (const key of ['course', 'grade', 'number', 'note', 'date']) if (line?.[key]) row[key] = line[key];
    return row;
  }

  // ---------------------------------------------------------------------
  // Checking

  async function taken(names) {
    const answer = await call('create_names_taken', { names });
    return Array.isArray(answer) ? answer : [];
  }

  // The first run of the brand whose first and last names are free, or an
  // error: the run-letter refusal when all 24 are used.
  async function runSearch({ kind, brand, code, date, count }) {
    for (let run = 0; run <= LAST_RUN; run++) {
      const made = assetNames({ kind, brand, code, date, run, count });
      if (made.error) return made;
      const stem = stemOf(made.names[0]);
      if (state.usedStems.has(stem)) continue;
      const ends = made.names.length > 1 ? [made.names[0], made.names[made.names.length - 1]] : [made.names[0]];
      const used = await taken(ends);
      if (!used.some((u) => u === true)) return { ...made, run };
    }
    return assetNames({ kind, brand, code, date, run: LAST_RUN + 1, count });
  }
  const stemOf = (name) => name.replace(/-\d+$/, '');

  async function buildPlan() {
    const f = state.form;
    const kind = state.kind;
    const fail = (...copy) => ({ error: copy });
    const draft = loadDraft();
    if (draft?.stage === 'sent-unknown') return { open: true };
    const title = [...f.title.value.trim()].slice(0, 80).join('').trim();
    if (!title) return fail(T.noTitle);
    let chunks = null;
    if (rosterOn()) {
      state.roster.refreshIssued?.({ title, issueDate: f.issuedOn.value });
      const indexes = state.roster.issueIndexes();
      if (!indexes.length) return fail(T.noLines);
      chunks = chunksOf(indexes);
    }
    const recipients = recipientsNow();
    if (recipients.some((r) => chars(r) >= 2 && title.includes(r))) return fail(T.nameInTitle);
    if (kind === 'certificate' && !chunks) {
      if (recipients.length > MAX_UNIQUES) return fail(T.tooMany, MAX_UNIQUES);
      if (recipients.some((r) => chars(r) > 60)) return fail(T.longName);
    }
    const limit = chunks ? MAX_ROSTER : kind === 'ticket' ? MAX_TICKETS : MAX_UNIQUES;
    const count = chunks ? recipients.length : kind === 'certificate' && recipients.length ? recipients.length : Number(f.count.value.trim());
    if (!Number.isInteger(count) || count < 1 || count > limit) return fail(T.badCount, limit);

    let status;
    try {
      status = await call('create_status', {});
    } catch (err) {
      return { error: [withoutMarker(errorText(err))], raw: err };
    }
    state.status = status;
    const brands = Array.isArray(status?.brands) ? status.brands : [];
    const pending = Array.isArray(status?.pending) ? status.pending : [];
    const wanted = brands.length + pending.length > 0 && !f.brandRow.hidden ? f.brand.value : brandFromName(f.maker.value);
    if (!isBrand(wanted)) return fail(T.badMaker);

    let brand = wanted;
    let newBrand = false;
    if (!brands.includes(wanted)) {
      const candidates = brandCandidates(wanted);
      if (candidates.some((c) => pending.includes(c))) return fail(T.candidatePending);
      if (pending.length) return fail(T.anyPending);
      const used = await taken(candidates);
      const pick = candidates.findIndex((c, i) => brands.includes(c) || used[i] === false);
      if (pick < 0) return fail(T.allTaken, wanted, wanted);
      brand = candidates[pick];
      newBrand = !brands.includes(brand);
    }

    const code = titleCode(title, kind);
    const date = dateCode(today());
    const firstCount = chunks ? chunks[0].length : kind === 'ticket' ? 1 : count;
    let made;
    if (newBrand) made = { ...assetNames({ kind, brand, code, date, run: 0, count: firstCount }), run: 0 };
    else made = await runSearch({ kind, brand, code, date, count: firstCount });
    if (made.error) return { error: made.error };

    const all = chunks ? state.roster.lines() : null;
    return {
      plan: {
        kind,
        title,
        count,
        wanted,
        brand,
        newBrand,
        code,
        date,
        names: made.names,
        run: made.run,
        recipients,
        chunks: chunks?.map((indexes) => ({ indexes, state: 'todo', error: '', id: null, names: [] })) ?? null,
        rows: all,
        fingerprint: state.fingerprint,
        details: detailsOf(chunks ? [] : recipients),
        locked: status?.locked === true,
        balance: Number(status?.spendable) || 0,
        cost: estimate({ kind, count: kind === 'ticket' ? 1 : count, newBrand }),
      },
    };
  }

  async function check() {
    if (state.busy || !state.form) return;
    const mine = ++state.checks;
    const f = state.form;
    replace(f.problem, h('p', { class: 'muted', text: '확인하는 중…' }));
    let result;
    try {
      result = await buildPlan();
    } catch (err) {
      result = { error: [withoutMarker(errorText(err))], raw: err };
    }
    // A newer check, or a send, took over while this one waited.
    if (mine !== state.checks || state.busy || state.view !== 'form') return;
    if (result.open) return showOpen(loadDraft(), T.openWait);
    if (result.error) return replace(f.problem, result.raw ? errorBox(result.raw) : copyBox(...result.error));
    replace(f.problem);
    state.plan = result.plan;
    showReview(result.plan);
  }

  // ---------------------------------------------------------------------
  // Review

  function showReview(plan) {
    const kindLine = `${t(KIND_LABEL[plan.kind])} · ${plan.title}`;
    const facts = [h('li', { translate: 'no', text: kindLine })];
    if (plan.kind === 'certificate') {
      facts.push(h('li', { copy: ['양식: {0}', t(TEMPLATES.find(([v]) => v === plan.details.template)?.[1] ?? '수료증')] }));
      const first = plan.recipients.slice(0, 3).join(', ');
      if (plan.recipients.length) facts.push(h('li', { copy: ['받는 사람 {0}명: {1}', plan.recipients.length, plan.recipients.length > 3 ? `${first} …` : first] }));
    }
    facts.push(
      h('li', {}, raw('span', plan.names[0], 'mono'), plan.kind !== 'ticket' && plan.count > 1 ? [' ', h('span', { class: 'muted', copy: ['외 {0}개', plan.count - 1] })] : null),
    );
    if (plan.kind === 'ticket') facts.push(h('li', { copy: ['{0}장', plan.count] }));
    facts.push(h('li', { text: plan.fingerprint ? '파일 지문을 새겨요.' : '파일 지문 없이 만들어요.' }));
    if (plan.newBrand) facts.push(h('li', { copy: ['새 브랜드 「{0}」를 먼저 등록해요.', plan.brand] }));

    const short = plan.balance < plan.cost;
    const bill = h(
      'ul',
      { class: 'confirm-lines create-bill' },
      plan.kind !== 'ticket' ? h('li', { copy: ['발행할 장수: {0}장', plan.count] }) : null,
      h('li', { copy: ['드는 돈(어림): {0} RVN', formatRvn(plan.cost)] }),
      h('li', { class: short ? 'warn-text' : null, copy: [short ? '지갑: {0} RVN · 모자라요' : '지갑: {0} RVN', formatRvn(plan.balance)] }),
    );

    const parts = [head('이대로 만들까요?', '공개 장부에 올린 것은 지울 수 없어요. 한 번 더 살펴봐 주세요.'), h('ul', { class: 'confirm-lines create-facts' }, facts), h('h3', { class: 'small-title', text: '계산' }), bill];
    const back = h('button', { type: 'button', class: 'ghost-btn', text: '고치기', on: { click: () => openForm(plan.kind, { keep: true }) } });

    if (short) {
      parts.push(
        copyBox('{0} RVN이 모자라요. 지갑에 RVN을 받은 뒤 다시 확인해 주세요.', formatRvn(Math.round((plan.cost - plan.balance) * 1e8) / 1e8)),
        h(
          'div',
          { class: 'create-actions' },
          back,
          h('button', { type: 'button', class: 'ghost-btn', text: '지갑에서 받기', on: { click: () => sh.show('wallet') } }),
          h('button', { type: 'button', class: 'primary-btn create-recheck', text: '다시 확인', on: { click: () => openForm(plan.kind, { keep: true }) || check() } }),
        ),
      );
      return show('review', h('article', { class: 'card create-card create-review' }, ...parts));
    }

    const make = h('button', { type: 'button', class: 'primary-btn create-make', text: plan.newBrand ? '등록하고 만들기' : '만들기' });
    const conditions = [];
    if (plan.newBrand && plan.brand !== plan.wanted) {
      const tick = h('input', { type: 'checkbox', class: 'create-not-mine' });
      parts.push(
        h(
          'div',
          { class: 'notice warn create-other-device' },
          h('p', { copy: ['「{0}」 이름은 이미 있어요. 폰이나 다른 컴퓨터에서 만든 내 이름인가요? 그렇다면 그 주인 표 「{0}!」를 이 컴퓨터로 옮겨 주세요.', plan.wanted] }),
          h('label', { class: 'confirm-tick' }, tick, h('span', { copy: [T.notMine, plan.brand] })),
        ),
      );
      conditions.push(() => tick.checked);
      tick.addEventListener('change', () => update());
    }
    let typed = null;
    if (plan.newBrand) {
      typed = input({ class: 'text-input create-brand-typed', attrs: { 'aria-label': t('브랜드 이름을 그대로 적어 주세요') } });
      parts.push(field(t('새 브랜드 이름 「{0}」을(를) 그대로 적어 주세요', plan.brand), typed, '등록한 이름은 영원히 바뀌지 않아요.'));
      conditions.push(() => typed.value.trim().toUpperCase() === plan.brand);
      typed.addEventListener('input', () => update());
    }
    let pass = null;
    if (plan.locked) {
      pass = h('input', { type: 'password', class: 'text-input create-pass', autocomplete: 'off' });
      parts.push(field('지갑 암호', pass, '지갑이 잠겨 있어요. 보내는 동안만 열고 바로 다시 잠가요.'));
      conditions.push(() => pass.value.length > 0);
      pass.addEventListener('input', () => update());
    }
    const problem = h('div', { class: 'create-problem' });
    function update() {
      make.disabled = state.busy || !conditions.every((c) => c());
    }
    make.addEventListener('click', () => {
      if (make.disabled) return;
      const phrase = takePass(pass);
      update();
      sending(() => (plan.chunks && !plan.newBrand ? makeBatch(plan, phrase, problem) : makeOne(plan, phrase, problem)));
    });
    parts.push(problem, h('div', { class: 'create-actions' }, back, make));
    show('review', h('article', { class: 'card create-card create-review' }, ...parts));
    state.reviewUpdate = update;
    update();
  }

  // One send at a time, from the first press through the countdown to the
  // last answer: a second press while one runs starts nothing.
  async function sending(run) {
    if (state.busy) return;
    setBusy(true);
    try {
      await run();
    } finally {
      setBusy(false);
    }
  }

  // The pass phrase leaves its field as soon as it is read.
  function takePass(el) {
    if (!el) return null;
    const value = el.value;
    el.value = '';
    return value || null;
  }

  // One send at a time: the check and make buttons wait while one runs.
  function setBusy(on) {
    state.busy = on;
    for (const b of body.querySelectorAll('.create-check, .create-go-on')) b.disabled = on;
    state.reviewUpdate?.();
  }

  // ---------------------------------------------------------------------
  // Making

  async function beginEntry(plan, { count, recipients, rows, photos }) {
    const details = { ...plan.details, recipients };
    if (rows) details.rows = rows;
    const id = await call('create_history_begin', { entry: { kind: plan.kind, title: plan.title, brand: plan.brand, count, fingerprint: plan.fingerprint ?? null, details } });
    if (photos?.some(Boolean)) await call('create_photos_save', { id, photos });
    return id;
  }

  function rememberIssuer(plan) {
    if (plan.kind !== 'certificate') return;
    try {
      storage?.setItem(ISSUER_KEY, state.form?.issuer?.value.trim() ?? '');
    } catch {
      // Only the convenience is lost.
    }
  }

  function firstChunkParts(plan) {
    if (!plan.chunks) return { count: plan.kind === 'ticket' ? plan.count : plan.names.length, recipients: plan.recipients, rows: null, photos: state.photos };
    const chunk = plan.chunks[0];
    return chunkParts(plan, chunk);
  }
  function chunkParts(plan, chunk) {
    const rows = chunk.indexes.map((i) => rowOf(plan.rows[i]));
    const photos = state.form?.photoSlot?.checked ? state.roster?.photos?.(chunk.indexes) ?? [] : [];
    return { count: chunk.indexes.length, recipients: chunk.indexes.map((i) => plan.rows[i]?.recipient ?? ''), rows: rows.some((r) => Object.keys(r).length) ? rows : null, photos };
  }

  // A ticket, a work, a small certificate batch, or the brand step and first
  // chunk of a roster batch under a new brand.
  async function makeOne(plan, passphrase, problem) {
    if (loadDraft()?.stage === 'sent-unknown') return showOpen(loadDraft(), T.openWait);
    const yes = plan.newBrand
      ? await sh.countdown({ title: t(T.brandHold, plan.brand), text: t(T.brandHoldText, formatRvn(brandCost())) })
      : await sh.countdown({ title: t(T.makeHold, plan.title), text: t(T.makeHoldText, formatRvn(plan.cost)) });
    if (!yes) return;
    setBusy(true);
    replace(problem, h('p', { class: 'muted', text: '보내는 중… 창을 닫지 마세요.' }));
    rememberIssuer(plan);
    let id = null;
    const step = plan.newBrand ? 'brand' : plan.kind === 'ticket' ? 'ticket' : 'uniques';
    const names = plan.newBrand ? [] : plan.names;
    try {
      id = await beginEntry(plan, firstChunkParts(plan));
      if (plan.chunks) plan.chunks[0].id = id;
      const answer = await call('create_issue', {
        step,
        brand: plan.brand,
        names,
        quantity: step === 'ticket' ? plan.count : 0,
        ipfsHash: step === 'brand' ? null : plan.fingerprint ?? null,
        passphrase,
        historyId: id,
      });
      passphrase = null;
      const txid = typeof answer?.txid === 'string' ? answer.txid : '';
      if (step === 'brand') {
        saveDraft({ kind: plan.kind, title: plan.title, count: firstChunkParts(plan).count, brand: plan.brand, stage: 'brand-sent', txid: okTxid(txid), fingerprint: plan.fingerprint ?? undefined, historyId: id });
        state.plan = plan;
        return showBrandWait();
      }
      state.usedStems.add(stemOf(names[0]));
      saveDraft({ kind: plan.kind, title: plan.title, count: plan.kind === 'ticket' ? plan.count : names.length, brand: plan.brand, stage: 'done', txid: okTxid(txid), fingerprint: plan.fingerprint ?? undefined, names, historyId: id });
      if (plan.chunks) {
        plan.chunks[0].state = 'done';
        plan.chunks[0].names = names;
      }
      await showDoneOf([id], answer?.owner_pinned === false ? T.ownerMoved : null, plan);
    } catch (err) {
      await afterFailure(err, { plan, id, step, names, problem });
    } finally {
      setBusy(false);
    }
  }

  const okTxid = (txid) => (/^[0-9a-f]{64}$/.test(txid) ? txid : '');

  async function afterFailure(err, { plan, id, step, names, problem, chunk = null }) {
    const text = errorText(err);
    if (hasMarker(text, SENT_UNKNOWN) && id) {
      const count = chunk ? chunk.indexes.length : plan.kind === 'ticket' ? plan.count : Math.max(1, names.length || plan.names.length);
      const draft = saveDraft({ kind: plan.kind, title: plan.title, count, brand: plan.brand, stage: 'sent-unknown', step, txid: '', fingerprint: plan.fingerprint ?? undefined, names: step === 'brand' ? undefined : names, historyId: id });
      if (chunk) chunk.state = 'unknown';
      return showOpen(draft);
    }
    if (id) await call('create_history_forget', { id }).catch(() => {});
    if (hasMarker(text, PENDING)) {
      const open = await call('create_unresolved', {}).catch(() => null);
      if (isObject(open) && adoptUnresolved(open)) return showOpen(loadDraft());
    }
    if (text.includes(LOCKED_WALLET) && state.form) {
      openForm(plan.kind, { keep: true });
      return check();
    }
    if (problem?.isConnected) replace(problem, errorBox(err));
    else show('form', errorBox(err));
  }

  // The draft of an entry whose send is open; false when the entry names no
  // step that can be waited out.
  function adoptUnresolved(entry) {
    const record = isObject(entry.unknown) ? entry.unknown : null;
    if (!record || !STEPS.includes(record.step)) return false;
    const at = Number.isSafeInteger(record.at) && record.at > 0 ? record.at * 1000 : now();
    const names = Array.isArray(record.names) ? record.names.filter((n) => typeof n === 'string') : [];
    const fields = {
      kind: entry.kind,
      title: entry.title,
      count: entry.count,
      brand: entry.brand,
      stage: 'sent-unknown',
      step: record.step,
      txid: '',
      fingerprint: typeof entry.fingerprint === 'string' ? entry.fingerprint : undefined,
      names: record.step === 'brand' ? undefined : names,
      historyId: entry.id,
    };
    saveDraft(fields);
    // The stored time is the record's, not now.
    try {
      const stored = JSON.parse(storage.getItem(DRAFT_KEY));
      stored.updatedAt = at;
      storage.setItem(DRAFT_KEY, JSON.stringify(stored));
    } catch {
      // The draft keeps now as its time.
    }
    state.openEntry = { ...fields, updatedAt: at };
    return true;
  }

  // Under an owned brand: one countdown, then every chunk still to do in order.
  async function makeBatch(plan, passphrase, problem) {
    if (loadDraft()?.stage === 'sent-unknown') return showOpen(loadDraft(), T.openWait);
    const todo = plan.chunks.filter((c) => c.state === 'todo');
    const total = todo.reduce((n, c) => n + c.indexes.length, 0);
    const yes = await sh.countdown({ title: t(T.batchHold, plan.title, total), text: t(T.makeHoldText, formatRvn(estimate({ kind: 'certificate', count: total, newBrand: false }))) });
    if (!yes) return;
    rememberIssuer(plan);
    setBusy(true);
    state.batch = plan;
    showBatchWait();
    try {
      for (const chunk of todo) {
        if (loadDraft()?.stage === 'sent-unknown') return showOpen(loadDraft());
        chunk.state = 'sending';
        drawBatch();
        let id = null;
        let names = [];
        try {
          id = await beginEntry(plan, chunkParts(plan, chunk));
          chunk.id = id;
          const made = await runSearch({ kind: 'certificate', brand: plan.brand, code: plan.code, date: plan.date, count: chunk.indexes.length });
          if (made.error) throw t(...made.error);
          names = made.names;
          const answer = await call('create_issue', { step: 'uniques', brand: plan.brand, names, quantity: 0, ipfsHash: plan.fingerprint ?? null, passphrase, historyId: id });
          state.usedStems.add(stemOf(names[0]));
          chunk.state = 'done';
          chunk.names = names;
          chunk.warn = answer?.owner_pinned === false;
          drawBatch();
        } catch (err) {
          if (hasMarker(errorText(err), SENT_UNKNOWN) && id) {
            chunk.state = 'unknown';
            return afterFailure(err, { plan, id, step: 'uniques', names, problem, chunk });
          }
          if (id) await call('create_history_forget', { id }).catch(() => {});
          chunk.state = 'bad';
          chunk.error = withoutMarker(errorText(err));
          chunk.id = null;
          break;
        }
      }
    } finally {
      passphrase = null;
      setBusy(false);
      if (state.batch === plan && state.view === 'wait') await showBatchDone(plan);
    }
  }

  function showBatchWait() {
    state.waitBox = h('div', { class: 'create-batch' });
    show('wait', h('article', { class: 'card create-card create-wait' }, head('만드는 중', '묶음마다 차례로 보내요. 창을 닫지 마세요.'), state.waitBox));
    drawBatch();
  }
  function drawBatch() {
    const plan = state.batch;
    if (!plan || !state.waitBox) return;
    const total = plan.chunks.reduce((n, c) => n + c.indexes.length, 0);
    const done = plan.chunks.filter((c) => c.state === 'done').reduce((n, c) => n + c.indexes.length, 0);
    const bar = h('span', { class: 'keep-meter-fill' });
    bar.style.width = `${total ? Math.round((done / total) * 100) : 0}%`;
    replace(
      state.waitBox,
      h('p', { class: 'create-percent', copy: ['{0}% 보냈어요', total ? Math.round((done / total) * 100) : 0] }),
      h('span', { class: 'keep-meter-bar' }, bar),
      h(
        'ul',
        { class: 'confirm-lines create-chunks' },
        plan.chunks.map((c, i) =>
          h('li', { dataset: { state: c.state } }, h('span', { copy: [T.chunkLine, i + 1, c.indexes.length] }), ' · ', h('span', { text: CHUNK_STATE[c.state] }), c.error ? h('span', { class: 'warn-text', text: ` ${c.error}` }) : null),
        ),
      ),
    );
  }

  async function showBatchDone(plan, extra = null) {
    const ids = plan.chunks.filter((c) => c.state === 'done' && c.id).map((c) => c.id);
    const madeLines = plan.chunks.filter((c) => c.state === 'done').reduce((n, c) => n + c.indexes.length, 0);
    const total = plan.chunks.reduce((n, c) => n + c.indexes.length, 0);
    const note = h('div', {}, h('p', { class: 'notice', copy: ['{0}줄 중 {1}장을 만들었어요.', total, madeLines] }), extra ? copyBox(extra) : null);
    await showDoneOf(ids, null, plan, note);
  }

  // ---------------------------------------------------------------------
  // Brand wait

  function showBrandWait() {
    const draft = loadDraft();
    if (!draft) return showKinds();
    const line = h('p', { class: 'create-wait-line', attrs: { 'aria-live': 'polite' }, copy: ['이름 「{0}」을(를) 공개 장부에 기록하는 중이에요. 보통 1~2분 걸려요.', draft.brand] });
    const extra = h('div', { class: 'create-wait-extra' });
    const again = h('button', { type: 'button', class: 'ghost-btn create-start-over', text: '처음부터 다시', on: { click: () => startOver(draft) } });
    show('brand-wait', h('article', { class: 'card create-card create-wait' }, head('이름을 등록하는 중', '이 창을 닫아도 괜찮아요. 다시 열면 여기서 이어져요.'), line, extra, h('div', { class: 'create-actions' }, again)));
    const tick = async () => {
      let status = null;
      try {
        status = await call('create_status', {});
      } catch {
        return true;
      }
      if (Array.isArray(status?.brands) && status.brands.includes(draft.brand)) {
        brandReady(draft, status, line, extra);
        return false;
      }
      let conf = 0;
      if (draft.txid) conf = await call('create_tx_state', { txid: draft.txid }).catch(() => 0);
      if (Number(conf) < 0) replace(extra, copyBox(T.invalid));
      return true;
    };
    poll('brand-wait', tick);
  }

  function brandReady(draft, status, line, extra) {
    setCopy(line, '이름 「{0}」이(가) 공개 장부에 기록됐어요. 이제 나머지를 만들 수 있어요.', draft.brand);
    const pass = status?.locked === true ? h('input', { type: 'password', class: 'text-input create-pass', autocomplete: 'off' }) : null;
    const problem = h('div', { class: 'create-problem' });
    const go = h('button', { type: 'button', class: 'primary-btn create-go-on', text: '마저 만들기' });
    go.addEventListener('click', () => {
      if (go.disabled) return;
      const phrase = takePass(pass);
      sending(() => finishAfterBrand(draft, phrase, problem));
    });
    replace(extra, pass ? field('지갑 암호', pass) : null, problem, h('div', { class: 'create-actions' }, go));
  }

  async function finishAfterBrand(draft, passphrase, problem) {
    let entry;
    try {
      entry = await call('create_history_get', { id: draft.historyId });
    } catch (err) {
      return replace(problem, errorBox(err));
    }
    const plan = state.plan && state.plan.brand === draft.brand ? state.plan : planFromEntry(entry);
    const kind = plan.kind;
    const count = plan.chunks ? plan.chunks[0].indexes.length : kind === 'ticket' ? entry.count : entry.count;
    const total = estimate({ kind, count: kind === 'ticket' ? 1 : count, newBrand: false });
    const yes = await sh.countdown({ title: t(T.makeHold, plan.title), text: t(T.makeHoldText, formatRvn(total)) });
    if (!yes) return;
    setBusy(true);
    const step = kind === 'ticket' ? 'ticket' : 'uniques';
    let names = [];
    try {
      const made = await runSearch({ kind, brand: plan.brand, code: plan.code, date: plan.date, count: kind === 'ticket' ? 1 : count });
      if (made.error) return replace(problem, copyBox(...made.error));
      names = made.names;
      const answer = await call('create_issue', { step, brand: plan.brand, names, quantity: step === 'ticket' ? entry.count : 0, ipfsHash: plan.fingerprint ?? null, passphrase, historyId: draft.historyId });
      state.usedStems.add(stemOf(names[0]));
      saveDraft({ kind, title: plan.title, count: kind === 'ticket' ? entry.count : names.length, brand: plan.brand, stage: 'done', txid: okTxid(answer?.txid ?? ''), fingerprint: plan.fingerprint ?? undefined, names, historyId: draft.historyId });
      if (plan.chunks) {
        plan.chunks[0].state = 'done';
        plan.chunks[0].id = draft.historyId;
        plan.chunks[0].names = names;
      }
      await showDoneOf([draft.historyId], answer?.owner_pinned === false ? T.ownerMoved : null, plan);
    } catch (err) {
      const text = errorText(err);
      if (hasMarker(text, SENT_UNKNOWN)) {
        const open = saveDraft({ ...draft, stage: 'sent-unknown', step, names });
        return showOpen(open);
      }
      replace(problem, errorBox(err));
    } finally {
      setBusy(false);
    }
  }

  function planFromEntry(entry) {
    const kind = entry.kind;
    return {
      kind,
      title: entry.title,
      brand: entry.brand,
      code: titleCode(entry.title, kind),
      date: dateCode(today()),
      fingerprint: typeof entry.fingerprint === 'string' ? entry.fingerprint : null,
      chunks: null,
      count: entry.count,
    };
  }

  async function startOver(draft) {
    stopPolling();
    clearDraft();
    if (draft?.historyId) await call('create_history_forget', { id: draft.historyId }).catch(() => {});
    state.plan = null;
    state.batch = null;
    showKinds();
  }

  // ---------------------------------------------------------------------
  // Open outcome

  function showOpen(draft, notice = null) {
    draft = draft ?? state.openEntry ?? null;
    if (!draft) return showKinds();
    const line = h('p', { class: 'create-wait-line', attrs: { 'aria-live': 'polite' }, text: '보낸 것이 공개 장부에 기록됐는지 확인하는 중이에요. 같은 것을 다시 보내지 않아요.' });
    const extra = h('div', { class: 'create-wait-extra' });
    show(
      'open',
      h(
        'article',
        { class: 'card create-card create-open' },
        head('보냈는지 아직 몰라요', '노드가 답을 주지 못했어요. 기록될 때까지 5초마다 확인해요. 창을 닫아도 괜찮아요.'),
        notice ? copyBox(notice) : null,
        h('p', { class: 'muted', translate: 'no', text: `${draft.title} · ${draft.brand}` }),
        line,
        extra,
        h('div', { class: 'create-actions' }, h('button', { type: 'button', class: 'ghost-btn create-open-again', text: '다시 확인', on: { click: () => state.poll?.now() } })),
      ),
    );
    poll('open', () => openTick(draft, line, extra));
  }

  async function openTick(draft, line, extra) {
    if (draft.historyId) {
      let answer;
      try {
        answer = await call('create_resolve', { id: draft.historyId });
      } catch (err) {
        replace(extra, errorBox(err));
        return true;
      }
      const st = answer?.state;
      const entry = isObject(answer?.entry) ? answer.entry : null;
      if (st === 'done') {
        saveDraft({ ...draft, stage: 'done', step: undefined, names: Array.isArray(entry?.names) ? entry.names : draft.names });
        await sentAfterAll(draft, 'done');
        return false;
      }
      if (st === 'brand-sent') {
        saveDraft({ ...draft, stage: 'brand-sent', step: undefined, names: undefined, txid: okTxid(entry?.brand_txid ?? '') });
        showBrandWait();
        return false;
      }
      if (st === 'not-sent') {
        notSentOffer(draft, extra, true);
        return true;
      }
      if (st === 'sending') {
        setCopy(line, '아직 보내는 중이에요. 끝날 때까지 기다려 주세요.');
        return true;
      }
      if (st === 'unknown') {
        setCopy(line, '아직 기록되지 않았어요 · {0}분 지남', Math.max(0, Math.floor((Number(answer?.waited) || 0) / 60)));
        return true;
      }
      // The entry is in a plain state again.
      const status = entry?.status ?? st;
      if (status === 'brand-sent') {
        saveDraft({ ...draft, stage: 'brand-sent', step: undefined, names: undefined, txid: okTxid(entry?.brand_txid ?? '') });
        showBrandWait();
      } else if (status === 'started') {
        clearDraft();
        await call('create_history_forget', { id: draft.historyId }).catch(() => {});
        if (state.form && state.kind === draft.kind) openForm(draft.kind, { keep: true, notice: copyBox(T.neverSent) });
        else showKinds(copyBox(T.neverSent));
      } else if (status === 'done') {
        await sentAfterAll(draft, 'done');
      } else showKinds();
      return false;
    }
    const name = draft.step === 'brand' ? `${draft.brand}!` : draft.names?.[0];
    if (!name) return true;
    let used;
    try {
      used = await taken([name]);
    } catch (err) {
      replace(extra, errorBox(err));
      return true;
    }
    if (used[0] === true) {
      if (draft.step === 'brand') {
        saveDraft({ ...draft, stage: 'brand-sent', step: undefined, names: undefined });
        showBrandWait();
      } else {
        saveDraft({ ...draft, stage: 'done', step: undefined });
        await sentAfterAll(draft, 'done');
      }
      return false;
    }
    if (now() - draft.updatedAt >= OPEN_SECONDS * 1000) notSentOffer(draft, extra, false);
    return true;
  }

  async function sentAfterAll(draft) {
    const chunk = state.batch?.chunks?.find((c) => c.state === 'unknown');
    if (chunk) {
      chunk.state = 'done';
      chunk.id = draft.historyId;
      return showBatchDone(state.batch);
    }
    clearDraft();
    if (draft.historyId) return showDoneOf([draft.historyId], null, null);
    return showDoneFromDraft(draft);
  }

  function notSentOffer(draft, extra, resolve) {
    if (extra.querySelector('.create-not-sent')) return;
    const button = h('button', {
      type: 'button',
      class: 'primary-btn create-not-sent',
      text: T.notSentButton,
      on: {
        click: async () => {
          if (button.disabled) return;
          button.disabled = true;
          try {
            if (resolve) await call('create_resolve_not_sent', { id: draft.historyId });
          } catch (err) {
            button.disabled = false;
            return extra.append(errorBox(err));
          }
          if (draft.historyId) await call('create_history_forget', { id: draft.historyId }).catch(() => {});
          clearDraft();
          const chunk = state.batch?.chunks?.find((c) => c.state === 'unknown');
          if (chunk) {
            chunk.state = 'todo';
            chunk.id = null;
            return showBatchDone(state.batch);
          }
          stopPolling();
          if (state.form && state.kind === draft.kind) openForm(draft.kind, { keep: true });
          else showKinds();
        },
      },
    });
    replace(extra, copyBox(T.notSent), h('div', { class: 'create-actions' }, button));
  }

  // One check at a time, every POLL_MS while the view is shown; `tick`
  // answers false when the polling is done.
  function poll(view, tick) {
    stopPolling();
    const p = { view, running: false, timer: null };
    p.now = async () => {
      if (p.running || state.poll !== p) return;
      p.running = true;
      clearTimer(p.timer);
      let more = true;
      try {
        more = await tick();
      } catch {
        more = true;
      }
      p.running = false;
      if (state.poll !== p) return;
      if (more === false) state.poll = null;
      else p.timer = setTimer(() => p.now(), POLL_MS);
    };
    state.poll = p;
    p.now();
  }

  // ---------------------------------------------------------------------
  // Done

  async function showDoneOf(ids, warning, plan, note = null) {
    const entries = [];
    for (const id of ids) {
      try {
        entries.push(await call('create_history_get', { id }));
      } catch {
        // The history could not be read: the draft is all there is.
      }
    }
    if (!entries.length && plan) {
      const draft = loadDraft();
      if (draft) return showDoneFromDraft(draft, warning);
    }
    drawDone(entries, { warning, plan, note });
  }

  function showDoneFromDraft(draft, warning = null) {
    clearDraft();
    drawDone([{ id: draft.historyId ?? null, kind: draft.kind, title: draft.title, brand: draft.brand, count: draft.count, names: draft.names ?? [], txid: draft.txid, status: 'done', recipients: [] }], { warning });
  }

  function drawDone(entries, { warning = null, plan = null, note = null } = {}) {
    state.doneEntries = entries;
    const made = [];
    entries.forEach((entry) => {
      const names = Array.isArray(entry.names) ? entry.names : [];
      const recipients = Array.isArray(entry.recipients) ? entry.recipients : [];
      names.forEach((name, index) => made.push({ entry, name, index, recipient: recipients[index] ?? '' }));
    });
    const first = entries[0] ?? {};
    const kind = first.kind;
    const qr = h('div', { class: 'create-qr' });
    const linkLine = h('p', { class: 'mono create-link' });
    const list = h('ul', { class: 'create-made' });
    const select = (i) => {
      state.selected = i;
      for (const [j, li] of [...list.children].entries()) li.classList.toggle('on', j === i);
      drawQr(made[i], qr, linkLine);
    };
    made.forEach((m, i) =>
      list.append(
        h(
          'li',
          { class: 'create-made-row', on: { click: () => select(i) } },
          raw('span', m.name, 'mono'),
          m.recipient ? h('span', { translate: 'no', class: 'muted', text: m.recipient }) : null,
          kind !== 'ticket' && m.entry.id
            ? h('button', { type: 'button', class: 'ghost-btn small create-print-one', text: '이 사람만', on: { click: (e) => (e.stopPropagation(), print(() => call('create_print', { id: m.entry.id, lang: currentLanguage(), index: m.index }))) } })
            : null,
        ),
      ),
    );
    const out = h('div', { class: 'create-done-out', attrs: { 'aria-live': 'polite' } });
    const print = async (run) => {
      try {
        const answer = await run();
        replace(out, h('p', { class: 'notice', copy: ['브라우저에서 열었어요: {0}', String(answer?.path ?? '')] }));
      } catch (err) {
        replace(out, errorBox(err));
      }
    };
    const ids = entries.map((e) => e.id).filter(Boolean);
    const current = () => made[state.selected];
    const actions = [
      h('button', { type: 'button', class: 'ghost-btn create-copy', text: '주소 복사', on: { click: async () => current() && (await sh.copy(verifyLink(base, current().name) ?? current().name)) } }),
      base ? h('button', { type: 'button', class: 'ghost-btn create-open-verify', text: '확인 페이지 열기', on: { click: () => current() && sh.openLink(verifyLink(base, current().name)) } }) : null,
    ];
    if (kind !== 'ticket' && ids.length) {
      actions.push(
        h('button', { type: 'button', class: 'primary-btn create-print-all', copy: [T.printAll, made.length], on: { click: () => print(() => call('create_print_many', { ids: ids.slice(0, 20), lang: currentLanguage() })) } }),
        h('button', { type: 'button', class: 'ghost-btn create-csv', text: 'CSV로 받기', on: { click: () => saveList(entries, 'csv', out) } }),
        h('button', { type: 'button', class: 'ghost-btn create-xlsx', text: '번호 목록 표 받기 (엑셀)', on: { click: () => saveList(entries, 'xlsx', out) } }),
        h('button', { type: 'button', class: 'ghost-btn create-edit', text: '인쇄할 내용 고치기', on: { click: () => editDetails(entries[0], out) } }),
      );
    }
    if (kind === 'ticket') actions.push(h('button', { type: 'button', class: 'primary-btn create-sell', text: '팔기', on: { click: () => sellTicket(made[0]?.name, out) } }));
    actions.push(
      h('button', { type: 'button', class: 'ghost-btn create-forget', text: '기록에서 지우기', on: { click: () => forgetEntries(entries, out) } }),
      h('button', { type: 'button', class: 'ghost-btn create-again', text: '하나 더 만들기', on: { click: () => showKinds() } }),
      h('button', { type: 'button', class: 'ghost-btn create-history-open', text: '만든 것 보기', on: { click: () => showHistory() } }),
    );
    let rest = null;
    const batch = plan?.chunks ? plan : null;
    if (batch) {
      const left = batch.chunks.filter((c) => c.state !== 'done');
      const unknown = batch.chunks.some((c) => c.state === 'unknown');
      const count = left.reduce((n, c) => n + c.indexes.length, 0);
      if (count && !unknown) {
        rest = h('button', { type: 'button', class: 'primary-btn create-rest', copy: [T.rest, count], on: { click: () => continueBatch(batch, out) } });
      }
    }
    show(
      'done',
      h(
        'article',
        { class: 'card create-card create-done' },
        head('다 만들었어요', '공개 장부에 올렸어요. 블록에 기록되기까지 1~2분 걸릴 수 있어요.'),
        note,
        warning ? copyBox(warning) : null,
        h('div', { class: 'create-done-grid' }, list, h('div', { class: 'create-qr-box' }, qr, linkLine)),
        rest ? h('div', { class: 'create-actions' }, rest) : null,
        h('div', { class: 'create-actions create-done-actions' }, actions),
        out,
      ),
    );
    if (made.length) select(0);
  }

  async function drawQr(item, box, linkLine) {
    replace(box);
    if (!item) return;
    const link = verifyLink(base, item.name);
    replace(linkLine, link ?? item.name);
    if (!link) return;
    const asked = ++state.qrs;
    try {
      const svg = await call('qr_svg', { text: link });
      if (asked !== state.qrs) return;
      const text = typeof svg === 'string' ? svg : '';
      // Drawn as a picture: nothing in it can run.
      if (text.startsWith('<svg') || text.startsWith('<?xml')) replace(box, h('img', { class: 'create-qr-img', alt: t('확인 QR'), src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}` }));
    } catch {
      // The QR box stays empty.
    }
  }

  async function saveList(entries, ext, out) {
    let roster;
    try {
      roster = await import('./cert-roster.js');
    } catch (err) {
      return replace(out, errorBox(err));
    }
    for (const entry of entries) {
      const names = Array.isArray(entry.names) ? entry.names : [];
      const rows = names.map((name, i) => {
        const row = Array.isArray(entry.rows) ? entry.rows[i] ?? {} : {};
        return {
          recipient: entry.recipients?.[i] ?? '',
          course: row.course || entry.display_title || entry.title || '',
          grade: row.grade ?? '',
          date: row.date || entry.issued_on || '',
          number: row.number ?? '',
          name,
          txid: entry.txid ?? '',
          url: verifyLink(base, name) ?? '',
        };
      });
      try {
        const made = ext === 'csv' ? roster.resultCsv(rows) : roster.resultXlsx(rows);
        const data = base64Of(typeof made === 'string' ? new TextEncoder().encode(made) : made);
        const answer = await call('certificate_file_save', { kind: 'list', name: `${entry.id}.${ext}`, data, open: true });
        replace(out, h('p', { class: 'notice', copy: ['저장했어요: {0}', String(answer?.path ?? '')] }));
      } catch (err) {
        return replace(out, errorBox(err));
      }
    }
  }

  function editDetails(entry, out) {
    if (!entry?.id) return;
    const f = {
      title: input({ value: entry.display_title ?? entry.title ?? '' }),
      recipients: h('textarea', { class: 'text-input', rows: '5' }),
      issuedOn: input({ type: 'date', value: entry.issued_on ?? '' }),
      issuer: input({ value: entry.issuer ?? '' }),
      signer: input({ value: entry.signer ?? '' }),
      description: h('textarea', { class: 'text-input', rows: '3' }),
    };
    f.recipients.value = (entry.recipients ?? []).join('\n');
    f.description.value = entry.description ?? '';
    const problem = h('div', { class: 'create-problem' });
    const save = async () => {
      const recipients = lines(f.recipients.value);
      const made = Array.isArray(entry.names) ? entry.names.length : 0;
      if (recipients.length > Math.max(1, made)) return replace(problem, copyBox('받는 사람이 만든 장수({0}장)보다 많아요.', made));
      const details = { template: entry.template, recipients, issued_on: f.issuedOn.value, issuer: f.issuer.value.trim(), signer: f.signer.value.trim(), description: f.description.value.trim() };
      const title = f.title.value.trim();
      if (title && title !== entry.title) details.display_title = title;
      try {
        await call('create_history_details', { id: entry.id, details });
        await showDoneOf(state.doneEntries.map((e) => e.id).filter(Boolean), null, null);
      } catch (err) {
        replace(problem, errorBox(err));
      }
    };
    replace(
      out,
      h(
        'div',
        { class: 'create-edit-form' },
        h('h3', { class: 'small-title', text: '인쇄할 내용 고치기' }),
        field('증서에 보일 제목', f.title),
        field('받는 사람 (한 줄에 한 명)', f.recipients),
        h('div', { class: 'create-grid' }, field('발급일', f.issuedOn), field('발급자 이름', f.issuer), field('서명 이름', f.signer)),
        field('본문', f.description),
        problem,
        h('div', { class: 'create-actions' }, h('button', { type: 'button', class: 'ghost-btn', text: '그만두기', on: { click: () => replace(out) } }), h('button', { type: 'button', class: 'primary-btn create-edit-save', text: '고친 내용 저장', on: { click: save } })),
      ),
    );
  }

  async function sellTicket(name, out) {
    if (!name) return;
    const took = await sh.sell(name).catch(() => false);
    if (!took) replace(out, copyBox(T.sellLater));
  }

  async function forgetEntries(entries, out) {
    const yes = await sh.ask({ title: '기록에서 지울까요?', text: '이 컴퓨터의 기록만 지워요. 공개 장부의 자산은 그대로 남아요.' });
    if (!yes) return;
    try {
      for (const e of entries) if (e.id) await call('create_history_forget', { id: e.id });
      showHistory();
    } catch (err) {
      replace(out, errorBox(err));
    }
  }

  async function continueBatch(batch, out) {
    for (const c of batch.chunks) if (c.state === 'bad') Object.assign(c, { state: 'todo', error: '' });
    let status;
    try {
      status = await call('create_status', {});
    } catch (err) {
      return replace(out, errorBox(err));
    }
    if (!status?.brands?.includes(batch.brand)) return replace(out, copyBox('브랜드 「{0}」이(가) 아직 기록되지 않았어요. 1~2분 뒤에 다시 눌러 주세요.', batch.brand));
    const todo = batch.chunks.filter((c) => c.state === 'todo');
    const count = todo.reduce((n, c) => n + c.indexes.length, 0);
    const plan = {
      ...batch,
      newBrand: false,
      wanted: batch.brand,
      names: assetNames({ kind: 'certificate', brand: batch.brand, code: batch.code, date: batch.date, run: 0, count: todo[0].indexes.length }).names,
      recipients: todo.flatMap((c) => c.indexes.map((i) => batch.rows[i]?.recipient ?? '')),
      count,
      locked: status.locked === true,
      balance: Number(status.spendable) || 0,
      cost: estimate({ kind: 'certificate', count, newBrand: false }),
    };
    state.plan = plan;
    showReview(plan);
  }

  // ---------------------------------------------------------------------
  // History

  async function showHistory() {
    const box = h('div', { class: 'create-history' }, h('p', { class: 'muted', text: '불러오는 중…' }));
    show('history', h('article', { class: 'card create-card' }, head('만든 것', '이 컴퓨터에서 만든 것들이에요. 누르면 자세히 볼 수 있어요.'), box, h('div', { class: 'create-actions' }, h('button', { type: 'button', class: 'ghost-btn', text: '새로 만들기', on: { click: () => showKinds() } }))));
    let list;
    try {
      list = await call('create_history_list', {});
    } catch (err) {
      return replace(box, errorBox(err));
    }
    if (state.view !== 'history') return;
    const rows = (Array.isArray(list) ? list : []).filter(isObject);
    if (!rows.length) return replace(box, h('p', { class: 'muted', text: '아직 만든 것이 없어요.' }));
    replace(
      box,
      h(
        'ul',
        { class: 'create-history-rows' },
        rows.map((e) => {
          const recipients = Array.isArray(e.recipients) ? e.recipients.filter(Boolean) : [];
          const who = recipients.length > 1 ? t('{0} 외 {1}명', recipients[0], recipients.length - 1) : recipients[0] ?? '';
          const done = Number.isInteger(e.done_at) && e.done_at > 0 ? new Date(e.done_at * 1000).toISOString().slice(0, 10) : t('마치지 않음');
          return h(
            'li',
            { class: 'create-history-row', dataset: { id: String(e.id ?? '') }, on: { click: () => e.status === 'done' && showDoneOf([e.id], null, null) } },
            h('span', { class: 'create-history-title', translate: 'no', text: e.display_title || e.title || '' }),
            raw('span', Array.isArray(e.names) && e.names[0] ? e.names[0] : '—', 'mono'),
            h('span', { class: 'muted', text: `${t(KIND_LABEL[e.kind] ?? '')} · ${t('{0}장', e.count ?? 0)}` }),
            h('span', { class: 'muted', translate: 'no', text: who }),
            h('span', { class: 'muted', text: done }),
          );
        }),
      ),
    );
  }

  // ---------------------------------------------------------------------
  // Preview

  function schedulePreview() {
    if (state.kind !== 'certificate' || !state.form) return;
    clearTimer(state.previewTimer);
    state.previewTimer = setTimer(() => preview(), PREVIEW_MS);
  }

  async function preview() {
    const f = state.form;
    if (!f || state.kind !== 'certificate') return;
    const mine = ++state.previews;
    const title = f.title.value.trim();
    const brand = (!f.brandRow.hidden && isBrand(f.brand.value) ? f.brand.value : brandFromName(f.maker.value)) ?? 'MYNAME';
    const sample = assetNames({ kind: 'certificate', brand, code: titleCode(title, 'certificate'), date: dateCode(today()), run: 0, count: 1 }).names[0];
    const picked = rosterOn() ? state.roster.selected?.() : null;
    const recipients = picked ? [picked.line?.recipient ?? ''] : recipientsNow().slice(0, 1);
    const details = detailsOf(recipients, picked ? [rowOf(picked.line)] : null);
    const entry = { kind: 'certificate', title, names: [sample], details };
    if (state.fingerprint) entry.fingerprint = state.fingerprint;
    if (picked?.photo && f.photoSlot.checked) entry.preview_photo = picked.photo;
    let html;
    let css;
    try {
      [html, css] = await Promise.all([call('create_certificate_preview', { entry, lang: currentLanguage() }), fontCss()]);
    } catch (err) {
      if (mine === state.previews && f.preview.isConnected) replace(f.preview, h('p', { class: 'muted small', text: withoutMarker(errorText(err)) }));
      return;
    }
    if (mine !== state.previews || !f.preview.isConnected) return;
    replace(f.preview, previewFrame(String(html), String(css ?? '')));
  }

  async function fontCss() {
    if (state.fontCss === null) state.fontCss = call('certificate_font_css', {}).catch((err) => ((state.fontCss = null), Promise.reject(err)));
    return state.fontCss;
  }

  function previewFrame(html, css) {
    // No script of the sheet may ever run here: the frame is sandboxed with
    // nothing allowed.
    const frame = h('iframe', { class: 'create-preview-frame', sandbox: '', title: t('증서 미리보기'), attrs: { referrerpolicy: 'no-referrer' } });
    const fonts = `<style>${css.replace(/<\/style/gi, '<\\/style')}</style>`;
    frame.srcdoc = /<\/head>/i.test(html) ? html.replace(/<\/head>/i, `${fonts}</head>`) : fonts + html;
    const holder = h('div', { class: 'create-preview-holder' }, frame);
    const fit = () => {
      const width = holder.clientWidth || SHEET_PX;
      const scale = width / SHEET_PX;
      frame.style.width = `${SHEET_PX}px`;
      frame.style.height = `${Math.round(SHEET_PX * 1.4142)}px`;
      frame.style.transform = `scale(${scale})`;
      frame.style.transformOrigin = '0 0';
      holder.style.height = `${Math.round(SHEET_PX * 1.4142 * scale)}px`;
    };
    fit();
    // The holder has its width only once it is on the page.
    if (typeof ResizeObserver === 'function') new ResizeObserver(fit).observe(holder);
    else globalThis.requestAnimationFrame?.(fit);
    return holder;
  }

  // ---------------------------------------------------------------------
  // Entering, drops

  async function enter() {
    if (state.busy && state.batch) return showBatchWait();
    if (state.busy) return;
    let open = null;
    try {
      open = await call('create_unresolved', {});
    } catch (err) {
      if (!state.view) showKinds(errorBox(err));
    }
    if (isObject(open) && adoptUnresolved(open)) return showOpen(loadDraft() ?? state.openEntry);
    const draft = loadDraft();
    if (draft?.stage === 'sent-unknown') return showOpen(draft);
    if (draft?.stage === 'brand-sent') return showBrandWait();
    if (draft?.stage === 'done' && draft.names?.length) {
      clearDraft();
      if (draft.historyId) {
        try {
          const entry = await call('create_history_get', { id: draft.historyId });
          return drawDone([entry]);
        } catch {
          // Built from the draft below.
        }
      }
      return showDoneFromDraft(draft);
    }
    if (!state.view || state.view === 'open' || state.view === 'brand-wait') showKinds();
  }

  // A document dropped on the window: a certificate with its fingerprint.
  async function startWithDocument(fingerprint, name) {
    if (state.busy) return { notice: '지금은 다른 만들기를 보내는 중이에요. 끝난 뒤에 파일을 놓아 주세요.' };
    const open = await call('create_unresolved', {}).catch(() => null);
    const draft = loadDraft();
    if ((isObject(open) && open.unknown) || draft?.stage === 'sent-unknown') return { notice: '보냈는지 아직 모르는 만들기가 있어요. 그것이 정리된 뒤에 파일을 놓아 주세요.' };
    if (draft?.stage === 'brand-sent') return { notice: '이름을 등록하는 중이에요. 등록이 끝나고 마저 만든 뒤에 파일을 놓아 주세요.' };
    state.fingerprint = fingerprint;
    state.fileName = name;
    openForm('certificate', { keep: state.kind === 'certificate' });
    return { notice: null };
  }

  const ROSTER_EXT = /\.(xlsx|xlsm|xls|ods|csv|tsv|txt|jpe?g|png|gif|webp|heic|heif)$/i;

  // Paths dropped while this page shows; answers a notice or null.
  async function handleDrop(paths) {
    const list = (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && p);
    if (!list.length) return null;
    const rosterFiles = list.every((p) => ROSTER_EXT.test(p) || !/\.[^/\\]+$/.test(p.split(/[\\/]/).pop()));
    if (state.view === 'form' && state.kind === 'certificate' && state.roster && rosterFiles) {
      try {
        await state.roster.handleDropped(list);
      } catch (err) {
        return withoutMarker(errorText(err));
      }
      return null;
    }
    let print;
    try {
      print = await call('create_dropped_fingerprint', { path: list[0] });
    } catch (err) {
      return withoutMarker(errorText(err));
    }
    const started = await startWithDocument(print?.fingerprint ?? null, print?.name ?? '');
    return started.notice;
  }

  function leave() {
    stopPolling();
    clearTimer(state.previewTimer);
  }

  return {
    load: enter,
    refresh: enter,
    enter,
    leave,
    handleDrop,
    startWithDocument,
    get view() {
      return state.view;
    },
    get busy() {
      return state.busy;
    },
  };
}

// Standard Base64 of bytes.
export function base64Of(bytes) {
  let text = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(text);
}
