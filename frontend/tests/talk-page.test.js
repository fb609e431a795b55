import { afterEach, describe, expect, it, vi } from 'vitest';
import { autoCandidates, droppedPhoto, metaProblem, oldestFirst, pictureOf, renameLines, scriptLanguage, talkPage } from '../src/main/talk-page.js';
import { currentLanguage } from '../src/shared/i18n.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const flushFake = async () => {
  for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(0);
};

const ME = 'a'.repeat(64);
const OTHER = 'b'.repeat(64);
const ROOM = 'c'.repeat(64);
const ASSET_ROOM = 'd'.repeat(64);

const post = (over = {}) => ({ id: `${Math.random()}`, pubkey: OTHER, created_at: 100, kind: 1, tags: [['t', 'ravencoin']], content: '안녕하세요', sig: '', ...over });

// A fake bridge: answers per command (a value, a function of the args, or an
// Error to refuse), and the calls it saw.
function bridge(answers = {}) {
  const calls = [];
  const defaults = {
    talk_me: { pubkey: ME },
    talk_rooms: [
      { id: ROOM, name: '단골 방', about: '빵 소식', asset: '', created_at: 10, pubkey: ME, meta_at: null },
      { id: ASSET_ROOM, name: '팬 방', about: '', asset: 'MINJI', created_at: 9, pubkey: OTHER, meta_at: null },
    ],
    talk_read: [],
    talk_profiles: {},
    talk_my_assets: { ok: true, assets: ['MINJI', 'MINJI!'] },
  };
  const call = async (cmd, args = {}) => {
    calls.push([cmd, args]);
    let answer = cmd in answers ? answers[cmd] : defaults[cmd];
    if (typeof answer === 'function') answer = answer(args);
    if (answer instanceof Error) throw answer.message;
    return answer ?? null;
  };
  return { call, calls, named: (cmd) => calls.filter(([c]) => c === cmd) };
}

function memoryStorage() {
  const data = new Map();
  return { getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, String(v)) };
}

// Every page a test mounts is stopped after it, so that no re-read it still
// had planned (a second after a send) runs once the test's document is gone.
const mounted = [];

async function page(answers, options = {}) {
  const b = bridge(answers);
  const p = talkPage({ call: b.call, storage: options.storage ?? memoryStorage(), ...options });
  mounted.push(p);
  document.body.append(p.el);
  await p.load();
  return { p, b, el: p.el };
}

const q = (el, sel) => el.querySelector(sel);
const texts = (el, sel) => [...el.querySelectorAll(sel)].map((n) => n.textContent);
const click = (el, sel) => q(el, sel).click();

afterEach(() => {
  for (const p of mounted.splice(0)) p.stop();
  document.body.replaceChildren();
  vi.useRealTimers();
});

