// The wallet's community screens against a stub of the phone server's Nostr
// routes, with events written by other people that try to become markup.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { schnorr } from '@noble/curves/secp256k1.js';
import { bytesToHex } from '@noble/hashes/utils.js';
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
  const c = createCommunity({ window, fetch, now: () => NOW });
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

describe('pictures', () => {
  // The phone server offers no picture upload, so the screens offer none.
  it('offers no picture upload on the name tag, rooms and listing screens and never asks for one', async () => {
    const { c, fetch, published } = setup();
    c.opened(me);
    await c.rooms();
    document.querySelector('#name-tag').open = true;
    await c.roomView(ROOM, 'x');
    document.querySelector('#room-text').value = '새로 들어온 고양이';
    document.querySelector('#room-send').click();
    await vi.waitFor(() => expect(published).toHaveLength(1), { timeout: 20000 });
    expect(published[0].content).toBe('새로 들어온 고양이');
    expect(published[0].tags).toEqual([['e', ROOM, '', 'root'], ['t', 'ravencoin']]);
    c.sell();
    expect(document.querySelector('#sell-picture')).not.toBeNull();
    expect(document.querySelectorAll('input[type=file]')).toHaveLength(0);
    expect(fetch.mock.calls.map(([url]) => url).filter((u) => /photo/.test(u))).toEqual([]);
  });

  it('keeps the name tag picture it read when the name is published again', async () => {
    const events = [ev(mine, 0, [], JSON.stringify({ name: '옛 이름', about: '', picture: 'https://pics.example/p/me.jpg' }))];
    const { c, published } = setup({ events });
    c.opened(me);
    await c.rooms();
    const tag = document.querySelector('#name-tag');
    tag.open = true;
    tag.dispatchEvent(new Event('toggle'));
    await vi.waitFor(() => expect(document.querySelector('#tag-picture').getAttribute('src')).toBe('https://pics.example/p/me.jpg'), { timeout: 20000 });
    document.querySelector('#tag-name').value = '고양이 집사';
    document.querySelector('#tag-go').click();
    await vi.waitFor(() => expect(published).toHaveLength(1), { timeout: 20000 });
    expect(JSON.parse(published[0].content)).toEqual({ name: '고양이 집사', about: '', picture: 'https://pics.example/p/me.jpg' });
  });
});
