// The roster table of the create screen's certificate form: a list of people
// read from a file, a paste, dropped files or a photographed paper roster,
// each line checked, switched on or off and matched with its photo.
//
// mountRosterTable(container, { invoke, t, onChange, provider, photoSlotInput, cutter, shrinker, paperPicture, ask })
//   invoke(cmd, args): the command bridge; t(text, ...values): translation
//   (the page's own by default); onChange(roster): called after every change
//   of lines, switches, selection, photos or the photo slot; provider: the AI
//   provider chosen in the settings, as an id or a function answering one
//   (or a promise of one) when asked; without one nothing is sent to any AI
//   (see chosenProvider); photoSlotInput: the
//   screen's own photo box checkbox, which the roster then keeps in step
//   instead of drawing one. cutter, shrinker,
//   paperPicture and ask stand in for the photo cutting, the mark and paper
//   roster shrinking and the yes/no question in tests.
//
// The roster object:
//   active()                 whether roster mode is on (a roster is loaded)
//   lines()                  the normalised lines {recipient, course, grade,
//                            date, number, photo, note}, in table order
//   issueIndexes()           indexes of the lines to issue (switched on, no error)
//   selected()               {index, line, photo} of the line picked for the
//                            preview (else the first line to issue), or null
//   photoSlot() / setPhotoSlot(on)
//                            the certificate's photo box switch (kept in
//                            local storage)
//   refreshIssued({title, issueDate})
//                            looks up the issued markers 300 ms after the
//                            last change
//   handleDropped(paths)     -> Promise; paths dropped on the window: a table
//                            file becomes the roster, pictures and folders
//                            of pictures add photos
//   handlePaste(text, boxText)
//                            -> true when the paste into the recipients box
//                            became the roster (the caller then drops its own
//                            paste), false to let the box take it
//   summary()                the summary text in the current language
//   summaryCopy()            the same as a list of [pattern, ...values], one
//                            per part, for setCopy
//   photos(indexes = issueIndexes())
//                            the photo data URLs (or null) of those lines,
//                            in that order, for create_photos_save
//   loadFile(file)           -> Promise; a File or {name, bytes} as the roster
//   clear()                  leaves roster mode
//   marks()                  -> Promise<{logo, stamp}> (data URLs or null)
//   saveMark(kind, file)     -> Promise<{logo, stamp}>; shrinks, then saves
//   clearMark(kind)          -> Promise<{logo, stamp}>
//   fontCss()                -> Promise<text> the certificate fonts' style sheet
//   phrases({template, title, issuer, lang})
//                            -> Promise<text[]> suggested body sentences
//   destroy()
import { h, replace, setCopy } from '../shared/dom.js';
import { errorText, shownError } from '../shared/errors.js';
import { currentLanguage, t as pageT } from '../shared/i18n.js';
import { askConfirm } from './dialog.js';
import {
  SAMPLE_FILE_BASE,
  applyMapping,
  checkRows,
  guessMapping,
  normalizeRow,
  parsePasted,
  readRosterFile,
  sampleCsv,
  sampleXlsx,
} from './cert-roster.js';
import { FIELDS, LABELS, MAX_LINES, RosterError, TEXTS, baseName, columnName, problem } from './cert-roster-text.js';
import { cutPhoto, isVisiblePicture, matchPhotos, rosterPicture, shrinkMark, sortPictures } from './cert-roster-photos.js';

export const PHOTO_SLOT_KEY = 'zulto-raven-cert-photo-slot';
// Shown instead of reading a paper roster while no AI provider is chosen.
export const NO_AI_FOR_PAPER = '설정에서 AI 열쇠를 넣으면 지보가 종이 명단·출석부 사진을 읽어 확인 표에 넣어 드려요. 사진은 누를 때 한 번, 고른 AI로만 가요.';
const PAPER_ASK = '명단 사진을 지보에게 보낼까요?';
const PAPER_ASK_TEXT = '이 사진 한 장이 이 컴퓨터 밖, 설정에서 고른 AI({0})로 한 번 나가요. 읽은 이름은 확인 표로 들어가요 — 틀릴 수 있으니 꼭 사진과 맞춰 보세요.';
const PAPER_SEND = '보내고 읽기';
const PAPER_READING = '지보가 명단을 읽는 중… (보통 10~30초)';
const PAPER_UNOPENED = '그림을 열지 못했어요. PNG나 JPG로 바꿔서 올려 주세요.';
const PAPER_READ = '지보가 {0}줄을 읽었어요.';
const PAPER_APPENDED = '지보가 {0}줄을 읽어 명단 끝에 붙였어요.';
const PAPER_UNSURE = '확실히 못 읽은 줄 {0}개는 노란 표시 — 사진과 맞춰 고쳐 주세요.';
const PAPER_CHECK = '틀릴 수 있으니 사진과 한 번 맞춰 보세요.';
const NO_RECIPIENT = '받는 사람 열을 찾지 못했어요. 위에서 어느 열이 받는 사람인지 골라 주세요.';
const NOTHING_READ = '사진에서 명단을 찾지 못했어요.';
const BATCH = 50;
const ISSUED_DELAY_MS = 300;
const TABLE_EXT = /\.(xlsx|xlsm|xls|ods|csv|tsv|txt)$/i;

