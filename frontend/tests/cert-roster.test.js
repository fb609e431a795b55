// @vitest-environment node
// The roster reader and checker: files in every encoding and form the
// owner's spreadsheets come in, the mapping guess, dates, the line checks and
// the files it writes.
import { readFileSync } from 'node:fs';
import * as XLSX from '@e965/xlsx';
import { describe, expect, it, vi } from 'vitest';
import {
  SAMPLE_FILE_BASE,
  applyMapping,
  checkRows,
  guessMapping,
  headerKey,
  isIsoDate,
  normalizeDate,
  normalizeRow,
  parsePasted,
  photoKey,
  readRosterFile,
  resultCsv,
  resultXlsx,
  sampleCsv,
  sampleRows,
  sampleXlsx,
} from '../src/main/cert-roster.js';
import { csvCell } from '../src/main/cert-roster-text.js';
import { sheetTable } from '../src/main/cert-roster-sheet.js';

const utf8 = (text) => new TextEncoder().encode(text);
const direct = { readSheet: async (bytes) => sheetTable(bytes) };
const failure = async (promise) => {
  try {
    await promise;
  } catch (err) {
    return err.message;
  }
  return 'no failure';
};
const none = { recipient: -1, course: -1, grade: -1, date: -1, number: -1, photo: -1, note: -1 };

function utf16(text, littleEndian) {
  const out = new Uint8Array(2 + text.length * 2);
  out.set(littleEndian ? [0xff, 0xfe] : [0xfe, 0xff]);
  const view = new DataView(out.buffer);
  for (let i = 0; i < text.length; i += 1) view.setUint16(2 + i * 2, text.charCodeAt(i), littleEndian);
  return out;
}

function bookBytes(sheets, bookType = 'xlsx') {
  const book = XLSX.utils.book_new();
  for (const [name, rows, hidden] of sheets) {
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), name);
    if (hidden) {
      book.Workbook ??= { Sheets: [] };
      book.Workbook.Sheets ??= [];
      book.Workbook.Sheets[book.SheetNames.length - 1] = { Hidden: 1 };
    }
  }
  return new Uint8Array(XLSX.write(book, { type: 'array', bookType }));
}

