// The device page's own book of certificates and its copy of the revocation
// list, kept in the web view's local storage, and the signing work the page
// does with the store key: re-signing the list, issuing a certificate by hand,
// taking in what a disconnect or an approval brought back.
//
// The desk's commands keep their own records; the page hands every list it
// signs to the desk (`lan_revocation_update`), since without it the desk would
// never get a first list and would refuse every device a day after the newest.
import {
  CERT_TAG,
  LIST_LIFE_MS,
  REVOKE_TAG,
  ROLE_SCOPES,
  acceptList,
  bytesToHex,
  canonical,
  certBody,
  certIdOf,
  hexToBytes,
  isListShape,
  isPublicKey,
  signDoc,
  signedBy,
  validateCert,
  verifyDeviceCert,
  verifyList,
} from './lan-docs.js';

export const BOOK_KEY = 'sw-devices-v1';
export const NAME_MAX = 40;
export const DAY_MS = 86_400_000;
export const PERIOD_DAYS = [1, 7, 14, 30];
export const DEFAULT_PERIOD = 7;
export const ROLES = ['remote', 'staff-pc', 'scanner', 'replica'];
export const ISSUE_REASON = '기기 증서 발급 - 새 기기를 등록합니다';
export const REVOKE_REASON = '기기 끊기 - 철회 목록을 새로 서명합니다';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');

// At most `max` characters (not UTF-16 halves) of the trimmed text.
export function cutName(value, max = NAME_MAX) {
  return [...text(value).trim()].slice(0, max).join('');
}

export const emptyBook = () => ({ history: [], list: null, names: {}, lastSeen: {} });

// The book as stored; whatever does not hold its shape is left out, so one
// damaged entry never costs the rest.
export function readBook(storage) {
  let raw = null;
  try {
    raw = storage?.getItem(BOOK_KEY);
  } catch {
    raw = null;
  }
  let parsed = null;
  try {
    parsed = typeof raw === 'string' ? JSON.parse(raw) : null;
  } catch {
    parsed = null;
  }
  if (!isObject(parsed)) return emptyBook();
  const book = emptyBook();
  if (Array.isArray(parsed.history)) book.history = parsed.history.filter((c) => validateCert(c, true) !== null);
  book.list = isListShape(parsed.list) ? parsed.list : null;
  if (isObject(parsed.names)) {
    for (const [id, name] of Object.entries(parsed.names)) if (typeof name === 'string') book.names[id] = [...name].slice(0, NAME_MAX).join('');
  }
  if (isObject(parsed.lastSeen)) {
    for (const [id, at] of Object.entries(parsed.lastSeen)) if (typeof at === 'number' && Number.isFinite(at)) book.lastSeen[id] = at;
  }
  return book;
}

export function writeBook(storage, book) {
  try {
    storage?.setItem(BOOK_KEY, JSON.stringify(book));
  } catch {
    // A full or refused storage keeps the book on screen only.
  }
}

export const isStale = (list, now) => now - list.issuedAt > LIST_LIFE_MS;

// One row per device, its newest certificate, newest issue first.
export function deviceRows(book, now) {
  const newest = new Map();
  for (const cert of book.history) {
    const had = newest.get(cert.deviceId);
    if (!had || cert.serial > had.serial) newest.set(cert.deviceId, cert);
  }
  const list = book.list;
  return [...newest.values()]
    .sort((a, b) => b.issuedAt - a.issuedAt)
    .map((cert) => {
      const certId = certIdOf(cert.storeId, cert.serial);
      let status = 'active';
      if (list && (list.revoked.includes(certId) || cert.notAfter <= list.prunedBefore)) status = 'revoked';
      else if (now >= cert.notAfter) status = 'expired';
      return {
        deviceId: cert.deviceId,
        certId,
        name: typeof book.names[cert.deviceId] === 'string' && book.names[cert.deviceId] ? book.names[cert.deviceId] : null,
        role: cert.role,
        issuedAt: cert.issuedAt,
        notAfter: cert.notAfter,
        lastSeen: Number.isFinite(book.lastSeen[cert.deviceId]) ? book.lastSeen[cert.deviceId] : null,
        serial: cert.serial,
        status,
      };
    });
}

// The list's state line: a Korean pattern and its values.
export function listLine(list, now) {
  if (!list) return ['철회 목록이 아직 없어요. 첫 발급 때 만들어요.'];
  if (isStale(list, now)) return ['철회 목록이 하루가 지났어요. 새로 서명하기 전에는 기기 증서가 모두 거절돼요.'];
  return ['철회 목록 {0}번째 판 · 끊은 기기 {1}대', list.seq, list.revoked.length];
}

