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
    ['no photo on a photo page', 'shop', ['/u/menu.pdf'], { kind: 'say', text: '사진만 받습니다' }],
    ['a photo on a photo page, before its target exists', 'assets', ['/u/a.jpg'], { kind: 'say', text: '여기서는 받지 않습니다' }],
    ['a document elsewhere, before its target exists', 'home', ['/u/a.hwpx'], { kind: 'say', text: '여기서는 받지 않습니다' }],
  ])('%s', (_, page, paths, expected) => {
    expect(planDrop(page, paths)).toEqual(expected);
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
});
