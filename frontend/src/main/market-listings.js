// The open market's listing: the chain's assets under the market prefix,
// each with the creator manifest its IPFS hash points to, verified here and
// sorted into tiers: "verified" (the maker reviewed this exact manifest and
// creator), "bonded" (a burned root name that passed the automatic file check)
// and "unverified" (shown, only as an outside link). Also look-alike names,
// whether a product may be paid, and the automatic file check.
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base64, createBase58check } from '@scure/base';
import {
  KINDS,
  atomsOf,
  exactKeys,
  feePolicyOk,
  intIn,
  isAddress,
  isCidV0,
  isHex,
  isHttpsOrigin,
  isPlainObject,
  isProductName,
  isScheduleId,
  kindOfName,
  sha256Hex,
  split,
  strictCanonical,
  toHex,
  utf8,
} from './market-fees.js';

const MiB = 1024 * 1024;

export const MIME = {
  html: 'text/html',
  htm: 'text/html',
  js: 'text/javascript',
  mjs: 'text/javascript',
  css: 'text/css',
  json: 'application/json',
  txt: 'text/plain',
  svg: 'image/svg+xml',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  ogg: 'audio/ogg',
  opus: 'audio/ogg',
  wav: 'audio/wav',
  flac: 'audio/flac',
  woff: 'font/woff',
  woff2: 'font/woff2',
  wasm: 'application/wasm',
  glb: 'model/gltf-binary',
  pdf: 'application/pdf',
  epub: 'application/epub+zip',
};

const ext = (list) => new Set(list.split(' '));
export const FILE_RULES = {
  game: { exts: new Set(Object.keys(MIME).filter((e) => !['flac', 'opus', 'pdf', 'epub'].includes(e))), min: 1, max: 2000, each: 25 * MiB, total: 200 * MiB },
  music: { exts: ext('mp3 m4a ogg opus wav flac'), min: 1, max: 20, each: 200 * MiB, total: 400 * MiB },
  book: { exts: ext('pdf epub'), min: 1, max: 3, each: 100 * MiB, total: 150 * MiB },
  ticket: { exts: ext('png jpg jpeg webp pdf'), min: 0, max: 4, each: 10 * MiB, total: 20 * MiB },
  digital: { exts: ext('png jpg jpeg webp gif pdf epub txt mp3 m4a ogg opus wav flac'), min: 1, max: 50, each: 100 * MiB, total: 300 * MiB },
};

export const BLOCKER_TEXT = {
  'not-root': '보증(루트 등록)이 없는 이름이에요.',
  'runs-code': '게임처럼 코드를 실행하는 상품은 검증된 뒤에만 결제할 수 있어요.',
  free: '무료 상품이에요.',
  'fee-mismatch': '이 상품의 수수료 칸이 세이블윅 수수료 일정과 맞지 않아요(모르는 일정이거나 옛 선언 요율이 너무 낮아요).',
  'price-cap': '검증 전 판매자의 한 건 가격 상한을 넘어요.',
  'event-started': '행사가 이미 시작했어요.',
  'auto-check-pending': '자동 점검 전이에요. 상세 화면에서 점검해요.',
  'auto-check-failed': '자동 점검을 통과하지 못했어요.',
};

export const BADGE = { verified: '검증됨', bonded: '보증 · 미검증', unverified: '미검증' };

// ---- manifest ----

export const extOf = (path) => (/\.([^./]+)$/.exec(path)?.[1] ?? '').toLowerCase();
export const encryptedSize = (plain) => plain + 40 * Math.max(1, Math.ceil(plain / 65536));

function isShownText(v, min, max) {
  if (typeof v !== 'string') return false;
  const n = [...v].length;
  return n >= min && n <= max && v === v.trim() && v === v.normalize('NFC') && !/[\p{Cc}\u202a-\u202e\u2066-\u2069]/u.test(v);
}

const isLooseTime = (v) => typeof v === 'string' && v.length <= 40 && /^\d{4}-\d{2}-\d{2}T/.test(v) && !Number.isNaN(Date.parse(v));

export function isPath(p) {
  if (typeof p !== 'string' || p.length < 1 || p.length > 200 || !/^[A-Za-z0-9._/-]+$/.test(p)) return false;
  if (p.startsWith('/') || p.endsWith('/') || p.includes('//')) return false;
  return p.split('/').every((seg) => seg !== '.' && seg !== '..' && !seg.startsWith('.'));
}

