import { afterEach, describe, expect, it, vi } from 'vitest';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base64, hex } from '@scure/base';
import {
  CHUNK,
  READ_CHUNKS,
  SEALED_CHUNK,
  atomsText,
  grantText,
  keyIdOf,
  lockProductFiles,
  openChunk,
  openGrant,
  openLockedFile,
  openerCard,
  readGrant,
  readRequest,
  requestCheckCard,
  requestText,
  sealBytes,
  sealedSize,
} from '../src/main/product-doc.js';

const flush = async () => {
  for (let i = 0; i < 30; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const patterned = (n, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed) & 0xff);
const bytesOf = (blob) =>
  new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result));
    reader.readAsArrayBuffer(blob);
  });
const button = (root, label) => [...root.querySelectorAll('button')].find((b) => b.textContent === label);

// The program as the page meets it: the key store's rules, IPFS objects read
// by range within the 1 byte to 4 MiB a read may ask, and a transaction.
function program({ objects = {}, tx = null } = {}) {
  const keys = new Map();
  const reads = [];
  const answers = {
    lock_secret_put: ({ id, secret, asset }) => {
      if (keys.has(id) && keys.get(id).secret !== secret) throw '이 상품에는 이미 다른 열쇠가 있어요. 바꾸지 않았어요.';
      const fresh = !keys.has(id);
      if (fresh) keys.set(id, { secret, asset: asset ?? null });
      return { id, new: fresh };
    },
    lock_secret_get: ({ id }) => {
      if (!keys.has(id)) throw '이 상품의 열쇠가 이 컴퓨터에 없어요. 열쇠 파일을 가져오거나 판매자에게 다시 받아 주세요.';
      return { id, ...keys.get(id) };
    },
    lock_cid_range: ({ cid, offset, length }) => {
      if (!(length >= 1 && length <= 4 << 20)) throw '읽을 범위가 올바르지 않아요.';
      reads.push({ cid, offset, length });
      const bytes = objects[cid].subarray(offset, offset + length);
      return { data: base64.encode(bytes), offset, length: bytes.length, eof: offset + length >= objects[cid].length };
    },
    lock_tx_info: () => tx,
  };
  const call = vi.fn(async (cmd, args) => answers[cmd](args));
  return { call, keys, reads };
}

describe('sw-lock-v1 files', () => {
  const key = patterned(32, 9);

  it('seals into 65 576-byte chunks with a short last one and opens them back', () => {
    for (const size of [0, 1, CHUNK - 1, CHUNK, CHUNK + 1, 3 * CHUNK + 1000]) {
      const plain = patterned(size);
      const sealed = sealBytes(plain, key);
      expect(sealed.length).toBe(sealedSize(size));
      expect(sealed.length).toBe(size + 40 * Math.max(1, Math.ceil(size / CHUNK)));
      const count = Math.max(1, Math.ceil(size / CHUNK));
      const opened = [];
      for (let i = 0; i < count; i++) opened.push(...openChunk(sealed.subarray(i * SEALED_CHUNK, (i + 1) * SEALED_CHUNK), key, i, i === count - 1));
      expect(Uint8Array.from(opened)).toEqual(plain);
    }
  });

  it('is XChaCha20-Poly1305 of each piece under a nonce that leads its chunk', () => {
    const plain = patterned(CHUNK + 5);
    const sealed = sealBytes(plain, key);
    const keyId = keyIdOf(key);
    // An independent opening of the second (last) chunk with its associated data spelled out.
    const aad = Uint8Array.from([...new TextEncoder().encode('sw-lock-v1'), ...hex.decode(keyId), 0, 0, 0, 1, 1]);
    const second = sealed.subarray(SEALED_CHUNK);
    expect(xchacha20poly1305(key, second.subarray(0, 24), aad).decrypt(second.subarray(24))).toEqual(plain.subarray(CHUNK));
    expect(keyId).toBe(hex.encode(sha256(Uint8Array.from([...new TextEncoder().encode('sw-lock-v1 key id'), ...key])).subarray(0, 16)));
  });

  it('refuses a chunk moved, cut short or opened with another key', () => {
    const sealed = sealBytes(patterned(2 * CHUNK + 10), key);
    const first = sealed.subarray(0, SEALED_CHUNK);
    expect(() => openChunk(first, key, 1, false)).toThrow();
    expect(() => openChunk(first, key, 0, true)).toThrow(); // presented as the last: the rest was cut off
    expect(() => openChunk(first, patterned(32, 10), 0, false)).toThrow();
    expect(() => openChunk(first, key, 0, false)).not.toThrow();
  });

  it('reads a file in whole chunks of at most 4 MiB and checks it against the manifest', async () => {
    const plain = patterned(70 * CHUNK + 123);
    const sealed = sealBytes(plain, key);
    const { call, reads } = program({ objects: { QmFile: sealed } });
    const read = async (offset, length) => {
      const a = await call('lock_cid_range', { cid: 'QmFile', offset, length });
      return { bytes: base64.decode(a.data), eof: a.eof };
    };
    const steps = [];
    const out = await openLockedFile({ read, plainSize: plain.length, plainSha256: hex.encode(sha256(plain)), key, progress: (d, n) => steps.push([d, n]) });
    // (Compared by digest: a element-wise compare of megabytes takes the runner ages.)
    expect(hex.encode(sha256(out))).toBe(hex.encode(sha256(plain)));
    expect(reads.map((r) => [r.offset, r.length])).toEqual([
      [0, READ_CHUNKS * SEALED_CHUNK],
      [READ_CHUNKS * SEALED_CHUNK, sealed.length - READ_CHUNKS * SEALED_CHUNK],
    ]);
    expect(READ_CHUNKS * SEALED_CHUNK).toBeLessThanOrEqual(4 << 20);
    expect(steps.at(-1)).toEqual([71, 71]);
    await expect(openLockedFile({ read, plainSize: plain.length, plainSha256: '0'.repeat(64), key })).rejects.toThrow('연 파일이 상품 설명과 달라요');
  });
});

