// Reads the QR code off printed pages and builds, on its own, the address each
// code should hold: the verification page's base, "?a=" and the asset name
// through encodeURIComponent (which leaves A-Z a-z 0-9 - _ . ! ~ * ' ( ) as
// they are and writes every other UTF-8 byte as %XX in upper case).
//
// stdin:  {"base": "https://host/verify/", "names": ["ABC#X", ...],
//          "pictures": ["/path/page-1.pgm", ...]}   (binary PGM or PPM, as
//          pdftoppm writes them)
// stdout: {"addresses": ["https://host/verify/?a=ABC%23X", ...],
//          "read": ["text of the code", or null when none was found, ...]}

import { readFileSync } from 'node:fs';
import jsQR from 'jsqr';
import { runDirectly } from './direct.mjs';

// The header of a binary portable pixmap: magic, width, height, maximum
// value, each separated by white space (comments allowed), then one byte of
// white space before the samples.
function pixmap(path) {
  const file = readFileSync(path);
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (at < file.length && /\s/.test(String.fromCharCode(file[at]))) at++;
    if (file[at] === 0x23) {
      while (at < file.length && file[at] !== 0x0a) at++;
      continue;
    }
    const start = at;
    while (at < file.length && !/\s/.test(String.fromCharCode(file[at]))) at++;
    if (start === at) throw new Error(`${path}: header ends early`);
    fields.push(file.subarray(start, at).toString('latin1'));
  }
  at++;
  const [magic, w, h, max] = fields;
  const channels = magic === 'P5' ? 1 : magic === 'P6' ? 3 : 0;
  const width = Number(w);
  const height = Number(h);
  if (!channels || Number(max) !== 255 || !(width > 0 && height > 0)) {
    throw new Error(`${path}: not an 8-bit binary PGM or PPM (${fields.join(' ')})`);
  }
  const samples = file.subarray(at);
  if (samples.length < width * height * channels) throw new Error(`${path}: pixels cut short`);
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let p = 0; p < width * height; p++) {
    for (let c = 0; c < 3; c++) rgba[p * 4 + c] = samples[p * channels + (channels === 3 ? c : 0)];
    rgba[p * 4 + 3] = 255;
  }
  return { rgba, width, height };
}

function read(path) {
  const { rgba, width, height } = pixmap(path);
  const code = jsQR(rgba, width, height, { inversionAttempts: 'dontInvert' });
  return code ? Buffer.from(code.binaryData).toString('utf8') : null;
}

export async function respond(text) {
  const input = JSON.parse(text);
  const base = String(input.base ?? '');
  return JSON.stringify({
    addresses: (input.names ?? []).map((name) => `${base}?a=${encodeURIComponent(name)}`),
    read: (input.pictures ?? []).map(read),
  });
}

await runDirectly(import.meta, respond);