function fileEntryOk(f, exts, limit) {
  return (
    exactKeys(f, ['path', 'cid', 'sha256', 'size', 'mime']) &&
    isPath(f.path) &&
    isCidV0(f.cid) &&
    isHex(f.sha256, 64) &&
    exts.has(extOf(f.path)) &&
    f.mime === MIME[extOf(f.path)] &&
    intIn(f.size, 1, limit)
  );
}

const b58check = createBase58check(sha256);

function varint(n) {
  if (n < 0xfd) return [n];
  return [0xfd, n & 0xff, n >> 8];
}

// The address whose key signed `message` ("rvn-signmessage": Base64 of a
// 65-byte recoverable signature over the double SHA-256 of the prefixed
// message); null when it does not decode.
export function signerAddress(message, value) {
  if (typeof value !== 'string' || value.length > 200) return null;
  let sig;
  try {
    sig = base64.decode(value);
  } catch {
    return null;
  }
  if (sig.length !== 65 || sig[0] < 27 || sig[0] > 34) return null;
  const prefix = utf8('Dirad Signed Message:\n');
  const body = utf8(message);
  const hash = sha256(sha256(Uint8Array.from([...varint(prefix.length), ...prefix, ...varint(body.length), ...body])));
  const compressed = sig[0] >= 31;
  try {
    const point = secp256k1.Signature.fromBytes(sig.subarray(1), 'compact')
      .addRecoveryBit((sig[0] - 27) & 3)
      .recoverPublicKey(hash);
    const pub = point.toBytes(compressed);
    return b58check.encode(Uint8Array.from([60, ...ripemd160(sha256(pub))]));
  } catch {
    return null;
  }
}

const MANIFEST_KEYS = ['format', 'version', 'type', 'asset', 'title', 'description', 'files', 'cover', 'creator', 'price', 'fee', 'details', 'createdAt', 'signature'];

