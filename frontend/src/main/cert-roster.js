// The certificate roster's reader and checker: turns a spreadsheet, a CSV
// file or text pasted from a spreadsheet into checked roster lines, and writes
// the sample roster and the result list of a made batch. No user interface.
//
//   readRosterFile(fileName, bytes, { readSheet, makeWorker, timeoutMs })
//       -> Promise<{headers, rows}>; rejects with a RosterError whose message
//       is the Korean sentence (and `copy`, its pattern and values).
//       Spreadsheets are read in a worker that is ended after timeoutMs
//       (20 s); readSheet(bytes) replaces the worker in tests.
//   parsePasted(text) -> {headers, rows}
//   guessMapping(headers) -> {recipient, course, …}: column index or -1
//   applyMapping(table, mapping) -> normalised lines
//   normalizeRow(line) -> line with the seven fields, cleaned
//   normalizeDate(text) -> 'YYYY-MM-DD', or the cleaned text
//   isIsoDate(text) -> whether text is a real calendar date as YYYY-MM-DD
//   headerKey(text), photoKey(fileName)
//   checkRows(lines, { photoRequired, photoNames, hasPhoto })
//       -> one list of problems per line; a problem is
//       {field, level ('error'|'warn'), code, message, copy}.
//       photoNames: the file names of the photos given (the photo check runs
//       only when it is passed); hasPhoto(i): line i already has a picture.
//   sampleRows(), sampleCsv() -> text, sampleXlsx() -> Uint8Array
//   resultCsv(rows) -> text, resultXlsx(rows) -> Uint8Array; rows of
//       {recipient, course, grade, date, number, asset (or name), txid, url}
//   SAMPLE_FILE_BASE
import * as XLSX from '@e965/xlsx';
import {
  FIELDS,
  LABELS,
  RosterError,
  TEXTS,
  baseName,
  charCount,
  cleanCell,
  columnName,
  csvText,
  decodeText,
  guessSeparator,
  keptRows,
  padTable,
  parseDelimited,
  problem,
  tableFromRows,
} from './cert-roster-text.js';

// The sample files' name without extension (a file name, never shown as text).
export const SAMPLE_FILE_BASE = `증서_명단_샘플`;

const SHEET_EXTS = ['xlsx', 'xlsm', 'xls', 'ods'];
const TEXT_EXTS = ['csv', 'tsv', 'txt'];
const READ_LIMIT_MS = 20_000;

// ---- reading -------------------------------------------------------------

export async function readRosterFile(fileName, bytes, options = {}) {
  const name = String(fileName ?? '');
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (!SHEET_EXTS.includes(ext) && !TEXT_EXTS.includes(ext)) {
    throw ext ? new RosterError(TEXTS.badExtension, `.${ext}`) : new RosterError(TEXTS.noExtension);
  }
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes ?? []);
  if (!data.length) throw new RosterError(TEXTS.empty);
  if (TEXT_EXTS.includes(ext)) {
    const text = decodeText(data);
    return tableFromRows(parseDelimited(text, guessSeparator(text, ext)));
  }
  const answer = await (options.readSheet ?? ((b) => readSheetInWorker(b, options)))(data);
  if (answer?.error) throw new RosterError(...answer.error);
  if (!answer?.table) throw new RosterError(TEXTS.unreadable);
  return answer.table;
}

function defaultWorker() {
  return new Worker(new URL('./cert-roster-worker.js', import.meta.url));
}

// The spreadsheet is parsed off the page's thread; a worker that takes too
// long is ended.
function readSheetInWorker(bytes, { makeWorker = defaultWorker, timeoutMs = READ_LIMIT_MS } = {}) {
  return new Promise((resolve) => {
    let worker;
    try {
      worker = makeWorker();
    } catch {
      resolve({ error: [TEXTS.unreadable] });
      return;
    }
    let done = false;
    const finish = (answer) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      worker.terminate();
      resolve(answer);
    };
    const timer = setTimeout(() => finish({ error: [TEXTS.tooSlow] }), timeoutMs);
    worker.onmessage = (event) => finish(event.data);
    worker.onerror = () => finish({ error: [TEXTS.unreadable] });
    const copy = bytes.slice();
    worker.postMessage(copy, [copy.buffer]);
  });
}

