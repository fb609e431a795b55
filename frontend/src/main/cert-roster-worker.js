// The roster worker: one spreadsheet in, one roster table or error out.
import { sheetTable } from './cert-roster-sheet.js';

self.onmessage = (event) => {
  self.postMessage(sheetTable(event.data));
};
