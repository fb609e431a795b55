// @vitest-environment node
// The device book and the page's signing work against a desk that signs with
// a known store key: what the book keeps, which rows it shows, and what each
// action signs, hands to the desk and stores.
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { describe, expect, it } from 'vitest';
import {
  BOOK_KEY,
  ISSUE_REASON,
  REVOKE_REASON,
  approveDevice,
  deviceRows,
  disconnectRow,
  failureSentence,
  issueCert,
  lastSeenWords,
  listLine,
  readBook,
  resignList,
} from '../src/main/device-book.js';
import { CERT_TAG, REVOKE_TAG, certIdOf, signDoc, signedBy, verifyList } from '../src/main/lan-docs.js';

const STORE_SECRET = hexToBytes('1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020101');
const storeKey = bytesToHex(secp256k1.getPublicKey(STORE_SECRET, true));
const storeId = 'ab'.repeat(32);
const NOW = 1_766_200_000_000;
const DAY = 86_400_000;
const keyOf = (n) => bytesToHex(secp256k1.getPublicKey(hexToBytes(n.toString(16).padStart(64, '0')), true));

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    items,
  };
}

// A desk: signs what it is asked to, hands out serials, takes lists.
function fakeDesk(overrides = {}) {
  const desk = { calls: [], serial: 0, lists: [], storeSet: [], reasons: [] };
  desk.call = async (cmd, args) => {
    desk.calls.push(cmd);
    if (overrides[cmd]) {
      const answer = await overrides[cmd](args, desk);
      if (answer !== undefined) return answer;
    }
    switch (cmd) {
      case 'store_sign_digest':
        desk.reasons.push(args.reason);
        return { store_key: storeKey, sig: bytesToHex(secp256k1.sign(hexToBytes(args.digest), STORE_SECRET, { prehash: false, format: 'compact' })) };
      case 'lan_serial_next':
        return { ok: true, serial: ++desk.serial };
      case 'lan_revocation_update':
        desk.lists.push(args.list);
        return { ok: true, changed: true, revocation: {} };
      case 'lan_store_set':
        desk.storeSet.push(args.storeId);
        return { storeId: args.storeId, fingerprint: '' };
      default:
        throw new Error(`unexpected ${cmd}`);
    }
  };
  return desk;
}

const ctxOf = (desk, storage, now = NOW) => ({ call: desk.call, storage, storeKey, storeId, now });
const localSigner = async (digest) => secp256k1.sign(digest, STORE_SECRET, { prehash: false, format: 'compact' });

async function certFor(key, serial, { issuedAt = NOW - DAY, days = 7, role = 'remote' } = {}) {
  const { certBody } = await import('../src/main/lan-docs.js');
  return signDoc(CERT_TAG, certBody({ storeId, devicePubKey: key, role, issuedAt, lifetime: days * DAY, serial }), storeKey, localSigner);
}

async function listFor({ seq = 1, revoked = [], issuedAt = NOW - 1000, prunedBefore = 0 } = {}) {
  return signDoc(REVOKE_TAG, { v: 1, storeId, seq, revoked: [...revoked].sort(), issuedAt, prunedBefore }, storeKey, localSigner);
}

describe('reading the book', () => {
  it('drops what does not hold its shape and keeps the rest', async () => {
    const good = await certFor(keyOf(1), 1);
    const { sig: _sig, ...unsigned } = good;
    const storage = memoryStorage({
      [BOOK_KEY]: JSON.stringify({
        history: [good, { ...good, extra: 1 }, { ...unsigned, sig: 5 }, unsigned, 'x'],
        list: { v: 1 },
        names: { [good.deviceId]: 'ㄱ'.repeat(41), other: 7 },
        lastSeen: { a: 5, b: 'soon', c: null },
      }),
    });
    const book = readBook(storage);
    expect(book.history).toEqual([good]);
    expect(book.list).toBeNull();
    expect(book.names).toEqual({ [good.deviceId]: 'ㄱ'.repeat(40) });
    expect(book.lastSeen).toEqual({ a: 5 });
  });

  it.each([[null], ['{not json'], ['[1,2]'], ['"text"']])('gives the empty book for %j', (raw) => {
    const storage = memoryStorage(raw === null ? {} : { [BOOK_KEY]: raw });
    expect(readBook(storage)).toEqual({ history: [], list: null, names: {}, lastSeen: {} });
  });
});