describe('what relays send is shown as text', () => {
  it('keeps markup in room names, descriptions, assets and posts as plain text', async () => {
    const markup = '<img src=x onerror=alert(1)>';
    const script = '<script>alert(1)</script>';
    const { el } = await page({
      talk_rooms: [{ id: ROOM, name: script, about: markup, asset: '<b>X</b>', created_at: 1, pubkey: OTHER, meta_at: null }],
      talk_read: [post({ content: `${script}\n${markup}` })],
      talk_profiles: { [OTHER]: { name: '<i>이웃</i>', about: '', picture: '' } },
    });
    await flush();
    expect(el.querySelectorAll('script, img, b, i')).toHaveLength(0);
    expect(texts(el, '.talk-room-btn-name')).toContain(script);
    expect(texts(el, '.talk-room-btn-about')).toEqual([markup]);
    expect(texts(el, '.talk-asset-name')).toEqual(['<b>X</b>']);
    expect(q(el, '.talk-content').textContent).toBe(`${script}\n${markup}`);
    expect(q(el, '.talk-author').textContent).toBe('<i>이웃</i>');
    for (const node of el.querySelectorAll('.talk-content, .talk-room-btn-about, .talk-author')) expect(node.getAttribute('translate')).toBe('no');
  });

  it('shows a picture only from an https address', () => {
    const cases = [
      [post({ tags: [['imeta', 'url https://gw.example/ipfs/QmAbc', 'm image/png']], content: '사진\nhttps://gw.example/ipfs/QmAbc' }), 'https://gw.example/ipfs/QmAbc'],
      [post({ tags: [['imeta', 'url http://gw.example/ipfs/QmAbc']], content: 'http://gw.example/ipfs/QmAbc' }), null],
      [post({ content: 'javascript:alert(1)' }), null],
      [post({ content: 'data:image/png;base64,AAAA' }), null],
      [post({ content: '글 끝에\nhttps://gw.example/a.png' }), 'https://gw.example/a.png'],
      [post({ content: 'https://gw.example/a.png 는 좋아요' }), null],
      [post({ content: 'https://gw.example/%ZZ' }), 'https://gw.example/%ZZ'],
    ];
    for (const [p, want] of cases) expect(pictureOf(p)).toBe(want);
  });

  it('draws the https picture without its address line, and no picture for another scheme', async () => {
    const { el } = await page({
      talk_read: [
        post({ id: 'x0', created_at: 0, content: '깨진 주소\nhttps://gw.example/%E0%A4%A' }),
        post({ id: 'x1', created_at: 1, tags: [['imeta', 'url https://gw.example/ipfs/QmAbc']], content: '빵 사진\nhttps://gw.example/ipfs/QmAbc' }),
        post({ id: 'x2', created_at: 2, tags: [['imeta', 'url http://plain.example/p.png']], content: 'http://plain.example/p.png' }),
      ],
    });
    const images = el.querySelectorAll('img');
    expect(images).toHaveLength(2);
    expect(images[1].getAttribute('src')).toBe('https://gw.example/ipfs/QmAbc');
    expect(texts(el, '.talk-content')).toEqual(['깨진 주소', '빵 사진', 'http://plain.example/p.png']);
  });
});

describe('the room list and the open room', () => {
  it('lists the shared stream first, then each room with its asset hint; settings only for own rooms', async () => {
    const { el, b } = await page();
    expect(texts(el, '.talk-room-btn-name')).toEqual(['레이븐 이야기', '단골 방', '팬 방']);
    expect(texts(el, '.talk-asset-hint')).toEqual(['이 자산을 가진 분만 씁니다']);
    expect(b.named('talk_read')[0][1]).toEqual({ room: null, limit: 60 });
    expect(q(el, '[data-act="talk-settings"]').hidden).toBe(true);

    click(el, `[data-room="${ASSET_ROOM}"]`);
    await flush();
    expect(b.named('talk_read').at(-1)[1]).toEqual({ room: ASSET_ROOM, limit: 60 });
    expect(q(el, '[data-act="talk-settings"]').hidden).toBe(true);
    click(el, `[data-room="${ROOM}"]`);
    await flush();
    expect(q(el, '[data-act="talk-settings"]').hidden).toBe(false);
    expect(q(el, '.talk-room-name').textContent).toBe('단골 방');
  });

  it('shows posts oldest first, the empty sentence, and hides muted authors from then on', async () => {
    const third = 'e'.repeat(64);
    const answers = { talk_read: [post({ id: 'n', created_at: 30, content: '셋', pubkey: third }), post({ id: 'o', created_at: 10, content: '하나' }), post({ id: 'm', created_at: 20, content: '둘', pubkey: ME })] };
    const { el, b } = await page(answers);
    expect(texts(el, '.talk-content')).toEqual(['하나', '둘', '셋']);
    expect(el.querySelectorAll('.talk-post [data-act="mute"]')).toHaveLength(2);
    q(el, `.talk-post[data-id="n"] [data-act="mute"]`).click();
    await flush();
    expect(texts(el, '.talk-content')).toEqual(['하나', '둘']);

    answers.talk_read = [];
    click(el, `[data-room="${ROOM}"]`);
    await flush();
    expect(q(el, '.talk-empty').textContent).toBe('아직 글이 없습니다.');
    expect(b.named('talk_profiles')[0][1].pubkeys.sort()).toEqual([ME, OTHER, third].sort());
  });

  it('hides a room on this computer only, until the owner shows the hidden rooms again', async () => {
    const storage = memoryStorage();
    const { el, b } = await page({}, { storage });
    click(el, `[data-room="${ASSET_ROOM}"]`);
    await flush();
    click(el, '[data-act="talk-hide-room"]');
    await flush();
    expect(texts(el, '.talk-room-btn-name')).toEqual(['레이븐 이야기', '단골 방']);
    expect(q(el, '[data-act="talk-unhide"]').textContent).toBe('숨긴 방 1곳 · 다시 보기');
    expect(q(el, '.talk-room-name').textContent).toBe('레이븐 이야기');
    expect(b.calls.some(([cmd]) => !['talk_me', 'talk_rooms', 'talk_read', 'talk_profiles'].includes(cmd))).toBe(false);

    document.body.replaceChildren();
    const again = await page({}, { storage });
    expect(texts(again.el, '.talk-room-btn-name')).toEqual(['레이븐 이야기', '단골 방']);
    click(again.el, '[data-act="talk-unhide"]');
    expect(texts(again.el, '.talk-room-btn-name')).toEqual(['레이븐 이야기', '단골 방', '팬 방']);
  });

  it('orders by created_at with equal times in the order given and drops posts without an id', () => {
    const list = [{ id: 'a', created_at: 5 }, { created_at: 1 }, { id: 'b', created_at: 5 }, { id: 'c' }, { id: 'd', created_at: 2 }];
    expect(oldestFirst(list).map((p) => p.id)).toEqual(['c', 'd', 'a', 'b']);
  });
});

