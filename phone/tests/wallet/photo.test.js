// Reading a payment QR code from a photo, and the sizes photos are drawn at.
// The fixtures are grey photographs (8-bit PGM, gzip'd) of codes drawn by the
// phone server's "/api/qr", painted by a browser slightly turned on a grey
// table: one of "vezav:RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V?amount=12.5", one of
// a Wi-Fi code "WIFI:S:shop;T:WPA;P:12345678;;".
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { fitWithin, payCodeFromPixels, readPayCode } from '../../src/wallet/photo.js';

function photo(name) {
  const pgm = gunzipSync(readFileSync(join(import.meta.dirname, '..', 'fixtures', name)));
  const m = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.toString('latin1', 0, 32));
  const [width, height] = [Number(m[1]), Number(m[2])];
  const grey = pgm.subarray(m[0].length);
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i++) rgba.set([grey[i], grey[i], grey[i], 255], i * 4);
  return { rgba, width, height };
}

const REFUSED = '레이븐 주소가 아닙니다. 다시 찍어 주세요.';

describe('QR code from a photo', () => {
  it('reads the address and the amount of a payment code', () => {
    const { rgba, width, height } = photo('qr-pay.pgm.gz');
    expect(payCodeFromPixels(rgba, width, height)).toEqual({ address: 'RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V', amount: '12.5' });
  });

  it('refuses a code that is not an address, and a photo without a code', () => {
    const { rgba, width, height } = photo('qr-wifi.pgm.gz');
    expect(payCodeFromPixels(rgba, width, height)).toEqual({ error: REFUSED });
    expect(payCodeFromPixels(new Uint8ClampedArray(64 * 64 * 4).fill(255), 64, 64)).toEqual({ error: REFUSED });
  });

  it.each([
    ['vezav:RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V', { address: 'RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V', amount: '' }],
    ['vezavcoin:RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V?amount=0.5', { address: 'RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V', amount: '0.5' }],
    ['RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V', { address: 'RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V', amount: '' }],
    ['R'.repeat(26), { address: 'R'.repeat(26), amount: '' }],
    ['R'.repeat(42), { address: 'R'.repeat(42), amount: '' }],
    ['R'.repeat(25), null],
    ['R'.repeat(43), null],
    ['bitcoin:RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V', null],
    ['vezav:RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V?label=x', null],
  ])('takes %s as %o', (text, want) => {
    expect(readPayCode(text)).toEqual(want);
  });
});

describe('picture sizes', () => {
  it.each([
    [4000, 3000, 1000, { width: 1000, height: 750 }],
    [3000, 4000, 1000, { width: 750, height: 1000 }],
    [800, 600, 1000, { width: 800, height: 600 }],
    [4032, 3024, 1600, { width: 1600, height: 1200 }],
  ])('draws %i by %i within %i', (w, h, max, want) => {
    expect(fitWithin(w, h, max)).toEqual(want);
  });
});
