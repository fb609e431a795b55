// The wallet's community screens against a stub of the phone server's Nostr
// routes, with events written by other people that try to become markup.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { schnorr } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { createCommunity, fanTargets, messageParts, myListings } from '../../src/wallet/community.js';
import { signEvent, verifyEvent } from '../../src/wallet/nostr.js';
import { h } from '../../src/wallet/ui.js';
import { oracle } from '../support/oracle.js';

// Key stretching and local sockets take their time on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const NOW = 1_800_000_000;
const XSS = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
const other = schnorr.utils.randomSecretKey();
const mine = schnorr.utils.randomSecretKey();
const me = { secret: mine, pubkey: bytesToHex(schnorr.getPublicKey(mine)) };
const ROOM = 'ab'.repeat(32);

const json = (status, body) => ({ ok: status < 400, status, json: async () => body });
const ev = (key, kind, tags, content, at = NOW) => signEvent(key, { kind, tags, content, created_at: at });

function fakeWallet(held = []) {
  const app = document.body.appendChild(h('main'));
  return {
    show: (name, ...c) => { document.body.dataset.screen = name; app.replaceChildren(...c); },
    msgLine: () => h('p', { class: 'msg' }),
    main: () => {},
    heldAssets: () => held,
    receiveAddress: () => null,
    openSheet: (...c) => { document.querySelector('.sheet')?.remove(); document.body.append(h('div', { class: 'sheet' }, ...c)); },
  };
}

// `routes` answers further paths (url, init) => response.
function setup({ events = [], publishStatus = 200, held = [], routes = {} } = {}) {
  const published = [];
  const fetch = vi.fn(async (url, init) => {
    if (routes[url]) return routes[url](init ?? {});
    if (url === '/api/nostr/query') {
      const { filter } = JSON.parse(init.body);
      return json(200, { events: events.filter((e) => filter.kinds.includes(e.kind)) });
    }
    if (url === '/api/nostr/publish') {
      published.push(JSON.parse(init.body));
      return publishStatus === 200 ? json(200, { ok: ['ws://127.0.0.1/api/relay'], failed: [] }) : json(publishStatus, {});
    }
    return json(404, {});
  });
  // jsdom draws no pictures: the picked file goes out as it is.
  const c = createCommunity({ window, fetch, now: () => NOW, preparePicture: async (file) => file });
  c.attach(fakeWallet(held));
  return { c, fetch, published };
}

beforeEach(() => { document.body.replaceChildren(); window.__pwned = undefined; });

