// Recipients' photos for the certificate roster: matching picture files to
// roster lines, and cutting each picture to the certificate's 3 : 4 photo
// box. Also the shrinking of the logo and seal pictures and of a
// photographed paper roster before they leave the page.
import { baseName } from './cert-roster-text.js';
import { photoKey } from './cert-roster.js';

export const PHOTO_TEXTS = {
  tooBig: '사진이 너무 커요.',
  unreadable: '이 사진 형식을 읽지 못했어요(HEIC 는 JPG 로 바꿔 주세요)',
};

const IMAGE_EXT = /\.(jpe?g|png|webp|heic|heif|gif|bmp|tiff?)$/i;
export const isImageName = (name) => IMAGE_EXT.test(String(name ?? ''));

// Not a hidden file, not inside a hidden folder or "__MACOSX".
export function isVisiblePicture(path) {
  const parts = String(path ?? '').split(/[\\/]/).filter(Boolean);
  if (!parts.length || !isImageName(parts[parts.length - 1])) return false;
  return parts.every((part) => !part.startsWith('.') && part !== '__MACOSX');
}

// Korean collation, numbers compared by value.
const collator = new Intl.Collator('ko', { numeric: true });
export const sortPictures = (files, pathOf = (f) => f.path ?? f.name) =>
  [...files].sort((a, b) => collator.compare(String(pathOf(a)), String(pathOf(b))));

// For each line the index of its file or -1; the lines whose key has several
// files and no name with an extension to pick one; the files no line took.
export function matchPhotos(lines, files) {
  const byKey = new Map();
  files.forEach((file, i) => {
    const key = photoKey(file.name);
    if (!key) return;
    if (!byKey.has(key)) byKey.set(key, []);
    byKey.get(key).push(i);
  });
  const used = new Set();
  const ambiguous = [];
  const matches = lines.map((line, index) => {
    const wanted = String(line?.photo ?? '').trim() || String(line?.recipient ?? '').trim();
    const found = wanted ? (byKey.get(photoKey(wanted)) ?? []) : [];
    let pick = -1;
    if (found.length === 1) pick = found[0];
    else if (found.length > 1) {
      const exact = baseName(wanted).normalize('NFC').toLowerCase();
      const same = IMAGE_EXT.test(exact) ? found.filter((i) => String(files[i].name).normalize('NFC').toLowerCase() === exact) : [];
      if (same.length === 1) pick = same[0];
      else ambiguous.push(index);
    }
    if (pick >= 0) used.add(pick);
    return pick;
  });
  const unused = files.map((_, i) => i).filter((i) => !used.has(i));
  return { matches, ambiguous, unused };
}

// ---- cutting -------------------------------------------------------------

export const PHOTO_LIMIT = 380 * 1024;

// The largest 3 : 4 box inside the picture: on the largest face whose centre
// lies in the picture (its centre at 40 % of the box height), else centred
// across and 15 % of the spare height from the top.
export function cropBox(width, height, faces = []) {
  let sw = width;
  let sh = (width * 4) / 3;
  if (sh > height) {
    sh = height;
    sw = (height * 3) / 4;
  }
  const inside = faces
    .map((f) => ({ ...f, cx: f.x + f.width / 2, cy: f.y + f.height / 2 }))
    .filter((f) => f.cx >= 0 && f.cx <= width && f.cy >= 0 && f.cy <= height);
  const face = inside.sort((a, b) => b.width * b.height - a.width * a.height)[0];
  const clamp = (v, most) => Math.min(Math.max(v, 0), Math.max(most, 0));
  if (face) return { sx: clamp(face.cx - sw / 2, width - sw), sy: clamp(face.cy - sh * 0.4, height - sh), sw, sh };
  return { sx: (width - sw) / 2, sy: (height - sh) * 0.15, sw, sh };
}

// The size a box is drawn at for a long side, never enlarged.
export function fitSize(width, height, longSide) {
  const scale = Math.min(1, longSide / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// The sizes drawn on the way down: up to two halvings while the next half
// still is at least the target, then the target.
export function stepSizes(from, to) {
  const steps = [];
  let { width, height } = from;
  const target = Math.max(to.width, to.height);
  while (steps.length < 2 && Math.max(width, height) / 2 > target) {
    width = Math.round(width / 2);
    height = Math.round(height / 2);
    steps.push({ width, height });
  }
  steps.push(to);
  return steps;
}

async function decodeImage(blob) {
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.decoding = 'async';
    img.src = url;
    await img.decode();
    if (!img.naturalWidth || !img.naturalHeight) throw new Error('empty');
    return { source: img, width: img.naturalWidth, height: img.naturalHeight, release: () => URL.revokeObjectURL(url) };
  } catch (err) {
    URL.revokeObjectURL(url);
    throw err;
  }
}

// Face detection where the web view offers it: fast mode, at most five
// faces, given up after 3 s.
async function detectFaces(source) {
  const Detector = globalThis.FaceDetector;
  if (typeof Detector !== 'function') return [];
  try {
    const detector = new Detector({ fastMode: true, maxDetectedFaces: 5 });
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(() => resolve([]), 3000)));
    const found = await Promise.race([detector.detect(source), late]);
    clearTimeout(timer);
    return Array.from(found ?? [], (f) => f.boundingBox).filter(Boolean);
  } catch {
    return [];
  }
}

