import { afterEach, describe, expect, it, vi } from 'vitest';
import { drawHeld } from '../src/main/assets-page.js';
import { contentPanel, mediaUrl, readableSize } from '../src/main/content-panel.js';

const CID = 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG';
const GATEWAY = 'http://127.0.0.1:8080';
const URL_OF = `${GATEWAY}/ipfs/${CID}`;
const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const answer = (fields) => ({
  available: true,
  mime: 'application/octet-stream',
  size: null,
  is_image: false,
  is_video: false,
  is_audio: false,
  is_pdf: false,
  is_dir: false,
  entries: [],
  metadata: null,
  url: URL_OF,
  ...fields,
});
const HOSTILE = '<img src=x onerror="window.hit=1"><script>window.hit=2</script>';

// A panel on the page whose commands answer from `table` (a value, or a function of the args).
async function shown(table, { fingerprints, clipboard, message } = {}) {
  const call = vi.fn(async (cmd, args) => {
    if (!(cmd in table)) throw `unexpected ${cmd}`;
    const v = table[cmd];
    return typeof v === 'function' ? v(args) : v;
  });
  const panel = contentPanel({ call, clipboard, message });
  document.body.append(panel.card);
  if (fingerprints) panel.useFingerprints(fingerprints);
  await panel.open({ name: 'SHOP', ipfs_hash: CID });
  await flush();
  return { panel, call, card: panel.card, body: panel.card.querySelector('.content-body') };
}

afterEach(() => {
  document.body.innerHTML = '';
  delete window.hit;
});