describe('publishing a locked product', () => {
  it('keeps the key in the program before handing out the sealed files and their lock', async () => {
    const { call, keys } = program();
    const song = patterned(CHUNK * 2 + 7);
    const done = await lockProductFiles({ call, asset: 'SW.M.SONG', files: [{ path: 'song.mp3', bytes: song }] });
    expect(call.mock.calls[0][0]).toBe('lock_secret_put');
    const stored = keys.get(done.lock.keyId);
    expect(stored.asset).toBe('SW.M.SONG');
    const key = base64.decode(stored.secret);
    expect(keyIdOf(key)).toBe(done.lock.keyId);
    expect(done.lock).toMatchObject({ scheme: 'sw-lock-v1', chunk: 65536, wrap: 'x25519-hkdf-sha256-xchacha20poly1305', deliver: ['manual'] });
    expect(done.lock.files).toEqual([{ path: 'song.mp3', cid: '', plainSize: song.length, plainSha256: hex.encode(sha256(song)) }]);
    expect(done.sealed[0].size).toBe(song.length + 3 * 40);
    expect(done.sealed[0].sha256).not.toBe(done.lock.files[0].plainSha256);
  });

  it('hands out nothing when the program does not take the key', async () => {
    const call = vi.fn(async () => {
      throw '파일을 쓰지 못했습니다: No space left on device';
    });
    await expect(lockProductFiles({ call, asset: 'SW.M.SONG', files: [{ path: 'a.mp3', bytes: patterned(10) }] })).rejects.toBe('파일을 쓰지 못했습니다: No space left on device');
  });
});

