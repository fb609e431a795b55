import { createRequire } from 'node:module';
import { describe, expect, it, vi } from 'vitest';
import { sha256 } from '@noble/hashes/sha2.js';
import { base58, base64, hex } from '@scure/base';
import { listingProblem, publishListing } from '../src/main/creator-listing.js';
import { manifestProblem, readManifest } from '../src/main/market-listings.js';
import { mountCreator } from '../src/main/creator-page.js';
import { openerCard } from '../src/main/product-doc.js';
import { PREFIX, address } from './harness/market-fixtures.js';

const require = createRequire(import.meta.url);
const bitcoinMessage = require('../../tests/oracle/node_modules/bitcoinjs-message');

const creator = address('desk creator');
const patterned = (n, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed) & 0xff);
const shaOf = (bytes) => hex.encode(sha256(bytes));
const flush = async () => {
  for (let i = 0; i < 40; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const bytesOf = (blob) =>
  new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result));
    reader.readAsArrayBuffer(blob);
  });

// The program as the creator page meets it: a wallet address that signs
// with an outside signer, the product key store, and IPFS objects added and
// read back by range.
function program({ failPut = null, dropped = {} } = {}) {
  const keys = new Map();
  const objects = {};
  const order = [];
  const answers = {
    creator_dropped_list: ({ path }) => ({ folder: true, name: path.split('/').pop(), files: Object.entries(dropped).map(([rel, bytes]) => ({ rel, size: bytes.length })), skipped: 0 }),
    creator_dropped_read: ({ rel }) => ({ size: dropped[rel].length, data: base64.encode(dropped[rel]) }),
    new_address: () => creator.address,
    sign_message: ({ address: a, message }) => ({ address: a, message, signature: bitcoinMessage.sign(message, creator.priv, true, PREFIX).toString('base64') }),
    lock_secret_put: ({ id, secret, asset }) => {
      if (failPut) throw failPut;
      if (keys.has(id) && keys.get(id).secret !== secret) throw '이 상품에는 이미 다른 열쇠가 있어요. 바꾸지 않았어요.';
      const fresh = !keys.has(id);
      if (fresh) keys.set(id, { secret, asset: asset ?? null });
      return { id, new: fresh };
    },
    lock_secret_get: ({ id }) => {
      if (!keys.has(id)) throw '이 상품의 열쇠가 이 컴퓨터에 없어요.';
      return { id, ...keys.get(id) };
    },
    ipfs_add_file: ({ file }) => {
      const bytes = Uint8Array.from(file.bytes);
      const cid = `Qm${base58.encode(sha256(bytes))}zzzz`.slice(0, 46);
      objects[cid] = bytes;
      return { cid, name: file.name, size: bytes.length };
    },
    lock_cid_range: ({ cid, offset, length }) => {
      const bytes = objects[cid].subarray(offset, offset + length);
      return { data: base64.encode(bytes), offset, length: bytes.length, eof: offset + length >= objects[cid].length };
    },
  };
  const call = vi.fn(async (cmd, args) => {
    order.push(cmd);
    return answers[cmd](args);
  });
  return { call, keys, objects, order };
}

const form = (over = {}) => ({
  kind: 'music',
  work: 'STARLIGHT',
  title: '별빛 노래',
  description: '밤에 듣는 곡',
  price: '12.5',
  preview: null,
  previewStartMs: 0,
  previewEndMs: 30000,
  bookFile: '',
  previewPages: 10,
  label: '',
  locked: true,
  ...over,
});

const NOW = () => new Date('2026-12-29T01:00:00Z');

async function publish(p, f, files) {
  const done = await publishListing({ call: p.call, form: f, files, now: NOW, loadLock: async () => import('../src/main/product-doc.js') });
  const text = p.objects[done.manifestCid];
  return { ...done, text };
}