describe('device rows', () => {
  it('shows a device re-approved twice once, with its newest certificate, newest issue first', async () => {
    const a = keyOf(1);
    const history = [await certFor(a, 1, { issuedAt: NOW - 3 * DAY }), await certFor(keyOf(2), 2, { issuedAt: NOW - 2 * DAY }), await certFor(a, 3, { issuedAt: NOW - DAY })];
    const rows = deviceRows({ history, list: null, names: {}, lastSeen: {} }, NOW);
    expect(rows.map((r) => r.serial)).toEqual([3, 2]);
    expect(rows[0].certId).toBe(certIdOf(storeId, 3));
    expect(rows[0].name).toBeNull();
  });

  it.each([
    ['named in the list', { revoked: ['self'] }, NOW, 'revoked'],
    ['ending at the list\'s prunedBefore', { prunedBefore: NOW - DAY + 7 * DAY, issuedAt: NOW + 6 * DAY }, NOW, 'revoked'],
    ['past its end', {}, NOW + 6 * DAY, 'expired'],
    ['within its days', {}, NOW + 6 * DAY - 1, 'active'],
  ])('a certificate %s is %s', async (_, listChanges, at, status) => {
    const cert = await certFor(keyOf(1), 4);
    const revoked = (listChanges.revoked ?? []).map(() => certIdOf(storeId, 4));
    const list = await listFor({ ...listChanges, revoked });
    expect(deviceRows({ history: [cert], list, names: {}, lastSeen: {} }, at)[0].status).toBe(status);
  });
});

describe('state lines', () => {
  it.each([
    [DAY, ['철회 목록 {0}번째 판 · 끊은 기기 {1}대', 3, 1]],
    [DAY + 1, ['철회 목록이 하루가 지났어요. 새로 서명하기 전에는 기기 증서가 모두 거절돼요.']],
  ])('a list %i ms old reads %j', async (age, line) => {
    const list = await listFor({ seq: 3, revoked: ['0'.repeat(64)], issuedAt: NOW - age });
    expect(listLine(list, NOW)).toEqual(line);
  });

  it('has a line for no list', () => {
    expect(listLine(null, NOW)).toEqual(['철회 목록이 아직 없어요. 첫 발급 때 만들어요.']);
  });

  it.each([
    [null, ['아직 확인된 적 없어요']],
    [NOW - 59_999, ['방금']],
    [NOW - 60_000, ['{0}분 전', 1]],
    [NOW - 3_599_999, ['{0}분 전', 59]],
    [NOW - 3_600_000, ['{0}시간 전', 1]],
    [NOW - 86_400_000, ['{0}일 전', 1]],
  ])('last seen %j reads %j', (at, words) => {
    expect(lastSeenWords(at, NOW)).toEqual(words);
  });
});

