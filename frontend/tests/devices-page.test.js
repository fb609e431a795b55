// The page "기기 연결" on a desk that signs with a known store key: its lines,
// the store number, issuing through the form, the phone card, and device
// names (chosen by the devices themselves) staying text.
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BOOK_KEY, readBook } from '../src/main/device-book.js';
import { mountDevices } from '../src/main/devices-page.js';
import { CERT_TAG, REVOKE_TAG, canonical, certBody, sha256Hex, signDoc } from '../src/main/lan-docs.js';
import { STORE_DOC_KEY } from '../src/main/store-doc.js';

const SECRET = hexToBytes('1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020101');
const STORE_KEY = bytesToHex(secp256k1.getPublicKey(SECRET, true));
const NOW = 1_766_200_000_000;
const DAY = 86_400_000;
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const keyOf = (n) => bytesToHex(secp256k1.getPublicKey(hexToBytes(n.toString(16).padStart(64, '0')), true));
const localSigner = async (d) => secp256k1.sign(d, SECRET, { prehash: false, format: 'compact' });

const flush = async () => {
  for (let i = 0; i < 60; i++) await new Promise((r) => setTimeout(r, 0));
};

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)), items };
}

// A store document already made for this store key, and its id.
function withStoreDoc(items = {}) {
  const doc = { v: 1, seller: STORE_KEY, createdAt: NOW - 5 * DAY };
  return { storage: memoryStorage({ [STORE_DOC_KEY]: JSON.stringify(doc), ...items }), storeId: sha256Hex(canonical(doc)) };
}

function desk(answers = {}) {
  let serial = 0;
  const base = {
    store_key_info: { store_key: STORE_KEY, fingerprint: 'f' },
    store_sign_digest: (a) => ({ store_key: STORE_KEY, sig: bytesToHex(secp256k1.sign(hexToBytes(a.digest), SECRET, { prehash: false, format: 'compact' })) }),
    lan_serial_next: () => ({ ok: true, serial: ++serial }),
    lan_revocation_update: { ok: true, changed: true },
    lan_store_set: (a) => ({ storeId: a.storeId, fingerprint: '' }),
    lan_sync_status: { state: 'off', on: false, say: '같은 와이파이 자동 복사가 꺼져 있어요.' },
    pairing_show_qr: { svg: '<svg xmlns="http://www.w3.org/2000/svg"/>', expires_at: NOW / 1000 + 120, fingerprint: 'ABCD-1234-EF' },
    pairing_cancel_qr: {},
    qr_svg: '<svg xmlns="http://www.w3.org/2000/svg"/>',
    ...answers,
  };
  return vi.fn(async (cmd, args) => {
    const answer = base[cmd];
    const value = typeof answer === 'function' ? answer(args ?? {}) : answer;
    if (value instanceof Error) throw value.message;
    if (value === undefined) throw `no ${cmd}`;
    return value;
  });
}

async function mount({ call = desk(), storage = memoryStorage(), now = () => NOW, confirm = async () => true } = {}) {
  document.body.innerHTML = '<section id="page-devices"><div data-slot="devices"></div></section>';
  const view = mountDevices({ root: document, call, storage, now, confirm, copy: async () => true });
  await view.load();
  await flush();
  const $ = (sel) => document.querySelector(sel);
  return { view, call, storage, $, text: (sel) => $(sel)?.textContent ?? null };
}

async function certFor(storeId, key, serial) {
  return signDoc(CERT_TAG, certBody({ storeId, devicePubKey: key, role: 'remote', issuedAt: NOW - DAY, lifetime: 7 * DAY, serial }), STORE_KEY, localSigner);
}

afterEach(() => {
  document.body.replaceChildren();
  delete window.__pwned;
});