describe('rooms', () => {
  it('shows rooms, names and messages from others as text only', async () => {
    const events = [
      ev(other, 40, [['t', 'ravencoin']], JSON.stringify({ name: XSS })),
      ev(other, 0, [], JSON.stringify({ name: XSS, picture: 'javascript:alert(1)' })),
      ev(other, 42, [['e', ROOM, '', 'root'], ['t', 'ravencoin']], `${XSS} look https://pics.example/cat.png`),
    ];
    const { c } = setup({ events });
    c.opened(me);
    await c.rooms();
    await vi.waitFor(() => expect(document.querySelector('.room')).not.toBeNull(), { timeout: 20000 });
    expect(document.querySelector('.room b').textContent).toBe(XSS);
    await c.roomView(ROOM, 'x');
    await vi.waitFor(() => expect(document.querySelector('.msgline')).not.toBeNull(), { timeout: 20000 });
    const msg = document.querySelector('.msgline');
    // Names are cut to 40 characters.
    expect(msg.querySelector('.who').textContent).toBe([...XSS].slice(0, 40).join(''));
    expect(msg.querySelector('.text').textContent).toBe(`${XSS} look`);
    expect([...msg.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual(['https://pics.example/cat.png']);
    expect(document.querySelector('script')).toBeNull();
    expect(window.__pwned).toBeUndefined();
  });

  it('signs room messages so that an independent checker accepts them', async () => {
    const { c, published } = setup();
    c.opened(me);
    await c.roomView(ROOM, 'x');
    document.querySelector('#room-text').value = '안녕하세요';
    document.querySelector('#room-send').click();
    await vi.waitFor(() => expect(published).toHaveLength(1), { timeout: 20000 });
    const e = published[0];
    expect(e).toMatchObject({ kind: 42, pubkey: me.pubkey, content: '안녕하세요', tags: [['e', ROOM, '', 'root'], ['t', 'ravencoin']] });
    const check = oracle('nostr_event.mjs', { serialise: [e] }).serialised[0];
    expect(check).toBe(JSON.stringify([0, e.pubkey, e.created_at, e.kind, e.tags, e.content]));
    expect(verifyEvent(e)).toBe(true);
    expect(verifyEvent({ ...e, content: 'changed' })).toBe(false);
  });

  it('asks for an open wallet before any write and reports a relay refusal', async () => {
    const { c, published } = setup({ publishStatus: 502 });
    await c.roomView(ROOM, 'x');
    document.querySelector('#room-text').value = 'hi';
    document.querySelector('#room-send').click();
    expect(document.querySelector('.msg').textContent).toBe('지갑을 먼저 열어 주세요.');
    c.opened(me);
    document.querySelector('#room-send').click();
    await vi.waitFor(() => expect(document.querySelector('.msg').textContent).toBe('릴레이가 502 로 답했습니다'), { timeout: 20000 });
    expect(published).toHaveLength(1);
  });
});

describe('messages and listings', () => {
  it('takes the picture from imeta first, else the first https picture in the text', () => {
    expect(messageParts({ content: 'a https://x.example/p.jpg b', tags: [['imeta', 'url https://y.example/q.png']] }))
      .toEqual({ text: 'a https://x.example/p.jpg b', picture: 'https://y.example/q.png' });
    expect(messageParts({ content: 'see https://x.example/p.JPG', tags: [] })).toEqual({ text: 'see', picture: 'https://x.example/p.JPG' });
    expect(messageParts({ content: 'http://x.example/p.png', tags: [['imeta', 'url javascript:alert(1)']] }).picture).toBeNull();
  });

  it('hides a deleted listing even while a relay still serves it', () => {
    const l1 = ev(mine, 30402, [['d', 'zulto-a'], ['title', 'bike']], '', NOW - 100);
    const l2 = ev(mine, 30402, [['d', 'zulto-b'], ['title', 'desk']], '', NOW - 100);
    const l2new = ev(mine, 30402, [['d', 'zulto-b'], ['title', 'desk v2']], '', NOW - 50);
    const l3 = ev(mine, 30402, [['d', 'zulto-c'], ['title', 'lamp']], '', NOW);
    const del = ev(mine, 5, [['e', l1.id], ['a', `30402:${me.pubkey}:zulto-a`], ['k', '30402']], '판매자가 내렸습니다.', NOW - 10);
    // A coordinate deletion older than the listing does not remove it.
    const oldDel = ev(mine, 5, [['a', `30402:${me.pubkey}:zulto-c`]], '', NOW - 10);
    const list = myListings([l1, l2, l2new, l3, del, oldDel], me.pubkey);
    expect(list.map((l) => l.tags[1][1])).toEqual(['lamp', 'desk v2']);
  });

  it('checks the sell form in the words the seller reads', async () => {
    const { c, published } = setup();
    c.opened(me);
    c.sell();
    const set = (id, v) => { document.querySelector(id).value = v; };
    const go = () => document.querySelector('#sell-go').click();
    const msg = () => document.querySelector('.msg').textContent;
    set('#sell-phone', '010-12');
    go();
    expect(msg()).toBe('전화번호가 짧습니다. 다시 봐 주세요.');
    set('#sell-phone', '');
    set('#sell-picture', 'ftp://x');
    go();
    expect(msg()).toBe('사진 주소는 http 로 시작해야 합니다.');
    set('#sell-picture', '');
    go();
    expect(msg()).toBe('무엇을 파시는지 적어 주세요.');
    set('#sell-title', '자전거');
    set('#sell-price', '-3');
    go();
    expect(msg()).toBe('얼마에 파실지 숫자로 적어 주세요.');
    set('#sell-price', '30000');
    go();
    await vi.waitFor(() => expect(msg()).toBe('1곳에 올렸습니다. 「가게 둘러보기」의 물건 탭에서 보입니다.'), { timeout: 20000 });
    const e = published[0];
    expect(e.kind).toBe(30402);
    expect(e.tags.map((t) => t[0])).toEqual(['d', 'title', 'price', 'published_at', 't', 'status']);
    expect(e.tags[2]).toEqual(['price', '30000', 'KRW']);
  });

  it('refuses a fan announcement of 8 001 characters and one without rooms', async () => {
    const room = ev(other, 40, [['t', 'ravencoin'], ['asset', 'MYTOKEN']], JSON.stringify({ name: 'fans' }));
    expect(fanTargets([room], ['mytoken'])).toEqual([room]);
    const { c, published } = setup({ events: [room], held: ['MYTOKEN'] });
    c.opened(me);
    await c.rooms();
    const msg = () => document.querySelector('#fan .msg').textContent;
    document.querySelector('#fan-text').value = 'a'.repeat(8001);
    document.querySelector('#fan-go').click();
    expect(msg()).toBe('8000자까지 보낼 수 있습니다.');
    document.querySelector('#fan-text').value = 'a'.repeat(7988);
    document.querySelector('#fan-link').value = 'http://x.example';
    document.querySelector('#fan-go').click();
    expect(msg()).toBe('링크는 https 로 시작해야 합니다.');
    document.querySelector('#fan-link').value = 'https://x.e';
    document.querySelector('#fan-go').click();
    await vi.waitFor(() => expect(msg()).toBe('1개 방에 보냈습니다.'), { timeout: 20000 });
    expect(published[0].tags[0]).toEqual(['e', room.id, '', 'root']);
  });
});

describe('private messages', () => {
  it('lists an inquiry as text and answers with a wrap for each side', async () => {
    const wrap = oracle('giftwrap.mjs', { wrap: [{ sk: bytesToHex(other), to: me.pubkey, text: XSS }] }).wrap[0];
    const { c, published } = setup({ events: [wrap] });
    c.opened(me);
    c.sell();
    await vi.waitFor(() => expect(document.querySelector('#inbox .room')).not.toBeNull(), { timeout: 20000 });
    expect(document.querySelector('#inbox .room p').textContent).toBe([...XSS].slice(0, 40).join(''));
    document.querySelector('#inbox .room').click();
    expect(document.querySelector('.sheet .text').textContent).toBe(XSS);
    expect(document.querySelector('script')).toBeNull();
    document.querySelector('#talk-text').value = '네, 있습니다';
    document.querySelector('#talk-send').click();
    await vi.waitFor(() => expect(published).toHaveLength(2), { timeout: 20000 });
    const [toThem, toMe] = published;
    expect(toThem.kind).toBe(1059);
    expect(toThem.tags).toEqual([['p', bytesToHex(schnorr.getPublicKey(other))]]);
    expect(toMe.tags).toEqual([['p', me.pubkey]]);
    const opened = oracle('giftwrap.mjs', { unwrap: [{ sk: bytesToHex(other), event: toThem }] }).unwrap[0];
    expect(opened).toMatchObject({ kind: 14, pubkey: me.pubkey, content: '네, 있습니다' });
    expect(window.__pwned).toBeUndefined();
  });
});

describe('picture upload', () => {
  const HOSTS = ['https://pics.example/upload', 'https://other.example/api/v2/upload'];
  const pick = (id, file) => {
    const input = document.querySelector(id);
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    input.dispatchEvent(new Event('change'));
  };
  const photo = (size = 2048, name = 'cat.jpg') => new File([new Uint8Array(size)], name, { type: 'image/jpeg' });
  const utf8 = new TextEncoder();

  // A fake photo server: the host list, then an upload that keeps what it got.
  function photoServer({ url = 'https://pics.example/p/cat.jpg', keep = { kept: true } } = {}) {
    const got = { uploads: [], keeps: [] };
    const routes = {
      '/api/photo': async (init) => {
        if ((init.method ?? 'GET') === 'GET') return json(200, { hosts: HOSTS });
        got.uploads.push({ auth: init.headers['x-nostr-auth'], file: init.body.get('file') });
        return json(200, { url });
      },
      '/api/keepphoto': async (init) => {
        got.keeps.push(JSON.parse(init.body));
        return keep instanceof Error ? Promise.reject(keep) : json(200, keep);
      },
    };
    return { got, routes };
  }

  it.each([
    ['the route is missing', () => json(404, null)],
    ['the route is not ready', () => json(503, { error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' })],
    ['the server is unreachable', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['no host is offered', () => json(200, { hosts: [] })],
  ])('ends with the no-server sentence when %s', async (_, answer) => {
    const { c, published } = setup({ routes: { '/api/photo': answer } });
    c.opened(me);
    await c.roomView(ROOM, 'x');
    pick('#room-photo', photo());
    document.querySelector('#room-send').click();
    await vi.waitFor(() => expect(document.querySelector('.msg').textContent).toBe('사진 서버를 찾지 못했습니다.'), { timeout: 20000 });
    expect(published).toHaveLength(0);
  });

  it('signs one HTTP-authorization event per host and sends the picture with the room message', async () => {
    const { got, routes } = photoServer();
    const { c, published } = setup({ routes });
    c.opened(me);
    await c.roomView(ROOM, 'x');
    const file = photo(3 * 1024);
    pick('#room-photo', file);
    expect(document.querySelector('#room-picked').textContent).toContain('cat.jpg · 3 KB');
    expect(document.querySelector('#room-picked').textContent).toContain('「보내기」를 누르면 글과 함께 나갑니다.');
    document.querySelector('#room-text').value = '새로 들어온 고양이';
    document.querySelector('#room-send').click();
    await vi.waitFor(() => expect(published).toHaveLength(1), { timeout: 20000 });

    const [upload] = got.uploads;
    expect(upload.file).toBeInstanceOf(Blob);
    expect(upload.file.size).toBe(file.size);
    const auth = JSON.parse(upload.auth);
    expect(Object.keys(auth)).toEqual(HOSTS);
    for (const host of HOSTS) {
      expect(auth[host]).toMatch(/^Nostr [A-Za-z0-9+/]+=*$/);
      const e = JSON.parse(Buffer.from(auth[host].slice(6), 'base64').toString('utf8'));
      expect(e).toMatchObject({ kind: 27235, pubkey: me.pubkey, created_at: NOW, tags: [['u', host], ['method', 'POST']] });
      // The id and signature checked with the curve library itself, not our verifier.
      const id = bytesToHex(sha256(utf8.encode(JSON.stringify([0, e.pubkey, e.created_at, e.kind, e.tags, e.content]))));
      expect(e.id).toBe(id);
      expect(schnorr.verify(hexToBytes(e.sig), hexToBytes(id), hexToBytes(me.pubkey))).toBe(true);
    }

    expect(published[0].content).toBe('새로 들어온 고양이\nhttps://pics.example/p/cat.jpg');
    expect(published[0].tags).toEqual([['e', ROOM, '', 'root'], ['t', 'ravencoin'], ['imeta', 'url https://pics.example/p/cat.jpg']]);
  });

  it('refuses a picture above 8 MB for the name tag and the rooms', async () => {
    const { got, routes } = photoServer();
    const { c } = setup({ routes });
    c.opened(me);
    await c.rooms();
    document.querySelector('#name-tag').open = true;
    pick('#tag-photo', photo(8 * 1024 * 1024 + 1));
    expect(document.querySelector('#name-tag .msg').textContent).toBe('사진이 너무 큽니다. 8MB 아래로 골라 주세요.');
    await c.roomView(ROOM, 'x');
    pick('#room-photo', photo(8 * 1024 * 1024 + 1));
    expect(document.querySelector('.msg').textContent).toBe('사진이 너무 큽니다. 8MB 아래로 골라 주세요.');
    expect(document.querySelector('#room-picked').hidden).toBe(true);
    expect(got.uploads).toHaveLength(0);
  });

  it('puts the uploaded address into the name tag it publishes', async () => {
    const { routes } = photoServer({ url: 'https://pics.example/p/me.jpg' });
    const { c, published } = setup({ routes });
    c.opened(me);
    await c.rooms();
    document.querySelector('#tag-name').value = '고양이 집사';
    pick('#tag-photo', photo());
    await vi.waitFor(() => expect(document.querySelector('#tag-picture').getAttribute('src')).toBe('https://pics.example/p/me.jpg'), { timeout: 20000 });
    document.querySelector('#tag-go').click();
    await vi.waitFor(() => expect(published).toHaveLength(1), { timeout: 20000 });
    expect(published[0].kind).toBe(0);
    expect(JSON.parse(published[0].content)).toEqual({ name: '고양이 집사', about: '', picture: 'https://pics.example/p/me.jpg' });
  });

  it.each([
    ['the shop computer keeps it', { kept: true }, '이 가게 컴퓨터에도 한 부 보관했습니다.'],
    ['the shop computer says why not', { kept: false, why: '사진이 너무 커서 보관하지 않았습니다.' }, '사진이 너무 커서 보관하지 않았습니다.'],
    ['the sealed channel is not open', new Error('no connection'),
      '사진 사본을 보관하려면 가게 앱에서 새 연결 QR을 찍어 주세요. 원래 사진은 그대로 사용할 수 있습니다.'],
  ])('fills a listing picture and asks to keep a copy when %s', async (_, keep, sentence) => {
    const { got, routes } = photoServer({ keep });
    const { c } = setup({ routes });
    c.opened(me);
    c.sell();
    pick('#sell-photo', photo());
    await vi.waitFor(() => expect(document.querySelector('.msg').textContent).toBe(sentence), { timeout: 20000 });
    expect(document.querySelector('#sell-picture').value).toBe('https://pics.example/p/cat.jpg');
    expect(got.keeps).toEqual([{ url: 'https://pics.example/p/cat.jpg' }]);
  });
});