describe('the room maker', () => {
  it('refuses a blank name itself, and otherwise makes the room and reloads the list', async () => {
    const { el, b } = await page();
    click(el, '[data-act="talk-maker"]');
    await flush();
    expect(texts(el, '[data-field="room-asset"] option')).toEqual(['누구나 (자산 없이)', 'MINJI', 'MINJI!']);
    expect(q(el, '.talk-maker .muted').textContent).toBe('고르시면 그 자산을 가진 분만 이 방에 글을 씁니다. 넘기면 그 순간 끊깁니다.');
    q(el, '[data-field="room-name"]').value = '   ';
    click(el, '[data-act="talk-make"]');
    await flush();
    expect(q(el, '.talk-maker .talk-line:last-child').textContent).toBe('방 이름을 적어 주세요');
    expect(b.named('talk_make_room')).toHaveLength(0);

    const before = b.named('talk_rooms').length;
    q(el, '[data-field="room-name"]').value = '새 방';
    click(el, '[data-act="talk-make"]');
    await flush();
    expect(b.named('talk_make_room')[0][1]).toEqual({ name: '새 방', about: '', asset: null });
    expect(q(el, '.talk-maker').hidden).toBe(true);
    expect(b.named('talk_rooms')).toHaveLength(before + 1);
    expect(q(el, '.talk-rooms > .talk-line').textContent).toBe('방을 만들었습니다');
  });

  it('opens with an asset and a name chosen by another page, and says when assets cannot be read', async () => {
    const { p, el, b } = await page({ talk_my_assets: { ok: false, why: '노드가 꺼져 있습니다', assets: [] }, talk_make_room: new Error('FAN 을(를) 갖고 계시지 않습니다. 자기가 못 들어가는 방이 됩니다.') });
    await p.openMaker({ asset: 'FAN', name: 'FAN 팬 방' });
    expect(q(el, '[data-field="room-name"]').value).toBe('FAN 팬 방');
    expect(q(el, '[data-field="room-asset"]').value).toBe('FAN');
    expect(q(el, '.talk-maker .muted').textContent).toBe('지금은 자산을 확인할 수 없습니다(노드가 따라잡는 중). 누구나 들어오는 방으로 만드실 수 있습니다.');
    click(el, '[data-act="talk-make"]');
    await flush();
    expect(b.named('talk_make_room')[0][1].asset).toBe('FAN');
    expect(q(el, '.talk-maker').hidden).toBe(false);
    expect(q(el, '.talk-maker .talk-line:last-child').textContent).toBe('FAN 을(를) 갖고 계시지 않습니다. 자기가 못 들어가는 방이 됩니다.');
  });

  it('says so when the wallet holds no asset', async () => {
    const { p, el } = await page({ talk_my_assets: { ok: true, assets: [] } });
    await p.openMaker();
    expect(q(el, '.talk-maker .muted').textContent).toBe('가진 자산이 없습니다 — 누구나 들어오는 방이 됩니다.');
  });
});

