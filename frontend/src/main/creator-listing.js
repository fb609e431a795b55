// A music, book or other digital product for the open market, made on the
// creator page: its files added to IPFS, the creator's signed description
// ("sw-creator-manifest" version 2) written over them and added last, and,
// when the owner sells it locked, every file but the free preview sealed
// first ("sw-lock-v1", product-doc.js) with its key kept in the program
// before a byte leaves. The description is run through the market's own check
// before it is added: a product the market would hide is never published.
import { sha256 } from '@noble/hashes/sha2.js';
import { hex } from '@scure/base';
import { KINDS, isProductName, readRvn, split, strictCanonical } from './market-fees.js';
import { FILE_RULES, MIME, extOf, isPath, manifestMessage, manifestProblem } from './market-listings.js';
import { signWithWallet } from './wallet-sign.js';

export const LISTING_KINDS = ['music', 'book', 'digital'];
export const FEE = { policy: 'sw-fee-schedule-v1', scheduleId: 'sw-market' };
export const MAX_MANIFEST = 65536;
// The preview of a locked product goes out open, so it stays small.
export const MAX_PREVIEW = 8 * 1024 * 1024;
const MiB = 1024 * 1024;
const MAX_ATOMS = 100000n * 100000000n;
const CONTROL = /[\p{Cc}\u202a-\u202e\u2066-\u2069]/u;

export const prefixOf = (kind) => `SW.${KINDS[kind].letter}.`;

