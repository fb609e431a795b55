import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkedAge, fileVerdict, verdict, verifyAddress, verifyBase, verifyPanel } from '../src/main/verify-panel.js';

const NOW = 1_800_000_000_000;
const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const found = (fields = {}) => ({
  name: 'SHOP.CAFE#A1',
  status: 'found',
  reason: null,
  height: 3_100_000,
  caught_up: true,
  at: NOW / 1000 - 5,
  unique: true,
  amount: 1,
  units: 0,
  reissuable: false,
  has_ipfs: true,
  ipfs_hash: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG',
  index: 'on',
  owner_token: 'SHOP.CAFE!',
  owner_count: 1,
  owner_sample: ['RAbc…wxyz'],
  holders: 3,
  local: 'pinned',
  ...fields,
});
const texts = (v) => [[v.head.tone, v.head.text], ...v.lines.map((l) => [l.tone, l.text, ...l.args])];
const ALWAYS = [
  ['info', '받는 사람·제목은 공개 장부에 없어요. 발급한 곳의 종이나 파일로 확인하세요.'],
  ['info', '발행한 사람이 현실에서 누구인지는 이 확인으로 알 수 없어요.'],
];

afterEach(() => {
  document.body.innerHTML = '';
});

describe('reading a check answer', () => {
  it('lists a found, locked, indexed, pinned asset in order under a matching headline', () => {
    expect(texts(verdict(found()))).toEqual([
      ['ok', '공개 장부와 일치합니다.'],
      ['ok', '공개 장부에 있어요.'],
      ['ok', '종류: 고유 자산'],
      ['ok', '수량 {0}', '1'],
      ['ok', '더 찍을 수 없고 붙은 파일도 바꿀 수 없어요.'],
      ['ok', '주인 표를 가진 주소: {0}곳', 1],
      ['ok', '이 자산을 가진 주소: {0}곳', 3],
      ['ok', '이 컴퓨터가 가진 파일은 장부에 적힌 주소와 같아요.'],
      ...ALWAYS,
    ]);
  });

  it('warns of a reissuable asset, an index that is off, a node catching up and a file it could not see', () => {
    const v = verdict(found({ unique: false, amount: null, reissuable: true, index: 'off', caught_up: false, local: 'unknown' }));
    expect(texts(v)).toEqual([
      ['warn', '공개 장부에는 있어요. 아래에서 확인하지 못한 것을 보세요.'],
      ['ok', '공개 장부에 있어요.'],
      ['ok', '종류: 수량 자산'],
      ['warn', '주인이 더 찍거나 붙은 파일을 바꿀 수 있어요.'],
      ['unknown', '주인·보유 주소는 이 노드에서 볼 수 없어요. 설정에서 자산 색인을 켜세요.'],
      ['unknown', '이 컴퓨터에 파일이 없어서 파일 쪽은 확인하지 못했어요. 원본 파일을 끌어놓으면 대조해요.'],
      ['warn', '노드가 아직 따라잡는 중이라 숫자가 달라질 수 있어요.'],
      ...ALWAYS,
    ]);
  });

  it.each([
    [{ owner_count: 0, holders: null }, ['info', '주인 표를 가진 주소를 찾지 못했어요.']],
    [{ index: 'unknown' }, ['unknown', '주인·보유 주소를 지금은 읽지 못했어요.']],
    [{ has_ipfs: false, local: 'none' }, ['info', '이 자산에는 파일 주소가 새겨져 있지 않아요.']],
    [{ local: 'fingerprint_made_here' }, ['info', '이 컴퓨터가 원본 지문만 새긴 자산이에요. 원본 파일을 끌어놓으면 대조해요.']],
  ])('says %o as its own line', (fields, expected) => {
    expect(texts(verdict(found(fields)))).toContainEqual(expected);
  });

  it.each([
    ['not_found', null, 'bad', '공개 장부에서 이 이름을 찾지 못했어요. 이름을 다시 확인하세요.'],
    ['unknown', 'node_down', 'unknown', '내 노드가 꺼져 있어서 지금은 확인할 수 없어요.'],
    ['unknown', 'syncing', 'unknown', '노드가 아직 장부를 읽는 중이라 지금은 알 수 없어요. 없다는 뜻이 아니에요.'],
    ['unknown', 'error', 'unknown', '지금은 확인하지 못했어요. 잠시 뒤 다시 해 보세요.'],
  ])('gives %s (%s) a headline and no lines', (status, reason, tone, text) => {
    expect(verdict({ name: 'X', status, reason, height: null, caught_up: null, at: 0 })).toEqual({ head: { tone, text, args: [] }, lines: [] });
  });

  it.each([
    [{ ok: true, value: { match_kind: 'fingerprint', ipfs_too_big: false } }, 'ok', '이 파일은 장부에 적힌 원본과 같아요.'],
    [{ ok: true, value: { match_kind: 'ipfs', ipfs_too_big: false } }, 'ok', '이 파일은 장부에 적힌 원본과 같아요 (파일 보관함 방식).'],
    [{ ok: true, value: { match_kind: 'none', ipfs_too_big: true } }, 'warn', '끌어놓은 파일의 지문이 장부와 달라요. 이 파일이 커서 파일 보관함 방식 대조는 하지 않았어요. 위조라고 단정할 수는 없어요.'],
    [
      { ok: true, value: { match_kind: 'none', ipfs_too_big: false } },
      'warn',
      '끌어놓은 파일의 지문이 장부와 달라요. 위조라고 단정할 수는 없어요 — 다른 파일을 놓았거나 올린 방식이 다를 수 있어요. 원본 파일로 다시 해 보세요.',
    ],
    [{ ok: false, error: '이 파일은 창에 떨어뜨린 것이 아닙니다.' }, 'unknown', '이 파일은 창에 떨어뜨린 것이 아닙니다.'],
  ])('reads a file comparison %#', (result, tone, text) => {
    expect(fileVerdict(result)).toMatchObject({ tone, text });
  });

  it.each([
    [0, '방금', undefined],
    [59, '방금', undefined],
    [60, '{0}분 전', [1]],
    [3599, '{0}분 전', [59]],
    [3600, '{0}시간 전', [1]],
    [-30, '방금', undefined],
  ])('calls a check %s s old %s', (secs, text, args) => {
    expect(checkedAge(NOW / 1000 - secs, NOW)).toEqual(args ? { text, args } : { text });
  });

  it.each([
    ['https://maker.example/verify/', 'https://maker.example/verify/'],
    ['http://maker.example/verify/', null],
    ['https://maker.example/verify', null],
    ['javascript:x/verify/', null],
    ['', null],
  ])('takes %s as the verification page: %s', (text, out) => {
    expect(verifyBase(text)).toBe(out);
  });

  it('percent-encodes the asset name into the address', () => {
    expect(verifyAddress('https://maker.example/verify/', 'SHOP.CAFE#A1 &x')).toBe('https://maker.example/verify/?a=SHOP.CAFE%23A1%20%26x');
  });
});