describe('the room settings', () => {
  it('checks the name and the description before asking the program', () => {
    const cases = [
      ['  ', '', ['방 이름이 필요합니다. 빈 이름으로는 바꿀 수 없습니다.']],
      ['첫\n둘', '', ['방 이름에 쓸 수 없는 글자(줄바꿈·제어 문자·숨은 방향 문자)가 들어 있습니다.']],
      ['이름\u202e', '', ['방 이름에 쓸 수 없는 글자(줄바꿈·제어 문자·숨은 방향 문자)가 들어 있습니다.']],
      ['이름', '한\t줄', ['한 줄 설명에 쓸 수 없는 글자(줄바꿈·제어 문자·숨은 방향 문자)가 들어 있습니다.']],
      ['가'.repeat(41), '', ['방 이름이 너무 깁니다({0}자). {1}자 아래로 줄여 주세요.', 41, 40]],
      ['이름', '나'.repeat(81), ['한 줄 설명이 너무 깁니다({0}자). {1}자 아래로 줄여 주세요.', 81, 80]],
      ['가'.repeat(40), '😀'.repeat(80), null],
      ['ক্\u200dষ', '', null],
    ];
    for (const [name, about, want] of cases) expect(metaProblem(name, about)).toEqual(want);
  });

  it('tells how many public relays took the new name and whether the own relay did', async () => {
    expect(renameLines({ public_ok: 0, public_total: 3, local_ok: false })).toEqual([['공개 릴레이는 한 곳도 받지 않았어요. 지금은 이 컴퓨터에서만 바뀐 이름이 보여요. 잠시 뒤 다시 저장해 주세요.']]);
    const { el, b } = await page({ talk_room_meta_set: { public_ok: 2, public_total: 3, local_ok: true } });
    click(el, `[data-room="${ROOM}"]`);
    await flush();
    click(el, '[data-act="talk-settings"]');
    q(el, '[data-field="meta-name"]').value = ' 새 이름 ';
    q(el, '[data-field="meta-about"]').value = '새 설명';
    click(el, '[data-act="talk-meta-save"]');
    await flush();
    expect(b.named('talk_room_meta_set')[0][1]).toEqual({ room: ROOM, name: '새 이름', about: '새 설명' });
    expect(texts(el, '.talk-settings .talk-line p')).toEqual(['이름을 바꿨어요. 공개 릴레이 3곳 중 2곳이 받았어요.', '이 컴퓨터의 릴레이에도 저장했어요.']);

    q(el, '[data-field="meta-name"]').value = '숨은\u2066방향';
    click(el, '[data-act="talk-meta-save"]');
    await flush();
    expect(b.named('talk_room_meta_set')).toHaveLength(1);
  });
});