// The manifest's own checks; null when it is accepted, else the first
// broken part's name. `makerDomain` is the host a game's origin may not use.
export function manifestProblem(m, asset, { makerDomain = '' } = {}) {
  const keysOk = exactKeys(m, MANIFEST_KEYS) || exactKeys(m, [...MANIFEST_KEYS, 'lock']);
  if (!keysOk || m.format !== 'sw-creator-manifest' || m.version !== 2 || !Object.hasOwn(KINDS, m.type)) return 'document';
  if (!isProductName(m.asset, m.type) || m.asset !== asset) return 'asset';
  if (!isShownText(m.title, 1, 80) || !isShownText(m.description, 0, 2000) || !isLooseTime(m.createdAt)) return 'text';
  const rules = FILE_RULES[m.type];
  const lock = m.lock;
  if (lock !== undefined && !['music', 'book', 'digital'].includes(m.type)) return 'lock';
  const lockedByPath = new Map();
  if (lock !== undefined) {
    const ok =
      exactKeys(lock, ['scheme', 'chunk', 'keyId', 'wrap', 'deliver', 'files']) &&
      lock.scheme === 'sw-lock-v1' &&
      lock.chunk === 65536 &&
      isHex(lock.keyId, 32) &&
      lock.wrap === 'x25519-hkdf-sha256-xchacha20poly1305' &&
      Array.isArray(lock.deliver) &&
      lock.deliver.length >= 1 &&
      lock.deliver.length <= 3 &&
      new Set(lock.deliver).size === lock.deliver.length &&
      lock.deliver.every((d) => ['manual', 'chain-mailbox', 'server'].includes(d)) &&
      Array.isArray(lock.files) &&
      lock.files.length >= 1 &&
      lock.files.length <= 50;
    if (!ok) return 'lock';
    for (const f of lock.files) {
      if (!exactKeys(f, ['path', 'cid', 'plainSize', 'plainSha256']) || !intIn(f.plainSize, 1, Math.min(200 * MiB, rules.each)) || !isHex(f.plainSha256, 64) || lockedByPath.has(f.path)) return 'lock';
      lockedByPath.set(f.path, f);
    }
  }
  const files = m.files;
  if (!Array.isArray(files) || files.length < rules.min || files.length > rules.max) return 'files';
  const seen = new Set();
  let total = 0;
  for (const f of files) {
    const locked = lockedByPath.get(f?.path);
    if (!fileEntryOk(f, rules.exts, locked ? encryptedSize(rules.each) : rules.each)) return 'files';
    const key = f.path.toLowerCase();
    if (seen.has(key)) return 'files';
    seen.add(key);
    if (locked && (locked.cid !== f.cid || f.size !== encryptedSize(locked.plainSize) || f.sha256 === locked.plainSha256)) return 'lock';
    total += locked ? locked.plainSize : f.size;
  }
  if (total > rules.total) return 'files';
  for (const path of lockedByPath.keys()) if (!files.some((f) => f.path === path)) return 'lock';
  if (m.cover !== null && (!fileEntryOk(m.cover, new Set(['png', 'jpg', 'jpeg', 'webp']), 5 * MiB) || seen.has(m.cover.path.toLowerCase()))) return 'cover';
  if (!exactKeys(m.creator, ['address', 'receivingAddress']) || !isAddress(m.creator.address) || !isAddress(m.creator.receivingAddress)) return 'creator';
  const fee = m.fee;
  const scheduleForm = exactKeys(fee, ['policy', 'scheduleId']) && fee.policy === 'sw-fee-schedule-v1' && isScheduleId(fee.scheduleId);
  const olderForm = exactKeys(fee, ['policy', 'declaredBps']) && fee.policy === 'sw-platform-fee-v4' && intIn(fee.declaredBps, 0, 1500);
  if (!scheduleForm && !olderForm) return 'fee';
  if (m.price !== null) {
    const atoms = exactKeys(m.price, ['atoms']) && typeof m.price.atoms === 'string' && /^[1-9][0-9]{0,15}$/.test(m.price.atoms) ? atomsOf(m.price.atoms) : null;
    if (atoms === null || atoms > 100000n * 100000000n) return 'price';
    if (split(m.price.atoms, scheduleForm ? 500 : fee.declaredBps).error) return 'price';
  }
  const listed = (p) => typeof p === 'string' && files.some((f) => f.path === p);
  const d = m.details;
  let preview = null;
  switch (m.type) {
    case 'game':
      if (!exactKeys(d, ['entry', 'origin', 'capabilities']) || !listed(d.entry) || !['html', 'htm'].includes(extOf(d.entry))) return 'details';
      if (d.origin !== null && (!isHttpsOrigin(d.origin) || onDomain(d.origin, makerDomain))) return 'details';
      if (!exactKeys(d.capabilities, ['identity', 'payment']) || typeof d.capabilities.identity !== 'boolean' || typeof d.capabilities.payment !== 'boolean') return 'details';
      if (d.capabilities.payment && m.price === null) return 'details';
      break;
    case 'music':
      if (!exactKeys(d, ['previewFile', 'previewStartMs', 'previewEndMs'])) return 'details';
      if (d.previewFile === null) {
        if (d.previewStartMs !== null || d.previewEndMs !== null) return 'details';
      } else if (!listed(d.previewFile) || !intIn(d.previewStartMs, 0, 86400000) || !intIn(d.previewEndMs, d.previewStartMs + 1000, d.previewStartMs + 60000)) return 'details';
      preview = d.previewFile;
      break;
    case 'book':
      if (!exactKeys(d, ['format', 'bookFile', 'previewFile', 'previewPages', 'pageCount']) || !['pdf', 'epub'].includes(d.format)) return 'details';
      if (!listed(d.bookFile) || extOf(d.bookFile) !== d.format) return 'details';
      if (d.previewFile === null) {
        if (d.previewPages !== 0) return 'details';
      } else if (!listed(d.previewFile) || extOf(d.previewFile) !== 'pdf' || d.previewFile === d.bookFile || !intIn(d.previewPages, 1, 50)) return 'details';
      if (d.pageCount !== null && (!intIn(d.pageCount, 1, 100000) || d.pageCount < d.previewPages)) return 'details';
      if (lock !== undefined && !lockedByPath.has(d.bookFile)) return 'lock';
      preview = d.previewFile;
      break;
    case 'ticket':
      if (!exactKeys(d, ['eventName', 'venue', 'refundPolicy', 'contact', 'startsAt', 'endsAt', 'quantity', 'redemption'])) return 'details';
      if (!isShownText(d.eventName, 1, 80) || !isShownText(d.venue, 1, 200) || !isShownText(d.refundPolicy, 1, 1000) || !isShownText(d.contact, 1, 200)) return 'details';
      if (!isLooseTime(d.startsAt) || (d.endsAt !== null && (!isLooseTime(d.endsAt) || Date.parse(d.endsAt) <= Date.parse(d.startsAt)))) return 'details';
      if (!intIn(d.quantity, 1, 100000)) return 'details';
      if (!exactKeys(d.redemption, ['method', 'checkerAddress']) || d.redemption.method !== 'creator-signed-code' || !isAddress(d.redemption.checkerAddress)) return 'details';
      break;
    case 'digital':
      if (!exactKeys(d, ['label']) || !isShownText(d.label, 1, 40)) return 'details';
      break;
  }
  if (lock !== undefined) {
    for (const f of files) {
      const isPreview = f.path === preview;
      if (isPreview) {
        const secret = [...lockedByPath.values()];
        if (lockedByPath.has(f.path) || f.size > 8 * MiB || secret.some((l) => l.cid === f.cid || l.plainSha256 === f.sha256)) return 'lock';
      } else if (!lockedByPath.has(f.path)) return 'lock';
    }
  }
  const s = m.signature;
  if (!exactKeys(s, ['scheme', 'domain', 'address', 'value']) || s.scheme !== 'rvn-signmessage' || s.domain !== 'SABLEWICK-CREATOR-MANIFEST-V2' || s.address !== m.creator.address || typeof s.value !== 'string' || s.value.length > 200)
    return 'signature';
  const unsigned = { ...m };
  delete unsigned.signature;
  const canon = strictCanonical(unsigned);
  if (canon === null) return 'canonical';
  if (signerAddress(manifestMessage(m.asset, canon), s.value) !== s.address) return 'signature';
  return null;
}