describe('the panel', () => {
  function panel(table, options = {}) {
    const call = vi.fn(async (cmd, args) => {
      if (!(cmd in table)) throw `unexpected ${cmd}`;
      const v = table[cmd];
      return typeof v === 'function' ? v(args) : v;
    });
    const timers = [];
    const p = verifyPanel({ call, now: () => NOW, setTimer: (fn, ms) => (timers.push({ fn, ms }), timers.length), clearTimer: () => {}, ...options });
    document.body.append(p.card);
    p.select({ name: 'SHOP.CAFE#A1' });
    return { p, call, timers, card: p.card, body: p.card.querySelector('.verify-body') };
  }
  const calls = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd).map(([, args]) => args);

  it('explains itself before a check, asks the node and shows the answer with its footer', async () => {
    let answer;
    const { card, body, call } = panel({ asset_verify: () => new Promise((resolve) => (answer = resolve)) });
    expect(card.querySelector('.card-title').textContent).toBe('진짜인지 확인');
    expect(body.textContent).toBe('내 노드가 공개 장부를 직접 읽어서 확인해요. 인터넷 서버를 거치지 않아요.');
    card.querySelector('#verify-check').click();
    expect(body.textContent).toBe('내 노드에 묻는 중…');
    answer(found());
    await flush();
    expect(calls(call, 'asset_verify')).toEqual([{ name: 'SHOP.CAFE#A1' }]);
    expect(body.querySelector('.verify-line').textContent).toBe('✔ 공개 장부와 일치합니다.');
    expect(body.querySelector('.verify-footer').textContent).toBe('이 확인은 내 노드가 직접 했어요 · 장부 높이 3100000 · 방금');
  });

  it('writes an answer from the chain as text only', async () => {
    const { card, body } = panel({ asset_verify: found({ amount: '<img src=x onerror="window.hit=1">' }) });
    card.querySelector('#verify-check').click();
    await flush();
    expect(body.querySelector('img')).toBeNull();
    expect(body.textContent).toContain('수량 <img src=x onerror="window.hit=1">');
  });

  it('shows a refusal, and the stand-in line under an unknown answer', async () => {
    const refused = panel({ asset_verify: () => Promise.reject('자산 이름이 올바르지 않습니다.') });
    refused.card.querySelector('#verify-check').click();
    await flush();
    expect(refused.body.textContent).toBe('? 자산 이름이 올바르지 않습니다.');
    document.body.innerHTML = '';
    const down = panel({ asset_verify: { name: 'X', status: 'unknown', reason: 'node_down', height: null, caught_up: null, at: NOW / 1000 - 7200 } });
    down.card.querySelector('#verify-check').click();
    await flush();
    expect([...down.body.querySelectorAll('p')].map((p) => p.textContent)).toEqual([
      '? 내 노드가 꺼져 있어서 지금은 확인할 수 없어요.',
      '이 확인은 내 노드가 직접 했어요 · 장부 높이 - · 2시간 전',
      '내 노드로 답을 못 얻을 때만 인터넷 창의 확인 페이지가 대신할 수 있어요.',
    ]);
  });

  it('takes one drop while armed, compares the first path and then leaves drops alone', async () => {
    const { card, body, call, p, timers } = panel({ asset_verify: found({ local: 'not_pinned' }), asset_verify_file: { match_kind: 'ipfs', ipfs_too_big: false } });
    expect(p.takeDrop(['/tmp/a.png'])).toBe(false);
    card.querySelector('#verify-check').click();
    await flush();
    expect(p.takeDrop(['/tmp/a.png'])).toBe(false);
    body.querySelector('#verify-file').click();
    expect(timers.at(-1).ms).toBe(60_000);
    expect(body.querySelector('.verify-armed').textContent).toBe('이제 원본 파일을 이 창에 끌어놓으세요. (1분 안에)');
    expect(p.takeDrop(['/tmp/a.png', '/tmp/b.png'])).toBe(true);
    expect(body.querySelector('.verify-file-line').textContent).toBe('파일 지문을 계산하는 중…');
    await flush();
    expect(calls(call, 'asset_verify_file')).toEqual([{ name: 'SHOP.CAFE#A1', path: '/tmp/a.png' }]);
    expect(body.textContent).toContain('✔ 이 파일은 장부에 적힌 원본과 같아요 (파일 보관함 방식).');
    expect(p.takeDrop(['/tmp/c.png'])).toBe(false);
  });

  it('disarms after a minute and when another asset is chosen', async () => {
    const { card, body, p, timers } = panel({ asset_verify: found() });
    card.querySelector('#verify-check').click();
    await flush();
    body.querySelector('#verify-file').click();
    timers.at(-1).fn();
    expect(p.armed).toBeNull();
    expect(p.takeDrop(['/tmp/a.png'])).toBe(false);
    body.querySelector('#verify-file').click();
    p.select({ name: 'OTHER' });
    expect(p.armed).toBeNull();
  });

  it('offers no file comparison for an asset without a file address', async () => {
    const { card, body } = panel({ asset_verify: found({ has_ipfs: false, ipfs_hash: '', local: 'none' }) });
    card.querySelector('#verify-check').click();
    await flush();
    expect(body.querySelector('#verify-file')).toBeNull();
  });

  it.each([
    [{ writeText: async () => {} }, '확인 주소를 복사했어요. 다른 사람에게 보내면 인터넷 창에서 확인할 수 있어요.'],
    [{ writeText: async () => Promise.reject(new Error('NotAllowedError')) }, '복사하지 못했어요. 주소: https://maker.example/verify/?a=SHOP.CAFE%23A1'],
  ])('copies the verification address %#', async (clipboard, text) => {
    const { card } = panel({}, { base: 'https://maker.example/verify/', clipboard });
    card.querySelector('#verify-copy').click();
    await flush();
    expect(card.querySelector('.verify-note').textContent).toBe(text);
  });

  it('opens the verification address in the browser, and hides both buttons without one', async () => {
    const { card, call } = panel({ open_external: true }, { base: 'https://maker.example/verify/' });
    card.querySelector('#verify-open').click();
    await flush();
    expect(calls(call, 'open_external')).toEqual([{ url: 'https://maker.example/verify/?a=SHOP.CAFE%23A1' }]);
    document.body.innerHTML = '';
    const none = panel({}, { base: null });
    expect(none.card.querySelector('#verify-copy').hidden).toBe(true);
    expect(none.card.querySelector('#verify-open').hidden).toBe(true);
  });
});