describe('re-signing the list', () => {
  it('signs the first list, hands it to the desk and keeps it', async () => {
    const desk = fakeDesk();
    const storage = memoryStorage();
    const book = readBook(storage);
    const list = await resignList(book, ctxOf(desk, storage));
    expect(list).toMatchObject({ v: 1, storeId, seq: 1, revoked: [], issuedAt: NOW, prunedBefore: NOW });
    expect(signedBy(REVOKE_TAG, list, storeKey)).toBe(true);
    expect(desk.reasons).toEqual([REVOKE_REASON]);
    expect(desk.lists).toEqual([list]);
    expect(readBook(storage).list).toEqual(list);
  });

  it('keeps the old ids with the new ones, sorted, and drops those of certificates already over', async () => {
    const over = await certFor(keyOf(1), 1, { issuedAt: NOW - 10 * DAY, days: 1 });
    const live = await certFor(keyOf(2), 2);
    const unknownId = '0'.repeat(64);
    const old = await listFor({ seq: 4, revoked: [certIdOf(storeId, 1), certIdOf(storeId, 2), unknownId], prunedBefore: NOW - 20 * DAY });
    const desk = fakeDesk();
    const storage = memoryStorage();
    const book = { history: [over, live], list: old, names: {}, lastSeen: {} };
    const extra = 'f'.repeat(64);
    const list = await resignList(book, ctxOf(desk, storage), [extra, unknownId]);
    expect(list.seq).toBe(5);
    expect(list.revoked).toEqual([unknownId, certIdOf(storeId, 2), extra].sort());
    expect(list.prunedBefore).toBe(NOW);
    expect(verifyList(list, storeKey, storeId).info).toBeTruthy();
  });

  it('tells a desk without the store identity first, once, then hands the list again', async () => {
    let tries = 0;
    const desk = fakeDesk({ lan_revocation_update: () => (++tries === 1 ? { ok: false, error: 'no-store' } : undefined) });
    const storage = memoryStorage();
    await resignList(readBook(storage), ctxOf(desk, storage));
    expect(desk.storeSet).toEqual([storeId]);
    expect(desk.calls.filter((c) => c === 'lan_revocation_update')).toHaveLength(2);
  });

  it.each([
    ['refused', () => ({ ok: false, error: 'rotation-required' })],
    ['kept its own', () => ({ ok: true, changed: false })],
    ['failed', () => Promise.reject('기기 확인 목록을 저장하지 못했어요.')],
  ])('fails and keeps the old list when the desk %s', async (_, answer) => {
    const desk = fakeDesk({ lan_revocation_update: answer });
    const storage = memoryStorage();
    const book = readBook(storage);
    const err = await resignList(book, ctxOf(desk, storage)).catch((e) => e);
    expect(failureSentence(err)).toBe('발급하지 못했어요. 입력을 다시 확인해 주세요.');
    expect(book.list).toBeNull();
    expect(storage.items.has(BOOK_KEY)).toBe(false);
  });

  it('asks the owner to sign nothing when the next list would not hold its shape', async () => {
    // 900 ids the book cannot tell as over, and a disconnect wanting one more.
    const full = Array.from({ length: 900 }, (_, i) => (i + 1).toString(16).padStart(64, '0'));
    const old = await listFor({ seq: 2, revoked: full });
    const desk = fakeDesk();
    const storage = memoryStorage();
    const book = { history: [], list: old, names: {}, lastSeen: {} };
    const err = await resignList(book, ctxOf(desk, storage), ['f'.repeat(64)]).catch((e) => e);
    expect(failureSentence(err)).toBe('발급하지 못했어요. 입력을 다시 확인해 주세요.');
    expect(desk.calls).toEqual([]);
    expect(book.list).toBe(old);
  });

  it('signs nothing without a store id', async () => {
    const desk = fakeDesk();
    const err = await resignList(readBook(memoryStorage()), { ...ctxOf(desk, memoryStorage()), storeId: null }).catch((e) => e);
    expect(failureSentence(err)).toBe('가게 키 서명이 아직 연결되지 않았어요. 연결 전에는 발급할 수 없어요.');
    expect(desk.calls).toEqual([]);
  });
});