describe('writing and translating', () => {
  it('sends the text with the open room and the answered post, then reads the room again', async () => {
    vi.useFakeTimers();
    const b = bridge({ talk_read: [post({ id: 'q1', pubkey: OTHER })], talk_post: { event: {}, sent: { ok: [], failed: [] } } });
    const p = talkPage({ call: b.call, storage: memoryStorage() });
    mounted.push(p);
    document.body.append(p.el);
    p.load();
    await flushFake();
    p.openRoom(ROOM);
    await flushFake();
    q(p.el, '.talk-post [data-act="reply"]').click();
    q(p.el, '[data-field="talk-text"]').value = '저도 갈게요';
    q(p.el, '[data-act="talk-send"]').click();
    await flushFake();
    expect(b.named('talk_post')[0][1]).toEqual({ text: '저도 갈게요', room: ROOM, replyTo: 'q1', replyPub: OTHER });
    expect(q(p.el, '.talk-pending .talk-line').textContent).toBe('✓ 전달됨');
    const reads = () => b.named('talk_read').filter(([, a]) => a.room === ROOM && a.limit === 60).length;
    const before = reads();
    await vi.advanceTimersByTimeAsync(1200);
    expect(reads()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(2800);
    expect(reads()).toBe(before + 2);
    p.stop();
  });

  it('offers to send a failed post again and shows why it failed', async () => {
    let refuse = true;
    const { el, b } = await page({ talk_post: () => (refuse ? new Error('이 방은 MINJI 을(를) 가진 분들의 방입니다. 아직 갖고 계시지 않습니다.') : { event: {}, sent: {} }) });
    q(el, '[data-field="talk-text"]').value = '안녕';
    click(el, '[data-act="talk-send"]');
    await flush();
    expect(q(el, '[data-act="resend"]').textContent).toBe('못 보냈어요 · 다시 보내기');
    expect(q(el, '.talk-pending .error').textContent).toBe('이 방은 MINJI 을(를) 가진 분들의 방입니다. 아직 갖고 계시지 않습니다.');
    expect(b.named('talk_post')[0][1]).toEqual({ text: '안녕', room: null, replyTo: null, replyPub: null });
    refuse = false;
    click(el, '[data-act="resend"]');
    await flush();
    expect(b.named('talk_post')).toHaveLength(2);
    expect(q(el, '.talk-pending .talk-line').textContent).toBe('✓ 전달됨');
  });

  it('sends a chosen photo as name and bytes with the caption', async () => {
    const { el, b } = await page({ talk_photo_post: { say: '사진을 올렸습니다.' } });
    const file = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], '빵.png', { type: 'image/png' });
    Object.defineProperty(q(el, '.talk-photo-input'), 'files', { value: [file], configurable: true });
    q(el, '[data-field="talk-text"]').value = '새 빵';
    click(el, '[data-act="talk-send"]');
    await flush();
    expect(b.named('talk_photo_post')[0][1]).toEqual({ name: '빵.png', bytes: [0x89, 0x50, 0x4e, 0x47], text: '새 빵', room: null, replyTo: null, replyPub: null });
    expect(q(el, '.talk-pending .talk-line').textContent).toBe('사진을 올렸습니다.');
  });

  it('translates a post into the page language and says when it could not', async () => {
    let answer = { translation: 'Hello' };
    const { el, b } = await page({ talk_read: [post({ content: '안녕하세요' })], talk_translate: () => answer });
    click(el, '.talk-post [data-act="translate"]');
    await flush();
    expect(b.named('talk_translate')[0][1]).toEqual({ text: '안녕하세요', to: expect.any(String) });
    expect(q(el, '.talk-translation').textContent).toBe('Hello');
    answer = {};
    click(el, '.talk-post [data-act="translate"]');
    await flush();
    expect(q(el, '.talk-translation').textContent).toBe('옮기지 못했습니다');
  });
});

describe('the unread count', () => {
  it('counts new posts of the shared stream and of recent rooms read 30 at a time, not the open one', async () => {
    let shared = [post({ id: 's1', created_at: 100 })];
    let inRoom = [post({ id: 'r1', created_at: 50 })];
    const onUnread = vi.fn();
    const onNotice = vi.fn();
    let showing = true;
    const { p, b } = await page({ talk_read: (args) => (args.room ? inRoom : shared) }, { onUnread, onNotice, isShowing: () => showing });
    await p.openRoom(ROOM);
    await p.watch();
    expect(b.named('talk_read').filter(([, a]) => a.limit === 30).map(([, a]) => a.room)).toEqual([null, ROOM]);

    shared = [...shared, post({ id: 's2', created_at: 120 }), post({ id: 's3', created_at: 121, pubkey: ME })];
    inRoom = [...inRoom, post({ id: 'r2', created_at: 60 })];
    await p.watch();
    expect(p.unread).toBe(1);
    expect(onNotice).toHaveBeenCalledTimes(1);
    showing = false;
    inRoom = [...inRoom, post({ id: 'r3', created_at: 70 })];
    await p.watch();
    expect(p.unread).toBe(2);
    expect(onUnread).toHaveBeenLastCalledWith(2);
    p.stop();
  });
});