function drawSteps(source, box, sizes, { white }) {
  let from = source;
  let area = box;
  let canvas = null;
  for (const size of sizes) {
    canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no canvas');
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    if (white) {
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, size.width, size.height);
    }
    ctx.drawImage(from, area.sx, area.sy, area.sw, area.sh, 0, 0, size.width, size.height);
    from = canvas;
    area = { sx: 0, sy: 0, sw: size.width, sh: size.height };
  }
  return canvas;
}

const encode = (canvas, type, quality) =>
  new Promise((resolve, reject) => canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('encode'))), type, quality));

export const blobToDataUrl = (blob) =>
  new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });

export const browserKit = { decode: decodeImage, faces: detectFaces, draw: drawSteps, encode, dataUrl: blobToDataUrl };

// Draws `box` of the picture at each {long, type, quality, white, limit} in
// turn and keeps the first result within its limit of bytes; none: null.
async function firstWithin(kit, picture, box, tries) {
  for (const { long, type, quality, white, limit } of tries) {
    const size = fitSize(box.sw, box.sh, long);
    const canvas = kit.draw(picture.source, box, stepSizes({ width: box.sw, height: box.sh }, size), { white });
    const blob = await kit.encode(canvas, type, quality);
    if (blob.size <= limit) return blob;
  }
  return null;
}

async function decoded(kit, blob) {
  try {
    return await kit.decode(blob);
  } catch {
    throw new Error(PHOTO_TEXTS.unreadable);
  }
}

// A recipient's photo as a JPEG data URL cut to 3 : 4; rejects with the
// Korean sentence.
export async function cutPhoto(blob, kit = browserKit) {
  const picture = await decoded(kit, blob);
  try {
    const faces = await kit.faces(picture.source);
    const box = cropBox(picture.width, picture.height, faces);
    const tries = [
      { long: 800, type: 'image/jpeg', quality: 0.85, white: true, limit: PHOTO_LIMIT },
      { long: 640, type: 'image/jpeg', quality: 0.72, white: true, limit: PHOTO_LIMIT },
    ];
    const kept = await firstWithin(kit, picture, box, tries);
    if (!kept) throw new Error(PHOTO_TEXTS.tooBig);
    return await kit.dataUrl(kept);
  } finally {
    picture.release?.();
  }
}

export const MARK_LIMIT = 1400 * 1024;

// The logo or seal before it is saved: long side 1,200 (800 when still
// above 1,400 KiB); JPEG stays JPEG on white at 0.88, anything else PNG.
// The program refuses a mark that is still too large.
export async function shrinkMark(blob, kit = browserKit) {
  const picture = await decoded(kit, blob);
  try {
    const jpeg = /jpe?g/i.test(blob.type ?? '');
    const type = jpeg ? 'image/jpeg' : 'image/png';
    const whole = { sx: 0, sy: 0, sw: picture.width, sh: picture.height };
    const tries = [
      { long: 1200, type, quality: jpeg ? 0.88 : undefined, white: jpeg, limit: MARK_LIMIT },
      { long: 800, type, quality: jpeg ? 0.88 : undefined, white: jpeg, limit: Infinity },
    ];
    return await kit.dataUrl(await firstWithin(kit, picture, whole, tries));
  } finally {
    picture.release?.();
  }
}

// A photographed paper roster for the assistant: long side 2,000, JPEG 0.85.
export async function rosterPicture(blob, kit = browserKit) {
  const picture = await decoded(kit, blob);
  try {
    const whole = { sx: 0, sy: 0, sw: picture.width, sh: picture.height };
    const kept = await firstWithin(kit, picture, whole, [{ long: 2000, type: 'image/jpeg', quality: 0.85, white: true, limit: Infinity }]);
    return await kit.dataUrl(kept);
  } finally {
    picture.release?.();
  }
}
