// The certificate roster's reader and checker: turns a spreadsheet, a CSV
// file or text pasted from a spreadsheet into checked roster lines, and writes
// the sample roster and the result list of a made batch. No user interface.
//
// Exports:
//   readRosterFile(fileName, bytes, { readSheet }) -> Promise<{headers, rows}>;
//     rejects with an Error whose message is the Korean sentence. Spreadsheets
//     are read off the page's thread (readSheet defaults to the worker).
//   parsePasted(text) -> {headers, rows}
//   guessMapping(headers) -> {recipient, course, grade, date, number, photo, note} (column or -1)
//   applyMapping(table, mapping) -> lines
//   normalizeRow(line) -> line
//   normalizeDate(text) -> 'YYYY-MM-DD' or the cleaned text
//   isIsoDate(text) -> whether text is a valid YYYY-MM-DD date
//   headerKey(text), photoKey(fileName)
//   checkRows(lines, { photoRequired, photoKeys }) -> one list of problems per line;
//     a problem is {field, level, code, message, copy} (copy: [pattern, ...values]
//     for the page walker).
//   sampleRows(), sampleCsv() -> text, sampleXlsx() -> bytes
//   resultCsv(rows), resultXlsx(rows): rows of {recipient, course, grade, date,
//     number, name, txid, url}
//   SAMPLE_FILE_BASE
const NOT_YET = 'not yet';

export const SAMPLE_FILE_BASE = '증서_명단_샘플';
export const FIELDS = ['recipient', 'course', 'grade', 'date', 'number', 'photo', 'note'];
export const MAX_LINES = 500;

export async function readRosterFile(fileName, bytes, options = {}) {
  throw new Error(NOT_YET);
}
export function parsePasted(text) {
  throw new Error(NOT_YET);
}
export function guessMapping(headers) {
  throw new Error(NOT_YET);
}
export function applyMapping(table, mapping) {
  throw new Error(NOT_YET);
}
export function normalizeRow(line) {
  throw new Error(NOT_YET);
}
export function normalizeDate(text) {
  throw new Error(NOT_YET);
}
export function isIsoDate(text) {
  throw new Error(NOT_YET);
}
export function headerKey(text) {
  throw new Error(NOT_YET);
}
export function photoKey(name) {
  throw new Error(NOT_YET);
}
export function checkRows(lines, options = {}) {
  throw new Error(NOT_YET);
}
export function sampleRows() {
  throw new Error(NOT_YET);
}
export function sampleCsv() {
  throw new Error(NOT_YET);
}
export function sampleXlsx() {
  throw new Error(NOT_YET);
}
export function resultCsv(rows) {
  throw new Error(NOT_YET);
}
export function resultXlsx(rows) {
  throw new Error(NOT_YET);
}