// Body sentences offered when no assistant answers (placeholders of the
// certificate sheet allowed). Content for the certificate, never translated.
const FIXED_PHRASES = {
  ko: {
    course: [
      `위 사람은 소정의 교육 과정을 성실히 마쳤기에 이 증서를 드립니다.`,
      `위 사람은 {과정}을(를) 모두 마쳤으므로 이 증서를 수여합니다.`,
      `{이름} 님은 {과정}의 모든 과정을 훌륭히 마쳤기에 이를 증명합니다.`,
    ],
    proof: [
      `위 사람은 위 내용과 같이 자격을 갖추었음을 증명합니다.`,
      `위 사람은 {과정}을(를) 이수하였음을 증명합니다.`,
      `{이름} 님이 위 내용을 갖추었음을 이 증서로 확인합니다.`,
    ],
    thanks: [
      `위 사람은 남다른 열정으로 공동체에 이바지하였기에 깊은 감사의 마음을 담아 이 감사장을 드립니다.`,
      `{이름} 님의 따뜻한 도움에 감사드리며 그 마음을 오래 기억하고자 이 감사장을 드립니다.`,
      `함께해 주신 시간과 정성에 진심으로 감사드립니다.`,
    ],
  },
  en: {
    course: [
      `This certifies that the person named above has faithfully completed the prescribed course.`,
      `Awarded to {name} for completing {course}.`,
      `{name} has successfully completed every part of {course}.`,
    ],
    proof: [
      `This certifies that the person named above holds the qualification stated.`,
      `This certifies that {name} has completed {course}.`,
      `This document confirms the above for {name}.`,
    ],
    thanks: [
      `With heartfelt thanks for your dedication and generous contribution.`,
      `Presented to {name} in grateful recognition of kind support.`,
      `Thank you sincerely for the time and care you have given.`,
    ],
  },
};

export function fixedPhrases(template, lang) {
  const set = lang === 'ko' ? FIXED_PHRASES.ko : FIXED_PHRASES.en;
  return [...(set[template] ?? set.course)];
}

// Every provider id, in the order the program lists them.
const PROVIDERS = ['anthropic', 'openai', 'google', 'groq', 'xai', 'meta', 'custom'];
// Keys the settings page saw a provider turn away, kept in local storage.
const REJECTED_STORE = 'sw-ai-rejected-keys';

// The provider the owner's settings point at: the first one in the owner's
// fallback order that has a usable key and was not turned away, else any
// usable one; '' when none can be used.
export async function chosenProvider(invoke, storage = globalThis.localStorage) {
  let status = null;
  let orders = null;
  try {
    status = await invoke('api_key_status', {});
  } catch {
    return '';
  }
  try {
    orders = await invoke('ai_order_read', {});
  } catch {
    orders = null;
  }
  const usable = PROVIDERS.filter((id) => status?.available?.[id] === true);
  let rejected = {};
  try {
    const kept = JSON.parse(storage?.getItem(REJECTED_STORE) ?? '{}');
    if (kept && typeof kept === 'object' && !Array.isArray(kept)) rejected = kept;
  } catch {
    rejected = {};
  }
  const owner = Array.isArray(orders?.owner?.order) ? orders.owner.order : [];
  return [...owner, ...PROVIDERS].find((id) => usable.includes(id) && !(id in rejected)) ?? usable[0] ?? '';
}

// An error as the page shows it: without a leading upper-case marker.
const withoutMarker = (err) => shownError(err).replace(/^[A-Z][A-Z0-9_]*: /, '');

export function readSlot(storage = globalThis.localStorage) {
  try {
    return storage?.getItem(PHOTO_SLOT_KEY) === '1';
  } catch {
    return false;
  }
}

function writeSlot(on, storage = globalThis.localStorage) {
  try {
    storage?.setItem(PHOTO_SLOT_KEY, on ? '1' : '0');
  } catch {
    // Storage refused: the switch still holds for this visit.
  }
}

export function base64FromBytes(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(out);
}