describe('a locked product from the creator page', () => {
  // The sealed size is the plain size and 40 bytes for every 65 536-byte
  // chunk, at least one: 1 → 41, 65 536 → 65 576, 65 537 → two chunks.
  it.each([
    [1, 41],
    [65536, 65576],
    [65537, 65617],
    [3 * 65536 + 7, 3 * 65536 + 7 + 4 * 40],
  ])('a %i-byte file is listed at its sealed size %i and the market accepts the description', async (plain, sealed) => {
    const p = program();
    const song = patterned(plain, 3);
    const teaser = patterned(5000, 9);
    const { manifest, text, asset } = await publish(p, form({ preview: 'teaser.mp3' }), [
      { name: 'song.mp3', bytes: song },
      { name: 'teaser.mp3', bytes: teaser },
    ]);
    expect(asset).toBe('SW.M.STARLIGHT');
    expect(manifestProblem(manifest, asset)).toBeNull();
    expect(readManifest(text, asset)?.manifest).toEqual(manifest);

    const { lock } = manifest;
    expect(lock).toMatchObject({ scheme: 'sw-lock-v1', chunk: 65536, wrap: 'x25519-hkdf-sha256-xchacha20poly1305', deliver: ['manual'] });
    expect(lock.keyId).toMatch(/^[0-9a-f]{32}$/);
    const listed = manifest.files.find((f) => f.path === 'song.mp3');
    expect(lock.files).toEqual([{ path: 'song.mp3', cid: listed.cid, plainSize: plain, plainSha256: shaOf(song) }]);
    expect(listed.size).toBe(sealed);
    expect(p.objects[listed.cid].length).toBe(sealed);
    expect(listed.sha256).toBe(shaOf(p.objects[listed.cid]));
    expect(listed.sha256).not.toBe(shaOf(song));
    // The preview goes out open and unlocked.
    const open = manifest.files.find((f) => f.path === 'teaser.mp3');
    expect(p.objects[open.cid]).toEqual(teaser);
    expect(open).toMatchObject({ size: 5000, sha256: shaOf(teaser), mime: 'audio/mpeg' });
    expect(manifest.details).toEqual({ previewFile: 'teaser.mp3', previewStartMs: 0, previewEndMs: 30000 });
    expect(manifest.price).toEqual({ atoms: '1250000000' });
  });

  it.each([
    ['one file', 1],
    ['fifty files', 50],
  ])('locks every file of a digital product with %s', async (_, n) => {
    const p = program();
    const files = Array.from({ length: n }, (_, i) => ({ name: `pack/p${i}.txt`, bytes: patterned(100 + i, i) }));
    const { manifest, asset } = await publish(p, form({ kind: 'digital', work: 'PACK', label: '배경화면' }), files);
    expect(asset).toBe('SW.X.PACK');
    expect(manifestProblem(manifest, asset)).toBeNull();
    expect(manifest.lock.files.map((f) => f.path)).toEqual(files.map((f) => f.name));
  });

  it('locks the book and leaves its PDF preview open', async () => {
    const p = program();
    const book = patterned(70000, 4);
    const sample = patterned(3000, 5);
    const { manifest, asset } = await publish(p, form({ kind: 'book', work: 'NIGHT.BOOK', bookFile: 'night.epub', preview: 'sample.pdf', previewPages: 12 }), [
      { name: 'night.epub', bytes: book },
      { name: 'sample.pdf', bytes: sample },
    ]);
    expect(manifestProblem(manifest, asset)).toBeNull();
    expect(manifest.lock.files.map((f) => f.path)).toEqual(['night.epub']);
    expect(manifest.details).toEqual({ format: 'epub', bookFile: 'night.epub', previewFile: 'sample.pdf', previewPages: 12, pageCount: null });
  });

  it('keeps the key in the program before any file leaves, and sends nothing when it cannot', async () => {
    const p = program();
    await publish(p, form(), [{ name: 'song.mp3', bytes: patterned(10) }]);
    expect(p.order.indexOf('lock_secret_put')).toBeGreaterThanOrEqual(0);
    expect(p.order.indexOf('lock_secret_put')).toBeLessThan(p.order.indexOf('ipfs_add_file'));

    const full = program({ failPut: '파일을 쓰지 못했습니다: No space left on device' });
    await expect(publish(full, form(), [{ name: 'song.mp3', bytes: patterned(10) }])).rejects.toBe('파일을 쓰지 못했습니다: No space left on device');
    expect(full.order).not.toContain('ipfs_add_file');
  });

  it('reports each chunk sealed and yields to the page between batches', async () => {
    const p = program();
    const steps = [];
    let turns = 0;
    const ticker = setInterval(() => (turns += 1), 0);
    try {
      await publishListing({ call: p.call, form: form(), files: [{ name: 'song.mp3', bytes: patterned(40 * 65536) }], now: NOW, progress: (s) => steps.push(s) });
    } finally {
      clearInterval(ticker);
    }
    const sealing = steps.filter((s) => s.step === 'sealing');
    expect(sealing.map((s) => s.done)).toEqual([16, 32, 40]);
    expect(sealing.every((s) => s.count === 40 && s.path === 'song.mp3')).toBe(true);
    expect(turns).toBeGreaterThan(0);
    expect(steps.map((s) => s.step)).toEqual(['sealing', 'sealing', 'sealing', 'uploading', 'uploading', 'signing', 'describing']);
  });

  it('is opened back with the kept key by the bought-files card', async () => {
    const p = program();
    const song = patterned(2 * 65536 + 99, 7);
    const { manifest, manifestCid, asset } = await publish(p, form(), [{ name: 'song.mp3', bytes: song }]);
    const urls = [];
    const opener = openerCard({
      call: p.call,
      records: () => [{ asset, title: manifest.title, manifestCid, txid: 'ab'.repeat(32) }],
      readManifest: async (cid) => JSON.parse(new TextDecoder().decode(p.objects[cid])),
      storage: null,
      objectUrls: { create: (blob) => (urls.push(blob), `blob:${urls.length}`), revoke: () => {} },
    });
    [...opener.card.querySelectorAll('button')].find((b) => b.textContent === '열기').click();
    await flush();
    expect(opener.card.querySelector('.lock-open-files a')?.getAttribute('download')).toBe('song.mp3');
    expect(await bytesOf(urls[0])).toEqual(song);
  });
});