// What the creator signs: the domain, the asset and the digest of the
// manifest without its signature.
export function manifestMessage(asset, unsignedCanonical) {
  return `SABLEWICK-CREATOR-MANIFEST-V2\n${asset}\nsha256:${sha256Hex(unsignedCanonical)}`;
}

function onDomain(origin, domain) {
  if (!domain) return false;
  const host = new URL(origin).hostname;
  return host === domain || host.endsWith(`.${domain}`);
}

// Parses manifest bytes: only a canonical text is accepted, so one manifest
// has one identity. Answers { manifest, sha256 } or null.
export function readManifest(bytes, asset, options = {}) {
  if (!(bytes instanceof Uint8Array) || bytes.length > 65536) return null;
  let text;
  let value;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(value) || strictCanonical(value) !== text) return null;
  if (manifestProblem(value, asset, options) !== null) return null;
  return { manifest: value, sha256: toHex(sha256(bytes)) };
}

// ---- lookalikes ----

const DIGIT_LOOKS = { 0: 'O', 1: 'I', L: 'I', 5: 'S', 8: 'B', 2: 'Z', 6: 'G', 9: 'G', 4: 'A', 7: 'T', 3: 'E' };

export function skeleton(name) {
  const work = String(name).replace(/^SW\.[A-Z]\./, '');
  let out = '';
  for (const ch of work.toUpperCase()) {
    if ('._/#- '.includes(ch) || /\s/.test(ch)) continue;
    const c = DIGIT_LOOKS[ch] ?? ch;
    if (out[out.length - 1] !== c) out += c;
  }
  return out;
}

export const normalTitle = (title) =>
  String(title ?? '')
    .normalize('NFKC')
    .toLowerCase()
    .replace(/[\s\p{P}\p{S}]/gu, '');

const OFFICIAL = ['SABLEWICK', 'ZULTO', 'RAVENCOIN', 'VEZAV_COIN', 'ZODOZEZOD', 'ZIBO_STORY', 'OFFICIAL', 'VERIFIED', 'ADMIN', 'SUPPORT', '세이블윅', '줄토', '공식'];

export function officialLooking(asset, title) {
  const work = String(asset).replace(/^SW\.[A-Z]\./, '');
  const w = work.toUpperCase();
  const t = String(title ?? '').toUpperCase();
  return OFFICIAL.some((word) => w.includes(word) || t.includes(word)) || /^(SW|RVN)[._]/.test(w);
}

// Edit distance, or k + 1 once it is known to exceed k.
export function editDistance(a, b, k) {
  if (Math.abs(a.length - b.length) > k) return k + 1;
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    let best = i;
    for (let j = 1; j <= b.length; j++) {
      const v = Math.min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      row.push(v);
      if (v < best) best = v;
    }
    if (best > k) return k + 1;
    prev = row;
  }
  return prev[b.length];
}

const REASONS = ['same-skeleton', 'one-letter', 'contains', 'same-title'];

function similarReason(a, b) {
  if (a.skel === b.skel) return 'same-skeleton';
  const short = Math.min(a.skel.length, b.skel.length);
  if (short >= 4 && editDistance(a.skel, b.skel, short >= 10 ? 2 : 1) <= (short >= 10 ? 2 : 1)) return 'one-letter';
  if (short >= 5 && (a.skel.includes(b.skel) || b.skel.includes(a.skel))) return 'contains';
  if (a.title.length >= 2 && a.title === b.title) return 'same-title';
  return null;
}