export function lastSeenWords(at, now) {
  if (at === null || at === undefined) return ['아직 확인된 적 없어요'];
  const s = Math.max(0, Math.floor((now - at) / 1000));
  if (s < 60) return ['방금'];
  if (s < 3600) return ['{0}분 전', Math.floor(s / 60)];
  if (s < 86400) return ['{0}시간 전', Math.floor(s / 3600)];
  return ['{0}일 전', Math.floor(s / 86400)];
}

// The local date of a time as year-month-day.
export function localDate(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// A failure of one of the page's actions, named by a word the message line
// turns into a sentence.
export class ActionError extends Error {
  constructor(word, detail = '') {
    super(detail ? `${word}: ${detail}` : word);
    this.word = word;
  }
}

// The Korean sentence for a failure of issuing, re-signing or disconnecting.
export function failureSentence(err) {
  const word = err instanceof ActionError ? err.word : '';
  const message = err instanceof Error ? err.message : String(err ?? '');
  if (word === 'device-key') return '새 기기의 공개키가 올바르지 않아요. 66자리 영문·숫자(02 또는 03 으로 시작)예요.';
  if (word === 'store-key-not-connected') return '가게 키 서명이 아직 연결되지 않았어요. 연결 전에는 발급할 수 없어요.';
  if (message.includes('duplicate-serial')) return '같은 번호의 증서가 이미 있어요. 발급하지 않았어요.';
  return '발급하지 못했어요. 입력을 다시 확인해 주세요.';
}

// The store key's signer through the desk: the owner agrees in the desk's
// own dialog, and the answer must be a 64-byte compact signature.
export function storeSigner(call, reason) {
  return async (digest) => {
    const answer = await call('store_sign_digest', { digest: bytesToHex(digest), reason });
    const sig = isObject(answer) ? answer.sig : null;
    if (typeof sig !== 'string' || !/^[0-9a-f]{128}$/.test(sig)) throw new ActionError('signer');
    return hexToBytes(sig);
  };
}

const STORE_MISSING = new Set(['no-store', 'bad-store']);

// Hands a signed list to the desk. A desk without the store identity gets it
// first, once. Anything but a list the desk took in is a failure: a list
// the desk kept its own over would leave every device refused there.
export async function handToDesk(call, list, storeId) {
  let answer = await call('lan_revocation_update', { list });
  if (isObject(answer) && answer.ok === false && STORE_MISSING.has(answer.error)) {
    await call('lan_store_set', { storeId });
    answer = await call('lan_revocation_update', { list });
  }
  if (!isObject(answer) || answer.ok !== true) throw new ActionError('desk-list', text(answer?.error));
  if (answer.changed !== true) throw new ActionError('desk-list', 'kept-current');
  return answer;
}

function requireConnection(ctx) {
  if (!isPublicKey(ctx.storeKey) || typeof ctx.storeId !== 'string' || !/^[0-9a-f]{64}$/.test(ctx.storeId)) throw new ActionError('store-key-not-connected');
}

// The book's list when it is this store's, else none.
function heldList(book, ctx) {
  return book.list && !verifyList(book.list, ctx.storeKey, ctx.storeId).reason ? book.list : null;
}

// Signs the next list: the old ids with the extra ones, pruned at now. Ids
// of certificates the book knows to be over already leave the list, since
// raising prunedBefore revokes them anyway; without that the list would
// fill up and no device could be disconnected any more.
export async function resignList(book, ctx, extra = []) {
  requireConnection(ctx);
  const { call, storeKey, storeId, now } = ctx;
  const old = heldList(book, ctx);
  const prunedBefore = Math.max(now, old ? old.prunedBefore : 0);
  const endOf = new Map();
  for (const cert of book.history) if (cert.storeId === storeId) endOf.set(certIdOf(storeId, cert.serial), cert.notAfter);
  const kept = (old ? old.revoked : []).filter((id) => !(endOf.has(id) && endOf.get(id) <= prunedBefore));
  const revoked = [...new Set([...kept, ...extra])].sort();
  const body = { v: 1, storeId, seq: old ? old.seq + 1 : 1, revoked, issuedAt: now, prunedBefore };
  // The owner is never asked to sign a list that no device would take.
  if (!isListShape({ ...body, sig: '' })) throw new ActionError('list', 'shape');
  let signed;
  try {
    signed = await signDoc(REVOKE_TAG, body, storeKey, storeSigner(call, REVOKE_REASON));
  } catch (err) {
    throw new ActionError('sign', err instanceof Error ? err.message : '');
  }
  const taken = acceptList(old, signed, storeKey, storeId);
  if (taken.outcome !== 'accepted') throw new ActionError('list', taken.reason ?? taken.outcome);
  await handToDesk(call, signed, storeId);
  book.list = signed;
  writeBook(ctx.storage, book);
  return signed;
}

// The certificate a device's key, name, role and period give; appended to the
// book once it verifies. The serial comes from the desk, the one source of
// serials for hand issuing and approvals alike.
export async function issueCert(book, ctx, { name, publicKey, role, days }) {
  requireConnection(ctx);
  const { call, storeKey, storeId, now } = ctx;
  const key = text(publicKey).trim().toLowerCase();
  const shownName = cutName(name);
  if (!shownName) throw new ActionError('name-missing');
  if (!isPublicKey(key)) throw new ActionError('device-key');
  if (!ROLES.includes(role)) throw new ActionError('role');
  if (!Number.isInteger(days) || days < 1 || days > 30) throw new ActionError('period');
  if (!heldList(book, ctx) || isStale(book.list, now)) await resignList(book, ctx);
  const next = await call('lan_serial_next', {});
  const serial = isObject(next) && next.ok === true && Number.isSafeInteger(next.serial) && next.serial >= 1 ? next.serial : null;
  if (serial === null) throw new ActionError('serial');
  for (const known of book.history) {
    if (!validateCert(known, true) || known.storeId !== storeId || !signedBy(CERT_TAG, known, storeKey)) throw new ActionError('history');
    if (known.serial === serial) throw new ActionError('duplicate-serial');
  }
  const body = certBody({ storeId, devicePubKey: key, role, issuedAt: now, lifetime: days * DAY_MS, serial });
  if (!body) throw new ActionError('body');
  let cert;
  try {
    cert = await signDoc(CERT_TAG, body, storeKey, storeSigner(call, ISSUE_REASON));
  } catch (err) {
    throw new ActionError('sign', err instanceof Error ? err.message : '');
  }
  const checked = verifyDeviceCert(cert, storeKey, now, book.list);
  if (checked.reason) throw new ActionError('check', checked.reason);
  book.history.push(cert);
  book.names[cert.deviceId] = shownName;
  writeBook(ctx.storage, book);
  return { cert, text: canonical(cert), name: shownName };
}

export const DISCONNECT_PLAIN = '기기를 끊었어요. 이미 복사된 지난 데이터는 되돌릴 수 없어요. 기기끼리 나눈 열쇠는 아직 없어서 바꿀 것이 없어요.';
export const DISCONNECT_ROTATED = '기기를 끊고 새 열쇠로 바꿨어요. 남은 기기는 같은 와이파이에서 앱을 열면 새 열쇠를 받아요. 이미 복사된 지난 데이터는 되돌릴 수 없어요.';

// Disconnects one active row through the desk (asked first by the caller):
// answers the sentence to show.
export async function disconnectRow(book, ctx, row) {
  requireConnection(ctx);
  const { call, storeKey, storeId } = ctx;
  const answer = await call('lan_device_disconnect', {
    deviceId: row.deviceId,
    deviceName: cutName(row.name ?? '이름 없는 기기'),
    knownCerts: [...book.history],
    knownList: book.list,
  });
  if (isObject(answer) && answer.noDataKey === true) {
    await resignList(book, ctx, [row.certId]);
    return DISCONNECT_PLAIN;
  }
  if (!isObject(answer) || answer.ok !== true || !isObject(answer.list)) throw new ActionError('device-disconnect');
  const taken = acceptList(heldList(book, ctx), answer.list, storeKey, storeId);
  if (taken.outcome !== 'accepted' || !taken.info.revoked.includes(row.certId)) throw new ActionError('device-disconnect');
  book.list = answer.list;
  writeBook(ctx.storage, book);
  return answer.rotated === true ? DISCONNECT_ROTATED : DISCONNECT_PLAIN;
}

// Approves a waiting phone with the role chosen; its certificate joins the book.
export async function approveDevice(book, ctx, { device, role }) {
  const answer = await ctx.call('lan_pair_approve', { devicePubKey: text(device.devicePubKey), role, knownCerts: [...book.history] });
  if (!isObject(answer) || answer.ok !== true || validateCert(answer.cert, true) === null) throw new ActionError('approve');
  book.history.push(answer.cert);
  const name = cutName(device.name);
  if (name) book.names[answer.cert.deviceId] = name;
  writeBook(ctx.storage, book);
  return answer.cert;
}

export const roleScopes = (role) => ROLE_SCOPES[role] ?? null;