export function bytesFromBase64(text) {
  const raw = atob(String(text ?? ''));
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) out[i] = raw.charCodeAt(i);
  return out;
}

export function blobBytes(blob) {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer().then((b) => new Uint8Array(b));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

const IMAGE_TYPES = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', webp: 'image/webp', gif: 'image/gif', bmp: 'image/bmp', heic: 'image/heic', heif: 'image/heif', tif: 'image/tiff', tiff: 'image/tiff' };
const imageType = (name) => IMAGE_TYPES[String(name).split('.').pop().toLowerCase()] ?? 'application/octet-stream';

// Which lines of the history were made already: a certificate entry of the
// same title holding the same recipient, number and date, with its asset.
export function issuedNames(entries, lines, { title, issueDate }) {
  const wanted = String(title ?? '').trim();
  const out = lines.map(() => null);
  if (!wanted || !Array.isArray(entries)) return out;
  for (const entry of entries) {
    if (!entry || entry.kind !== 'certificate') continue;
    const entryTitle = String(entry.display_title || entry.title || '').trim();
    if (entryTitle !== wanted) continue;
    const recipients = Array.isArray(entry.recipients) ? entry.recipients : [];
    const names = Array.isArray(entry.names) ? entry.names : [];
    const rows = Array.isArray(entry.rows) ? entry.rows : [];
    recipients.forEach((recipient, j) => {
      // Only what was made: a begun entry whose send never went out is no issue.
      if (typeof names[j] !== 'string' || !names[j]) return;
      const row = rows[j] && typeof rows[j] === 'object' ? rows[j] : {};
      const entryDate = String(row.date || entry.issued_on || '');
      const entryNumber = String(row.number ?? '');
      lines.forEach((line, i) => {
        if (out[i]) return;
        const lineDate = line.date || String(issueDate ?? '');
        if (line.recipient && line.recipient === recipient && line.number === entryNumber && lineDate === entryDate) out[i] = names[j];
      });
    });
  }
  return out;
}

export function mountRosterTable(container, options = {}) {
  const { invoke, onChange, provider = null } = options;
  const providerNow = async () => {
    try {
      const id = typeof provider === 'function' ? await provider() : provider;
      return typeof id === 'string' ? id : '';
    } catch {
      return '';
    }
  };
  const tr = options.t ?? pageT;
  const cutter = options.cutter ?? cutPhoto;
  const shrinker = options.shrinker ?? shrinkMark;
  const ask = options.ask ?? askConfirm;
  const paperPicture = options.paperPicture ?? rosterPicture;

  let table = null;
  let mapping = null;
  let lines = [];
  let states = [];
  let pool = [];
  let report = { matches: [], ambiguous: [], unused: [] };
  let picked = -1;
  let slot = readSlot();
  let form = { title: '', issueDate: '' };
  let issuedTimer = null;
  let issuedAsk = 0;
  // The provider known when the paper button is pressed: the file picker
  // must open within the click itself.
  let paperProvider = '';
  let reading = false;
  let destroyed = false;
  const cuts = new Map();

  // ---- DOM ---------------------------------------------------------------
  const fileInput = h('input', { type: 'file', class: 'roster-file-input', hidden: true, attrs: { accept: '.xlsx,.xlsm,.xls,.ods,.csv,.tsv,.txt' } });
  const photosInput = h('input', { type: 'file', class: 'roster-photos-input', hidden: true, attrs: { accept: 'image/*', multiple: true } });
  const folderInput = h('input', { type: 'file', class: 'roster-folder-input', hidden: true, attrs: { accept: 'image/*', multiple: true, webkitdirectory: true } });
  const handInput = h('input', { type: 'file', class: 'roster-hand-input', hidden: true, attrs: { accept: 'image/*' } });
  const paperInput = h('input', { type: 'file', class: 'roster-paper-input', hidden: true, attrs: { accept: 'image/*' } });
  const button = (text, cls, on) => h('button', { type: 'button', class: ['ghost-btn', 'small', cls], text, on: { click: on } });
  const fileBtn = button('명단 파일 올리기', 'roster-file', () => fileInput.click());
  const photosBtn = button('사진 넣기', 'roster-photos', () => photosInput.click());
  const folderBtn = button('사진 폴더 넣기', 'roster-folder', () => folderInput.click());
  const sampleBtn = button('샘플 파일 받기', 'roster-sample', () => saveSamples());
  const paperBtn = button('종이 명단 사진 읽기', 'roster-paper', () => startPaper());
  const clearBtn = button('명단 비우기', 'roster-clear', () => roster.clear());
  const ownSlot = !options.photoSlotInput;
  const slotBox = options.photoSlotInput ?? h('input', { type: 'checkbox', class: 'roster-slot-box' });
  slotBox.checked = slot;
  slotBox.addEventListener('change', () => roster.setPhotoSlot(slotBox.checked));
  const errorLine = h('p', { class: 'roster-error', hidden: true, attrs: { role: 'alert' } });
  const notice = h('p', { class: 'roster-notice setting-note', hidden: true, attrs: { 'aria-live': 'polite' } });
  const sampleBox = h('div', { class: 'roster-sample-box', hidden: true });
  const mappingRow = h('div', { class: 'roster-mapping', hidden: true });
  const summaryLine = h('p', { class: 'roster-summary', attrs: { 'aria-live': 'polite' } });
  const photoReport = h('div', { class: 'roster-photo-report', hidden: true });
  const body = h('tbody');
  const grid = h(
    'table',
    { class: 'roster-table' },
    h('thead', {}, h('tr', {}, h('th', { class: 'roster-on', text: '발행' }), h('th', { class: 'num', text: '줄' }), ...FIELDS.map((f) => h('th', { text: LABELS[f] })), h('th', { text: '사진' }), h('th', { text: '확인할 것' }))),
    body,
  );
  const scroller = h('div', { class: 'roster-scroll', hidden: true }, grid);
  const root = h(
    'section',
    { class: 'roster-box', dataset: { part: 'roster' } },
    h('div', { class: 'roster-tools' }, fileBtn, photosBtn, folderBtn, sampleBtn, paperBtn, clearBtn),
    ownSlot ? h('label', { class: 'roster-slot' }, slotBox, h('span', { text: '증서에 사진 칸 넣기' })) : null,
    sampleBox,
    notice,
    mappingRow,
    summaryLine,
    errorLine,
    photoReport,
    scroller,
    fileInput,
    photosInput,
    folderInput,
    handInput,
    paperInput,
  );
  container.append(root);

  let handLine = -1;
  fileInput.addEventListener('change', () => {
    const file = fileInput.files?.[0];
    fileInput.value = '';
    if (file) roster.loadFile(file).catch(() => {});
  });
  const takeChosen = (input, fromFolder) => {
    const files = Array.from(input.files ?? []);
    input.value = '';
    const pictures = files
      .map((file) => ({ name: file.name, path: file.webkitRelativePath || file.name, read: async () => file }))
      .filter((f) => isVisiblePicture(f.path));
    addPhotos(fromFolder ? sortPictures(pictures) : pictures);
  };
  photosInput.addEventListener('change', () => takeChosen(photosInput, false));
  folderInput.addEventListener('change', () => takeChosen(folderInput, true));
  handInput.addEventListener('change', () => {
    const file = handInput.files?.[0];
    handInput.value = '';
    if (file && handLine >= 0) setHandPhoto(handLine, file);
  });
  paperInput.addEventListener('change', () => {
    const file = paperInput.files?.[0];
    paperInput.value = '';
    if (file) readPaper(file);
  });

  // ---- messages ----------------------------------------------------------
  function showError(err) {
    if (!err) {
      errorLine.hidden = true;
      replace(errorLine);
      return;
    }
    errorLine.hidden = false;
    if (err instanceof RosterError) setCopy(errorLine, ...err.copy);
    else {
      errorLine.removeAttribute('data-desktop-copy');
      errorLine.removeAttribute('data-desktop-args');
      replace(errorLine, shownError(err));
    }
  }

  function showNotice(text, ...values) {
    notice.hidden = !text;
    if (text) setCopy(notice, text, ...values);
    else replace(notice);
  }

  const changed = () => {
    if (!destroyed) onChange?.(roster);
  };

  // ---- the roster --------------------------------------------------------
  function freshState() {
    return { include: true, touched: false, photo: null, photoFrom: null, photoFile: null, hand: false, problems: [], unsure: false, issuedAs: null, photoError: null };
  }

  function takeTable(next, { unsure = [], keep = false } = {}) {
    const guessed = guessMapping(next.headers);
    if (guessed.recipient === -1 && next.headers.length && next.headers.every((name, i) => name === columnName(i))) {
      const firstFree = !Object.values(guessed).includes(0);
      if (firstFree) guessed.recipient = 0;
    }
    const old = keep ? states : [];
    table = next;
    mapping = guessed;
    lines = applyMapping(table, mapping);
    states = lines.map((_, i) => old[i] ?? freshState());
    for (const i of unsure) if (states[i]) states[i].unsure = true;
    picked = -1;
    showError(null);
    showNotice(mapping.recipient === -1 ? NO_RECIPIENT : '');
    refresh();
  }

  function rebuild() {
    lines = applyMapping(table, mapping);
    states = lines.map((_, i) => {
      const st = states[i] ?? freshState();
      // Lines are rebuilt from the same rows; photos set by hand stay.
      if (!st.hand) Object.assign(st, { photo: null, photoFrom: null, photoFile: null, photoError: null });
      return st;
    });
    showNotice(mapping.recipient === -1 ? NO_RECIPIENT : '');
    refresh();
  }

  function setMapping(field, col) {
    if (!mapping) return;
    for (const other of FIELDS) if (other !== field && mapping[other] === col && col >= 0) mapping[other] = -1;
    mapping[field] = col;
    rebuild();
  }

  function check() {
    const given = slot && pool.length ? pool.map((f) => f.name) : undefined;
    const found = checkRows(lines, { photoRequired: slot, photoNames: given, hasPhoto: (i) => !!states[i]?.photo || !!states[i]?.photoFile });
    const ambiguous = new Set(report.ambiguous);
    found.forEach((list, i) => {
      const st = states[i];
      if (st.photoError) list.push(problem('photo', 'warn', 'photo-failed', st.photoError));
      if (slot && ambiguous.has(i) && !st.hand) list.push(problem('photo', 'warn', 'photo-many', '같은 이름의 사진이 여러 장이에요. 사진 파일명에 확장자까지 적거나 직접 골라 주세요'));
      if (st.unsure) list.push(problem('recipient', 'warn', 'unsure', 'AI 가 잘 읽지 못한 줄이에요. 맞는지 확인해 주세요'));
      if (st.issuedAs) list.push(problem('recipient', 'warn', 'issued', '이미 발행했어요 · {0}', st.issuedAs));
      st.problems = list;
    });
  }

  const hasError = (i) => states[i]?.problems.some((p) => p.level === 'error');

  function refresh() {
    report = matchPhotos(lines, pool);
    lines.forEach((_, i) => {
      const st = states[i];
      if (st.hand) return;
      const index = report.matches[i];
      const file = index >= 0 ? pool[index] : null;
      if (st.photoFile === file) return;
      Object.assign(st, { photoFile: file, photo: null, photoFrom: null, photoError: null });
      if (file) cutFor(i, file);
    });
    check();
    render();
    scheduleIssued();
    changed();
  }

  // ---- photos ------------------------------------------------------------
  let cutChain = Promise.resolve();
  function cutFile(file) {
    if (!cuts.has(file)) {
      const job = cutChain.then(async () => cutter(await file.read()));
      cutChain = job.catch(() => {});
      cuts.set(file, job);
    }
    return cuts.get(file);
  }

  function cutFor(i, file) {
    cutFile(file).then(
      (url) => {
        const st = states[i];
        if (destroyed || !st || st.hand || st.photoFile !== file) return;
        Object.assign(st, { photo: url, photoFrom: 'file', photoError: null });
        photoChanged(i);
      },
      (err) => {
        const st = states[i];
        if (destroyed || !st || st.hand || st.photoFile !== file) return;
        st.photoError = errorText(err);
        photoChanged(i);
      },
    );
  }

  function addPhotos(files) {
    if (!files.length) return;
    const known = new Set(pool.map((f) => f.path ?? f.name));
    for (const file of files) if (!known.has(file.path ?? file.name)) pool.push(file);
    refresh();
  }

  async function setHandPhoto(i, blob) {
    try {
      const url = await cutter(blob);
      if (destroyed || !states[i]) return;
      Object.assign(states[i], { photo: url, photoFrom: 'hand', photoFile: null, hand: true, photoError: null });
      if (!slot) roster.setPhotoSlot(true);
      else {
        check();
        render();
        changed();
      }
    } catch (err) {
      if (!states[i]) return;
      states[i].photoError = errorText(err);
      check();
      render();
      changed();
    }
  }

  // ---- issued markers ----------------------------------------------------
  function scheduleIssued() {
    clearTimeout(issuedTimer);
    if (!lines.length || typeof invoke !== 'function') return;
    issuedTimer = setTimeout(lookIssued, ISSUED_DELAY_MS);
  }

  async function lookIssued() {
    const turn = ++issuedAsk;
    let entries;
    try {
      entries = await invoke('create_history_list', {});
    } catch {
      return;
    }
    if (turn !== issuedAsk || destroyed) return;
    const names = issuedNames(entries, lines, form);
    names.forEach((name, i) => {
      const st = states[i];
      if (!st) return;
      const was = st.issuedAs;
      st.issuedAs = name;
      if (!st.touched && !!was !== !!name) st.include = !name;
    });
    check();
    render();
    changed();
  }

  // ---- drawing -----------------------------------------------------------
  function renderMapping() {
    mappingRow.hidden = !table;
    if (!table) return replace(mappingRow);
    const selects = FIELDS.map((field) => {
      const select = h('select', { class: 'select roster-map', dataset: { field }, attrs: { 'aria-label': LABELS[field] } }, h('option', { value: '-1', text: '없음' }), table.headers.map((name, col) => h('option', { value: String(col), translate: 'no', text: name })));
      select.value = String(mapping[field]);
      select.addEventListener('change', () => setMapping(field, Number(select.value)));
      return h('label', { class: 'roster-map-field' }, h('span', { class: 'roster-map-label', text: LABELS[field] }), select);
    });
    replace(mappingRow, ...selects);
  }

  function rowFor(i) {
    const line = lines[i];
    const st = states[i];
    const error = hasError(i);
    const on = h('input', { type: 'checkbox', class: 'roster-include', attrs: { 'aria-label': '발행' } });
    on.checked = st.include && !error;
    on.disabled = error;
    on.addEventListener('change', () => {
      st.include = on.checked;
      st.touched = true;
      render();
      changed();
    });
    on.addEventListener('click', (event) => event.stopPropagation());
    const thumb = st.photo ? h('img', { class: 'roster-thumb', attrs: { src: st.photo, alt: '' } }) : null;
    const choose = h('button', { type: 'button', class: 'ghost-btn small roster-hand', text: st.photo ? '바꾸기' : '고르기' });
    choose.addEventListener('click', (event) => {
      event.stopPropagation();
      handLine = i;
      handInput.click();
    });
    const problems = h(
      'ul',
      { class: 'roster-problems' },
      st.problems.map((p) => h('li', { class: ['roster-problem', p.level], dataset: { field: p.field, code: p.code }, copy: p.copy })),
    );
    const row = h(
      'tr',
      { class: ['roster-row', error && 'has-error', !on.checked && 'is-off', i === picked && 'is-picked'], dataset: { index: String(i) } },
      h('td', { class: 'roster-on' }, on),
      h('td', { class: 'num', text: String(i + 1) }),
      FIELDS.map((f) => h('td', { class: ['roster-cell', `roster-${f}`, st.problems.some((p) => p.field === f) && 'flagged'], translate: 'no', text: line[f] })),
      h('td', { class: 'roster-photo' }, thumb, choose),
      h('td', { class: 'roster-check' }, problems),
    );
    row.addEventListener('click', () => {
      picked = i;
      render();
      changed();
    });
    return row;
  }

  function renderRows() {
    replace(body, ...lines.map((_, i) => rowFor(i)));
    scroller.hidden = !lines.length;
  }

  // One line's photo changed: only its row and the summary are drawn again.
  function photoChanged(i) {
    check();
    const old = body.querySelector(`tr[data-index="${i}"]`);
    if (old) old.replaceWith(rowFor(i));
    else renderRows();
    renderSummary();
    changed();
  }

  function renderReport() {
    const parts = [];
    if (pool.length) parts.push(h('p', { copy: ['사진 {0}장 중 {1}장을 줄에 맞췄어요', pool.length, pool.length - report.unused.length] }));
    if (report.ambiguous.length) parts.push(h('p', { class: 'warn', copy: ['같은 이름의 사진이 여러 장이라 고르지 못한 줄: {0}', report.ambiguous.map((i) => i + 1).join(', ')] }));
    if (pool.length && report.unused.length) parts.push(h('p', { class: 'roster-unused', copy: ['어느 줄에도 맞지 않은 사진: {0}', report.unused.map((i) => pool[i].name).join(', ')] }));
    photoReport.hidden = !parts.length || !lines.length;
    replace(photoReport, ...parts);
  }

  function renderSummary() {
    if (!lines.length) return replace(summaryLine);
    replace(summaryLine, ...summaryParts().flatMap((copy, i) => [i ? ' · ' : null, h('span', { copy })]));
  }

  function render() {
    if (destroyed) return;
    renderMapping();
    renderRows();
    renderReport();
    renderSummary();
    root.dataset.active = lines.length ? 'yes' : 'no';
  }

  function summaryParts() {
    const issue = roster.issueIndexes();
    const parts = [['{0}줄 중 {1}장 발행', lines.length, issue.length]];
    const fix = lines.filter((_, i) => hasError(i)).length;
    const left = lines.filter((_, i) => !hasError(i) && !states[i].include).length;
    if (fix) parts.push(['고칠 줄 {0}', fix]);
    if (left) parts.push(['뺀 줄 {0}', left]);
    if (slot) parts.push(['사진 {0}/{1}', issue.filter((i) => states[i].photo).length, issue.length]);
    const issued = states.filter((st) => st.issuedAs).length;
    if (issued) parts.push(['이미 발행 {0}', issued]);
    if (issue.length > BATCH) parts.push(['{0}번에 나눠 보내요', Math.ceil(issue.length / BATCH)]);
    return parts.map((p) => p.map(String));
  }

  // ---- files, pastes and drops -------------------------------------------
  async function loadBytes(name, bytes) {
    try {
      takeTable(await readRosterFile(name, bytes));
    } catch (err) {
      showError(err);
      throw err;
    }
  }

  async function saveSamples() {
    sampleBtn.disabled = true;
    try {
      const csv = await invoke('certificate_file_save', { kind: 'sample', name: `${SAMPLE_FILE_BASE}.csv`, data: base64FromBytes(new TextEncoder().encode(sampleCsv())), open: false });
      const xlsx = await invoke('certificate_file_save', { kind: 'sample', name: `${SAMPLE_FILE_BASE}.xlsx`, data: base64FromBytes(sampleXlsx()), open: false });
      const open = h('button', { type: 'button', class: 'primary-btn small roster-sample-open', text: '엑셀로 열기' });
      open.addEventListener('click', async () => {
        try {
          await invoke('certificate_sample_open', { path: xlsx.path });
        } catch (err) {
          showError(err);
        }
      });
      replace(sampleBox, h('p', { class: 'sample-note', copy: ['{0} 폴더에 {1}, {2} 파일을 저장했어요.', xlsx.where ?? csv.where ?? '', baseName(csv.path), baseName(xlsx.path)] }), open);
      sampleBox.hidden = false;
      showError(null);
    } catch (err) {
      showError(err);
    } finally {
      sampleBtn.disabled = false;
    }
  }

  async function refreshProvider() {
    paperProvider = await providerNow();
    return paperProvider;
  }

  function startPaper() {
    if (reading) return;
    if (!paperProvider) {
      showNotice(NO_AI_FOR_PAPER);
      // The owner may have put a key in since: the next press knows.
      refreshProvider();
      return;
    }
    paperInput.click();
  }

  async function readPaper(file) {
    const chosen = (await refreshProvider()) || '';
    if (!chosen) return showNotice(NO_AI_FOR_PAPER);
    const yes = await ask({ title: tr(PAPER_ASK), text: tr(PAPER_ASK_TEXT, chosen), confirm: tr(PAPER_SEND) });
    if (!yes) return;
    let image;
    try {
      image = await paperPicture(file);
    } catch {
      showNotice('');
      return showError(new RosterError(PAPER_UNOPENED));
    }
    reading = true;
    paperBtn.disabled = true;
    showError(null);
    showNotice(PAPER_READING);
    let answer;
    try {
      answer = await invoke('ai_read_image', { provider: chosen, task: 'cert_roster_photo', image });
    } catch (err) {
      showNotice('');
      return showError(withoutMarker(err));
    } finally {
      reading = false;
      paperBtn.disabled = false;
    }
    showNotice('');
    const rows = Array.isArray(answer?.rows) ? answer.rows.filter((r) => r && typeof r === 'object').map(normalizeRow) : [];
    if (!rows.length) {
      const why = typeof answer?.why === 'string' && answer.why.trim() ? answer.why.trim() : null;
      return showError(why ?? new RosterError(NOTHING_READ));
    }
    const unsureOf = new Set((Array.isArray(answer.unsure) ? answer.unsure : []).filter(Number.isInteger));
    const before = lines.length ? lines.slice() : [];
    const room = Math.max(0, MAX_LINES - before.length);
    const added = rows.slice(0, room);
    const all = [...before, ...added];
    const headers = FIELDS.map((f) => LABELS[f]);
    const unsure = added.map((_, k) => (unsureOf.has(k) ? before.length + k : -1)).filter((i) => i >= 0);
    takeTable({ headers, rows: all.map((line) => FIELDS.map((f) => line[f])) }, { unsure, keep: true });
    const read = tr(before.length ? PAPER_APPENDED : PAPER_READ, added.length);
    const check = unsure.length ? tr(PAPER_UNSURE, unsure.length) : tr(PAPER_CHECK);
    showNotice(`${read} ${check}`);
    if (rows.length > room) showError(new RosterError(TEXTS.tooMany, before.length + rows.length, MAX_LINES));
  }

  async function readDropped(path) {
    const got = await invoke('create_dropped_read', { path });
    if (got?.folder) {
      const files = (Array.isArray(got.files) ? got.files : [])
        .filter((name) => typeof name === 'string' && isVisiblePicture(name))
        .map((name) => ({ name, path: `${path}/${name}`, read: async () => readIn(path, name) }));
      return { photos: files };
    }
    const bytes = bytesFromBase64(got?.data);
    if (got?.kind === 'table' || TABLE_EXT.test(String(got?.name ?? ''))) return { table: { name: got.name, bytes } };
    return { photos: [{ name: got.name, path, read: async () => new Blob([bytes], { type: imageType(got.name) }) }] };
  }

  async function readIn(folder, name) {
    const got = await invoke('create_dropped_read_in', { folder, name });
    return new Blob([bytesFromBase64(got?.data)], { type: imageType(got?.name ?? name) });
  }

  // ---- the roster object -------------------------------------------------
  const roster = {
    active: () => lines.length > 0,
    lines: () => lines.map((line) => ({ ...line })),
    issueIndexes: () => lines.map((_, i) => i).filter((i) => states[i].include && !hasError(i)),
    selected() {
      const issue = roster.issueIndexes();
      const index = picked >= 0 && picked < lines.length ? picked : (issue[0] ?? -1);
      if (index < 0) return null;
      return { index, line: { ...lines[index] }, photo: states[index].photo };
    },
    photoSlot: () => slot,
    setPhotoSlot(on) {
      slot = !!on;
      slotBox.checked = slot;
      writeSlot(slot);
      check();
      render();
      changed();
    },
    refreshIssued({ title = '', issueDate = '' } = {}) {
      form = { title: String(title ?? ''), issueDate: String(issueDate ?? '') };
      scheduleIssued();
    },
    async handleDropped(paths) {
      const list = Array.isArray(paths) ? paths.filter((p) => typeof p === 'string' && p) : [];
      const photos = [];
      let tableFile = null;
      const failures = [];
      for (const path of list) {
        try {
          const got = await readDropped(path);
          if (got.table && !tableFile) tableFile = got.table;
          if (got.photos) photos.push(...got.photos);
        } catch (err) {
          failures.push(err);
        }
      }
      if (tableFile) {
        try {
          await loadBytes(tableFile.name, tableFile.bytes);
        } catch {
          // Shown under the roster; the previous roster stays.
        }
      }
      addPhotos(photos);
      if (failures.length) showError(failures[0]);
    },
    handlePaste(text, boxText = '') {
      const pasted = String(text ?? '');
      const split = (s) => String(s).split(/\r\n|\r|\n/).map((l) => l.trim()).filter(Boolean);
      const hasTab = pasted.includes('\t');
      if (!hasTab && split(pasted).length <= BATCH) return false;
      const next = hasTab ? parsePasted(pasted) : { headers: [columnName(0)], rows: [...split(boxText), ...split(pasted)].map((l) => [l]) };
      if (!next.rows.length) return false;
      if (next.rows.length > MAX_LINES) {
        showError(new RosterError(TEXTS.tooMany, next.rows.length, MAX_LINES));
        return true;
      }
      takeTable(next);
      return true;
    },
    summary: () => summaryParts().map((copy) => tr(...copy)).join(' · '),
    summaryCopy: () => summaryParts(),
    photos: (indexes = roster.issueIndexes()) => indexes.map((i) => states[i]?.photo ?? null),
    async loadFile(file) {
      const bytes = file instanceof Blob ? await blobBytes(file) : file?.bytes;
      await loadBytes(file?.name, bytes);
    },
    clear() {
      table = null;
      mapping = null;
      lines = [];
      states = [];
      picked = -1;
      showError(null);
      showNotice('');
      clearTimeout(issuedTimer);
      render();
      changed();
    },
    marks: () => invoke('certificate_marks', {}),
    async saveMark(kind, file) {
      const image = await shrinker(file);
      return invoke('certificate_mark_save', { kind, image });
    },
    clearMark: (kind) => invoke('certificate_mark_clear', { kind }),
    fontCss: () => invoke('certificate_font_css', {}),
    async phrases({ template = 'course', title = '', issuer = '', lang = 'ko' } = {}) {
      const fixed = () => fixedPhrases(template, currentLanguage() === 'ko' ? 'ko' : 'en');
      // Without a chosen provider nothing leaves the computer.
      const chosen = await providerNow();
      if (!chosen) return fixed();
      try {
        const answer = await invoke('ai_fill', { provider: chosen, task: 'cert_phrases', input: JSON.stringify({ template, title, issuer, lang }) });
        const got = (Array.isArray(answer?.phrases) ? answer.phrases : []).filter((p) => typeof p === 'string' && p.trim()).map((p) => p.trim()).slice(0, 3);
        return got.length ? got : fixed();
      } catch {
        return fixed();
      }
    },
    destroy() {
      destroyed = true;
      clearTimeout(issuedTimer);
      root.remove();
    },
  };

  render();
  refreshProvider();
  return roster;
}