describe('issuing by hand', () => {
  const ask = (changes = {}) => ({ name: '  계산대 폰  ', publicKey: ` ${keyOf(9).toUpperCase()} `, role: 'scanner', days: 7, ...changes });

  it('signs a list first in an empty book, takes the desk\'s serial and keeps the certificate with its name', async () => {
    const desk = fakeDesk();
    desk.serial = 41;
    const storage = memoryStorage();
    const book = readBook(storage);
    const done = await issueCert(book, ctxOf(desk, storage), ask());
    expect(desk.reasons).toEqual([REVOKE_REASON, ISSUE_REASON]);
    expect(done.cert).toMatchObject({ v: 1, storeId, devicePubKey: keyOf(9), role: 'scanner', scopes: ['read', 'ticket-check'], issuedAt: NOW, notAfter: NOW + 7 * DAY, serial: 42 });
    expect(Object.keys(done.cert)).toEqual(['v', 'storeId', 'deviceId', 'devicePubKey', 'role', 'scopes', 'issuedAt', 'notAfter', 'serial', 'sig']);
    expect(JSON.parse(done.text)).toEqual(done.cert);
    expect(done.name).toBe('계산대 폰');
    const saved = readBook(storage);
    expect(saved.history).toEqual([done.cert]);
    expect(saved.list).toMatchObject({ seq: 1, revoked: [] });
    expect(saved.names[done.cert.deviceId]).toBe('계산대 폰');
  });

  it('re-signs a stale list before issuing and leaves a fresh one alone', async () => {
    const stale = await listFor({ seq: 2, issuedAt: NOW - DAY - 1 });
    const desk = fakeDesk();
    const book = { history: [], list: stale, names: {}, lastSeen: {} };
    await issueCert(book, ctxOf(desk, memoryStorage()), ask());
    expect(book.list.seq).toBe(3);
    const again = fakeDesk();
    again.serial = desk.serial;
    await issueCert(book, ctxOf(again, memoryStorage()), ask({ publicKey: keyOf(10) }));
    expect(again.reasons).toEqual([ISSUE_REASON]);
  });

  it('refuses a serial the book already has', async () => {
    const desk = fakeDesk();
    const list = await listFor();
    const book = { history: [await certFor(keyOf(1), 1)], list, names: {}, lastSeen: {} };
    const err = await issueCert(book, ctxOf(desk, memoryStorage()), ask()).catch((e) => e);
    expect(failureSentence(err)).toBe('같은 번호의 증서가 이미 있어요. 발급하지 않았어요.');
    expect(book.history).toHaveLength(1);
    expect(desk.reasons).toEqual([]);
  });

  it.each([
    ['no name', { name: '   ' }, 'name-missing'],
    ['a key of 65 digits', { publicKey: keyOf(9).slice(0, 65) }, 'device-key'],
    ['an uncompressed key', { publicKey: '04' + keyOf(9).slice(2) }, 'device-key'],
    ['a role the table lacks', { role: 'owner' }, 'role'],
    ['a period of 31 days', { days: 31 }, 'period'],
  ])('refuses %s before signing anything', async (_, changes, word) => {
    const desk = fakeDesk();
    const err = await issueCert(readBook(memoryStorage()), ctxOf(desk, memoryStorage()), ask(changes)).catch((e) => e);
    expect(err.word).toBe(word);
    expect(desk.calls).toEqual([]);
  });

  it('fails on a signature that is not 128 lower-case hex digits', async () => {
    const desk = fakeDesk({ store_sign_digest: () => ({ sig: 'AB'.repeat(64) }) });
    const err = await issueCert(readBook(memoryStorage()), ctxOf(desk, memoryStorage()), ask()).catch((e) => e);
    expect(failureSentence(err)).toBe('발급하지 못했어요. 입력을 다시 확인해 주세요.');
  });

  it('refuses a book holding another store\'s certificate', async () => {
    const foreign = await signDoc(CERT_TAG, { ...(await certFor(keyOf(1), 7)), storeId: 'cd'.repeat(32) }, storeKey, localSigner);
    const book = { history: [foreign], list: await listFor(), names: {}, lastSeen: {} };
    const err = await issueCert(book, ctxOf(fakeDesk(), memoryStorage()), ask()).catch((e) => e);
    expect(err.word).toBe('history');
  });
});