describe('reading roster files', () => {
  it('reads an EUC-KR CSV with 성명,과정명,수료일 and fixes its dates', async () => {
    const bytes = readFileSync('tests/fixtures/roster-euc-kr.csv');
    const table = await readRosterFile('수료자.CSV', bytes);
    expect(table.headers).toEqual(['성명', '과정명', '수료일']);
    const mapping = guessMapping(table.headers);
    expect(mapping).toEqual({ ...none, recipient: 0, course: 1, date: 2 });
    expect(applyMapping(table, mapping)).toEqual([
      { recipient: '김하늘', course: '필라테스 지도자 과정', grade: '', date: '2026-09-24', number: '', photo: '', note: '' },
      { recipient: '이도윤', course: '바리스타 기초 과정', grade: '', date: '2026-09-24', number: '', photo: '', note: '' },
    ]);
  });

  it.each([
    ['UTF-8 with a byte-order mark', utf8('\uFEFF이름,번호\r\n김하늘,7\r\n')],
    ['UTF-8 without one', utf8('이름,번호\n김하늘,7\n')],
    ['UTF-16 LE', utf16('이름,번호\r\n김하늘,7\r\n', true)],
    ['UTF-16 BE', utf16('이름,번호\r\n김하늘,7\r\n', false)],
  ])('finds the encoding: %s', async (_, bytes) => {
    expect(await readRosterFile('a.csv', bytes)).toEqual({ headers: ['이름', '번호'], rows: [['김하늘', '7']] });
  });

  it.each([
    ['tabs in a .tsv even with commas in the cells', 'a.tsv', '이름\t과정\n김, 하늘\t요가, 필라테스\n', [['김, 하늘', '요가, 필라테스']]],
    ['tabs when the first line has as many tabs as commas', 'a.txt', '이름\t과정,\n김하늘\t요가,\n', [['김하늘', '요가,']]],
    ['semicolons when there is no tab or comma', 'a.csv', '이름;과정\n김하늘;요가\n', [['김하늘', '요가']]],
    ['quoted commas, doubled quotes and line breaks', 'a.csv', '이름,비고\r\n"김, 하늘","그는 ""최고""\r\n두 줄"\r\n', [['김, 하늘', '그는 "최고"\r\n두 줄']]],
    ['a quote that never closes as a plain character', 'a.csv', '이름,비고\n김하늘,"열린 따옴표\n이도윤,끝\n', [['김하늘', '"열린 따옴표'], ['이도윤', '끝']]],
    ['rows padded to the widest and a missing header named', 'a.csv', '이름\n김하늘,1,메모\n이도윤\n', [['김하늘', '1', '메모'], ['이도윤', '', '']]],
  ])('reads text: %s', async (_, name, text, rows) => {
    const table = await readRosterFile(name, utf8(text));
    expect(table.rows).toEqual(rows);
    if (name === 'a.csv' && rows[0].length === 3) expect(table.headers).toEqual(['이름', '열2', '열3']);
  });

  it('cleans cells: NFC, zero-width characters, spaces at both ends', async () => {
    const decomposed = '김하늘'.normalize('NFD');
    const table = await readRosterFile('a.csv', utf8(`이름\u200B,과정\n  ${decomposed}\uFEFF , \u2060요가\u200D \n`));
    expect(table).toEqual({ headers: ['이름', '과정'], rows: [['김하늘', '요가']] });
  });

  it.each([
    ['명단.pdf', [1], '이 파일은 읽을 수 없어요(.pdf). 엑셀(.xlsx·.xls)이나 CSV(.csv) 파일로 올려 주세요.'],
    ['명단', [1], '이 파일은 읽을 수 없어요(확장자 없음). 엑셀(.xlsx·.xls)이나 CSV(.csv) 파일로 올려 주세요.'],
    ['명단.csv', [], '파일이 비어 있어요. 샘플 파일에 명단을 채워서 올려 주세요.'],
    ['명단.xlsx', [], '파일이 비어 있어요. 샘플 파일에 명단을 채워서 올려 주세요.'],
    ['명단.csv', utf8('\n , \n※ 설명\n'), '파일이 비어 있어요. 샘플 파일에 명단을 채워서 올려 주세요.'],
    ['명단.csv', utf8('받는 사람,과정\n\n'), '첫 줄(머리글) 말고는 명단이 없어요. 둘째 줄부터 한 사람씩 적어 주세요.'],
  ])('refuses %s with its sentence', async (name, bytes, message) => {
    expect(await failure(readRosterFile(name, new Uint8Array(bytes), direct))).toBe(message);
  });

  it('takes 500 lines, refuses 501 naming both numbers, and skips "※" rows between them', async () => {
    const rows = (n) => Array.from({ length: n }, (_, i) => `사람${i + 1},과정`);
    const text = (n) => ['이름,과정', '※ 한 줄에 한 사람', ...rows(250), '  ,  ', '※ 여기는 설명', ...rows(n - 250)].join('\n');
    const table = await readRosterFile('a.csv', utf8(text(500)));
    expect(table.rows).toHaveLength(500);
    expect(table.rows[250]).toEqual(['사람1', '과정']);
    const message = await failure(readRosterFile('a.csv', utf8(text(501))));
    expect(message).toContain('501');
    expect(message).toContain('500');
    expect(message).toContain('나눠');
  });

  it('reads a real .xlsx and .ods: dates, numbers, booleans and errors as text', async () => {
    const sheet = [
      ['이름', '수료일', '점수', '큰 수', '합격', '오류', '금액'],
      ['김하늘', 46289, 1.5, 1e22, true, 0, 1234567],
    ];
    const book = XLSX.utils.book_new();
    const ws = XLSX.utils.aoa_to_sheet(sheet);
    ws.B2.z = 'yyyy-mm-dd';
    ws.F2 = { t: 'e', v: 0x07 };
    ws.G2.z = '#,##0';
    XLSX.utils.book_append_sheet(book, ws, '시트1');
    for (const bookType of ['xlsx', 'ods']) {
      const bytes = new Uint8Array(XLSX.write(book, { type: 'array', bookType }));
      const table = await readRosterFile(`명단.${bookType}`, bytes, direct);
      expect(table.rows, bookType).toEqual([['김하늘', '2026-09-24', '1.5', '10000000000000000000000', 'TRUE', '', '1,234,567']]);
    }
  });

  it('reads the sheet named 명단, else the first visible sheet', async () => {
    const a = ['이름'];
    const named = bookBytes([['안내', [a, ['아님']]], [' 명단 ', [a, ['맞음']]]]);
    expect((await readRosterFile('a.xlsx', named, direct)).rows).toEqual([['맞음']]);
    const hidden = bookBytes([['숨김', [a, ['아님']], true], ['보임', [a, ['맞음']]]]);
    expect((await readRosterFile('a.xlsm', hidden, direct)).rows).toEqual([['맞음']]);
  });

  it('refuses a broken spreadsheet with the request to save it again', async () => {
    const message = await failure(readRosterFile('a.xls', utf8('PK\u0003\u0004 not really a sheet'), direct));
    expect(message).toBe('파일을 읽지 못했어요. 엑셀에서 열어 다시 저장한 뒤 올려 주세요.');
  });

  it('refuses a password-protected file with its sentence', async () => {
    // An encrypted workbook is a compound file holding EncryptionInfo and EncryptedPackage.
    const cfb = XLSX.CFB.utils.cfb_new();
    XLSX.CFB.utils.cfb_add(cfb, '/EncryptionInfo', new Uint8Array([4, 0, 4, 0, 0x40, 0, 0, 0]));
    XLSX.CFB.utils.cfb_add(cfb, '/EncryptedPackage', new Uint8Array(64));
    const bytes = new Uint8Array(XLSX.CFB.write(cfb, { type: 'array' }));
    expect(await failure(readRosterFile('a.xlsx', bytes, direct))).toBe(
      '암호가 걸린 파일이에요. 엑셀에서 암호를 풀고 다시 저장해 올려 주세요.',
    );
  });

  it('does not let a crafted workbook change Object.prototype', async () => {
    const book = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['__proto__', 'constructor'], ['prototype', 'polluted']]), '__proto__');
    book.Custprops = { placeholder: 'x' };
    const zip = XLSX.CFB.read(new Uint8Array(XLSX.write(book, { type: 'array', bookType: 'xlsx' })), { type: 'array' });
    const property = (pid, name) =>
      `<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="${pid}" name="${name}"><vt:lpwstr>yes</vt:lpwstr></property>`;
    XLSX.CFB.find(zip, '/docProps/custom.xml').content = utf8(
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">' +
        property(2, '__proto__') +
        property(3, '__proto__.polluted') +
        property(4, 'constructor') +
        property(5, 'toString') +
        '</Properties>',
    );
    const bytes = new Uint8Array(XLSX.CFB.write(zip, { fileType: 'zip', type: 'array' }));
    const before = Object.getOwnPropertyNames(Object.prototype).sort();
    // The crafted properties reach the parser.
    expect(XLSX.read(bytes, { type: 'array' }).Custprops.constructor).toBe('yes');
    const table = await readRosterFile('a.xlsx', bytes, direct);
    expect(table).toEqual({ headers: ['__proto__', 'constructor'], rows: [['prototype', 'polluted']] });
    expect(Object.getOwnPropertyNames(Object.prototype).sort()).toEqual(before);
    expect({}.polluted).toBeUndefined();
    expect(typeof {}.toString).toBe('function');
  });
});