// An index entry is one number until a second name shares its key.
function push(map, key, i) {
  const held = map.get(key);
  if (held === undefined) map.set(key, i);
  else if (typeof held === 'number') map.set(key, [held, i]);
  else held.push(i);
}

function each(held, fn) {
  if (held === undefined) return;
  if (typeof held === 'number') fn(held);
  else for (const j of held) fn(j);
}

// Segments for the distance-two search: a string within two edits of
// another shares one of its three pieces at nearly the same place.
function segments(n) {
  const base = Math.floor(n / 3);
  const extra = n - base * 3;
  const out = [];
  let at = 0;
  for (let i = 0; i < 3; i++) {
    const len = base + (i >= 3 - extra ? 1 : 0);
    out.push([at, len]);
    at += len;
  }
  return out;
}

// The products' keys: what the pair search compares.
export const productKeys = (products) => products.map((p) => ({ asset: p.asset, skel: skeleton(p.asset), title: normalTitle(p.title) }));

// Every product's similar names with their reason. Candidate pairs come from
// indexes (equal skeletons and titles, one-deletion keys, three-piece keys
// for long names, five-letter pieces for containment), so the work grows with
// the matches rather than with the square of the listing.
// Pieces of a name are filed by a 30-bit polynomial hash of their characters
// and their length rather than by their text: no piece is cut out as a string
// of its own. Two pieces with the same hash are only candidates; the exact
// rule decides every pair, so a collision costs a comparison, never a result.
const HASH_BASE = 0x01000193;
const hashOf = (codes, from, len) => {
  let h = len;
  for (let k = from; k < from + len; k++) h = Math.imul(h, HASH_BASE) + codes[k];
  return h & 0x3fffffff;
};

export function allLookalikes(products, keys = productKeys(products)) {
  const n = keys.length;
  const pairs = new Set();
  const consider = (i, j) => {
    if (i !== j) pairs.add(i < j ? i * n + j : j * n + i);
  };
  // One pass: every key a product files under meets the products filed there
  // before it, so each candidate pair is met once without a second search.
  // Most keys hold one name, kept as a bare number to spare the garbage.
  const meet = (map, key, i) => {
    const held = map.get(key);
    if (held === undefined) map.set(key, i);
    else if (typeof held === 'number') {
      if (held !== i) (consider(held, i), map.set(key, [held, i]));
    } else {
      for (const j of held) consider(j, i);
      if (held[held.length - 1] !== i) held.push(i);
    }
  };
  const bySkel = new Map();
  const byTitle = new Map();
  const byDeletion = new Map();
  const byStart = new Map();
  // Pieces by string length and piece number: byPiece[length][piece] maps a
  // piece's hash to the names holding it there.
  const byPiece = [];
  const codes = keys.map((k) => Array.from(k.skel, (ch) => ch.codePointAt(0)));
  const long = [];
  keys.forEach((k, i) => {
    const s = k.skel;
    const c = codes[i];
    const len = c.length;
    meet(bySkel, s, i);
    if (k.title.length >= 2) meet(byTitle, k.title, i);
    // One edit between names shorter than ten: a longer name than ten can only
    // be one edit from another of ten or more, which the pieces below find.
    // A name files under itself and under each of its one-letter deletions.
    if (len >= 4 && len <= 10) {
      meet(byDeletion, hashOf(c, 0, len), i);
      let before = len - 1;  // the hash of the letters before the deleted one, seeded with the deletion's length
      for (let j = 0; j < len; j++) {
        if (j === 0 || c[j] !== c[j - 1]) {
          let h = before;
          for (let k2 = j + 1; k2 < len; k2++) h = Math.imul(h, HASH_BASE) + c[k2];
          meet(byDeletion, h & 0x3fffffff, i);
        }
        before = Math.imul(before, HASH_BASE) + c[j];
      }
    }
    if (len >= 5) push(byStart, hashOf(c, 0, 5), i);
    if (len >= 10) {
      long.push(i);
      const slots = (byPiece[len] ??= [new Map(), new Map(), new Map()]);
      segments(len).forEach(([at, plen], piece) => push(slots[piece], hashOf(c, at, plen), i));
    }
  });
  keys.forEach((k, i) => {
    // A name inside another starts with five letters the other holds: each
    // name's five-letter pieces meet the names that start with them.
    const c = codes[i];
    for (let j = 0; j + 5 <= c.length; j++) each(byStart.get(hashOf(c, j, 5)), (o) => consider(i, o));
  });
  for (const i of long) {
    const c = codes[i];
    const len = c.length;
    // Two edits apart either way: each pair is met from its shorter name (or
    // from both, at equal lengths), so longer candidates are enough.
    for (let m = len; m <= len + 2; m++) {
      const slots = byPiece[m];
      if (!slots) continue;
      // Only the places where a piece can still sit after two edits, given
      // the pieces before it and after it.
      const delta = len - m;
      segments(m).forEach(([at, plen], piece) => {
        const index = slots[piece];
        const lo = Math.max(0, at - piece, at + delta - (2 - piece));
        const hi = Math.min(len - plen, at + piece, at + delta + (2 - piece));
        for (let from = lo; from <= hi; from++) each(index.get(hashOf(c, from, plen)), (j) => consider(i, j));
      });
    }
  }
  const found = keys.map(() => []);
  for (const pair of pairs) {
    const i = Math.floor(pair / n);
    const j = pair % n;
    const reason = similarReason(keys[i], keys[j]);
    if (!reason) continue;
    found[i].push({ asset: keys[j].asset, reason, order: j });
    found[j].push({ asset: keys[i].asset, reason, order: i });
  }
  return found.map((list) => list.sort((a, b) => a.order - b.order).map(({ asset, reason }) => ({ asset, reason })));
}

