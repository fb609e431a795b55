import { afterEach, describe, expect, it, vi } from 'vitest';
import { holdConfirm } from '../src/main/dialog.js';
import { identityButtons, identityGroup, pathsGroup, shortKey } from '../src/main/settings-keys.js';

const PERSON = '3b1f6c0e9a4d27b58e1f0c6a92d4b7e3f5a8c1d0e2b4f6a8c9d7e5f3a1b2c4d6';
const LEGACY = 'a7c2e94b1d3f5a6c8e0b2d4f6a8c0e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a4c';
const RANDOM = '5e90d2c4b6a8f0e2d4c6b8a0f2e4d6c8b0a2f4e6d8c0b2a4f6e8d0c2b4a6f8e0';
const LOCKED = '[SEED_LOCKED] 지갑이 잠겨 있어 12단어를 읽을 수 없습니다. 「지갑 열기」를 눌러 주세요.';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

// The status as the program answers it, for the talk key on disk `now`
// (null: no file) and whether the words could be read.
function status(now, { from = 'seed', words = true } = {}) {
  const canonical = words ? PERSON : null;
  const legacy = words ? LEGACY : null;
  return {
    now: { pubkey: now, path: '', from: now ? from : 'none' },
    canonical: { pubkey: canonical, path: "m/44'/175'/7'/0/0" },
    legacy: { pubkey: legacy, path: 'SHA256("ZULTO-DIRAD-TALKKEY-v1" · 12단어)', has_history: null, history_why: '릴레이에 물어보지 못했습니다 — 있는지 없는지 모릅니다.' },
    same_as_wallet: now && canonical ? now === canonical : null,
    advice: words ? '조언' : LOCKED,
    seed_error: words ? null : LOCKED,
    shop: { exists: false },
    shop_note: '가게 간판 열쇠는 옮기지 않습니다.',
  };
}

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('public keys as the owner compares them', () => {
  it.each([
    [PERSON, '3b1f6c0e…c4d6'],
    ['abcdef012345', 'abcdef012345'],
    ['', ''],
    [null, ''],
  ])('%s is shown as %s', (key, shown) => {
    expect(shortKey(key)).toBe(shown);
  });
});

describe('which buttons the identity status offers', () => {
  it.each([
    ['the person key in use, the old name elsewhere', status(PERSON), { adopt: false, restore: true }],
    ['the old name in use', status(LEGACY), { adopt: true, restore: false }],
    ['a random key in use', status(RANDOM, { from: 'random' }), { adopt: true, restore: true }],
    ['no talk key yet', status(null), { adopt: true, restore: false }],
    ['the words unreadable', status(RANDOM, { from: 'random', words: false }), { adopt: false, restore: false }],
  ])('%s', (_, s, buttons) => {
    expect(identityButtons(s)).toEqual(buttons);
  });
});

