import { beforeEach, describe, expect, it, vi } from 'vitest';
import { claimDrops, createDropVeil, listenForDrops, planDrop, sortDropped } from '../src/main/drop.js';

describe('what a drop means', () => {
  it.each([
    ['a wallet file on a page that takes nothing', 'settings', ['/u/a.SWWALLET', '/u/b.pdf'], { kind: 'restore', paths: ['/u/a.SWWALLET'] }],
    ['locked backups in any letter case', 'home', ['/u/x.ZTLock', '/u/백업.잠김'], { kind: 'restore', paths: ['/u/x.ZTLock', '/u/백업.잠김'] }],
    ['an empty list', 'home', [], { kind: 'none' }],
    ['no list at all', 'home', undefined, { kind: 'none' }],
    ['a page that takes no drops', 'chain', ['/u/a.pdf'], { kind: 'none' }],
    ['only videos', 'home', ['/u/a.MP4', '/u/b.mov'], { kind: 'say', text: '영상은 올리지 않습니다' }],
    ['only videos on a photo page', 'talk', ['/u/a.webm'], { kind: 'say', text: '영상은 올리지 않습니다' }],
    ['no photo on a photo page', 'shop', ['/u/menu.txt'], { kind: 'say', text: '사진만 받습니다' }],
    ['no photo beside a video on the talk page', 'talk', ['/u/a.webm', '/u/notes.zip'], { kind: 'say', text: '사진만 받습니다' }],
    ['anything on the creator page goes to its product drop', 'creator', ['/u/game', '/u/cover.png'], { kind: 'creator', paths: ['/u/game', '/u/cover.png'] }],
    ['the create page keeps its own drop', 'create', ['/u/roster.xlsx'], { kind: 'create', paths: ['/u/roster.xlsx'] }],
    ['a document elsewhere becomes a certificate', 'home', ['/u/a.hwpx'], { kind: 'certificate', path: '/u/a.hwpx' }],
    ['the first plain document, not a photo, even on a photo page', 'shop', ['/u/p.png', '/u/계약.PDF', '/u/b.docx'], { kind: 'certificate', path: '/u/계약.PDF' }],
    ['a png or jpg elsewhere becomes a certificate', 'wallet', ['/u/clip.mp4', '/u/scan.JPG'], { kind: 'certificate', path: '/u/scan.JPG' }],
    ['a photo that is a document on the assets page asks what it is for', 'assets', ['/u/a.jpeg'], { kind: 'asset-choice', path: '/u/a.jpeg' }],
    ['a photo that is no document on the assets page is the new asset\'s file', 'assets', ['/u/art.webp', '/u/b.png'], { kind: 'asset-file', path: '/u/art.webp' }],
    ['a photo on the shop page goes to its photo field', 'shop', ['/u/notes.zip', '/u/front.gif'], { kind: 'shop-photo', path: '/u/front.gif' }],
    ['a photo on the talk page joins the post', 'talk', ['/u/a.heic'], { kind: 'talk-photo', paths: ['/u/a.heic'] }],
    ['other files elsewhere with the seller features off', 'home', ['/u/game.zip', '/u/art.webp'], { kind: 'say', text: '여기서는 받지 않습니다' }],
  ])('%s', (_, page, paths, expected) => {
    expect(planDrop(page, paths)).toEqual(expected);
  });

  it.each([
    ['other files become a product', 'home', ['/u/game.zip', '/u/art.webp'], { kind: 'product', paths: ['/u/game.zip', '/u/art.webp'] }],
    ['a folder becomes a product', 'games', ['/u/my game'], { kind: 'product', paths: ['/u/my game'] }],
    ['a document still becomes a certificate', 'home', ['/u/game.zip', '/u/a.pdf'], { kind: 'certificate', path: '/u/a.pdf' }],
    ['only videos are still refused', 'home', ['/u/a.mkv'], { kind: 'say', text: '영상은 올리지 않습니다' }],
    ['the assets page still takes only photos', 'assets', ['/u/game.zip'], { kind: 'say', text: '사진만 받습니다' }],
  ])('with the seller features on: %s', (_, page, paths, expected) => {
    expect(planDrop(page, paths, { seller: true })).toEqual(expected);
  });

  it('sorts by extension, ignoring case, with png and jpg both photos and documents', () => {
    expect(sortDropped(['/a/clip.M4V', '/a/p.PNG', '/a/d.pdf', '/a/x.jpeg', '/a/noext', '/a.dir/file'])).toEqual({
      videos: ['/a/clip.M4V'],
      photos: ['/a/p.PNG', '/a/x.jpeg'],
      documents: ['/a/p.PNG', '/a/d.pdf', '/a/x.jpeg'],
      other: ['/a/noext', '/a.dir/file'],
    });
  });
});