export function parsePasted(text) {
  const body = String(text ?? '').replace(/^\uFEFF/, '');
  const rows = keptRows(parseDelimited(body, '\t'));
  if (!rows.length) return { headers: [], rows: [] };
  const isHeader = rows[0].some((cell) => SYNONYM_FIELD.has(headerKey(cell)));
  if (isHeader) return padTable(rows[0], rows.slice(1));
  const table = padTable([], rows);
  return { headers: table.headers.map((_, i) => columnName(i)), rows: table.rows };
}

// ---- headers and mapping -------------------------------------------------

// Header synonyms (never shown; compared by header key).
const SYNONYMS = {
  recipient: `받는사람 받는분 이름 성명 성함 수료자 수상자 대상자 수강생 참가자 회원명 학생명 name recipient fullname`,
  course: `과정 과정명 내용 과정내용 교육명 교육과정 과목 강좌 course program title`,
  grade: `등급 레벨 급수 단계 grade level`,
  date: `발급일 발급일자 날짜 일자 수료일 수여일 발행일 발행일자 date issued issuedate`,
  number: `번호 증서번호 발급번호 수료번호 자격번호 no number certno id`,
  photo: `사진 사진파일 사진파일명 사진파일이름 파일명 파일이름 이미지 photo image picture file filename`,
  note: `비고 메모 참고 note notes remark memo`,
};
const SYNONYM_LIST = FIELDS.flatMap((field) => SYNONYMS[field].split(' ').map((word) => ({ field, key: word })));
const SYNONYM_FIELD = new Map();
for (const { field, key } of SYNONYM_LIST) {
  if (!SYNONYM_FIELD.has(key)) SYNONYM_FIELD.set(key, []);
  SYNONYM_FIELD.get(key).push(field);
}
// Headers of personal contact data are never matched by containment.
const CONTACT = `전화 휴대 핸드폰 연락 phone mobile email 메일 주소 address 생년 birth 생일`.split(' ');

const BRACKETS = /\([^)]*\)|（[^）]*）|\[[^\]]*\]|【[^】]*】|<[^>]*>|〈[^〉]*〉/g;
const NOT_WORD = /[^\p{L}\p{N}]/gu;

export function headerKey(text) {
  const lower = cleanCell(text).toLowerCase();
  const key = lower.replace(BRACKETS, '').replace(NOT_WORD, '');
  return key || lower.replace(NOT_WORD, '');
}

// A Hangul syllable counts 2, any other character 1.
const width = (text) => [...text].reduce((sum, ch) => sum + (/[\uac00-\ud7a3]/.test(ch) ? 2 : 1), 0);
const isEnglish = (word) => /^[a-z]+$/.test(word);

export function guessMapping(headers) {
  const list = Array.from(headers ?? [], (h) => cleanCell(h));
  const candidates = [];
  list.forEach((header, col) => {
    const key = headerKey(header);
    if (!key) return;
    for (const field of SYNONYM_FIELD.get(key) ?? []) candidates.push({ field, col, exact: 1, score: width(key) });
    if (CONTACT.some((word) => key.includes(word))) return;
    for (const { field, key: word } of SYNONYM_LIST) {
      if (word === key || !key.includes(word)) continue;
      if (isEnglish(word) && word.length < 4) continue;
      candidates.push({ field, col, exact: 0, score: width(word) });
    }
  });
  candidates.sort(
    (a, b) => b.exact - a.exact || b.score - a.score || a.col - b.col || FIELDS.indexOf(a.field) - FIELDS.indexOf(b.field),
  );
  const mapping = Object.fromEntries(FIELDS.map((f) => [f, -1]));
  const usedCols = new Set();
  for (const { field, col } of candidates) {
    if (mapping[field] !== -1 || usedCols.has(col)) continue;
    mapping[field] = col;
    usedCols.add(col);
  }
  if (list.length === 1 && !usedCols.size) mapping.recipient = 0;
  return mapping;
}

export function applyMapping(table, mapping) {
  return (table?.rows ?? []).map((row) => {
    const line = {};
    for (const field of FIELDS) {
      const col = mapping?.[field];
      line[field] = Number.isInteger(col) && col >= 0 ? (row[col] ?? '') : '';
    }
    return normalizeRow(line);
  });
}

// ---- lines and dates -----------------------------------------------------

const squeeze = (text) => cleanCell(text).replace(/\s+/g, ' ');

export function normalizeRow(line) {
  const src = line ?? {};
  return {
    recipient: squeeze(src.recipient),
    course: squeeze(src.course),
    grade: squeeze(src.grade),
    date: normalizeDate(src.date),
    number: squeeze(src.number),
    photo: cleanCell(src.photo),
    note: cleanCell(src.note),
  };
}