async function group(first, { hold = async () => true, answers = {} } = {}) {
  const onSeedLocked = vi.fn();
  const statuses = [first].flat();
  let reads = 0;
  const call = vi.fn(async (cmd) => {
    if (cmd === 'identity_status') return statuses[Math.min(reads++, statuses.length - 1)];
    const answer = answers[cmd];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
  const g = identityGroup({ call, onSeedLocked, hold });
  document.body.append(g.group);
  await g.load();
  return { ...g, call, onSeedLocked, el: g.group };
}

const visible = (el) => [...el.querySelectorAll('.setting-actions button')].filter((b) => !b.hidden).map((b) => b.textContent);

describe('the pane "내 이름과 열쇠"', () => {
  it.each([
    [status(PERSON), '이 컴퓨터와 폰·웹 지갑이 같은 사람입니다.'],
    [status(LEGACY), '이 컴퓨터와 폰·웹 지갑이 다른 사람으로 보입니다.'],
    [status(null), '같은 사람인지 확인할 수 없습니다.'],
  ])('says whether this computer and the phone wallet are one person', async (s, line) => {
    const { el } = await group(s);
    expect(el.querySelector('.identity-same').textContent).toBe(line);
  });

  it('shows both names shortened with the whole key below, and the old name only when it is not in use', async () => {
    const { el } = await group(status(RANDOM, { from: 'random' }));
    const rows = [...el.querySelectorAll('.key-row')].map((r) => [r.querySelector('.key-name b').textContent, r.querySelector('.key-short').textContent, r.querySelector('.key-full').textContent]);
    expect(rows).toEqual([
      ['이 컴퓨터', '5e90d2c4…f8e0', RANDOM],
      ['폰 · 웹 지갑', '3b1f6c0e…c4d6', PERSON],
      ['옛 방식', 'a7c2e94b…2a4c', LEGACY],
    ]);
    expect(el.querySelector('.key-row .key-name').textContent).toContain('무작위로 만들어졌습니다 — 12단어로는 되살릴 수 없습니다');
    expect(visible(el)).toEqual(['이름 합치기', '옛 이름으로 되돌리기', '다시 확인']);
    // The old name says what it is in words; how it was made is folded away.
    const old = [...el.querySelectorAll('.key-row')][2];
    expect(old.querySelector('.key-name > span').textContent).toBe('예전 판이 12단어로 만들던 이름이에요. 그 이름으로 쓴 글이 남아 있어 지우지 않아요.');
    expect(old.querySelector('details:not([open]) code').textContent).toContain('ZULTO-DIRAD-TALKKEY-v1');

    const legacyInUse = await group(status(LEGACY));
    expect(legacyInUse.el.textContent).not.toContain('옛 방식');
    expect(visible(legacyInUse.el)).toEqual(['이름 합치기', '다시 확인']);
  });

  it('opens the words box for a locked wallet, without its marker, and shows no merge button', async () => {
    const { el, onSeedLocked } = await group(status(RANDOM, { from: 'random', words: false }));
    expect(onSeedLocked).toHaveBeenCalledWith('identity_status', '지갑이 잠겨 있어 12단어를 읽을 수 없습니다. 「지갑 열기」를 눌러 주세요.');
    expect(el.querySelector('.identity-advice').textContent).not.toContain('[SEED_');
    expect(visible(el)).toEqual(['다시 확인']);
  });

  it('does nothing when the owner stops the hold confirmation', async () => {
    const hold = vi.fn(async () => false);
    const { el, call } = await group(status(LEGACY), { hold });
    el.querySelector('.primary-btn').click();
    await flush();
    expect(hold.mock.calls[0][0].title).toBe('이 컴퓨터의 이름을 폰·웹 지갑과 같은 이름으로 바꿉니다');
    expect(call.mock.calls.map(([cmd]) => cmd)).toEqual(['identity_status']);
  });

  it('merges after the hold, shows the result card and reads the status again', async () => {
    const adopted = { pubkey: PERSON, path: "m/44'/175'/7'/0/0", old_pubkey: LEGACY, linked: 2, kept: '옛 열쇠는 남겼습니다.', note: '같은 사람입니다.' };
    const { el, call } = await group([status(LEGACY), status(PERSON)], { answers: { identity_adopt_person_key: adopted } });
    el.querySelector('.primary-btn').click();
    await flush();
    expect(call.mock.calls.map(([cmd]) => cmd)).toEqual(['identity_status', 'identity_adopt_person_key', 'identity_status']);
    const result = el.querySelector('.key-result');
    expect(result.textContent).toContain('이름을 합쳤습니다.');
    expect([...result.querySelectorAll('dd')].map((d) => d.textContent)).toEqual([PERSON, LEGACY]);
    expect(result.textContent).toContain('잇는 글 2개를 릴레이에 남겼습니다.');
    expect(el.querySelector('.identity-same').textContent).toBe('이 컴퓨터와 폰·웹 지갑이 같은 사람입니다.');
    expect(visible(el)).toEqual(['옛 이름으로 되돌리기', '다시 확인']);
  });

  it('shows a refusal with its bold words and changes nothing on screen', async () => {
    const refusal = '옛 이름과 새 이름을 잇는 글을 릴레이에 올리지 못했습니다. 그래서 **아무것도 바꾸지 않았습니다.** 인터넷이 연결됐는지 보고 다시 눌러 주세요.';
    const { el, call } = await group(status(LEGACY), { answers: { identity_adopt_person_key: new Error(refusal) } });
    el.querySelector('.primary-btn').click();
    await flush();
    const box = el.querySelector('.identity-result .notice.warn');
    expect(box.querySelector('b').textContent).toBe('아무것도 바꾸지 않았습니다.');
    expect(box.textContent).not.toContain('**');
    expect(call.mock.calls.map(([cmd]) => cmd)).toEqual(['identity_status', 'identity_adopt_person_key']);
    expect(el.querySelector('.primary-btn').disabled).toBe(false);
  });
});

describe('the hold confirmation', () => {
  it('counts down for 8 seconds and then goes ahead', async () => {
    vi.useFakeTimers();
    let answer;
    holdConfirm({ title: '바꿉니다', text: '① 하나. ② **둘**.' }).then((v) => (answer = v));
    const count = () => document.querySelector('.hold-count').textContent;
    expect([...document.querySelectorAll('.hold-lines li')].map((li) => li.textContent)).toEqual(['① 하나.', '② 둘.']);
    expect(count()).toBe('8초 뒤에 시작합니다');
    await vi.advanceTimersByTimeAsync(7000);
    expect(count()).toBe('1초 뒤에 시작합니다');
    expect(answer).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1000);
    expect(answer).toBe(true);
    expect(document.querySelector('.modal')).toBeNull();
  });

  it.each([
    ['그만두기', () => document.querySelector('.modal-actions button').click()],
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
  ])('stops for good on %s', async (_, stop) => {
    vi.useFakeTimers();
    let answer;
    holdConfirm({ title: '바꿉니다', text: '① 하나.' }).then((v) => (answer = v));
    await vi.advanceTimersByTimeAsync(3000);
    stop();
    await vi.advanceTimersByTimeAsync(10000);
    expect(answer).toBe(false);
    expect(document.querySelector('.modal')).toBeNull();
  });
});

describe('the keys from the twelve words', () => {
  it('says in words what they are and keeps the derivation table folded', async () => {
    const answer = { seed: 'BIP39 표준 (PBKDF2-HMAC-SHA512, 2048회)', rows: [{ path: "m/44'/175'/0'/0/*", what: '돈 · 받는 주소', who: '레이븐코어', note: '손대지 않습니다.' }], hardening: '경화' };
    const paths = pathsGroup({ call: vi.fn(async () => answer) });
    document.body.append(paths.group);
    await paths.load();
    const plain = paths.group.querySelector('.paths-plain').textContent;
    expect(plain).toContain('12단어만 안전하게 적어 두면 컴퓨터를 잃어도 전부 되살릴 수 있어요');
    expect(plain).not.toMatch(/m\/44|SHA|BIP/);
    const folded = paths.group.querySelector('details.tech-note');
    expect(folded.open).toBe(false);
    expect(folded.querySelector('.path-card .path').textContent).toBe("m/44'/175'/0'/0/*");
    expect(folded.textContent).toContain('PBKDF2');
  });
});