describe('the drop veil', () => {
  let veilEl;
  let page;
  let handlers;
  let openRestore;
  let say;

  beforeEach(() => {
    document.body.innerHTML = '<div class="drop-veil" hidden><h2 class="drop-title"></h2><p class="drop-text"></p></div>';
    veilEl = document.querySelector('.drop-veil');
    page = 'home';
    handlers = {};
    openRestore = vi.fn();
    say = vi.fn();
    const veil = createDropVeil({ veil: veilEl, currentPage: () => page, openRestore, say });
    listenForDrops({ listen: (name, fn) => ((handlers[name] = fn), () => delete handlers[name]), veil });
  });

  it('shows on drop-enter with words for the page, and hides on drop-leave', () => {
    handlers['drop-enter'](null);
    expect(veilEl.hidden).toBe(false);
    expect(veilEl.dataset.takes).toBe('yes');
    expect(veilEl.querySelector('.drop-title').textContent).toBe('여기에 놓으세요');
    expect(veilEl.querySelector('.drop-text').textContent).toBe('문서는 증명서로 만들 수 있어요. 백업 파일은 복구 창으로 열어요.');
    page = 'shop';
    handlers['drop-enter'](null);
    expect(veilEl.querySelector('.drop-text').textContent).toBe('사진은 IPFS에 올려 가게 사진 칸에 넣어요.');
    handlers['drop-leave'](null);
    expect(veilEl.hidden).toBe(true);
    page = 'settings';
    handlers['drop-enter'](null);
    expect(veilEl.dataset.takes).toBe('no');
    expect(veilEl.querySelector('.drop-title').textContent).toBe('이 화면은 파일을 받지 않아요');
  });

  it('hides the veil before anything else and sends backups to the restore dialog only', () => {
    openRestore.mockImplementation(() => expect(veilEl.hidden).toBe(true));
    handlers['drop-enter'](null);
    handlers['drop-files']({ paths: ['/u/a.swwallet', '/u/movie.mp4'] });
    expect(openRestore).toHaveBeenCalledWith(['/u/a.swwallet'], { mixed: true });
    expect(say).not.toHaveBeenCalled();
  });

  it('answers with a short sentence or stays silent as the page decides', () => {
    handlers['drop-files']({ paths: ['/u/a.mov'] });
    page = 'parts';
    handlers['drop-files']({ paths: ['/u/a.mov'] });
    expect(say.mock.calls).toEqual([['영상은 올리지 않습니다']]);
  });

  it('lets a claiming part take a drop before the window, and goes on as usual when it declines', () => {
    const take = vi.fn((paths) => paths[0] === '/u/original.png');
    claimDrops(take);
    try {
      handlers['drop-files']({ paths: ['/u/original.png'] });
      expect(take).toHaveBeenCalledTimes(1);
      expect(say).not.toHaveBeenCalled();
      handlers['drop-files']({ paths: ['/u/other.mov'] });
      expect(say).toHaveBeenCalledWith('영상은 올리지 않습니다');
    } finally {
      claimDrops(null);
    }
  });

  it('gives a backup file to the restore dialog before a claiming part sees the drop', () => {
    const take = vi.fn(() => true);
    claimDrops(take);
    try {
      handlers['drop-files']({ paths: ['/u/original.png', '/u/a.swwallet'] });
      expect(openRestore).toHaveBeenCalledWith(['/u/a.swwallet'], { mixed: true });
      expect(take).not.toHaveBeenCalled();
      handlers['drop-files']({ paths: ['/u/a.ztlock', '/u/b.ztlock'] });
      expect(openRestore).toHaveBeenLastCalledWith(['/u/a.ztlock', '/u/b.ztlock'], { mixed: false });
    } finally {
      claimDrops(null);
    }
  });

  it('hands a plan with a target to the window, and says what the target answered', async () => {
    document.body.innerHTML = '<div class="drop-veil" hidden><h2 class="drop-title"></h2><p class="drop-text"></p></div>';
    const take = vi.fn(async (plan) => (plan.kind === 'certificate' ? null : plan.kind === 'shop-photo' ? 'IPFS 파일창고가 꺼져 있어요.' : false));
    const told = vi.fn();
    let where = 'home';
    let seller = false;
    const veil = createDropVeil({ veil: document.querySelector('.drop-veil'), currentPage: () => where, openRestore, say: told, seller: () => seller, take });
    await veil.files({ paths: ['/u/계약.pdf'] });
    expect(take).toHaveBeenLastCalledWith({ kind: 'certificate', path: '/u/계약.pdf' });
    expect(told).not.toHaveBeenCalled();
    where = 'shop';
    await veil.files({ paths: ['/u/front.png'] });
    expect(told).toHaveBeenLastCalledWith('IPFS 파일창고가 꺼져 있어요.');
    where = 'home';
    await veil.files({ paths: ['/u/game.zip'] });
    expect(told).toHaveBeenLastCalledWith('여기서는 받지 않습니다');
    expect(take).toHaveBeenCalledTimes(2);
    seller = true;
    await veil.files({ paths: ['/u/game.zip'] });
    expect(take).toHaveBeenLastCalledWith({ kind: 'product', paths: ['/u/game.zip'] });
    expect(told).toHaveBeenLastCalledWith('여기서는 받지 않습니다');
    take.mockRejectedValueOnce('놓은 파일을 읽지 못했어요.');
    await veil.files({ paths: ['/u/game.zip'] });
    expect(told).toHaveBeenLastCalledWith('놓은 파일을 읽지 못했어요.');
  });
});
