import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AFTER_RESTART_MS, cacheCard, createNodeCards, reindexPercent, remainingCopy, speedCopy, versionText } from '../src/main/node-cards.js';
import { practiceCard, practiceIssue } from '../src/main/practice-panel.js';
import { autoReindex, durationCopy, windowArgs, windowWords } from '../src/main/reindex-window.js';
import { t } from '../src/shared/i18n.js';

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

function program(answers) {
  return vi.fn(async (cmd, args) => {
    const answer = typeof answers[cmd] === 'function' ? answers[cmd](args) : answers[cmd];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
}

const calls = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd);
const SYNCED = { ok: true, value: { blocks: 100, behind: 0, behind_honest: true, synced: true, peers: 8 } };
const BEHIND = { ok: true, value: { blocks: 100, behind: 36000, behind_honest: true, synced: false, peers: 8 } };
const DOWN = { ok: false, error: '노드에 닿지 못했습니다' };

describe('node figures', () => {
  it.each([
    [{ line: 'Raven Core Daemon version v4.6.1-7864c39c5', ok: false }, 'v4.6.1-7864c39c5 ⚠️'],
    [{ line: 'Raven Core Daemon version v4.8.0', ok: true }, 'v4.8.0'],
    [{ line: 'version 4.8 (no v before a digit)', ok: null }, 'version 4.8 (no v before a digit)'],
    [{ line: 'vendor v.x 5.0', ok: null }, 'vendor v.x 5.0'],
    [{ line: null, ok: null }, null],
    [{ known: false, why: '노드 프로그램을 찾지 못했습니다.' }, null],
  ])('shows the version of %o as %j', (answer, shown) => {
    expect(versionText(answer)).toBe(shown);
  });

  it.each([
    [100, 10, ['약 {0}분', 1]],
    [3599, 1, ['약 {0}분', 60]],
    [3600, 1, ['약 {0}시간', 1]],
    [47.4 * 3600, 1, ['약 {0}시간', 47]],
    [48 * 3600, 1, ['약 {0}일', 2]],
    [10 * 86400 + 50000, 1, ['약 {0}일', 11]],
    [1000, 0, null],
    [0, 5, null],
  ])('estimates %s blocks at %s a second as %j', (behind, rate, copy) => {
    expect(remainingCopy(behind, rate)).toEqual(copy);
  });

  it('says it is measuring until a rate is known', () => {
    expect(speedCopy(0)).toEqual(['재는 중… (20초)']);
    expect(speedCopy(2.5)).toEqual(['초당 {0}블록', '2.5']);
  });

  it.each([
    [0.41268, '41.2'],
    [0.99999, '99.9'],
    [1, '100.0'],
    [undefined, '0.0'],
  ])('shows reindex progress %s as %s%%', (progress, text) => {
    expect(reindexPercent(progress)).toBe(text);
  });

  it.each([
    ['behind', BEHIND, { ok: true, value: { now: 450 } }, 'boost'],
    ['behind, advice failed', BEHIND, { ok: false, error: 'x' }, 'boost'],
    ['caught up with a large cache', SYNCED, { ok: true, value: { now: 1200 } }, 'restore'],
    ['caught up at the usual cache', SYNCED, { ok: true, value: { now: 450 } }, null],
    ['caught up, advice failed', SYNCED, { ok: false, error: 'x' }, null],
    ['down', DOWN, { ok: true, value: { now: 1200 } }, null],
  ])('shows the memory card for a node that is %s: %s', (_, node, advice, which) => {
    expect(cacheCard(node, advice)).toBe(which);
  });
});

describe('the quiet-time wording', () => {
  const words = (answer) => {
    const { pieces, controls } = windowWords(answer);
    return [pieces.map((p) => (Array.isArray(p) ? t(...p) : p)).join(''), controls];
  };

  it.each([
    [null, '가게 영업시간을 아직 안 받았습니다. 「내 가게」에서 문 여는 시간과 닫는 시간을 적어 주시면, 한가한 때를 골라 알아서 하겠습니다.', false],
    [{ kind: 'no_hours' }, '가게 영업시간을 아직 안 받았습니다. 「내 가게」에서 문 여는 시간과 닫는 시간을 적어 주시면, 한가한 때를 골라 알아서 하겠습니다.', false],
    [{ kind: 'bad_hours' }, '영업시간을 읽지 못했습니다. 「내 가게」에서 다시 봐 주세요. 아무 때나 시작하지 않겠습니다.', false],
    [{ kind: 'always_open' }, '쉬는 시간이 없는 가게라 한가한 때가 없습니다. 정기 휴무일을 적어 주시거나, 장사에 지장이 없는 때를 골라 「지금 시작」을 눌러 주세요.', true],
    [{ kind: 'window', starts_in_min: 0, window_min: 9420, tight: false }, '지금이 한가한 때입니다. 시작하면 좋습니다.', true],
    [{ kind: 'window', starts_in_min: 0, window_min: 420, tight: true }, '지금이 한가한 때입니다. 시작하면 좋습니다. · 넉넉하지는 않습니다', true],
    [{ kind: 'window', starts_in_min: 120, window_min: 660, tight: false }, '2시간 뒤부터 한가합니다 · 11시간 동안', true],
    [{ kind: 'window', starts_in_min: 179, window_min: 539, tight: true }, '2시간 뒤부터 한가합니다 · 8시간 동안 · 넉넉하지는 않습니다', true],
    [{ kind: 'window', starts_in_min: 1439, window_min: 1440, tight: false }, '23시간 뒤부터 한가합니다 · 1일 0시간 동안', true],
    [{ kind: 'window', starts_in_min: 1650, window_min: 10080, tight: false }, '1일 3시간 뒤부터 한가합니다 · 7일 0시간 동안', true],
  ])('words %o', (answer, text, controls) => {
    expect(words(answer)).toEqual([text, controls]);
  });

  it('counts whole hours and whole days', () => {
    expect(durationCopy(59)).toEqual(['{0}시간', 0]);
    expect(durationCopy(24 * 60 + 119)).toEqual(['{0}일 {1}시간', 1, 1]);
  });

  it('asks in Unix seconds and minutes east of UTC', () => {
    const now = new Date(1700000000123);
    expect(windowArgs(now)).toEqual({ nowUnix: 1700000000, tzOffsetMin: -now.getTimezoneOffset() });
  });
});

describe('the armed rebuild that starts by itself', () => {
  const armed = { armed: true, running: false, wanted: true, done: false };
  const now = { kind: 'window', starts_in_min: 0, window_min: 600, tight: false, need_min: 360 };

  it.each([
    ['armed and quiet now', armed, now, true],
    ['quiet now but tight', armed, { ...now, tight: true }, false],
    ['quiet later', armed, { ...now, starts_in_min: 5 }, false],
    ['always open', armed, { kind: 'always_open' }, false],
    ['not armed', { ...armed, armed: false }, now, false],
    ['already running', { ...armed, running: true }, now, false],
    ['already done', { ...armed, done: true }, now, false],
  ])('%s: starts %s', async (_, state, win, starts) => {
    const call = program({ reindex_state: state, reindex_window: win, reindex_start: { started: true } });
    expect(await autoReindex({ call, now: () => new Date(0) })).toBe(starts);
    expect(calls(call, 'reindex_start')).toHaveLength(starts ? 1 : 0);
    if (state.armed && !state.running && !state.done) expect(calls(call, 'reindex_window')[0][1]).toMatchObject({ nowUnix: 0 });
    else expect(calls(call, 'reindex_window')).toHaveLength(0);
  });

  it('drops failures silently', async () => {
    for (const answers of [{ reindex_state: new Error('x') }, { reindex_state: armed, reindex_window: new Error('y') }, { reindex_state: armed, reindex_window: now, reindex_start: new Error('이미 다시 훑고 있습니다.') }]) {
      await expect(autoReindex({ call: program(answers) })).resolves.toBe(false);
    }
  });
});

describe('the node cards', () => {
  let root;
  let confirm;
  const PARTS = ['node', 'boost', 'restore', 'reindex', 'broken', 'stalled', 'log', 'practice'];

  const fresh = () => {
    root = document.createElement('div');
    root.innerHTML = PARTS.map((p) => `<article class="part" data-part="${p}"><div class="part-head"><span class="dot"></span></div><div data-slot="parts-${p}"></div></article>`).join('');
  };
  beforeEach(() => {
    fresh();
    confirm = vi.fn(async () => true);
  });
  // The restart pause passes at once; the page's own refresh after it never
  // comes, so that what the card said stays to be read.
  const wait = (ms) => (ms === AFTER_RESTART_MS ? new Promise(() => {}) : Promise.resolve());

  const base = {
    node_version: { known: true, path: '/bin/ravend', line: 'Raven Core Daemon version v4.8.0', ok: true, say: '이 판으로 끝까지 따라잡을 수 있습니다.' },
    dbcache_suggest: { memory_gb: 16, measured: true, free_mb: 6000, now: 450, suggest: 1500, lower: false, worth_it: true, why: '빈 메모리가 약 6000MB 라서 1500MB 로 맞췄습니다.' },
    reindex_state: { armed: false, running: false, wanted: false, done: false },
    reindex_window: { kind: 'always_open', addressindex_on: false },
    chain_broken: { known: true, broken: false },
    sync_stalled: { known: true, stalled: false, blocks: 100, rate: 0 },
    services_stop: { stopped: ['ipfs'] },
    node_stop: { stopped: true, was_running: true },
    services_start: { started: [{ what: '노드', note: '따라잡는 중입니다.' }], skipped: [{ what: 'IPFS', why: '설치되어 있지 않습니다' }] },
  };

  async function cards(node, answers = {}) {
    const call = program({ ...base, ...answers });
    const nodeWatch = { refresh: vi.fn(async () => {}), last: node };
    const view = createNodeCards({ root, call, nodeWatch, confirm, wait, clipboard: { writeText: vi.fn(async () => {}) } });
    await view.refresh();
    await settle();
    return { call, view };
  }
  const part = (name) => root.querySelector(`.part[data-part="${name}"]`);
  const facts = () => Object.fromEntries([...root.querySelectorAll('.node-more .fact')].map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent]));

  it('shows the version, and an old one with its warning', async () => {
    await cards(SYNCED);
    expect(facts()).toEqual({ '노드 판': 'v4.8.0' });
    expect(root.querySelector('.version-warn')).toBeNull();
    fresh();
    await cards(SYNCED, { node_version: { known: true, path: '/bin/ravend', line: 'Raven Core Daemon version v4.6.1-7864c39c5', ok: false, say: '🔴 이 판은 블록 4,489,527 에서 멈춥니다.' } });
    expect(facts()['노드 판']).toBe('v4.6.1-7864c39c5 ⚠️');
    expect(root.querySelector('.version-warn').textContent).toBe('🔴 이 판은 블록 4,489,527 에서 멈춥니다.');
  });

  it.each([
    ['no program', { known: false, why: '노드 프로그램을 찾지 못했습니다.' }],
    ['no line', { known: true, path: '/bin/ravend', line: null, ok: null, say: '판을 읽지 못했습니다. 그대로 씁니다.' }],
    ['a failed call', new Error('x')],
  ])('says the version was not checked for %s', async (_, answer) => {
    await cards(SYNCED, { node_version: answer });
    expect(facts()['노드 판']).toBe('확인 못 함');
  });

  it('shows speed and time left while behind, measuring first', async () => {
    let stalled = { known: true, stalled: false, blocks: 100, rate: 0 };
    const { view } = await cards(BEHIND, { sync_stalled: () => stalled });
    expect(facts()).toMatchObject({ 속도: '재는 중… (20초)', '남은 시간': '모름' });
    stalled = { known: true, stalled: false, blocks: 200, rate: 10 };
    await view.tick();
    // 36,000 blocks at 10 a second.
    expect(facts()).toMatchObject({ 속도: '초당 10.0블록', '남은 시간': '약 1시간' });
    // A reading without growth keeps the last measured rate.
    stalled = { known: true, stalled: false, blocks: 200, quiet_min: 0, why: '' };
    await view.tick();
    expect(facts()).toMatchObject({ 속도: '초당 10.0블록' });
  });

  it('boosts the cache, restarts the node on yes and says so', async () => {
    const { call } = await cards(BEHIND, { dbcache_boost: { set: 1500, mb: 1500, free_mb: 6000, note: '설정했습니다.' } });
    expect(part('boost').hidden).toBe(false);
    expect(part('restore').hidden).toBe(true);
    const body = part('boost');
    expect(body.textContent).toContain('노드에 메모리를 더 주면 장부를 훨씬 빨리 훑습니다.');
    body.querySelector('.primary-btn').click();
    await settle();
    expect(confirm.mock.calls[0][0].title).toBe('노드를 껐다 켤까요?');
    const order = call.mock.calls.map(([c]) => c).filter((c) => c.startsWith('services_') || c === 'node_stop');
    // The node runs on its own: the program's children ending would leave it on.
    expect(order).toEqual(['services_stop', 'node_stop', 'services_start']);
    expect(body.querySelector('.cache-result').textContent).toBe('다시 켰습니다IPFS: 설치되어 있지 않습니다');
  });

  // A restart says it restarted only when the node went off and came back.
  it.each([
    ['a node that stays on', { node_stop: new Error('노드가 1분 안에 꺼지지 않았어요. 잠시 뒤 다시 눌러 주세요. 아직 아무것도 바꾸지 않았어요.') }, '노드가 1분 안에 꺼지지 않았어요. 잠시 뒤 다시 눌러 주세요. 아직 아무것도 바꾸지 않았어요.', 0],
    ['a start that is refused', { services_start: { started: [], skipped: [{ what: '노드', why: '설치되어 있지 않습니다' }] } }, '이 컴퓨터에서 노드 프로그램을 찾지 못했어요. 「상태」 화면의 노드 카드에서 설치할 곳을 확인해 주세요.', 1],
  ])('does not call %s restarted', async (_, answers, said, starts) => {
    const { call } = await cards(BEHIND, { dbcache_boost: { set: 1500, mb: 1500, free_mb: 6000, note: '설정했습니다.' }, ...answers });
    part('boost').querySelector('.primary-btn').click();
    await settle();
    expect(part('boost').querySelector('.cache-result .setting-note.error').textContent).toBe(said);
    expect(calls(call, 'services_start')).toHaveLength(starts);
  });

  it('shows a failed boost and lets the owner press again', async () => {
    await cards(BEHIND, { dbcache_boost: new Error('쓰지 못했습니다: Permission denied') });
    const button = part('boost').querySelector('.primary-btn');
    button.click();
    await settle();
    expect(part('boost').querySelector('.setting-note.error').textContent).toBe('쓰지 못했습니다: Permission denied');
    expect(button.disabled).toBe(false);
    expect(confirm).not.toHaveBeenCalled();
  });

  it.each([
    ['lower', { lower: true, worth_it: true }, '지금 잡아 둔 메모리가 이 컴퓨터의 빈 메모리보다 많습니다. 줄이면 노드가 멈추는 것을 막을 수 있습니다.', true],
    ['not worth it', { lower: false, worth_it: false }, '이미 넉넉합니다. 더 올려도 크게 안 빨라집니다.', false],
  ])('words the catch-up card when %s', async (_, advice, text, button) => {
    await cards(BEHIND, { dbcache_suggest: { ...base.dbcache_suggest, ...advice, measured: false } });
    expect(part('boost').textContent).toContain(text);
    expect(!!part('boost').querySelector('.primary-btn')).toBe(button);
    expect(part('boost').textContent.includes('8GB 로 셈했습니다')).toBe(button);
  });

  it('offers the node settings when the advice fails', async () => {
    const openSettings = vi.fn();
    const call = program({ ...base, dbcache_suggest: new Error('못 셈') });
    createNodeCards({ root, call, nodeWatch: { refresh: async () => {}, last: BEHIND }, confirm, wait, openSettings }).refresh();
    await settle();
    expect(part('boost').querySelector('.state-error').textContent).toContain('못 셈');
    part('boost').querySelector('.link-btn').click();
    expect(openSettings).toHaveBeenCalled();
  });

  it.each([
    ['unchanged', { changed: false, now: 450 }, true, '이미 기본값입니다'],
    ['changed, restart refused', { changed: true, from: 1200, now: 450 }, false, '450 MB 로 정했습니다. 다음에 켤 때 적용됩니다.'],
    ['changed, restarted', { changed: true, from: 1200, now: 450 }, true, '다시 켰습니다'],
  ])('gives memory back when caught up: %s', async (_, answer, yes, text) => {
    confirm.mockResolvedValue(yes);
    const { call } = await cards(SYNCED, { dbcache_suggest: { ...base.dbcache_suggest, now: 1200, worth_it: true, lower: false }, dbcache_restore: answer });
    expect(part('boost').hidden).toBe(true);
    expect(part('restore').hidden).toBe(false);
    part('restore').querySelector('.ghost-btn').click();
    await settle();
    expect(part('restore').querySelector('.cache-result').textContent).toContain(text);
    expect(calls(call, 'node_stop')).toHaveLength(answer.changed && yes ? 1 : 0);
    expect(confirm).toHaveBeenCalledTimes(answer.changed ? 1 : 0);
  });

  it('hides both memory cards for a caught-up node at the usual cache', async () => {
    await cards(SYNCED);
    expect(part('boost').hidden && part('restore').hidden).toBe(true);
  });

  it('follows a running rebuild with one decimal and the block count', async () => {
    await cards(SYNCED, { reindex_state: { armed: true, running: true, wanted: true, done: false }, reindex_progress: { running: true, progress: 0.41268, blocks: 1532207, answers: false, assets: false } });
    const facts2 = Object.fromEntries([...part('reindex').querySelectorAll('.fact')].map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent]));
    expect(facts2).toEqual({ 진행: '41.2%', 블록: '1,532,207' });
    expect(part('reindex').querySelector('input[type="checkbox"]')).toBeNull();
  });

  it('shows a finished index as on', async () => {
    const { call } = await cards(SYNCED, { reindex_state: { armed: true, running: false, wanted: true, done: true } });
    expect(part('reindex').querySelector('.part-line').textContent).toBe('켜져 있어요');
    expect(calls(call, 'reindex_window')).toHaveLength(0);
  });

  it.each([
    ['no_hours', false],
    ['bad_hours', false],
    ['always_open', true],
  ])('offers arming and starting for %s: %s', async (kind, offered) => {
    await cards(SYNCED, { reindex_window: { kind, addressindex_on: false } });
    expect(!!part('reindex').querySelector('input[type="checkbox"]')).toBe(offered);
    expect(!!part('reindex').querySelector('.primary-btn')).toBe(offered);
  });

  it('keeps the arming box on what the program answers, and back where it was on failure', async () => {
    let fail = false;
    await cards(SYNCED, { reindex_arm: (args) => (fail ? new Error('못 남겼습니다') : args.on === true && false) });
    const box = part('reindex').querySelector('input[type="checkbox"]');
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    await settle();
    expect(box.checked).toBe(false);
    fail = true;
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    await settle();
    expect(box.checked).toBe(false);
    expect(part('reindex').querySelector('.setting-note.error').textContent).toBe('못 남겼습니다');
  });

  it('starts the rebuild only after the owner agrees', async () => {
    confirm.mockResolvedValueOnce(false);
    const { call } = await cards(SYNCED, { reindex_start: new Error('ravend 를 찾지 못했습니다.') });
    const start = part('reindex').querySelector('.primary-btn');
    start.click();
    await settle();
    expect(calls(call, 'reindex_start')).toHaveLength(0);
    start.click();
    await settle();
    expect(confirm.mock.calls[1][0].text).toBe('지금 시작하면 몇 시간 동안 입금 확인이 멈춥니다. 시작할까요?');
    expect(calls(call, 'reindex_start')).toHaveLength(1);
    expect(part('reindex').querySelector('.setting-note.error').textContent).toBe('ravend 를 찾지 못했습니다.');
    expect(start.disabled).toBe(false);
  });

  it('asks about a broken ledger only while the node does not answer, and repairs it on yes', async () => {
    const broken = { known: true, broken: true, why: '장부가 깨졌습니다. 노드가 켜질 때마다 그 자리를 만나 스스로 꺼집니다.', how: '계산을 다시 하면 고쳐집니다.' };
    const up = await cards(SYNCED, { chain_broken: broken });
    expect(calls(up.call, 'chain_broken')).toHaveLength(0);
    expect(part('broken').hidden).toBe(true);

    const { call } = await cards(DOWN, { chain_broken: broken, chain_heal: { ok: true, note: '계산을 다시 하기 시작했습니다.' } });
    expect(part('broken').hidden).toBe(false);
    part('broken').querySelector('.primary-btn').click();
    await settle();
    expect(confirm.mock.calls.at(-1)[0].title).toBe('장부를 다시 계산할까요?');
    expect(calls(call, 'chain_heal')).toHaveLength(1);
    expect(part('broken').querySelector('.heal-result').textContent).toBe('계산을 다시 하기 시작했습니다.');
  });

  it('shows a stalled sync with its block count and quiet minutes', async () => {
    await cards(BEHIND, { sync_stalled: { known: true, stalled: true, blocks: 2841230, quiet_min: 14, why: '블록 수가 늘지 않고 있습니다.' } });
    expect(part('stalled').hidden).toBe(false);
    expect(part('stalled').textContent).toBe('받은 블록2,841,230늘지 않은 지14분블록 수가 늘지 않고 있습니다.');
    fresh();
    await cards(SYNCED, { sync_stalled: { known: true, stalled: true, blocks: 1, quiet_min: 14, why: '' } });
    expect(part('stalled').hidden).toBe(true);
  });

  it('shows the log tail or why it cannot', async () => {
    let tail = { ok: false, why: '노드 기록 파일을 찾지 못했습니다.', path: '/d/debug.log' };
    await cards(SYNCED, { node_log_tail: () => tail });
    const button = part('log').querySelector('.ghost-btn');
    button.click();
    await settle();
    expect(part('log').querySelector('.log-out').textContent).toBe('노드 기록 파일을 찾지 못했습니다./d/debug.log');
    tail = { ok: true, path: '/d/debug.log', size_mb: 18.44, lines: ['첫 줄', '둘째 줄'] };
    button.click();
    await settle();
    expect(part('log').querySelector('.log-box').textContent).toBe('첫 줄\n둘째 줄');
    expect(part('log').querySelector('.log-head').textContent).toBe('/d/debug.log18.4 MB');
  });

  it('restarts from the node card after asking', async () => {
    const { call } = await cards(SYNCED);
    const [restart] = root.querySelectorAll('.node-actions button');
    restart.click();
    await settle();
    expect(confirm.mock.calls.at(-1)[0]).toMatchObject({ title: '노드를 다시 시작할까요?', text: '잠시 멈췄다가 켜집니다.' });
    expect(calls(call, 'services_start')).toHaveLength(1);
  });

  // The node is a daemon of its own: ending the program's children leaves it on.
  it.each([
    ['a running node', { stopped: true, was_running: true }, '노드를 껐어요. 다시 켜려면 「노드 켜기」를 눌러 주세요.'],
    ['a node already off', { stopped: true, was_running: false }, '노드는 이미 꺼져 있었어요.'],
    ['a node that stays on', new Error('노드가 아직 꺼지지 않았어요.'), '노드가 아직 꺼지지 않았어요.'],
  ])('stops the node itself after asking, for %s', async (_, answer, said) => {
    const { call } = await cards(SYNCED, { node_stop: answer });
    const stop = [...root.querySelectorAll('.node-actions button')].find((b) => b.textContent === '노드 끄기');
    stop.click();
    await settle();
    expect(confirm.mock.calls.at(-1)[0]).toMatchObject({ title: '노드를 끌까요?', text: '가게 주문 확인과 지갑이 잠시 멈춥니다.' });
    expect(calls(call, 'node_stop')).toHaveLength(1);
    expect(calls(call, 'services_stop')).toHaveLength(0);
    expect(root.querySelector('.node-actions-note').textContent).toBe(said);
    expect(stop.disabled).toBe(false);
  });

  it('asks before stopping the node, and leaves it running on no', async () => {
    const { call } = await cards(SYNCED, { start_disk_check: { known: true, short: true, free_gb: 3, need_gb: 40, message: '남은 공간이 부족합니다(현재 3GB, 필요 약 40GB)' } });
    confirm.mockImplementation(async ({ title }) => title !== '저장 공간이 모자라요. 그래도 켤까요?');
    root.querySelector('.node-actions button').click();
    await settle();
    expect(confirm.mock.calls.map(([a]) => a.title)).toEqual(['노드를 다시 시작할까요?', '저장 공간이 모자라요. 그래도 켤까요?']);
    expect(call.mock.calls.map(([c]) => c).filter((c) => c.startsWith('services_'))).toEqual([]);
    expect(root.querySelector('.node-actions-note').textContent).toBe('켜지 않았어요. 공간을 마련한 뒤 다시 눌러 주세요.');
  });
});