describe('the store key and the store number', () => {
  it('keeps issuing closed without a store key', async () => {
    const page = await mount({ call: desk({ store_key_info: new Error('[SEED_LOCKED] 지갑이 잠겨 있어 12단어를 읽을 수 없습니다.') }) });
    expect(page.text('#dev-key-line')).toBe('가게 키 서명이 아직 연결되지 않았어요(연결 전). 목록은 볼 수 있지만 발급과 끊기는 닫혀 있어요.');
    expect(page.$('#dev-store-make').disabled).toBe(true);
    expect(page.$('#dev-resign').disabled).toBe(true);
    page.$('#dev-issue').click();
    await flush();
    expect(page.text('#dev-hand-note')).toBe('가게 키 서명이 아직 연결되지 않았어요. 연결 전에는 발급할 수 없어요.');
  });

  it('names the program with the particle its last sound takes', async () => {
    const page = await mount({ call: desk({}) });
    expect(page.text('#dev-hand-card .dev-step + p')).toBe('새 폰이나 컴퓨터에서 Sablewick 을 열고 이 QR 을 찍게 해요. 폰 연결과 같은 QR 이에요.');
  });

  it('makes the store number from the store key and tells the desk', async () => {
    const page = await mount();
    expect(page.text('#dev-key-line')).toBe(`가게 키 있음 · 키 지문 ${STORE_KEY.slice(0, 12)} · 가게 문서(번호)가 아직 없어 발급과 끊기는 닫혀 있어요. 아래 「가게 번호」에서 만들 수 있어요.`);
    page.$('#dev-store-make').click();
    await flush();
    const doc = JSON.parse(page.storage.getItem(STORE_DOC_KEY));
    expect(doc).toEqual({ v: 1, seller: STORE_KEY, createdAt: NOW });
    const id = sha256Hex(canonical(doc));
    expect(page.call).toHaveBeenCalledWith('lan_store_set', { storeId: id });
    expect(page.text('#dev-key-line')).toBe(`가게 키 연결됨 · 키 지문 ${STORE_KEY.slice(0, 12)}`);
    expect(page.text('.dev-store-id')).toBe(id);
  });

  it('does not take a document made for another store key', async () => {
    const other = keyOf(77);
    const storage = memoryStorage({ [STORE_DOC_KEY]: JSON.stringify({ v: 1, seller: other, createdAt: NOW }) });
    const page = await mount({ storage });
    expect(page.text('#dev-key-line')).toContain('가게 문서(번호)가 아직 없어');
  });
});