describe('automatic translation', () => {
  it('reads the language of a text by its script', () => {
    const cases = [
      ['안녕하세요', 'ko'],
      ['今日は新しいパン', 'ja'],
      ['ひらがなだけ', 'ja'],
      ['カタカナ', 'ja'],
      ['今天有新面包', 'zh'],
      ['韓國 빵집', 'ko'],
      ['Fresh bread', 'en'],
      ['Brot ist da', 'en'],
      ['Хлеб готов', 'en'],
    ];
    for (const [text, lang] of cases) expect([text, scriptLanguage(text)]).toEqual([text, lang]);
  });

  it('picks the latest twelve posts long enough, with a letter and in another language, newest first', () => {
    const shown = [];
    for (let i = 0; i < 15; i++) shown.push(post({ id: `en${i}`, content: `post number ${i}` }));
    shown.push(post({ id: 'ko', content: '안녕하세요' }), post({ id: 'one', content: ' a ' }), post({ id: 'digits', content: '12345 !!' }), post({ id: 'two', content: 'ok' }));
    const picked = autoCandidates(shown, 'ko').map((p) => p.id);
    expect(picked).toEqual(['two', 'en14', 'en13', 'en12', 'en11', 'en10', 'en9', 'en8', 'en7', 'en6', 'en5', 'en4']);
    // In an English window the Korean post is the one to translate.
    expect(autoCandidates(shown, 'en').map((p) => p.id)).toEqual(['ko']);
    expect(autoCandidates(shown, 'pt-BR').map((p) => p.id)).toHaveLength(12);
  });

  it('stays off until switched on, keeps the switch, and translates one post after another', async () => {
    const storage = memoryStorage();
    const waiting = [];
    const lang = currentLanguage();
    const foreign = lang === 'en' ? ['안녕하세요', '반갑습니다', '빵 나왔어요'] : ['Hello there', 'Nice to meet you', 'Bread is out'];
    const posts = foreign.map((content, i) => post({ id: `f${i}`, created_at: 100 + i, content }));
    const translate = (args) => new Promise((resolve) => waiting.push({ args, resolve }));
    const { el, b } = await page({ talk_read: posts, talk_translate: translate }, { storage });
    await flush();
    expect(b.named('talk_translate')).toHaveLength(0);
    q(el, '[data-field="talk-auto"]').checked = true;
    q(el, '[data-field="talk-auto"]').dispatchEvent(new Event('change'));
    expect(storage.getItem('sablewick-talk-auto-translate')).toBe('1');
    await flush();
    // One at a time, the newest first.
    expect(waiting.map((w) => w.args)).toEqual([{ text: foreign[2], to: lang }]);
    waiting[0].resolve({ translation: '번역 2' });
    await flush();
    expect(waiting).toHaveLength(2);
    expect(waiting[1].args.text).toBe(foreign[1]);
    // A translation equal to the post is not shown; a failure says nothing.
    waiting[1].resolve({ translation: foreign[1] });
    await flush();
    waiting[2].resolve({ error: 'quota' });
    await flush();
    const line = (id) => q(el, `.talk-post[data-id="${id}"] .talk-translation`).textContent;
    expect([line('f2'), line('f1'), line('f0')]).toEqual(['번역 2', '', '']);
    expect(el.textContent).not.toContain('옮기지 못했습니다');
    // A page opened later with the switch on translates by itself, once per post.
    const again = await page({ talk_read: posts, talk_translate: () => ({ translation: 'T' }) }, { storage });
    await flush();
    expect(again.b.named('talk_translate')).toHaveLength(3);
    await again.p.refresh();
    await flush();
    expect(again.b.named('talk_translate')).toHaveLength(3);
  });

  it('goes silent when a translation call fails outright', async () => {
    const storage = memoryStorage();
    storage.setItem('sablewick-talk-auto-translate', '1');
    const foreign = currentLanguage() === 'en' ? '안녕하세요' : 'Hello there';
    const { el, b } = await page({ talk_read: [post({ id: 'x', content: foreign })], talk_translate: new Error('옮기지 못했습니다: connection refused') }, { storage });
    await flush();
    expect(b.named('talk_translate')).toHaveLength(1);
    expect(q(el, '.talk-translation').textContent).toBe('');
  });
});