// One product against the others.
export function lookalikes(asset, title, others) {
  const me = { asset, skel: skeleton(asset), title: normalTitle(title) };
  const similar = [];
  for (const o of others) {
    if (o.asset === asset) continue;
    const reason = similarReason(me, { skel: skeleton(o.asset), title: normalTitle(o.title) });
    if (reason) similar.push({ asset: o.asset, reason });
  }
  return { similar, officialLooking: officialLooking(asset, title) };
}

export { REASONS as LOOKALIKE_REASONS };

// ---- tiers ----

export function bondBlockers(m, asset, autoCheck, now) {
  const out = [];
  if (!isProductName(asset)) out.push('not-root');
  if (!KINDS[m.type]?.bondedPay) out.push('runs-code');
  if (m.price === null) out.push('free');
  if (!feePolicyOk(m.fee, null).ok || feePolicyOk(m.fee, null).scheduleId !== 'sw-market') out.push('fee-mismatch');
  if (m.price !== null && atomsOf(m.price.atoms) > 1000n * 100000000n) out.push('price-cap');
  if (m.type === 'ticket' && !(Date.parse(m.details.startsAt) > now)) out.push('event-started');
  if (!autoCheck) out.push('auto-check-pending');
  else if (autoCheck.status === 'fail') out.push('auto-check-failed');
  return out;
}

const denied = (denylist, kind, value) => Array.isArray(denylist?.entries) && denylist.entries.some((e) => e.kind === kind && e.value === value);

function classify({ asset, cid, bytes, allowlist, denylist, autoCheck, now, feeSchedule, makerDomain }) {
  if (!asset.startsWith('SW.') || asset.endsWith('!')) return null;
  if (denied(denylist, 'asset', asset)) return null;
  if (!isCidV0(cid) || !bytes) return null;
  const read = readManifest(bytes, asset, { makerDomain });
  if (!read) return null;
  const m = read.manifest;
  if (denied(denylist, 'creator', m.creator.address) || denied(denylist, 'creator', m.creator.receivingAddress)) return null;
  if (m.price === null && feeSchedule) {
    const rule = feeSchedule.rules?.[m.type] ?? feeSchedule.rules?.['*'];
    if (rule && rule.freePrice === false) return null;
  }
  const record = {
    status: 'unverified',
    asset,
    manifestCid: cid,
    manifest: m,
    manifestSha256: read.sha256,
    lookalikes: [],
    officialLooking: false,
    entry: null,
    reason: 'not-listed',
    bondBlockers: [],
    access: 'external-link-only',
    identity: false,
    payment: false,
    badge: BADGE.unverified,
    autoCheck: autoCheck ?? null,
  };
  const entry = Array.isArray(allowlist?.entries) ? allowlist.entries.find((e) => e.asset === asset) : undefined;
  const same =
    entry &&
    entry.type === m.type &&
    entry.manifestCid === cid &&
    entry.manifestSha256 === read.sha256 &&
    entry.creatorAddress === m.creator.address &&
    entry.receivingAddress === m.creator.receivingAddress;
  if (entry?.status === 'verified' && same) {
    const game = m.type === 'game';
    return {
      ...record,
      status: 'verified',
      entry,
      reason: 'verified',
      payment: m.price !== null && feePolicyOk(m.fee, entry.feeBps).ok && (!game || m.details.capabilities.payment),
      access: game ? 'in-wallet' : 'download',
      identity: game ? m.details.capabilities.identity : false,
      badge: BADGE.verified,
    };
  }
  record.reason = !entry ? 'not-listed' : entry.status !== 'verified' ? 'suspended' : 'changed-since-review';
  record.bondBlockers = bondBlockers(m, asset, autoCheck, now);
  if (record.reason !== 'suspended' && record.bondBlockers.length === 0 && autoCheck) {
    return { ...record, status: 'bonded', reason: 'bonded', payment: true, access: 'download', badge: BADGE.bonded };
  }
  return record;
}

