// Reads a roster spreadsheet (xlsx, xlsm, xls, ods) into a roster table.
// Runs inside the roster worker, never on the page's thread: a crafted file
// can only cost the worker its time limit.
import * as XLSX from '@e965/xlsx';
import { RosterError, TEXTS, tableFromRows } from './cert-roster-text.js';

const ROSTER_SHEET = `명단`;

function pickSheet(book) {
  const names = book.SheetNames ?? [];
  const named = names.find((n) => String(n).trim() === ROSTER_SHEET);
  if (named !== undefined) return named;
  const meta = book.Workbook?.Sheets ?? [];
  const visible = names.find((_, i) => !meta[i]?.Hidden);
  return visible ?? names[0];
}

const pad2 = (n) => String(n).padStart(2, '0');
const ymd = (y, m, d) => `${String(y).padStart(4, '0')}-${pad2(m)}-${pad2(d)}`;

// Plain decimal notation, never an exponent.
export function plainNumber(n) {
  if (!Number.isFinite(n)) return '';
  const s = String(n);
  if (!/e/i.test(s)) return s;
  return n.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20 });
}

export function cellText(cell, date1904 = false) {
  if (!cell) return '';
  switch (cell.t) {
    case 'b':
      return cell.v ? 'TRUE' : 'FALSE';
    case 'e':
    case 'z':
      return '';
    case 'd': {
      const v = cell.v instanceof Date ? cell.v : new Date(cell.v);
      if (Number.isNaN(v.getTime())) return typeof cell.w === 'string' ? cell.w : '';
      return ymd(v.getFullYear(), v.getMonth() + 1, v.getDate());
    }
    case 'n': {
      const fmt = typeof cell.z === 'string' ? cell.z : '';
      if (fmt && XLSX.SSF.is_date(fmt)) {
        const p = XLSX.SSF.parse_date_code(cell.v, { date1904 });
        if (p && p.y) return ymd(p.y, p.m, p.d);
      }
      if (fmt && fmt !== 'General') {
        try {
          return String(XLSX.SSF.format(fmt, cell.v, { date1904 }));
        } catch {
          if (typeof cell.w === 'string') return cell.w;
        }
      }
      return plainNumber(cell.v);
    }
    default:
      return cell.v === null || cell.v === undefined ? '' : String(cell.v);
  }
}

function sheetRows(sheet, date1904) {
  const rows = [];
  const data = sheet?.['!data'];
  if (!Array.isArray(data)) return rows;
  for (const row of data) {
    if (!row) continue;
    const out = [];
    for (let c = 0; c < row.length; c += 1) out.push(cellText(row[c], date1904));
    rows.push(out);
  }
  return rows;
}

const isPassword = (err) => /password/i.test(String(err?.message ?? err));

// {table} or {error: [pattern, ...values]}.
export function sheetTable(bytes) {
  let book;
  try {
    book = XLSX.read(bytes, {
      type: 'array',
      dense: true,
      cellNF: true,
      cellDates: false,
      cellFormula: false,
      cellHTML: false,
      cellStyles: false,
      bookVBA: false,
      WTF: false,
    });
  } catch (err) {
    return { error: [isPassword(err) ? TEXTS.password : TEXTS.unreadable] };
  }
  try {
    const name = pickSheet(book);
    if (name === undefined) return { error: [TEXTS.empty] };
    const date1904 = !!book.Workbook?.WBProps?.date1904;
    return { table: tableFromRows(sheetRows(book.Sheets[name], date1904)) };
  } catch (err) {
    if (err instanceof RosterError) return { error: err.copy };
    return { error: [TEXTS.unreadable] };
  }
}
