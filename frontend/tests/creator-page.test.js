import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAX_PATHS, MAX_TOTAL, mountCreator, productMetadata, readDrop } from '../src/main/creator-page.js';

const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const utf8 = (bytes) => Buffer.from(bytes).toString('utf8');

// The program's two drop commands over a small tree of dropped paths.
function dropped(tree) {
  return vi.fn(async (cmd, args) => {
    if (cmd === 'creator_dropped_list') {
      const entry = tree[args.path];
      if (!entry) throw '방금 창에 놓은 파일·폴더만 읽을 수 있어요.';
      return { folder: entry.folder, name: entry.name, files: Object.entries(entry.files).map(([rel, text]) => ({ rel, size: text.length })), skipped: 0 };
    }
    if (cmd === 'creator_dropped_read') {
      const text = tree[args.root]?.files[args.rel];
      if (text === undefined) throw '파일을 찾지 못했어요.';
      return { size: text.length, data: b64(text) };
    }
    throw new Error(cmd);
  });
}

const TREE = {
  '/u/별빛던전': { folder: true, name: '별빛던전', files: { 'data/level1.map': 'L1', 'readme.txt': '안녕' } },
  '/u/cover.png': { folder: false, name: 'cover.png', files: { '': 'PNG' } },
};

describe('reading a drop', () => {
  it('names the files of one dropped folder by their paths inside it, and takes the folder name', async () => {
    const got = await readDrop(dropped(TREE), ['/u/별빛던전']);
    expect(got.folder).toBe('별빛던전');
    expect(got.files.map((f) => [f.name, utf8(f.bytes)])).toEqual([
      ['data/level1.map', 'L1'],
      ['readme.txt', '안녕'],
    ]);
  });

  it('names a dropped single file by its own name', async () => {
    const got = await readDrop(dropped(TREE), ['/u/cover.png']);
    expect(got).toMatchObject({ folder: '' });
    expect(got.files.map((f) => f.name)).toEqual(['cover.png']);
  });

  it('puts each path\'s name in front when several were dropped, and no folder name', async () => {
    const got = await readDrop(dropped(TREE), ['/u/별빛던전', '/u/cover.png']);
    expect(got.folder).toBe('');
    expect(got.files.map((f) => f.name)).toEqual(['별빛던전/data/level1.map', '별빛던전/readme.txt', 'cover.png']);
  });

  it('reads only the first paths of a drop', async () => {
    const tree = {};
    const paths = Array.from({ length: MAX_PATHS + 5 }, (_, i) => `/u/f${i}`);
    for (const p of paths) tree[p] = { folder: false, name: p.slice(3), files: { '': 'x' } };
    const call = dropped(tree);
    const got = await readDrop(call, paths);
    expect(got.files).toHaveLength(MAX_PATHS);
    expect(call.mock.calls.filter(([cmd]) => cmd === 'creator_dropped_list')).toHaveLength(MAX_PATHS);
  });

  it('stops the whole drop at the first failure, inside the sentence the owner reads', async () => {
    const tree = { ...TREE, '/u/broken': { folder: true, name: 'broken', files: { 'a.txt': 'a' } } };
    const call = dropped(tree);
    call.mockImplementation(async (cmd, args) => {
      if (cmd === 'creator_dropped_read' && args.root === '/u/broken') throw '파일을 읽지 못했어요.';
      return dropped(tree)(cmd, args);
    });
    await expect(readDrop(call, ['/u/cover.png', '/u/broken'])).rejects.toThrow('놓은 파일을 읽지 못했어요(파일을 읽지 못했어요.) → 다시 놓거나 「파일 고르기」로 골라 주세요.');
  });

  it('refuses a drop larger than a page can hold before reading it', async () => {
    const call = vi.fn(async (cmd) => {
      if (cmd === 'creator_dropped_list') return { folder: true, name: 'big', files: [{ rel: 'a.bin', size: MAX_TOTAL }, { rel: 'b.bin', size: 1 }], skipped: 0 };
      return { size: 1, data: b64('a') };
    });
    await expect(readDrop(call, ['/u/big'])).rejects.toThrow('한 번에 올릴 수 있는 상품은 50MB 까지예요');
    expect(call.mock.calls.filter(([cmd]) => cmd === 'creator_dropped_read')).toHaveLength(1);
  });
});

describe('the creator page', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('publishes the dropped files as one folder with the product\'s page and shows its address', async () => {
    document.body.innerHTML = '<section id="page-creator"><div data-slot="creator"></div></section>';
    const listing = dropped(TREE);
    const call = vi.fn(async (cmd, args) => (cmd === 'ipfs_add_bundle' ? { cid: 'QmFolder', files: [] } : listing(cmd, args)));
    const view = mountCreator({ root: document, call });
    expect(document.querySelector('#creator-publish').disabled).toBe(true);
    expect(await view.takeDrop(['/u/별빛던전'])).toBe(null);
    expect(document.querySelector('#creator-title').value).toBe('별빛던전');
    expect(document.querySelector('#creator-publish').disabled).toBe(false);
    document.querySelector('#creator-note').value = '새 던전 세 개';
    document.querySelector('#creator-publish').click();
    await new Promise((r) => setTimeout(r, 0));
    const [, args] = call.mock.calls.find(([cmd]) => cmd === 'ipfs_add_bundle');
    expect(args.files.map((f) => [f.name, Buffer.from(f.bytes).toString('utf8')])).toEqual([
      ['data/level1.map', 'L1'],
      ['readme.txt', '안녕'],
    ]);
    expect(args.metadata).toEqual(productMetadata({ title: '별빛던전', note: '새 던전 세 개', files: view.files }));
    expect(args.metadata.zulto_asset).toEqual({ kind: 'game', title: '별빛던전', note: '새 던전 세 개' });
    expect(document.querySelector('.creator-done-cid').textContent).toBe('QmFolder');
  });

  it('asks for a name before publishing', async () => {
    document.body.innerHTML = '<section id="page-creator"><div data-slot="creator"></div></section>';
    const listing = dropped(TREE);
    const call = vi.fn(listing);
    const view = mountCreator({ root: document, call });
    await view.takeDrop(['/u/cover.png']);
    document.querySelector('#creator-title').value = ' ';
    document.querySelector('#creator-publish').click();
    expect(document.querySelector('#page-creator .setting-note').textContent).toBe('상품 이름을 넣어 주세요.');
    expect(call.mock.calls.some(([cmd]) => cmd === 'ipfs_add_bundle')).toBe(false);
  });
});