describe('the device book on the page', () => {
  it('shows device names as text, and the lines of list and rows', async () => {
    const { storage, storeId } = withStoreDoc();
    const cert = await certFor(storeId, keyOf(3), 1);
    const list = await signDoc(REVOKE_TAG, { v: 1, storeId, seq: 2, revoked: [], issuedAt: NOW - 1000, prunedBefore: 0 }, STORE_KEY, localSigner);
    storage.setItem(BOOK_KEY, JSON.stringify({ history: [cert], list, names: { [cert.deviceId]: HOSTILE }, lastSeen: {} }));
    const page = await mount({ storage });
    expect(page.text('#dev-list-line')).toBe('철회 목록 2번째 판 · 끊은 기기 0대');
    const row = page.$('.dev-row');
    expect(row.querySelector('.dev-name').textContent).toBe(HOSTILE);
    expect(row.textContent).toContain('원격 폰');
    expect(row.textContent).toContain('아직 확인된 적 없어요');
    expect(row.textContent).toContain('쓰는 중');
    expect(document.querySelectorAll('img[src="x"]').length).toBe(0);
    expect(window.__pwned).toBeUndefined();
  });

  it('says so when there is no device', async () => {
    const page = await mount();
    expect(page.text('.dev-empty')).toBe('아직 연결된 기기가 없어요.');
    expect(page.text('#dev-list-line')).toBe('철회 목록이 아직 없어요. 첫 발급 때 만들어요.');
  });

  it('issues through the form and shows the certificate as its canonical text', async () => {
    const { storage } = withStoreDoc();
    const page = await mount({ storage });
    page.$('#dev-issue').click();
    await flush();
    expect(page.text('#dev-hand-note')).toBe('기기 이름을 적어 주세요.');
    expect(page.call).not.toHaveBeenCalledWith('lan_serial_next', {});

    page.$('#dev-name').value = HOSTILE;
    page.$('#dev-pubkey').value = keyOf(4);
    page.$('#dev-issue').click();
    expect(page.$('#dev-issue').disabled).toBe(true);
    await flush();
    const cert = readBook(storage).history[0];
    expect(page.$('#dev-cert-text').value).toBe(canonical(cert));
    expect(page.text('#dev-hand-note')).toBe(`${HOSTILE} 증서를 만들었어요. 아직 자동으로 보내지 못해요(연결 전) — 아래 글을 새 기기에 옮겨 주세요.`);
    expect(page.$('#dev-pubkey').value).toBe('');
    expect(page.text('.dev-row .dev-name')).toBe(HOSTILE);
    expect(document.querySelectorAll('img[src="x"]').length).toBe(0);
    page.$('#dev-cert-copy').click();
    await flush();
    expect(page.text('.dev-copy-note')).toBe('복사했어요.');
  });

  it('keeps what an issue still running adds when the owner comes back to the page meanwhile', async () => {
    const { storage } = withStoreDoc();
    let open;
    const gate = new Promise((r) => (open = r));
    const sign = (a) => ({ store_key: STORE_KEY, sig: bytesToHex(secp256k1.sign(hexToBytes(a.digest), SECRET, { prehash: false, format: 'compact' })) });
    const page = await mount({ storage, call: desk({ store_sign_digest: async (a) => (await gate, sign(a)) }) });
    page.$('#dev-name').value = '계산대';
    page.$('#dev-pubkey').value = keyOf(4);
    page.$('#dev-issue').click();
    await flush();
    await page.view.load();
    open();
    await flush();
    expect(page.text('.dev-row .dev-name')).toBe('계산대');
    page.$('#dev-name').value = '주방';
    page.$('#dev-pubkey').value = keyOf(5);
    page.$('#dev-issue').click();
    await flush();
    expect(readBook(storage).history.map((c) => c.serial)).toEqual([1, 2]);
  });

  it('re-signs the list and says so', async () => {
    const { storage } = withStoreDoc();
    const page = await mount({ storage });
    page.$('#dev-resign').click();
    await flush();
    expect(page.text('.dev-resign-note')).toBe('철회 목록을 새로 서명했어요.');
    expect(page.text('#dev-list-line')).toBe('철회 목록 1번째 판 · 끊은 기기 0대');
  });

  it('shows a desk that kept its old list as a failure, not as a new list', async () => {
    const { storage } = withStoreDoc();
    const page = await mount({ storage, call: desk({ lan_revocation_update: { ok: false, error: 'rotation-required' } }) });
    page.$('#dev-resign').click();
    await flush();
    expect(page.text('.dev-resign-note')).toBe('');
    expect(page.text('#dev-hand-note')).toBe('발급하지 못했어요. 입력을 다시 확인해 주세요.');
    expect(page.text('#dev-list-line')).toBe('철회 목록이 아직 없어요. 첫 발급 때 만들어요.');
  });

  it('disconnects after asking, and leaves the book alone when the answer does not revoke the row', async () => {
    const { storage, storeId } = withStoreDoc();
    const cert = await certFor(storeId, keyOf(3), 1);
    const list = await signDoc(REVOKE_TAG, { v: 1, storeId, seq: 2, revoked: [], issuedAt: NOW - 1000, prunedBefore: 0 }, STORE_KEY, localSigner);
    const other = await signDoc(REVOKE_TAG, { v: 1, storeId, seq: 3, revoked: ['0'.repeat(64)], issuedAt: NOW, prunedBefore: 0 }, STORE_KEY, localSigner);
    storage.setItem(BOOK_KEY, JSON.stringify({ history: [cert], list, names: {}, lastSeen: {} }));
    const asked = [];
    const page = await mount({ storage, call: desk({ lan_device_disconnect: { ok: true, rotated: true, list: other } }), confirm: async (q) => (asked.push(q), true) });
    const before = storage.getItem(BOOK_KEY);
    page.$('.dev-cut').click();
    await flush();
    expect(asked[0]).toMatchObject({ title: '이 기기를 끊을까요?', confirm: '끊기', lines: ['끊으면 그 기기는 바로 멈춰요.', '남은 기기에는 새 열쇠를 나눠 줘요. 확인은 한 번만 하면 돼요.', '이미 복사된 지난 데이터는 되돌릴 수 없어요.'] });
    expect(page.text('#dev-hand-note')).toBe('발급하지 못했어요. 입력을 다시 확인해 주세요.');
    expect(storage.getItem(BOOK_KEY)).toBe(before);
  });

  it('does nothing when the owner says no', async () => {
    const { storage, storeId } = withStoreDoc();
    const cert = await certFor(storeId, keyOf(3), 1);
    storage.setItem(BOOK_KEY, JSON.stringify({ history: [cert], list: null, names: {}, lastSeen: {} }));
    const page = await mount({ storage, confirm: async () => false });
    page.$('.dev-cut').click();
    await flush();
    expect(page.call).not.toHaveBeenCalledWith('lan_device_disconnect', expect.anything());
  });

  it('shows the phone QR with this computer\'s check letters, and a failure in words', async () => {
    const page = await mount();
    page.$('#dev-qr-make').click();
    await flush();
    expect(page.$('#dev-qr-img')).toBeTruthy();
    expect(page.text('.dev-fp')).toBe('ABCD-1234-EF');
    page.$('#dev-qr-close').click();
    await flush();
    expect(page.call).toHaveBeenCalledWith('pairing_cancel_qr');
    const failing = await mount({ call: desk({ pairing_show_qr: new Error('폰 연결이 꺼져 있어요') }) });
    failing.$('#dev-qr-make').click();
    await flush();
    expect(failing.text('#dev-hand-note')).toBe('QR 을 만들지 못했어요. 폰 연결 서버가 켜져 있는지 확인해 주세요.');
  });
});