const TIER_ORDER = { verified: 0, bonded: 1, unverified: 2 };

// The listing, asset by asset in the order given, one manifest fetch at a time.
export async function listProducts(assets, fetchManifest, allowlist, denylist, autoChecks, now, kind = null, feeSchedule = null, { makerDomain = '', locale = 'ko' } = {}) {
  const checks = autoChecks instanceof Map ? autoChecks : new Map(Object.entries(autoChecks ?? {}));
  const shown = [];
  for (const a of Array.isArray(assets) ? assets : []) {
    const asset = typeof a?.name === 'string' ? a.name : '';
    if (kind && !asset.startsWith(`SW.${KINDS[kind].letter}.`)) continue;
    const cid = a?.ipfs_hash;
    let bytes = null;
    if (isCidV0(cid) && asset.startsWith('SW.') && !asset.endsWith('!')) {
      try {
        bytes = await fetchManifest(cid);
      } catch {
        bytes = null;
      }
    }
    const record = classify({ asset, cid, bytes, allowlist, denylist, autoCheck: checks.get(asset) ?? null, now, feeSchedule, makerDomain });
    if (record) shown.push(record);
  }
  const similar = allLookalikes(shown.map((r) => ({ asset: r.asset, title: r.manifest.title })));
  shown.forEach((r, i) => {
    r.lookalikes = similar[i].map((s) => s.asset);
    r.officialLooking = officialLooking(r.asset, r.manifest.title);
  });
  const collator = new Intl.Collator(locale);
  return shown.sort((x, y) => TIER_ORDER[x.status] - TIER_ORDER[y.status] || collator.compare(x.asset, y.asset));
}

export function paymentEligibility(record, verifiedOnly = true) {
  if (record?.status !== 'verified' && record?.status !== 'bonded') return { ok: false, reason: 'no-payment' };
  if (verifiedOnly && record.status !== 'verified') return { ok: false, reason: 'not-on-payment-allowlist' };
  return record.payment ? { ok: true } : { ok: false, reason: 'no-payment' };
}

// ---- automatic file check ----

const TEXT_EXTS = new Set(['html', 'htm', 'js', 'mjs', 'css', 'json', 'txt', 'svg']);

const startsWith = (bytes, sig, at = 0) => sig.every((b, i) => bytes[at + i] === b);
const ascii = (s) => [...s].map((c) => c.charCodeAt(0));

function looksLike(bytes, extension) {
  switch (extension) {
    case 'png':
      return startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    case 'jpg':
    case 'jpeg':
      return startsWith(bytes, [0xff, 0xd8, 0xff]);
    case 'webp':
      return startsWith(bytes, ascii('RIFF')) && startsWith(bytes, ascii('WEBP'), 8);
    case 'gif':
      return startsWith(bytes, ascii('GIF87a')) || startsWith(bytes, ascii('GIF89a'));
    case 'pdf':
      return startsWith(bytes, ascii('%PDF-'));
    case 'epub':
      return startsWith(bytes, [0x50, 0x4b, 0x03, 0x04]);
    case 'mp3':
      return startsWith(bytes, ascii('ID3')) || (bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0);
    case 'm4a':
      return startsWith(bytes, ascii('ftyp'), 4);
    case 'ogg':
    case 'opus':
      return startsWith(bytes, ascii('OggS'));
    case 'wav':
      return startsWith(bytes, ascii('RIFF')) && startsWith(bytes, ascii('WAVE'), 8);
    case 'flac':
      return startsWith(bytes, ascii('fLaC'));
    case 'woff':
      return startsWith(bytes, ascii('wOFF'));
    case 'woff2':
      return startsWith(bytes, ascii('wOF2'));
    case 'wasm':
      return startsWith(bytes, [0x00, 0x61, 0x73, 0x6d]);
    case 'glb':
      return startsWith(bytes, ascii('glTF'));
    default:
      return false;
  }
}