describe('asking the relays to delete an own post', () => {
  const SAY = '지워 달라고 요청했습니다. 따르는 릴레이에서는 사라지지만, 이미 본 사람의 화면과 따르지 않는 릴레이에는 남을 수 있습니다.';

  it('offers the request only on own posts, asks first and shows the answer under the post', async () => {
    const asked = [];
    let yes = false;
    const ask = async (question) => {
      asked.push(question);
      return yes;
    };
    const mine = post({ id: 'e'.repeat(64), pubkey: ME, content: '내 글' });
    const { el, b } = await page({ talk_read: [post({ id: 'theirs' }), mine], talk_delete_request: { ok: true, say: SAY } }, { ask });
    expect(el.querySelectorAll('[data-act="delete-request"]')).toHaveLength(1);
    expect(q(el, '.talk-post[data-id="theirs"] [data-act="delete-request"]')).toBeNull();
    const button = q(el, `.talk-post[data-id="${mine.id}"] [data-act="delete-request"]`);
    expect(button.textContent).toBe('지우기 요청');
    button.click();
    await flush();
    expect(asked).toEqual([{ title: '지워 달라고 요청할까요?', text: '이미 본 사람의 화면과, 따르지 않는 릴레이에는 남을 수 있습니다.' }]);
    expect(b.named('talk_delete_request')).toHaveLength(0);
    yes = true;
    button.click();
    await flush();
    expect(b.named('talk_delete_request').map(([, a]) => a)).toEqual([{ id: mine.id }]);
    expect(q(el, `.talk-post[data-id="${mine.id}"] .talk-delete-line`).textContent).toBe(SAY);
  });

  it('shows a refusal as text and lets the owner ask again', async () => {
    let refuse = true;
    const mine = post({ id: 'e'.repeat(64), pubkey: ME });
    const { el, b } = await page({ talk_read: [mine], talk_delete_request: () => (refuse ? new Error('<b>키</b>를 읽지 못했습니다') : { ok: true, say: SAY }) }, { ask: async () => true });
    click(el, '[data-act="delete-request"]');
    await flush();
    const line = q(el, '.talk-delete-line');
    expect(line.textContent).toBe('<b>키</b>를 읽지 못했습니다');
    expect(line.classList.contains('error')).toBe(true);
    expect(el.querySelectorAll('b')).toHaveLength(0);
    refuse = false;
    click(el, '[data-act="delete-request"]');
    await flush();
    expect(b.named('talk_delete_request')).toHaveLength(2);
    expect(line.textContent).toBe(SAY);
  });
});

describe('a photo dropped on the window', () => {
  it('takes the first photo the post can carry and nothing else', () => {
    expect(droppedPhoto(['/home/a/메모.txt', '/home/a/빵.JPG', '/home/a/b.png'])).toBe('/home/a/빵.JPG');
    expect(droppedPhoto(['C:\\사진\\a.heic'])).toBe('C:\\사진\\a.heic');
    for (const paths of [['/a/b.bmp', '/a/c.svg', '/a/jpg'], [], null]) expect(droppedPhoto(paths)).toBeNull();
  });

  it('sends the dropped photo by its path with the caption and the open room', async () => {
    const { el, p, b } = await page({ talk_photo_post: { say: '사진을 올렸습니다.' } });
    await p.openRoom(ROOM);
    expect(p.takeDrop(['/home/a/notes.txt'])).toBe(false);
    expect(p.takeDrop(['/home/a/notes.txt', '/home/a/사진/빵.webp'])).toBe(true);
    expect(q(el, '.talk-composer .small.muted').textContent).toBe('빵.webp');
    q(el, '[data-field="talk-text"]').value = '갓 구운 빵';
    click(el, '[data-act="talk-send"]');
    await flush();
    expect(b.named('talk_photo_post').map(([, a]) => a)).toEqual([{ path: '/home/a/사진/빵.webp', name: null, bytes: null, text: '갓 구운 빵', room: ROOM, replyTo: null, replyPub: null }]);
    expect(q(el, '.talk-pending .talk-line').textContent).toBe('사진을 올렸습니다.');
    // The next post goes without it.
    q(el, '[data-field="talk-text"]').value = '글만';
    click(el, '[data-act="talk-send"]');
    await flush();
    expect(b.named('talk_photo_post')).toHaveLength(1);
    expect(b.named('talk_post')).toHaveLength(1);
  });

  it('lets a photo chosen afterwards take the place of the dropped one', async () => {
    const { el, p, b } = await page({ talk_photo_post: { say: '사진을 올렸습니다.' } });
    p.takeDrop(['/home/a/빵.png']);
    const file = new File([new Uint8Array([1, 2])], '고른.png', { type: 'image/png' });
    const input = q(el, '.talk-photo-input');
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    input.dispatchEvent(new Event('change'));
    click(el, '[data-act="talk-send"]');
    await flush();
    expect(b.named('talk_photo_post')[0][1]).toMatchObject({ name: '고른.png', bytes: [1, 2] });
    expect(b.named('talk_photo_post')[0][1].path).toBeUndefined();
  });
});