describe('what the page refuses before sealing anything', () => {
  const song = { name: 'song.mp3', bytes: patterned(100) };
  it.each([
    ['an empty file', form(), [{ name: 'song.mp3', bytes: new Uint8Array(0) }], '빈 파일은 올릴 수 없어요: song.mp3'],
    ['51 files of a digital product', form({ kind: 'digital', label: '사진' }), Array.from({ length: 51 }, (_, i) => ({ name: `p${i}.png`, bytes: patterned(5, i) })), '그 밖의 디지털 상품 상품의 파일은 1개에서 50개까지예요.'],
    ['only the preview to lock', form({ preview: 'song.mp3' }), [song], '잠글 파일이 없어요.'],
    ['a preview with the sold content', form({ preview: 'b.mp3' }), [song, { name: 'b.mp3', bytes: song.bytes }], '미리 듣기·보기 파일이 파는 파일과 같은 내용이에요.'],
    ['a preview above 8 MiB', form({ preview: 'b.mp3' }), [song, { name: 'b.mp3', bytes: new Uint8Array(8 * 1024 * 1024 + 1) }], '미리 듣기·보기 파일은 8MB 까지예요.'],
    ['a name the market cannot list', form(), [{ name: '노래.mp3', bytes: patterned(10) }], '파일 이름은 영문·숫자와 . _ - / 로만 쓸 수 있어요: 노래.mp3'],
    ['a file of another kind', form(), [{ name: 'song.pdf', bytes: patterned(10) }], '음악 상품에 넣을 수 없는 파일이에요: song.pdf'],
    ['a bad product name', form({ work: 'RVN' }), [song], '상품 등록증 이름이 올바르지 않아요.'],
    ['a price too small to split', form({ price: '0.00001' }), [song], '가격이 너무 작아요.'],
    ['a description over two lines', form({ description: '첫 줄\n둘째 줄' }), [song], '줄바꿈이나 글자 방향을 바꾸는 기호를 쓸 수 없어요.'],
    ['a preview of 61 seconds', form({ preview: 'b.mp3', previewEndMs: 61000 }), [song, { name: 'b.mp3', bytes: patterned(9, 2) }], '미리 듣기 구간은 1초에서 60초 사이로'],
  ])('%s', async (_, f, files, sentence) => {
    expect(listingProblem(f, files)).toContain(sentence);
    const p = program();
    await expect(publishListing({ call: p.call, form: f, files, now: NOW })).rejects.toThrow(sentence);
    expect(p.order).toEqual([]);
  });
});