const EXECUTABLE = [[0x4d, 0x5a], [0x7f, 0x45, 0x4c, 0x46], [0xfe, 0xed, 0xfa, 0xce], [0xfe, 0xed, 0xfa, 0xcf], [0xcf, 0xfa, 0xed, 0xfe], [0xce, 0xfa, 0xed, 0xfe], [0xca, 0xfe, 0xba, 0xbe], ascii('#!')];
const BINARY_MAGIC = ['png', 'jpg', 'gif', 'pdf', 'epub', 'ogg', 'flac', 'wasm', 'woff', 'woff2', 'glb'];

// The creator side's file rules applied to fetched bytes. Locked files are
// ciphertext, so only their size and digest say anything.
export function fileProblems(m, fetched) {
  const problems = [];
  const warnings = [];
  const rules = FILE_RULES[m.type];
  if (m.files.length < rules.min || m.files.length > rules.max) problems.push('파일 수가 이 종류에 맞지 않아요.');
  const locked = new Set((m.lock?.files ?? []).map((f) => f.path));
  for (const [role, f] of [...m.files.map((f) => ['content', f]), ...(m.cover ? [['cover', m.cover]] : [])]) {
    const bytes = fetched.get(f.path);
    const extension = extOf(f.path);
    if (!isPath(f.path) || !MIME[extension] || (role === 'content' && !rules.exts.has(extension))) problems.push(`${f.path}: 허용되지 않는 이름이나 확장자예요.`);
    if (MIME[extension] !== f.mime) problems.push(`${f.path}: 형식이 확장자와 맞지 않아요.`);
    if (!bytes || bytes.length === 0) {
      problems.push(`${f.path}: 비어 있어요.`);
      continue;
    }
    if (EXECUTABLE.some((sig) => startsWith(bytes, sig)) && !TEXT_EXTS.has(extension)) problems.push(`${f.path}: 실행 파일이에요.`);
    if (locked.has(f.path)) continue;
    if (TEXT_EXTS.has(extension)) {
      let text = null;
      try {
        text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      } catch {
        problems.push(`${f.path}: UTF-8 글이 아니에요.`);
        continue;
      }
      if (BINARY_MAGIC.some((e) => looksLike(bytes, e)) || EXECUTABLE.some((sig) => startsWith(bytes, sig) && sig.length > 2)) problems.push(`${f.path}: 다른 형식의 파일이 글처럼 꾸며져 있어요.`);
      else if (/\b(?:src|href)\s*=\s*["']?https?:/i.test(text)) warnings.push(`${f.path}: 바깥 주소를 불러와요.`);
    } else if (!looksLike(bytes, extension)) problems.push(`${f.path}: 파일 첫머리가 확장자와 맞지 않아요.`);
  }
  return { problems, warnings };
}

export async function autoCheck(m, fetch) {
  const entries = [...m.files.map((f) => ['content', f]), ...(m.cover ? [['cover', m.cover]] : [])];
  const declared = entries.reduce((sum, [, f]) => sum + f.size, 0);
  if (declared > 400 * MiB) return { status: 'fail', problems: ['파일이 너무 커서 자동 점검을 하지 않았어요.'], warnings: [], bytes: new Map() };
  const problems = [];
  const bytes = new Map();
  for (const [, f] of entries) {
    let got = null;
    try {
      got = await fetch(f.cid);
    } catch {
      got = null;
    }
    if (!(got instanceof Uint8Array)) {
      problems.push(`${f.path}: 지금 받을 수 없어요.`);
      continue;
    }
    if (got.length !== f.size || toHex(sha256(got)) !== f.sha256) {
      problems.push(`${f.path}: 받은 내용이 매니페스트와 달라요.`);
      continue;
    }
    bytes.set(f.path, got);
  }
  if (problems.length) return { status: 'fail', problems, warnings: [], bytes };
  const found = fileProblems(m, bytes);
  if (found.problems.length) return { status: 'fail', problems: found.problems, warnings: found.warnings, bytes };
  return { status: found.warnings.length ? 'warn' : 'pass', problems: [], warnings: found.warnings, bytes };
}

export { kindOfName };