describe('the practice panel', () => {
  it.each([
    [{ name: '  my_shop ', qty: '10', units: '2', reissuable: true }, { name: 'MY_SHOP', qty: 10, units: 2, reissuable: true }],
    [{ name: 'x', qty: '', units: 'abc', reissuable: false }, { name: 'X', qty: 1, units: 0, reissuable: false }],
    [{ name: 'x', qty: '0', units: '', reissuable: undefined }, { name: 'X', qty: 1, units: 0, reissuable: false }],
  ])('reads the issue form %o', (form, issue) => {
    expect(practiceIssue(form)).toEqual(issue);
  });

  function panel(answers) {
    const card = document.createElement('article');
    card.innerHTML = '<div data-slot="parts-practice"></div>';
    const call = program({ rehearse_status: { running: false }, ...answers });
    const confirm = vi.fn(async () => true);
    practiceCard(card, { call, confirm });
    return { card, call, confirm };
  }

  it('asks for a name before calling anything', async () => {
    const { card, call } = panel({});
    card.querySelector('#rh-try').click();
    await settle();
    expect(card.querySelector('#rh-note').textContent).toBe('먼저 이름을 정해 주세요.');
    expect(call).not.toHaveBeenCalled();
  });

  it('tries the issue and shows the node’s refusal under its own line', async () => {
    const { card, call } = panel({ rehearse_issue: new Error('issue: Invalid asset name') });
    card.querySelector('.rh-form input').value = 'bad name';
    card.querySelector('#rh-try').click();
    await settle();
    expect(calls(call, 'rehearse_issue')[0][1]).toEqual({ name: 'BAD NAME', qty: 1, units: 0, reissuable: false });
    expect([...card.querySelectorAll('#rh-note p')].map((p) => p.textContent)).toEqual(['연습에서 막혔습니다 — 진짜로 했어도 같았을 것입니다.', 'issue: Invalid asset name']);
  });

  it('starts, funds and shows the practice status', async () => {
    const { card, call } = panel({ rehearse_start: { running: true, already: false }, rehearse_fund: { balance: 2500 }, rehearse_status: { running: true, blocks: 501, balance: 2500, assets: 2 } });
    card.querySelector('#rh-start').click();
    await settle();
    expect(call.mock.calls.map(([c]) => c)).toEqual(['rehearse_start', 'rehearse_fund', 'rehearse_status']);
    expect(card.querySelector('#rh-note').textContent).toBe('준비됐습니다. 「이 이름으로 해 보기」를 눌러 보세요.');
    expect(card.querySelector('#rh-out').textContent).toBe('연습 중 연습용 돈 2,500 RVN · 만들어 본 자산 2개');
  });

  it('deletes the practice chain only on yes', async () => {
    const { card, call, confirm } = panel({ rehearse_reset: { reset: true } });
    confirm.mockResolvedValueOnce(false);
    card.querySelector('#rh-reset').click();
    await settle();
    expect(calls(call, 'rehearse_reset')).toHaveLength(0);
    card.querySelector('#rh-reset').click();
    await settle();
    expect(calls(call, 'rehearse_reset')).toHaveLength(1);
    expect(card.querySelector('#rh-note').textContent).toBe('지웠습니다. 「연습 시작」부터 다시 하시면 됩니다.');
  });
});