const pad2 = (n) => String(n).padStart(2, '0');

function calendar(y, m, d) {
  if (!Number.isInteger(y) || !Number.isInteger(m) || !Number.isInteger(d)) return false;
  if (m < 1 || m > 12 || d < 1) return false;
  const days = new Date(Date.UTC(2000, m, 0)).getUTCDate();
  const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  return d <= (m === 2 ? (leap ? 29 : 28) : days);
}

const WEEKDAY = /\s*[(（]\s*[월화수목금토일](?:요일)?\s*[)）]\s*$/;
const TIME = String.raw`(?:(?:\s+|T)\d{1,2}:\d{2}(?::\d{2}(?:\.\d+)?)?\s*(?:Z|[+-]\d{2}(?::?\d{2})?)?)?`;
const SEPARATED = new RegExp(String.raw`^(\d{4})\s*([-./])\s*(\d{1,2})\s*\2\s*(\d{1,2})\s*\.?${TIME}$`);
const COMPACT = /^(\d{4})(\d{2})(\d{2})$/;
const KOREAN = /^(\d{4})\s*년\s*(\d{1,2})\s*월\s*(\d{1,2})\s*일$/;
const SERIAL = /^(\d{5})(?:\.\d+)?$/;

export function normalizeDate(text) {
  const cleaned = cleanCell(text);
  const s = cleaned.replace(WEEKDAY, '');
  let ymd = null;
  let m;
  if ((m = SEPARATED.exec(s))) ymd = [+m[1], +m[3], +m[4]];
  else if ((m = COMPACT.exec(s)) || (m = KOREAN.exec(s))) ymd = [+m[1], +m[2], +m[3]];
  else if ((m = SERIAL.exec(s)) && +m[1] >= 20_000 && +m[1] <= 80_000) {
    const day = new Date(Date.UTC(1899, 11, 30) + +m[1] * 86_400_000);
    ymd = [day.getUTCFullYear(), day.getUTCMonth() + 1, day.getUTCDate()];
  }
  if (ymd && ymd[0] >= 1900 && ymd[0] <= 2199 && calendar(...ymd)) return `${ymd[0]}-${pad2(ymd[1])}-${pad2(ymd[2])}`;
  return cleaned;
}

export function isIsoDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? ''));
  return !!m && calendar(+m[1], +m[2], +m[3]);
}

const IMAGE_EXT = /\.(jpe?g|png|webp|heic|heif|gif|bmp|tiff?)$/i;

export function photoKey(name) {
  return cleanCell(baseName(name)).replace(IMAGE_EXT, '').toLowerCase().replace(/\s+/g, ' ').trim();
}

// ---- checks --------------------------------------------------------------

const LIMITS = { recipient: 40, course: 80, grade: 30, number: 40 };
const CHECK_TEXTS = {
  noRecipient: '받는 사람이 비어 있어요',
  longRecipient: '받는 사람이 너무 길어요({0}자 · {1}자까지)',
  longCourse: '과정이 너무 길어요({0}자 · {1}자까지)',
  longGrade: '등급이 너무 길어요({0}자 · {1}자까지)',
  longNumber: '번호가 너무 길어요({0}자 · {1}자까지)',
  smallName: '이름이 {0}자라 증서에 작게 찍혀요',
  badDate: '발급일을 날짜로 읽지 못했어요(예: 2026-09-24)',
  yearRange: '발급일은 {0}년부터 {1}년 사이로 적어 주세요',
  noPhoto: '사진 파일명이 비어 있어요',
  photoMissing: '사진 {0} 을(를) 찾지 못했어요',
  same: '{0}번째 줄과 같아요(받는 사람·과정·발급일)',
};
const LONG = { recipient: 'longRecipient', course: 'longCourse', grade: 'longGrade', number: 'longNumber' };

