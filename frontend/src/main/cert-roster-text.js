// Shared pieces of the certificate roster: the line fields, cell cleaning,
// delimited text reading and writing, and the step that turns raw rows into
// a roster table. Used on the page and inside the spreadsheet worker, so it
// imports nothing.

// Roster line fields, in order, with their labels.
export const FIELDS = ['recipient', 'course', 'grade', 'date', 'number', 'photo', 'note'];
export const LABELS = {
  recipient: '받는 사람',
  course: '과정',
  grade: '등급',
  date: '발급일',
  number: '번호',
  photo: '사진 파일명',
  note: '비고',
};
export const MAX_LINES = 500;

export const TEXTS = {
  empty: '파일이 비어 있어요. 샘플 파일에 명단을 채워서 올려 주세요.',
  headerOnly: '첫 줄(머리글) 말고는 명단이 없어요. 둘째 줄부터 한 사람씩 적어 주세요.',
  tooMany: '명단이 {0}줄이에요. 한 번에 {1}줄까지 읽을 수 있어요. 명단을 나눠서 올려 주세요.',
  badExtension: '이 파일은 읽을 수 없어요({0}). 엑셀(.xlsx·.xls)이나 CSV(.csv) 파일로 올려 주세요.',
  noExtension: '이 파일은 읽을 수 없어요(확장자 없음). 엑셀(.xlsx·.xls)이나 CSV(.csv) 파일로 올려 주세요.',
  password: '암호가 걸린 파일이에요. 엑셀에서 암호를 풀고 다시 저장해 올려 주세요.',
  unreadable: '파일을 읽지 못했어요. 엑셀에서 열어 다시 저장한 뒤 올려 주세요.',
  tooSlow: '파일을 다 읽지 못했어요(20초 넘게 걸려요). 엑셀에서 열어 다시 저장한 뒤 올려 주세요.',
};

export function fill(pattern, values) {
  return String(pattern).replace(/\{(\d+)\}/g, (hole, i) => (i < values.length ? String(values[i]) : hole));
}

// An error whose message is the Korean sentence; `copy` is the pattern and
// its values for the page walker.
export class RosterError extends Error {
  constructor(pattern, ...values) {
    super(fill(pattern, values));
    this.name = 'RosterError';
    this.copy = [pattern, ...values.map(String)];
  }
}

const ZERO_WIDTH = /[\u200B-\u200D\u2060\uFEFF]/g;

export function cleanCell(value) {
  if (value === null || value === undefined) return '';
  return String(value).normalize('NFC').replace(ZERO_WIDTH, '').trim();
}

export const baseName = (name) => String(name ?? '').split(/[\\/]/).pop();

// A problem of a roster line.
export function problem(field, level, code, pattern, ...values) {
  const err = new RosterError(pattern, ...values);
  return { field, level, code, message: err.message, copy: err.copy };
}

// Length in Unicode characters (code points).
export const charCount = (text) => [...String(text ?? '')].length;

// Delimited text with CSV quoting: a field that begins with a quote runs to
// the closing quote, doubled quotes inside it are one quote; CR, LF or CR LF
// end a row. A text whose quotes never close is read again with quotes as
// plain characters.
export function parseDelimited(text, sep) {
  const quoted = splitRows(text, sep, true);
  return quoted ?? splitRows(text, sep, false);
}