describe('the phone card', () => {
  const usable = { state: 'on', on: true, say: '' };

  it('stays closed with the desk\'s sentence while LAN sync is off', async () => {
    const page = await mount({ call: desk({ lan_sync_status: { state: 'off', on: false, say: HOSTILE } }) });
    expect(page.text('#dev-phone-state')).toBe(HOSTILE);
    expect(page.$('.dev-phone-body').hidden).toBe(true);
    const failing = await mount({ call: desk({ lan_sync_status: new Error('x') }) });
    expect(failing.text('#dev-phone-state')).toBe('같은 와이파이 자동 복사가 꺼져 있어요.');
  });

  it('offers a QR, lists the waiting phones as text and approves one', async () => {
    const { storage, storeId } = withStoreDoc();
    const cert = await certFor(storeId, keyOf(5), 7);
    let approved = false;
    const call = desk({
      lan_sync_status: usable,
      lan_pair_offer: { offerText: 'SWDV1.abc', expiresAt: NOW + 600_000, restartNeeded: true, say: '' },
      lan_pair_pending: () => [{ name: HOSTILE, code: '123456', fingerprint: 'abcd1234', approved, devicePubKey: keyOf(5) }],
      lan_pair_approve: () => ((approved = true), { ok: true, cert, keyVersion: 1, say: '' }),
    });
    const page = await mount({ storage, call });
    expect(page.text('#dev-phone-state')).toBe('폰 연결을 쓸 수 있어요.');
    page.$('#dev-phone-start').click();
    await flush();
    expect(page.text('#dev-phone-note')).toBe('가게 이름을 적어 주세요.');
    page.$('#dev-store-name').value = '  달빛 커피 ';
    page.$('#dev-phone-role').value = 'scanner';
    page.$('#dev-phone-start').click();
    await flush();
    expect(call).toHaveBeenCalledWith('lan_pair_offer', { storeName: '달빛 커피' });
    expect(call).toHaveBeenCalledWith('qr_svg', { text: 'SWDV1.abc' });
    expect(page.$('#dev-offer-img')).toBeTruthy();
    expect(page.text('.dev-restart')).toBe('처음 연결이라 기기끼리 나눌 열쇠를 만들었어요. 폰 연결 서버를 한 번 껐다 켜 주세요.');
    expect(page.text('.dev-pending-name')).toBe(HOSTILE);
    expect(page.text('.dev-code')).toBe('123456');
    page.$('.dev-approve').click();
    await flush();
    expect(call).toHaveBeenCalledWith('lan_pair_approve', { devicePubKey: keyOf(5), role: 'scanner', knownCerts: [] });
    expect(page.text('#dev-phone-note')).toBe('새 폰을 연결했어요. 폰 화면에서 「완료」를 눌러 주세요.');
    expect(page.text('.dev-pending-item .badge')).toBe('허락했어요');
    expect(readBook(storage).names[cert.deviceId]).toBe(HOSTILE);
    expect(page.text('.dev-row .dev-name')).toBe(HOSTILE);
    expect(document.querySelectorAll('img[src="x"]').length).toBe(0);
    expect(window.__pwned).toBeUndefined();
    page.view.leave();
  });

  it.each([
    ['a Korean sentence as it came', new Error('확인 번호를 맞춘 기기가 없어요. 폰에서 QR 을 다시 읽어 주세요.'), '확인 번호를 맞춘 기기가 없어요. 폰에서 QR 을 다시 읽어 주세요.'],
    ['anything else as one sentence', new Error('timeout'), '폰 연결에 실패했어요. 아무것도 바뀌지 않았어요.'],
  ])('shows a failure: %s', async (_, error, shown) => {
    const page = await mount({ call: desk({ lan_sync_status: usable, lan_pair_offer: error }) });
    page.$('#dev-store-name').value = '가게';
    page.$('#dev-phone-start').click();
    await flush();
    expect(page.text('#dev-phone-note')).toBe(shown);
  });

  it('closes the QR once its ten minutes are over', async () => {
    let clock = NOW;
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      const call = desk({ lan_sync_status: usable, lan_pair_offer: { offerText: 'SWDV1.x', expiresAt: NOW + 600_000, restartNeeded: false }, lan_pair_pending: [] });
      const page = await mount({ call, now: () => clock });
      page.$('#dev-store-name').value = '가게';
      page.$('#dev-phone-start').click();
      await flush();
      expect(page.text('.dev-pending-empty')).toBe('아직 없어요. 폰에서 QR 을 읽으면 여기에 나와요.');
      clock = NOW + 600_001;
      vi.advanceTimersByTime(2000);
      await flush();
      expect(page.$('#dev-offer-img')).toBeNull();
      expect(page.text('#dev-phone-note')).toBe('연결 시간이 끝났어요. 다시 시작해 주세요.');
    } finally {
      vi.useRealTimers();
    }
  });
});