export function checkRows(lines, options = {}) {
  const { photoRequired = false, photoNames, hasPhoto = () => false } = options;
  const given = photoNames ? new Set(Array.from(photoNames, photoKey)) : null;
  const seen = new Map();
  return Array.from(lines ?? [], (raw, index) => {
    const line = normalizeRow(raw);
    const out = [];
    const size = charCount(line.recipient);
    if (!size) out.push(problem('recipient', 'error', 'empty', CHECK_TEXTS.noRecipient));
    else if (size > LIMITS.recipient) out.push(problem('recipient', 'error', 'long', CHECK_TEXTS.longRecipient, size, LIMITS.recipient));
    else if (size > 20) out.push(problem('recipient', 'warn', 'small', CHECK_TEXTS.smallName, size));
    for (const field of ['course', 'grade', 'number']) {
      const n = charCount(line[field]);
      if (n > LIMITS[field]) out.push(problem(field, 'error', 'long', CHECK_TEXTS[LONG[field]], n, LIMITS[field]));
    }
    if (line.date) {
      if (!isIsoDate(line.date)) out.push(problem('date', 'error', 'date', CHECK_TEXTS.badDate));
      else {
        const year = Number(line.date.slice(0, 4));
        if (year < 2000 || year > 2199) out.push(problem('date', 'error', 'year', CHECK_TEXTS.yearRange, 2000, 2199));
      }
    }
    if (!hasPhoto(index)) {
      if (photoRequired && !line.photo) out.push(problem('photo', 'error', 'photo', CHECK_TEXTS.noPhoto));
      else if (given && line.photo && !given.has(photoKey(line.photo)))
        out.push(problem('photo', 'warn', 'photo', CHECK_TEXTS.photoMissing, line.photo));
    }
    if (line.recipient) {
      const key = [line.recipient, line.course, line.date].join('\u0000').toLowerCase();
      if (seen.has(key)) out.push(problem('recipient', 'warn', 'same', CHECK_TEXTS.same, seen.get(key) + 1));
      else seen.set(key, index);
    }
    return out;
  });
}

// ---- writing -------------------------------------------------------------

// Never shown on the page; written into the sample file.
const SAMPLE_NOTE = `※ 한 줄에 한 사람씩 적어 주세요. 발급일은 2026-09-24 처럼 적고 사진 파일명은 사진 파일 이름 그대로(예: 김하늘.jpg) 적어요. 이 줄은 읽을 때 건너뛰어요.`;
const SAMPLE_LINES = [
  [`김하늘`, `필라테스 지도자 과정`, `1급`, `2026-09-24`, `2026-001`, `김하늘.jpg`, ``],
  [`이도윤`, `필라테스 지도자 과정`, `2급`, `2026-09-24`, `2026-002`, `이도윤.jpg`, `주말반`],
  [`박서연`, `바리스타 기초 과정`, ``, `2026-09-24`, `2026-003`, ``, ``],
];
const SAMPLE_WIDTHS = [14, 28, 8, 12, 16, 18, 24];
const RESULT_HEADER = [`받는 사람`, `과정`, `등급`, `발급일`, `번호`, `공개 장부 이름`, `거래 번호`, `확인 주소`];
const RESULT_WIDTHS = [14, 28, 8, 12, 16, 32, 66, 60];

export function sampleRows() {
  return [FIELDS.map((f) => LABELS[f]), [SAMPLE_NOTE], ...SAMPLE_LINES.map((row) => [...row])];
}

export function sampleCsv() {
  return csvText(sampleRows());
}

function workbookBytes(rows, widths, sheetName, decorate) {
  const sheet = XLSX.utils.aoa_to_sheet(rows);
  sheet['!cols'] = widths.map((wch) => ({ wch }));
  decorate?.(sheet);
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, sheet, sheetName);
  return new Uint8Array(XLSX.write(book, { type: 'array', bookType: 'xlsx', compression: true }));
}

export function sampleXlsx() {
  return workbookBytes(sampleRows(), SAMPLE_WIDTHS, `명단`);
}

const text = (v) => (v === null || v === undefined ? '' : String(v));
const resultRow = (r) => [r?.recipient, r?.course, r?.grade, r?.date, r?.number, r?.asset ?? r?.name, r?.txid, r?.url].map(text);
const isWebAddress = (v) => /^https?:\/\/[^\s]+$/i.test(v);

export function resultCsv(rows) {
  return csvText([RESULT_HEADER, ...Array.from(rows ?? [], resultRow)]);
}

export function resultXlsx(rows) {
  const body = Array.from(rows ?? [], resultRow);
  return workbookBytes([RESULT_HEADER, ...body], RESULT_WIDTHS, `발행 목록`, (sheet) => {
    body.forEach((row, i) => {
      const url = row[7];
      if (!isWebAddress(url)) return;
      const cell = sheet[XLSX.utils.encode_cell({ r: i + 1, c: 7 })];
      if (cell) cell.l = { Target: url };
    });
  });
}