// The owner's entries, checked before anything is sealed or sent: the
// sentence to show, or null. `files` are {name, bytes}.
export function listingProblem(form, files) {
  const { kind } = form;
  if (!LISTING_KINDS.includes(kind)) return '상품 종류를 골라 주세요.';
  const rules = FILE_RULES[kind];
  const label = KINDS[kind].label;
  if (!isProductName(prefixOf(kind) + form.work, kind)) return `상품 등록증 이름이 올바르지 않아요. ${prefixOf(kind)} 뒤에 영문 대문자와 숫자로 써 주세요(. _ 는 가운데에만, 모두 30자까지).`;
  if (!form.title) return '상품 이름을 넣어 주세요.';
  if ([...form.title].length > 80) return '상품 이름은 80자까지예요.';
  if ([...form.description].length > 2000) return '설명은 2000자까지예요.';
  // The market shows both as one line of plain text.
  if (CONTROL.test(form.title) || CONTROL.test(form.description)) return '상품 이름과 설명에는 줄바꿈이나 글자 방향을 바꾸는 기호를 쓸 수 없어요. 한 줄로 써 주세요.';
  if (form.price.trim() !== '') {
    const atoms = readRvn(form.price);
    if (atoms === null || BigInt(atoms) < 1n) return '가격은 RVN 숫자로 써 주세요(예: 12.5). 비워 두면 무료예요.';
    if (BigInt(atoms) > MAX_ATOMS) return '가격은 100000 RVN 까지예요.';
    if (split(atoms, 500).error) return '가격이 너무 작아요. 수수료를 떼고도 0.00001 RVN 이상 남아야 해요.';
  }
  if (!files.length) return '올릴 파일을 먼저 놓아 주세요.';
  if (files.length < rules.min || files.length > rules.max) return `${label} 상품의 파일은 ${rules.min}개에서 ${rules.max}개까지예요.`;
  const seen = new Set();
  let total = 0;
  for (const f of files) {
    if (!isPath(f.name)) return `파일 이름은 영문·숫자와 . _ - / 로만 쓸 수 있어요: ${f.name}`;
    if (!rules.exts.has(extOf(f.name))) return `${label} 상품에 넣을 수 없는 파일이에요: ${f.name} (넣을 수 있는 것: ${[...rules.exts].join(', ')})`;
    if (f.bytes.length === 0) return `빈 파일은 올릴 수 없어요: ${f.name}`;
    if (f.bytes.length > rules.each) return `${f.name} 파일이 너무 커요(한 파일 ${rules.each / MiB}MB 까지).`;
    if (seen.has(f.name.toLowerCase())) return `이름이 같은 파일이 둘 있어요(대소문자는 같게 봐요): ${f.name}`;
    seen.add(f.name.toLowerCase());
    total += f.bytes.length;
  }
  if (total > rules.total) return `파일을 모두 합해 ${rules.total / MiB}MB 까지예요.`;
  const named = (path) => files.find((f) => f.name === path);
  if (kind === 'music' && form.preview) {
    if (!named(form.preview)) return '미리 듣기 파일을 다시 골라 주세요.';
    const { previewStartMs: start, previewEndMs: end } = form;
    if (!Number.isInteger(start) || !Number.isInteger(end) || start < 0 || start > 86400000 || end < start + 1000 || end > start + 60000) return '미리 듣기 구간은 1초에서 60초 사이로, 시작은 24시간 안으로 정해 주세요.';
  }
  if (kind === 'book') {
    const book = named(form.bookFile);
    if (!book || !['pdf', 'epub'].includes(extOf(book.name))) return '책 파일(pdf 또는 epub)을 골라 주세요.';
    if (form.preview) {
      const preview = named(form.preview);
      if (!preview || extOf(preview.name) !== 'pdf' || preview === book || !Number.isInteger(form.previewPages) || form.previewPages < 1 || form.previewPages > 50) return '미리 보기는 책과 다른 pdf 파일로, 1쪽에서 50쪽 사이로 정해 주세요.';
    }
  }
  if (kind === 'digital') {
    const n = [...form.label].length;
    if (n < 1 || n > 40 || CONTROL.test(form.label)) return '상품 분류를 40자 안으로 써 주세요(예: 배경화면).';
  }
  if (form.locked) {
    const preview = previewOf(form) ? named(previewOf(form)) : null;
    if (files.every((f) => f === preview)) return '잠글 파일이 없어요. 미리 듣기·보기 말고 파는 파일을 하나 더 넣어 주세요.';
    if (preview && preview.bytes.length > MAX_PREVIEW) return '잠가서 팔 때 미리 듣기·보기 파일은 8MB 까지예요. 그 파일은 잠그지 않고 누구나 받을 수 있게 올라가요.';
    if (preview && files.some((f) => f !== preview && f.bytes.length === preview.bytes.length && sameBytes(f.bytes, preview.bytes)))
      return '미리 듣기·보기 파일이 파는 파일과 같은 내용이에요. 잠근 내용이 드러나지 않게 다른 파일을 골라 주세요.';
  }
  return null;
}

// The file a buyer may take before paying (never locked): music's and a
// book's preview; other digital products have none.
export const previewOf = (form) => (form.kind === 'music' || form.kind === 'book' ? form.preview || null : null);

