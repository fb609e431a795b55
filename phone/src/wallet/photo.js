// Pictures picked on the phone: drawn onto a canvas at a bounded size to read
// a payment QR code from a photo (browsers without a barcode detector).
// Decoding goes through
// createImageBitmap where the browser has it, so no blob: address is needed;
// older browsers fall back to an <img> on a blob: address, which the wallet
// page's policy allows for pictures only.

import jsQR from 'jsqr';

// The long side a photo is scaled to before its QR code is looked for: big
// enough for a code that fills a fair part of the frame, small enough that a
// 12-megapixel photo does not stall an older phone.
export const QR_PHOTO_SIDE = 1000;
export const NOT_AN_ADDRESS = '레이븐 주소가 아닙니다. 다시 찍어 주세요.';

// "vezav:R...?amount=1.5", the same scheme spelled "vezavcoin:", and plain
// addresses; {address, amount} or null.
export function readPayCode(text) {
  const m = /^(?:vezav(?:coin)?:)?([A-Za-z0-9]{26,42})(?:\?amount=([0-9.]+))?$/i.exec(String(text).trim());
  if (!m) return null;
  return { address: m[1], amount: m[2] ?? '' };
}

// The size a picture of w by h is drawn at so that neither side exceeds max;
// smaller pictures keep their size.
export function fitWithin(w, h, max) {
  const scale = Math.min(1, max / Math.max(w, h));
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
}

// RGBA pixels of a photo -> {address, amount} or {error}.
export function payCodeFromPixels(rgba, width, height) {
  const found = jsQR(rgba, width, height, { inversionAttempts: 'attemptBoth' });
  const code = found ? readPayCode(found.data) : null;
  return code ?? { error: NOT_AN_ADDRESS };
}

async function decodeImage(file, win) {
  if (typeof win.createImageBitmap === 'function') {
    try {
      const bitmap = await win.createImageBitmap(file);
      return { source: bitmap, width: bitmap.width, height: bitmap.height, done: () => bitmap.close?.() };
    } catch {
      // fall through to the <img> way, which some browsers decode better
    }
  }
  const url = win.URL.createObjectURL(file);
  try {
    const img = new win.Image();
    await new Promise((ok, bad) => {
      img.onload = ok;
      img.onerror = () => bad(new Error('image'));
      img.src = url;
    });
    return { source: img, width: img.naturalWidth, height: img.naturalHeight, done: () => {} };
  } finally {
    win.URL.revokeObjectURL(url);
  }
}

// The picture drawn onto a canvas no larger than max on its long side, with
// its original size; null when the browser cannot read it as a picture.
export async function drawPicture(file, max, win = window) {
  let image;
  try {
    image = await decodeImage(file, win);
  } catch {
    return null;
  }
  try {
    if (!image.width || !image.height) return null;
    const size = fitWithin(image.width, image.height, max);
    const canvas = win.document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    // JPEG has no transparency: a transparent PNG becomes white, not black.
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, size.width, size.height);
    ctx.drawImage(image.source, 0, 0, size.width, size.height);
    return { canvas, ctx, width: image.width, height: image.height };
  } finally {
    image.done();
  }
}

// A picked photo -> {address, amount} or {error}.
export async function payCodeFromPhoto(file, win = window) {
  const drawn = await drawPicture(file, QR_PHOTO_SIDE, win);
  if (!drawn) return { error: NOT_AN_ADDRESS };
  const { width, height } = drawn.canvas;
  return payCodeFromPixels(drawn.ctx.getImageData(0, 0, width, height).data, width, height);
}