describe('the spreadsheet worker', () => {
  class FakeWorker {
    constructor(answer) {
      this.answer = answer;
      this.terminated = false;
    }
    postMessage(bytes) {
      this.sent = bytes;
      if (this.answer) queueMicrotask(() => this.onmessage({ data: this.answer(bytes) }));
    }
    terminate() {
      this.terminated = true;
    }
  }

  it('hands the bytes to the worker, takes its table and ends it', async () => {
    const worker = new FakeWorker(sheetTable);
    const table = await readRosterFile('a.xlsx', sampleXlsx(), { makeWorker: () => worker });
    expect(table.rows).toHaveLength(3);
    expect(worker.terminated).toBe(true);
  });

  it('ends a worker that takes longer than its time limit with a Korean error', async () => {
    vi.useFakeTimers();
    try {
      const worker = new FakeWorker(null);
      const read = failure(readRosterFile('a.ods', new Uint8Array([1, 2, 3]), { makeWorker: () => worker }));
      await vi.advanceTimersByTimeAsync(19_999);
      expect(worker.terminated).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await read).toBe('파일을 다 읽지 못했어요(20초 넘게 걸려요). 엑셀에서 열어 다시 저장한 뒤 올려 주세요.');
      expect(worker.terminated).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('passes the worker refusal on', async () => {
    const worker = new FakeWorker(() => ({ error: ['명단이 {0}줄이에요. 한 번에 {1}줄까지 읽을 수 있어요. 명단을 나눠서 올려 주세요.', '501', '500'] }));
    expect(await failure(readRosterFile('a.xlsx', new Uint8Array([1]), { makeWorker: () => worker }))).toBe(
      '명단이 501줄이에요. 한 번에 500줄까지 읽을 수 있어요. 명단을 나눠서 올려 주세요.',
    );
  });
});

describe('pasted text', () => {
  it('takes the first row as the header when a cell is a known header', () => {
    expect(parsePasted('\uFEFF성함\t휴대폰\n김하늘\t010\n')).toEqual({ headers: ['성함', '휴대폰'], rows: [['김하늘', '010']] });
  });

  it('names the columns 열1, 열2 … when no cell is a header', () => {
    expect(parsePasted('김하늘\t요가\n이도윤\t"두\n줄"\n')).toEqual({
      headers: ['열1', '열2'],
      rows: [
        ['김하늘', '요가'],
        ['이도윤', '두\n줄'],
      ],
    });
  });
});

describe('headers and the mapping guess', () => {
  it.each([
    ['받는 사람', '받는사람'],
    ['  Full-Name ', 'fullname'],
    ['이름(한글)', '이름'],
    ['증서 번호 [필수]', '증서번호'],
    ['【사진】파일명', '파일명'],
    ['발급일 <YYYY-MM-DD>', '발급일'],
    ['〈비고〉', '비고'],
    ['（이름）', '이름'],
  ])('header key of %j is %j', (header, key) => {
    expect(headerKey(header)).toBe(key);
  });

  it.each([
    ['휴대폰 번호 is not the number, 번호 is', ['이름', '휴대폰 번호', '번호'], { recipient: 0, number: 2 }],
    ['contact headers never by containment', ['E-mail 주소', '연락처 번호', '생년월일'], {}],
    ['containment of a longer synonym', ['수강생 이름', '교육과정 이름', '사진 파일명'], { recipient: 0, course: 1, photo: 2 }],
    ['short English synonyms only exact', ['Student No', 'ID', 'Name'], { number: 1, recipient: 2 }],
    ['each field and column used once, exact first', ['이름', '성명', '과정명 이름'], { recipient: 0, course: 2 }],
    ['a lone unknown column is the recipient', ['참석 명단'], { recipient: 0 }],
    ['the sample header', ['받는 사람', '과정', '등급', '발급일', '번호', '사진 파일명', '비고'], { recipient: 0, course: 1, grade: 2, date: 3, number: 4, photo: 5, note: 6 }],
  ])('%s', (_, headers, mapped) => {
    expect(guessMapping(headers)).toEqual({ ...none, ...mapped });
  });
});

describe('dates', () => {
  it.each([
    ['2026.9.24', '2026-09-24'],
    ['2026. 9. 24.', '2026-09-24'],
    ['2026/09/24', '2026-09-24'],
    ['2026-9-4 14:05:00', '2026-09-04'],
    ['2026-09-24T10:30:00+09:00', '2026-09-24'],
    ['20260924', '2026-09-24'],
    ['2026년 9월 24일', '2026-09-24'],
    ['2026-09-24 (목)', '2026-09-24'],
    ['2026.09.24(목요일)', '2026-09-24'],
    ['46289', '2026-09-24'],
    ['20000', '1954-10-03'],
    ['2024-02-29', '2024-02-29'],
    ['2026-02-29', '2026-02-29'],
    ['19999', '19999'],
    ['80001', '80001'],
    ['1899-12-31', '1899-12-31'],
    ['2026-13-01', '2026-13-01'],
    ['2026.9/24', '2026.9/24'],
    [' 다음 주 ', '다음 주'],
  ])('%j becomes %j', (text, date) => {
    expect(normalizeDate(text)).toBe(date);
  });

  it('tells real calendar dates', () => {
    expect(['2026-09-24', '2024-02-29', '2000-02-29'].every(isIsoDate)).toBe(true);
    expect(['2026-02-29', '1900-02-29', '2026-9-24', '2026-09-31', '', '20260924'].some(isIsoDate)).toBe(false);
  });

  it('normalises a line: single spaces in the short fields, the date fixed', () => {
    expect(normalizeRow({ recipient: ' 김  하늘 ', course: '요가\t 과정', date: '2026.9.24', note: ' 두  칸 ', extra: 'x' })).toEqual({
      recipient: '김 하늘',
      course: '요가 과정',
      grade: '',
      date: '2026-09-24',
      number: '',
      photo: '',
      note: '두  칸',
    });
  });
});

describe('line checks', () => {
  const line = (over) => ({ recipient: '김하늘', course: '필라테스 지도자 과정', date: '2026-09-24', ...over });
  const messages = (lines, options) => checkRows(lines, options).map((list) => list.map((p) => `${p.level}:${p.message}`));

  it('warns about a 21-character name and refuses 41 characters', () => {
    const [twenty, long, tooLong] = checkRows([line({ recipient: '가'.repeat(20) }), line({ recipient: '가'.repeat(21) }), line({ recipient: '가'.repeat(41) })]);
    expect(twenty).toEqual([]);
    expect(long.map((p) => [p.field, p.level])).toEqual([['recipient', 'warn']]);
    expect(tooLong.map((p) => [p.field, p.level])).toEqual([['recipient', 'error']]);
    expect(tooLong[0].message).toContain('41');
    expect(tooLong[0].message).toContain('40');
    expect(checkRows([line({ recipient: '가'.repeat(40) })])[0][0].level).toBe('warn');
  });

  it('counts characters, not UTF-16 units', () => {
    expect(checkRows([line({ recipient: '𠀀'.repeat(20) })])[0]).toEqual([]);
  });

  it('gives the duplicate warning on the second line only', () => {
    const result = messages([line({}), line({ recipient: '김하늘 ', date: '2026.9.24' }), line({ course: '다른 과정' })]);
    expect(result).toEqual([[], ['warn:1번째 줄과 같아요(받는 사람·과정·발급일)'], []]);
  });

  it.each([
    ['an empty recipient', line({ recipient: '  ' }), ['error:받는 사람이 비어 있어요']],
    ['a year before 2000', line({ date: '1999-12-31' }), ['error:발급일은 2000년부터 2199년 사이로 적어 주세요']],
    ['a date that is no date', line({ date: '9월 말' }), ['date']],
    ['a course of 81', line({ course: 'a'.repeat(81) }), ['course', '81', '80']],
    ['a grade of 31', line({ grade: 'a'.repeat(31) }), ['grade', '31', '30']],
    ['a number of 41', line({ number: '1'.repeat(41) }), ['number', '41', '40']],
    ['an empty date (the form gives it)', line({ date: '' }), []],
  ])('checks %s', (_, row, expected) => {
    const [problems] = checkRows([row]);
    if (expected.length && expected[0].includes(':')) expect(problems.map((p) => `${p.level}:${p.message}`)).toEqual(expected);
    else if (!expected.length) expect(problems).toEqual([]);
    else {
      expect(problems).toHaveLength(1);
      expect(problems[0].level).toBe('error');
      expect(problems[0].field).toBe(expected[0]);
      for (const part of expected.slice(1)) expect(problems[0].message).toContain(part);
    }
  });

  it('checks photos against the photos given', () => {
    const lines = [line({ photo: '' }), line({ recipient: '이도윤', photo: '사진/이도윤.JPG' }), line({ recipient: '박서연', photo: '박서연.png' })];
    const result = checkRows(lines, { photoRequired: true, photoNames: ['이도윤.jpeg'] });
    expect(result[0].map((p) => p.message)).toEqual(['사진 파일명이 비어 있어요']);
    expect(result[1]).toEqual([]);
    expect(result[2].map((p) => [p.field, p.level])).toEqual([['photo', 'warn']]);
    expect(checkRows(lines, { photoRequired: true, hasPhoto: (i) => i === 0 })[0]).toEqual([]);
  });
});

describe('photo keys', () => {
  it.each([
    ['김하늘.jpg', '김하늘'],
    ['사진/반 1/김하늘.JPEG', '김하늘'],
    ['C:\\photos\\Kim  Ha Neul.heic', 'kim ha neul'],
    ['  김하늘.tiff ', '김하늘'],
    ['김하늘.pdf', '김하늘.pdf'],
    ['김하늘'.normalize('NFD') + '.png', '김하늘'],
  ])('%j has the key %j', (name, key) => {
    expect(photoKey(name)).toBe(key);
  });
});

describe('files the roster writes', () => {
  it.each([
    ['plain', 'plain'],
    ['=1+1', "'=1+1"],
    ['+82 10', "'+82 10"],
    ['-5', "'-5"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tx', "'\tx"],
    ['\rx', '"\'\rx"'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    [' lead', '" lead"'],
    ['trail ', '"trail "'],
    ['=a,b', '"\'=a,b"'],
    ['', ''],
  ])('writes the cell %j as %j', (cell, written) => {
    expect(csvCell(cell)).toBe(written);
  });

  it('writes the sample as UTF-8 CSV with a byte-order mark and CR LF, which reads back as three lines', async () => {
    const csv = sampleCsv();
    expect(csv.startsWith('\uFEFF받는 사람,과정,등급,발급일,번호,사진 파일명,비고\r\n※')).toBe(true);
    expect(csv.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
    const table = await readRosterFile(`${SAMPLE_FILE_BASE}.csv`, utf8(csv));
    expect(table.rows).toEqual(sampleRows().slice(2));
    expect(applyMapping(table, guessMapping(table.headers)).every((l) => checkRows([l])[0].length === 0)).toBe(true);
    expect(SAMPLE_FILE_BASE).toBe('증서_명단_샘플');
  });

  it('writes the sample spreadsheet on the sheet 명단 with its column widths', async () => {
    const book = XLSX.read(sampleXlsx(), { type: 'array', cellStyles: true });
    expect(book.SheetNames).toEqual(['명단']);
    expect(book.Sheets['명단']['!cols'].map((c) => Math.round(c.wch))).toEqual([14, 28, 8, 12, 16, 18, 24]);
    const table = await readRosterFile(`${SAMPLE_FILE_BASE}.xlsx`, sampleXlsx(), direct);
    expect(table.rows).toEqual(sampleRows().slice(2));
  });

  const made = [
    { recipient: '김하늘', course: '요가', grade: '1급', date: '2026-09-24', number: '=7', asset: 'SHOP#C1', txid: 'ab'.repeat(32), url: 'https://example.invalid/verify/SHOP%23C1' },
    { recipient: '이도윤', course: '요가', grade: '', date: '2026-09-24', number: '8', name: 'SHOP#C2', txid: 'cd'.repeat(32), url: '' },
  ];

  it('writes the result list as CSV', () => {
    expect(resultCsv(made)).toBe(
      '\uFEFF받는 사람,과정,등급,발급일,번호,공개 장부 이름,거래 번호,확인 주소\r\n' +
        `김하늘,요가,1급,2026-09-24,'=7,SHOP#C1,${'ab'.repeat(32)},https://example.invalid/verify/SHOP%23C1\r\n` +
        `이도윤,요가,,2026-09-24,8,SHOP#C2,${'cd'.repeat(32)},\r\n`,
    );
  });

  it('writes the result spreadsheet with widths and the web addresses as links', () => {
    const book = XLSX.read(resultXlsx(made), { type: 'array', cellStyles: true });
    expect(book.SheetNames).toEqual(['발행 목록']);
    const sheet = book.Sheets['발행 목록'];
    expect(sheet['!cols'].map((c) => Math.round(c.wch))).toEqual([14, 28, 8, 12, 16, 32, 66, 60]);
    expect(sheet.H2.l.Target).toBe('https://example.invalid/verify/SHOP%23C1');
    expect(sheet.H3?.l).toBeUndefined();
    expect(sheet.E2).toMatchObject({ t: 's', v: '=7' });
    expect(sheet.E2.f).toBeUndefined();
  });
});