function sameBytes(a, b) {
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

export function detailsOf(form) {
  switch (form.kind) {
    case 'music':
      return form.preview ? { previewFile: form.preview, previewStartMs: form.previewStartMs, previewEndMs: form.previewEndMs } : { previewFile: null, previewStartMs: null, previewEndMs: null };
    case 'book':
      return {
        format: extOf(form.bookFile),
        bookFile: form.bookFile,
        previewFile: form.preview || null,
        previewPages: form.preview ? form.previewPages : 0,
        pageCount: null,
      };
    default:
      return { label: form.label };
  }
}

// The description without its signature. `entries` are the listed files as
// the manifest writes them; `lock` as lockProductFiles made it, cids filled.
export function unsignedManifest({ form, entries, address, receivingAddress, createdAt, lock = null }) {
  const price = form.price.trim() === '' ? null : { atoms: readRvn(form.price) };
  const m = {
    format: 'sw-creator-manifest',
    version: 2,
    type: form.kind,
    asset: prefixOf(form.kind) + form.work,
    title: form.title,
    description: form.description,
    files: entries,
    cover: null,
    creator: { address, receivingAddress },
    price,
    fee: { ...FEE },
    details: detailsOf(form),
    createdAt,
  };
  if (lock) m.lock = lock;
  return m;
}

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

// SHA-256 of an open file a megabyte at a time, so a big one does not hold
// the window.
async function digestOf(bytes) {
  const hash = sha256.create();
  for (let at = 0; at < bytes.length; at += MiB) {
    hash.update(bytes.subarray(at, Math.min(bytes.length, at + MiB)));
    await nextTurn();
  }
  return hex.encode(hash.digest());
}

// Publishes the product: {asset, manifestCid, manifest}. `progress(step)`
// hears {step: "sealing", path, done, count}, {step: "uploading", path,
// done, count}, {step: "signing"} and {step: "describing"}. Rejects with the
// sentence to show; a failure after sealing leaves the key in the program,
// where a second try with the same files simply gets a new one.
export async function publishListing({ call, form, files, progress = () => {}, now = () => new Date(), sign = signWithWallet, loadLock = () => import('./product-doc.js') }) {
  const problem = listingProblem(form, files);
  if (problem) throw new Error(problem);
  const asset = prefixOf(form.kind) + form.work;
  const preview = previewOf(form);
  const address = String(await call('new_address', { label: `market:${asset}` }));

  let lock = null;
  const sealedByPath = new Map();
  if (form.locked) {
    const { lockProductFiles } = await loadLock();
    const secret = files.filter((f) => f.name !== preview).map((f) => ({ path: f.name, bytes: f.bytes }));
    const done = await lockProductFiles({ call, asset, files: secret, progress: (path, n, count) => progress({ step: 'sealing', path, done: n, count }) });
    lock = done.lock;
    for (const s of done.sealed) sealedByPath.set(s.path, s);
  }

  const entries = [];
  for (const [index, f] of files.entries()) {
    progress({ step: 'uploading', path: f.name, done: index, count: files.length });
    const sealed = sealedByPath.get(f.name);
    const bytes = sealed ? sealed.bytes : f.bytes;
    const sha = sealed ? sealed.sha256 : await digestOf(bytes);
    const added = await call('ipfs_add_file', { file: { name: f.name, bytes: Array.from(bytes) } });
    const cid = typeof added?.cid === 'string' ? added.cid : '';
    entries.push({ path: f.name, cid, sha256: sha, size: bytes.length, mime: MIME[extOf(f.name)] });
    if (lock) for (const l of lock.files) if (l.path === f.name) l.cid = cid;
  }
  progress({ step: 'uploading', path: '', done: files.length, count: files.length });

  progress({ step: 'signing' });
  const unsigned = unsignedManifest({ form, entries, address, receivingAddress: address, createdAt: now().toISOString(), lock });
  const canon = strictCanonical(unsigned);
  const signed = await sign(call, address, manifestMessage(asset, canon));
  const manifest = { ...unsigned, signature: { scheme: 'rvn-signmessage', domain: 'SABLEWICK-CREATOR-MANIFEST-V2', address, value: String(signed?.signature ?? '') } };
  const part = manifestProblem(manifest, asset);
  if (part !== null) throw new Error(`장터가 받아 주지 않을 상품 설명이 되어 올리지 않았어요(${part}). 입력을 확인해 주세요.`);
  const text = new TextEncoder().encode(strictCanonical(manifest));
  if (text.length > MAX_MANIFEST) throw new Error('상품 설명이 64KB 를 넘어 장터가 읽지 못해요. 설명이나 파일 수를 줄여 주세요.');

  progress({ step: 'describing' });
  const added = await call('ipfs_add_file', { file: { name: 'manifest.json', bytes: Array.from(text) } });
  return { asset, manifestCid: String(added?.cid ?? ''), manifest };
}