describe('the manual delivery', () => {
  const txid = 'ab'.repeat(32);

  it('wraps the key for the buyer alone and the texts survive a copy with blanks around', () => {
    const key = patterned(32, 4);
    const buyer = patterned(32, 77);
    const pub = hex.encode(x25519.getPublicKey(buyer));
    const request = requestText({ asset: 'SW.B.NOVEL', keyId: keyIdOf(key), txid, pub });
    expect(readRequest(`  ${request}\n`)).toEqual({ asset: 'SW.B.NOVEL', keyId: keyIdOf(key), txid, pub });
    const grant = readGrant(`\n${grantText({ key, buyerPub: pub })} `);
    expect(openGrant(grant, buyer)).toEqual(key);
    expect(() => openGrant(grant, patterned(32, 78))).toThrow();
    const changed = { ...grant, keyId: keyIdOf(patterned(32, 5)) };
    expect(() => openGrant(changed, buyer)).toThrow();
    expect(readRequest('SWLOCK1-REQ:not base64!')).toBeNull();
    expect(readRequest(requestText({ asset: 'SW.B.NOVEL', keyId: 'x', txid, pub }))).toBeNull();
  });

  it('takes a buyer from the request to the opened file while the seller checks the payment', async () => {
    const sellerSide = program({ tx: { txid, confirmations: 2, time: 1_766_000_000, outputs: [{ n: 0, address: 'RSeller', atoms: '125000000', asset: null }, { n: 1, address: null, atoms: '0', asset: null }], memo_hex: '5357', from: ['RBuyer'] } });
    const plain = patterned(CHUNK + 99);
    const published = await lockProductFiles({ call: sellerSide.call, asset: 'SW.D.PACK', files: [{ path: 'pack/guide.pdf', bytes: plain }] });
    const cid = 'QmSealedGuide';
    published.lock.files[0].cid = cid;

    const buyerSide = program({ objects: { [cid]: published.sealed[0].bytes } });
    const storage = new Map();
    const shelf = { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) };
    const made = [];
    const opener = openerCard({
      call: buyerSide.call,
      records: () => [{ asset: 'SW.D.PACK', title: '안내서', txid, manifestCid: 'QmManifest' }],
      readManifest: async () => ({ lock: published.lock }),
      storage: shelf,
      copy: async () => {},
      objectUrls: { create: (blob) => (made.push(blob), `blob:${made.length}`), revoke: () => {} },
    });
    document.body.append(opener.card);
    button(opener.card, '열기').click();
    await flush();
    const request = opener.card.querySelector('.lock-request-text').textContent;
    expect(opener.card.textContent).toContain('이 컴퓨터에 이 상품의 열쇠가 아직 없어요.');

    const checker = requestCheckCard({ call: sellerSide.call, copy: async () => {} });
    document.body.append(checker.card);
    checker.card.querySelector('textarea').value = request;
    button(checker.card, '결제 확인').click();
    await flush();
    expect(sellerSide.call).toHaveBeenCalledWith('lock_tx_info', { txid });
    expect(checker.card.textContent).toContain('RSeller');
    expect(checker.card.textContent).toContain('1.25 RVN');
    expect(checker.card.textContent).toContain('RBuyer');
    button(checker.card, '열쇠 글 만들기').click();
    await flush();
    const grant = checker.card.querySelectorAll('.lock-request-text')[0].textContent;
    expect(grant.startsWith('SWLOCK1-KEY:')).toBe(true);

    opener.card.querySelector('textarea').value = grant;
    button(opener.card, '열쇠 넣기').click();
    await flush();
    expect(opener.card.textContent).toContain('열었어요.');
    expect(await bytesOf(made[0])).toEqual(plain);
    expect(opener.card.querySelector('a[download]').getAttribute('download')).toBe('guide.pdf');
    // The content key is now the buyer's: the next opening needs no seller.
    expect(buyerSide.keys.get(published.lock.keyId).secret).toBe(sellerSide.keys.get(published.lock.keyId).secret);
    opener.card.remove();
    checker.card.remove();
  });

  it('tells an unreadable description from a product that is not locked', async () => {
    const { call } = program();
    for (const [manifest, said] of [
      [null, '상품 설명을 읽지 못했어요.'],
      [{ title: '잠기지 않은 곡' }, '이 상품은 잠겨 있지 않아요.'],
    ]) {
      const opener = openerCard({ call, records: () => [{ asset: 'SW.M.SONG', txid, manifestCid: 'QmM' }], readManifest: async () => manifest, storage: null });
      button(opener.card, '열기').click();
      await flush();
      expect(opener.card.textContent).toContain(said);
    }
    expect(call).not.toHaveBeenCalled();
  });

  it('keeps the seller from answering an unconfirmed payment', async () => {
    const { call } = program({ tx: { txid, confirmations: 0, time: null, outputs: [], memo_hex: null, from: [] } });
    const checker = requestCheckCard({ call, copy: async () => {} });
    checker.card.querySelector('textarea').value = requestText({ asset: 'SW.D.X', keyId: '0'.repeat(32), txid, pub: '1'.repeat(64) });
    button(checker.card, '결제 확인').click();
    await flush();
    expect(button(checker.card, '열쇠 글 만들기').disabled).toBe(true);
    expect(checker.card.textContent).toContain('아직 블록에 들지 않았어요.');
  });

  it('writes atoms as RVN figures', () => {
    expect([atomsText('125000000'), atomsText('1'), atomsText('0'), atomsText('2100000000000000'), atomsText('x')]).toEqual(['1.25', '0.00000001', '0', '21000000', '?']);
  });
});

afterEach(() => {
  document.body.replaceChildren();
});