describe('the creator page\'s market card', () => {
  it('publishes a dropped album locked, showing each step, and the market accepts it', async () => {
    document.body.innerHTML = '<section id="page-creator"><div data-slot="creator"></div></section>';
    const song = patterned(3 * 65536, 2);
    const teaser = patterned(4000, 8);
    const p = program({ dropped: { 'song.mp3': song, 'teaser.mp3': teaser } });
    const view = mountCreator({ root: document, call: p.call });
    const $ = (sel) => document.querySelector(sel);
    expect($('#creator-list-publish').disabled).toBe(true);
    await view.takeDrop(['/u/album']);
    expect($('#creator-list-publish').disabled).toBe(false);
    expect([...$('#creator-preview').options].map((o) => o.value)).toEqual(['', 'song.mp3', 'teaser.mp3']);
    $('#creator-title').value = '별빛 노래';
    $('#creator-work').value = 'STARLIGHT';
    $('#creator-price').value = '3';
    $('#creator-preview').value = 'teaser.mp3';
    $('#creator-preview').dispatchEvent(new Event('change'));
    $('#creator-locked').checked = true;
    $('#creator-list-publish').click();
    for (let i = 0; i < 200 && !$('.creator-listing-cid'); i++) await flush();
    const cid = $('.creator-listing-cid').textContent;
    const manifest = JSON.parse(new TextDecoder().decode(p.objects[cid]));
    expect(manifestProblem(manifest, 'SW.M.STARLIGHT')).toBeNull();
    expect(manifest.lock.files.map((f) => f.path)).toEqual(['song.mp3']);
    expect($('.creator-listing-asset').textContent).toBe('SW.M.STARLIGHT');
    expect([...document.querySelectorAll('.creator-step')].map((l) => l.textContent)).toEqual([
      'song.mp3 잠갔어요 (3조각)',
      'IPFS에 파일 2개를 올렸어요',
      '상품 설명에 서명했어요',
      '상품 설명을 올렸어요',
    ]);
    expect($('.creator-listing-card .setting-note').textContent).toContain('잠가서 올렸어요');
  });

  it('shows the refusal and sends nothing for a file the market cannot list', async () => {
    document.body.innerHTML = '<section id="page-creator"><div data-slot="creator"></div></section>';
    const p = program({ dropped: { 'cover.png': patterned(10) } });
    const view = mountCreator({ root: document, call: p.call });
    await view.takeDrop(['/u/x']);
    document.querySelector('#creator-title').value = '노래';
    document.querySelector('#creator-work').value = 'SONG';
    document.querySelector('#creator-locked').checked = true;
    document.querySelector('#creator-list-publish').click();
    await flush();
    const note = document.querySelector('.creator-listing-card .setting-note');
    expect(note.classList.contains('error')).toBe(true);
    expect(note.textContent).toContain('음악 상품에 넣을 수 없는 파일이에요: cover.png');
    expect(p.order.filter((c) => !c.startsWith('creator_dropped'))).toEqual([]);
  });
});