describe('sizes and addresses', () => {
  it.each([
    [0, '0.0 B'],
    [1023, '1023.0 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2 + 1024 ** 2 / 10, '5.1 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
    [5 * 1024 ** 4, '5.0 TB'],
    [1024 ** 5, '1024.0 TB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(readableSize(bytes)).toBe(text);
  });

  it.each([
    ['https://shop.example/icon.png', 'https://shop.example/icon.png'],
    [`${GATEWAY}/ipfs/${CID}/cover.png`, `${GATEWAY}/ipfs/${CID}/cover.png`],
    ['http://shop.example/icon.png', null],
    ['javascript:alert(1)', null],
    ['data:image/svg+xml,<svg onload=alert(1)>', null],
    ['http://127.0.0.1:5001/ipfs/x', null],
    [`${GATEWAY}/api/v0/shutdown`, null],
    ['https://user:pw@shop.example/x.png', null],
    ['//shop.example/x.png', null],
    [CID, null],
    [42, null],
  ])('%s may load as %s', (text, out) => {
    expect(mediaUrl(text, GATEWAY)).toBe(out);
  });
});

describe('the file view', () => {
  it('says the local file store is off when the command fails', async () => {
    const { body } = await shown({ content_kind: () => Promise.reject('Could not reach the local gateway: Connection refused') });
    expect(body.textContent).toBe('로컬 IPFS 파일창고가 꺼져 있어 이 컴퓨터에서 열 수 없습니다.');
  });

  it('explains a file it cannot find', async () => {
    const { body, card } = await shown({ content_kind: { available: false } });
    expect([...body.querySelectorAll('p')].map((p) => p.textContent)).toEqual([
      '지금은 이 파일을 찾지 못했습니다.',
      '이 파일을 든 컴퓨터가 꺼져 있을 수도 있고, 파일 대신 원본 지문만 새긴 자산일 수도 있어요. 원본 지문이면 파일은 여기서 나타나지 않고, 확인 페이지에서 원본 파일로 대조해요.',
    ]);
    expect(card.querySelector('.content-open')).toBeNull();
  });

  it('shows the identifier short with a button that copies it whole, and checks it', async () => {
    const clipboard = { writeText: vi.fn(async () => {}) };
    let finish;
    const call = vi.fn(() => new Promise((resolve) => (finish = resolve)));
    const panel = contentPanel({ call, clipboard });
    const opening = panel.open({ ipfs_hash: CID });
    expect(panel.card.querySelector('.content-cid').textContent).toBe('QmYwAPJzv5…WnPbdG');
    expect(panel.card.querySelector('.content-body').textContent).toBe('파일을 확인하는 중…');
    expect(call).toHaveBeenCalledWith('content_kind', { cid: CID });
    panel.card.querySelector('.content-copy').click();
    expect(clipboard.writeText).toHaveBeenCalledWith(CID);
    finish({ available: false });
    await opening;
  });

  it('draws pictures and players on the address with the type and size', async () => {
    const cases = [
      [{ mime: 'image/png', is_image: true, size: 5120 }, 'img', 'image/png · 5.0 KB'],
      [{ mime: 'image/gif', is_image: true, size: 0 }, 'img', 'image/gif'],
      [{ mime: 'video/mp4', is_video: true, size: 1048576 }, 'video', 'video/mp4 · 1.0 MB'],
      [{ mime: 'audio/mpeg', is_audio: true, size: null }, 'audio', 'audio/mpeg'],
    ];
    for (const [fields, tag, line] of cases) {
      const { body } = await shown({ content_kind: answer(fields) });
      const media = body.querySelector(tag);
      expect(media.getAttribute('src')).toBe(URL_OF);
      expect(body.querySelector('.content-type').textContent).toBe(line);
      if (tag !== 'img') {
        expect(media.hasAttribute('controls')).toBe(true);
        expect(media.getAttribute('preload')).toBe('metadata');
      }
      if (tag === 'video') expect(media.hasAttribute('playsinline')).toBe(true);
      document.body.innerHTML = '';
    }
  });

  it('lists a folder as text, previews its cover picture and marks subfolders', async () => {
    const entries = [
      { name: HOSTILE, hash: 'QmA', size: 10, is_dir: false },
      { name: 'a.jpg', hash: 'QmB', size: 0, is_dir: false },
      { name: 'Cover.PNG', hash: 'QmC', size: 2048, is_dir: false },
      { name: 'pages', hash: 'QmD', size: 0, is_dir: true },
    ];
    const { body } = await shown({ content_kind: answer({ mime: 'text/html', is_dir: true, entries }) });
    expect(window.hit).toBeUndefined();
    expect(body.querySelectorAll('script')).toHaveLength(0);
    const pictures = body.querySelectorAll('img');
    expect(pictures).toHaveLength(1);
    expect(pictures[0].getAttribute('src')).toBe(`${URL_OF}/Cover.PNG`);
    expect(body.querySelector('.content-count').textContent).toBe('파일 4개');
    expect([...body.querySelectorAll('.content-entry')].map((li) => li.textContent)).toEqual([`${HOSTILE}10.0 B`, 'a.jpg', 'Cover.PNG2.0 KB', '폴더 pages']);
  });

  it('previews the first picture when none is named as a preview, with its name encoded', async () => {
    const entries = [
      { name: 'notes.txt', hash: 'QmA', size: 1, is_dir: false },
      { name: '사진 #1.webp', hash: 'QmB', size: 1, is_dir: false },
      { name: 'b.gif', hash: 'QmC', size: 1, is_dir: false },
    ];
    const { body } = await shown({ content_kind: answer({ mime: 'text/html', is_dir: true, entries }) });
    expect(body.querySelector('img').getAttribute('src')).toBe(`${URL_OF}/${encodeURIComponent('사진 #1.webp')}`);
  });

  it('reads another shop’s metadata as text and loads only safe media from it', async () => {
    const metadata = { rip0014: {}, video_url: 'https://video.example/a.mp4' };
    const read = { name: HOSTILE, description: '<b>찹쌀</b>', icon: 'javascript:window.hit=3', keywords: null, website: 'javascript:window.hit=4', issuer: 'Dalbit <i>Bakery</i>', attachments: [] };
    const { body, call } = await shown({ content_kind: answer({ mime: 'application/json', size: 80, metadata }), read_metadata: read });
    expect(call).toHaveBeenCalledWith('read_metadata', { doc: metadata, lang: 'ko' });
    expect(window.hit).toBeUndefined();
    expect(body.querySelectorAll('img, script, b, i, a')).toHaveLength(0);
    expect(body.querySelector('.content-meta-name').textContent).toBe(HOSTILE);
    expect(body.querySelector('.content-meta-description').textContent).toBe('<b>찹쌀</b>');
    expect([...body.querySelectorAll('.content-meta-line')].map((p) => p.textContent)).toEqual(['발행자 Dalbit <i>Bakery</i>', '웹사이트 javascript:window.hit=4']);
    expect(body.querySelector('video').getAttribute('src')).toBe('https://video.example/a.mp4');
    expect(body.textContent).toContain('RIP-0014 메타데이터');
  });

  it.each([
    ['https://shop.example/icon.png', 'https://shop.example/icon.png'],
    [`${GATEWAY}/ipfs/${CID}/icon.png`, `${GATEWAY}/ipfs/${CID}/icon.png`],
    ['http://tracker.example/pixel.png', null],
    ['http://127.0.0.1:5001/api/v0/shutdown', null],
  ])('loads the metadata icon %s as %s', async (icon, src) => {
    const { body } = await shown({ content_kind: answer({ mime: 'application/json', size: 80, metadata: {} }), read_metadata: { name: 'x', icon } });
    expect(body.querySelector('img')?.getAttribute('src') ?? null).toBe(src);
  });

  it('says so when the metadata cannot be read', async () => {
    const { body } = await shown({ content_kind: answer({ mime: 'application/json', size: 80, metadata: [1] }), read_metadata: () => Promise.reject('bad') });
    expect(body.textContent).toBe('메타데이터를 읽을 수 없습니다.');
  });

  it('frames a PDF with every restriction and no referrer', async () => {
    const { body } = await shown({ content_kind: answer({ mime: 'application/pdf', is_pdf: true, size: 3072 }) });
    const frame = body.querySelector('iframe');
    expect(frame.getAttribute('src')).toBe(`${URL_OF}#toolbar=0`);
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(body.querySelector('.content-type').textContent).toBe('PDF · 3.0 KB');
  });

  it.each([
    [{ mime: 'application/zip', size: 2048 }, 'zip2.0 KB'],
    [{ mime: 'text/plain', size: 0 }, 'text/plain'],
    [{ mime: '', size: 7 }, '파일7.0 B'],
  ])('shows anything else as a file card: %o', async (fields, text) => {
    const { body } = await shown({ content_kind: answer(fields) });
    expect(body.textContent).toBe(text);
  });

  it('drops the answer for an asset the owner has left', async () => {
    const pending = {};
    const call = vi.fn((cmd, { cid }) => new Promise((resolve) => (pending[cid] = resolve)));
    const panel = contentPanel({ call });
    const first = panel.open({ ipfs_hash: 'QmFirst' });
    const second = panel.open({ ipfs_hash: 'QmSecond' });
    pending.QmSecond(answer({ mime: 'image/png', is_image: true }));
    await second;
    pending.QmFirst({ available: false });
    await first;
    expect(panel.card.querySelector('.content-body img')).not.toBeNull();
    expect(panel.card.querySelector('.content-cid').textContent).toBe('QmSecond');
  });

  it('gives a fingerprint stamped here a notice and inspects nothing', async () => {
    const { body, call } = await shown({}, { fingerprints: [CID, 7] });
    expect(body.textContent).toBe('원본 지문');
    expect(call).not.toHaveBeenCalled();
  });

  it('opens the address here, or copies it and says why not', async () => {
    const clipboard = { writeText: vi.fn(async () => {}) };
    const message = vi.fn(async () => {});
    const table = { content_kind: answer({ mime: 'image/png', is_image: true }), open_external: () => undefined };
    const { card, call } = await shown(table, { clipboard, message });
    card.querySelector('.content-open').click();
    await flush();
    expect(call).toHaveBeenCalledWith('open_external', { url: URL_OF });
    expect(message).not.toHaveBeenCalled();

    table.open_external = () => Promise.reject('xdg-open exited with exit status: 3');
    card.querySelector('.content-open').click();
    await flush();
    expect(clipboard.writeText).toHaveBeenCalledWith(URL_OF);
    const [{ title, text, lines }] = message.mock.calls[0];
    expect(title).toBe('이 컴퓨터에서 열지 못했습니다');
    expect(text).toBe('주소를 복사했습니다.');
    expect(lines.map((l) => (l instanceof Node ? l.textContent : l))).toEqual(['', URL_OF, '', 'xdg-open exited with exit status: 3']);
  });
});

describe('the asset list', () => {
  it('opens the file view of an asset that carries an IPFS hash, and only those', () => {
    const onOpen = vi.fn();
    const el = drawHeld(
      [
        { name: 'SHOP', amount: 1, ipfs_hash: CID, mine: true },
        { name: 'CAFE', amount: 1, ipfs_hash: null, mine: false },
      ],
      onOpen,
    );
    const [withFile, without] = el.querySelectorAll('.asset-row');
    withFile.click();
    without.click();
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(onOpen.mock.calls[0][0].name).toBe('SHOP');
    expect(without.getAttribute('role')).toBeNull();
    withFile.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(onOpen).toHaveBeenCalledTimes(2);
  });
});