function splitRows(text, sep, quotes) {
  const rows = [];
  let row = [];
  let field = '';
  let i = 0;
  const n = text.length;
  const endField = () => {
    row.push(field);
    field = '';
  };
  const endRow = () => {
    endField();
    rows.push(row);
    row = [];
  };
  while (i < n) {
    const ch = text[i];
    if (quotes && ch === '"' && field === '' ) {
      // A quoted field.
      let j = i + 1;
      let value = '';
      for (;;) {
        if (j >= n) return null;
        const c = text[j];
        if (c === '"') {
          if (text[j + 1] === '"') {
            value += '"';
            j += 2;
            continue;
          }
          j += 1;
          break;
        }
        value += c;
        j += 1;
      }
      field = value;
      // Anything after the closing quote up to the separator belongs to the field.
      while (j < n && text[j] !== sep && text[j] !== '\r' && text[j] !== '\n') field += text[j++];
      i = j;
      continue;
    }
    if (ch === sep) {
      endField();
      i += 1;
    } else if (ch === '\r' || ch === '\n') {
      endRow();
      i += ch === '\r' && text[i + 1] === '\n' ? 2 : 1;
    } else {
      field += ch;
      i += 1;
    }
  }
  if (field !== '' || row.length) endRow();
  return rows;
}

// The separator of a text file: a tab for tsv; otherwise from the first
// non-blank line.
export function guessSeparator(text, ext) {
  if (ext === 'tsv') return '\t';
  const line = text.split(/\r\n|\r|\n/).find((l) => l.trim() !== '') ?? '';
  const count = (ch) => line.split(ch).length - 1;
  const tabs = count('\t');
  const commas = count(',');
  if (tabs >= 1 && tabs >= commas) return '\t';
  if (commas) return ',';
  if (count(';')) return ';';
  return ',';
}

// The text of a file's bytes: by byte-order mark, else strict UTF-8, else EUC-KR.
export function decodeText(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) return new TextDecoder('utf-8').decode(b.subarray(3));
  if (b[0] === 0xff && b[1] === 0xfe) return new TextDecoder('utf-16le').decode(b.subarray(2));
  if (b[0] === 0xfe && b[1] === 0xff) return new TextDecoder('utf-16be').decode(b.subarray(2));
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(b);
  } catch {
    return new TextDecoder('euc-kr').decode(b);
  }
}

const isBlankRow = (row) => row.every((cell) => cell === '');
const isRemark = (row) => (row.find((cell) => cell !== '') ?? '').startsWith('※');

// Cleaned rows without blank and "※" rows, trailing empty cells cut.
export function keptRows(rawRows) {
  const out = [];
  for (const raw of rawRows) {
    const row = Array.from(raw ?? [], cleanCell);
    if (isBlankRow(row) || isRemark(row)) continue;
    while (row.length && row[row.length - 1] === '') row.pop();
    out.push(row);
  }
  return out;
}

// Column names for a table without a header row: 열1, 열2, …
export const columnName = (i) => `열${i + 1}`;

// {headers, rows}: every row padded to the widest row.
export function padTable(header, rows) {
  const width = Math.max(header.length, ...rows.map((r) => r.length), 0);
  const headers = Array.from({ length: width }, (_, i) => header[i] || columnName(i));
  return { headers, rows: rows.map((r) => Array.from({ length: width }, (_, i) => r[i] ?? '')) };
}

// The roster table of a file's raw rows: the first kept row is the header.
export function tableFromRows(rawRows) {
  const kept = keptRows(rawRows);
  if (!kept.length) throw new RosterError(TEXTS.empty);
  const [header, ...data] = kept;
  if (data.length > MAX_LINES) throw new RosterError(TEXTS.tooMany, data.length, MAX_LINES);
  if (!data.length) throw new RosterError(TEXTS.headerOnly);
  return padTable(header, data);
}

// One CSV cell: a leading apostrophe keeps a spreadsheet from reading it as
// a formula; quoted when it holds a quote, a comma or a line break, or
// begins or ends with white space.
export function csvCell(value) {
  let text = value === null || value === undefined ? '' : String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  if (/[",\r\n]/.test(text) || /^\s|\s$/.test(text)) text = `"${text.replace(/"/g, '""')}"`;
  return text;
}

// A whole CSV file's text: byte-order mark, CR LF line ends.
export function csvText(rows) {
  return `\uFEFF${rows.map((row) => row.map(csvCell).join(',')).join('\r\n')}\r\n`;
}