describe('disconnecting', () => {
  async function bookWithTwice() {
    const a = keyOf(1);
    return { history: [await certFor(a, 1, { issuedAt: NOW - 2 * DAY }), await certFor(a, 2)], list: await listFor({ seq: 3 }), names: { }, lastSeen: {} };
  }

  it('without a data key re-signs the list revoking only the newest certificate of the device', async () => {
    const book = await bookWithTwice();
    const seen = [];
    const desk = fakeDesk({
      lan_device_disconnect: (args) => {
        seen.push(args);
        return { ok: true, noDataKey: true };
      },
    });
    const row = deviceRows(book, NOW)[0];
    const said = await disconnectRow(book, ctxOf(desk, memoryStorage()), row);
    expect(said).toBe('기기를 끊었어요. 이미 복사된 지난 데이터는 되돌릴 수 없어요. 기기끼리 나눈 열쇠는 아직 없어서 바꿀 것이 없어요.');
    expect(seen[0]).toMatchObject({ deviceId: row.deviceId, deviceName: '이름 없는 기기', knownCerts: book.history });
    expect(book.list.seq).toBe(4);
    expect(book.list.revoked).toEqual([certIdOf(storeId, 2)]);
    expect(desk.lists).toEqual([book.list]);
    expect(deviceRows(book, NOW)[0].status).toBe('revoked');
  });

  it('takes a rotated answer\'s list that revokes the row', async () => {
    const book = await bookWithTwice();
    const row = deviceRows(book, NOW)[0];
    const list = await listFor({ seq: 4, revoked: [row.certId], issuedAt: NOW });
    const desk = fakeDesk({ lan_device_disconnect: () => ({ ok: true, rotated: true, keyVersion: 2, list, sealed: 0, say: '' }) });
    const said = await disconnectRow(book, ctxOf(desk, memoryStorage()), row);
    expect(said).toBe('기기를 끊고 새 열쇠로 바꿨어요. 남은 기기는 같은 와이파이에서 앱을 열면 새 열쇠를 받아요. 이미 복사된 지난 데이터는 되돌릴 수 없어요.');
    expect(book.list).toEqual(list);
  });

  it.each([
    ['a list that does not revoke the row', async () => listFor({ seq: 4, revoked: ['0'.repeat(64)] })],
    ['a list older than the book\'s', async (row) => listFor({ seq: 2, revoked: [row.certId] })],
    ['no list', async () => undefined],
  ])('leaves the book as it was on %s', async (_, make) => {
    const book = await bookWithTwice();
    const before = structuredClone(book);
    const row = deviceRows(book, NOW)[0];
    const list = await make(row);
    const desk = fakeDesk({ lan_device_disconnect: () => ({ ok: true, rotated: true, list }) });
    const err = await disconnectRow(book, ctxOf(desk, memoryStorage()), row).catch((e) => e);
    expect(failureSentence(err)).toBe('발급하지 못했어요. 입력을 다시 확인해 주세요.');
    expect(book).toEqual(before);
  });

  it('cuts the name it sends to 40 characters', async () => {
    const book = await bookWithTwice();
    const row = { ...deviceRows(book, NOW)[0], name: '가'.repeat(45) };
    let sent = null;
    const desk = fakeDesk({ lan_device_disconnect: (args) => ((sent = args.deviceName), { ok: true, noDataKey: true }) });
    await disconnectRow(book, ctxOf(desk, memoryStorage()), row);
    expect(sent).toBe('가'.repeat(40));
  });
});

describe('approving a phone', () => {
  it('keeps the approved certificate with the phone\'s name as text', async () => {
    const cert = await certFor(keyOf(5), 9);
    const hostile = '<img src=x onerror="window.__pwned=1">';
    let args = null;
    const desk = fakeDesk({ lan_pair_approve: (a) => ((args = structuredClone(a)), { ok: true, cert, keyVersion: 1, say: '' }) });
    const storage = memoryStorage();
    const book = readBook(storage);
    await approveDevice(book, ctxOf(desk, storage), { device: { name: ` ${hostile} `, devicePubKey: keyOf(5) }, role: 'staff-pc' });
    expect(args).toEqual({ devicePubKey: keyOf(5), role: 'staff-pc', knownCerts: [] });
    expect(readBook(storage).history).toEqual([cert]);
    expect(readBook(storage).names[cert.deviceId]).toBe(hostile);
  });

  it('keeps nothing from an answer without a certificate', async () => {
    const desk = fakeDesk({ lan_pair_approve: () => ({ ok: true }) });
    const book = readBook(memoryStorage());
    await expect(approveDevice(book, ctxOf(desk, memoryStorage()), { device: { name: 'x', devicePubKey: keyOf(5) }, role: 'remote' })).rejects.toBeTruthy();
    expect(book.history).toEqual([]);
  });
});
