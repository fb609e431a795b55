import { afterEach, describe, expect, it, vi } from 'vitest';
import { HEALTH_KEY, drawMeter, keepControls, keepLabel, shortName, storageFigures } from '../src/main/asset-keep.js';
import { drawHeld } from '../src/main/assets-page.js';

const CID = 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG';
const OTHER = 'QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o';
const GB = 1024 ** 3;
const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const ok = (value) => ({ ok: true, value });
const failed = (error) => ({ ok: false, error });
const memory = (initial = {}) => {
  const data = { ...initial };
  return { data, getItem: (k) => (k in data ? data[k] : null), setItem: (k, v) => (data[k] = String(v)) };
};
const fresh = { auto_mine: true, migrated: true, damaged: false, decisions: {} };

// Controls whose commands answer from `table` (a value, or a function of the
// args that may throw); every call is recorded.
async function controls(table, { storage = memory(), assets = [{ name: 'SHOP', ipfs_hash: CID }] } = {}) {
  const answers = { asset_keep_state: fresh, pin_list: [], ipfs_status: { running: true, peers: 3 }, repo_size: { used_bytes: GB, max_bytes: 10 * GB, objects: 5 }, ...table };
  const call = vi.fn(async (cmd, args) => {
    if (!(cmd in answers)) throw `unexpected ${cmd}`;
    const v = answers[cmd];
    return typeof v === 'function' ? v(args) : v;
  });
  const openSettings = vi.fn();
  const keep = keepControls({ call, openSettings, storage, now: () => 1000 });
  document.body.append(keep.card);
  await keep.load();
  const list = drawHeld(assets, undefined, keep.rowButton);
  document.body.append(list);
  const buttons = [...list.querySelectorAll('.keep-btn')];
  return { keep, call, openSettings, storage, card: keep.card, button: buttons[0], buttons };
}
const calls = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd).map(([, args]) => args);
const message = (card) => card.querySelector('.keep-message').textContent;

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the storage meter', () => {
  it.each([
    ['the daemon is off', ok({ running: false }), null, 'off'],
    ['the status cannot be read', failed('refused'), null, 'unread'],
    ['the figures cannot be read', ok({ running: true }), failed('Could not read repo stats: x'), 'unread'],
  ])('shows no figure when %s', (_, status, repo, state) => {
    expect(storageFigures(status, repo).state).toBe(state);
  });

  it.each([
    [GB, 10 * GB, 10, null],
    [7.94 * GB, 10 * GB, 79, null],
    [7.95 * GB, 10 * GB, 80, '보관함이 거의 찼어요. 설정에서 한도를 늘리거나 받은 파일 일부를 해제하세요.'],
    [9.49 * GB, 10 * GB, 95, '새 파일을 못 받을 수 있어요. 한도를 늘리거나 받은 파일 일부를 해제하세요.'],
    [12 * GB, 10 * GB, 120, '새 파일을 못 받을 수 있어요. 한도를 늘리거나 받은 파일 일부를 해제하세요.'],
  ])('%s of %s bytes reads %s%%', (used, max, pct, warning) => {
    const fig = storageFigures(ok({ running: true }), ok({ used_bytes: used, max_bytes: max, objects: 1 }));
    expect(fig.pct).toBe(pct);
    const box = document.createElement('div');
    box.append(...drawMeter(fig, () => {}));
    expect(box.textContent).toContain(`(${pct}%)`);
    expect(box.querySelector('.keep-meter-warning p')?.textContent ?? null).toBe(warning);
    expect(box.querySelector('#keep-raise-limit')?.textContent ?? null).toBe(warning ? '한도 늘리기' : null);
  });

  it('shows a limit of 0 as no figure: the use alone, no percentage and no warning', () => {
    const fig = storageFigures(ok({ running: true }), ok({ used_bytes: 3 * GB, max_bytes: 0, objects: 1 }));
    expect(fig.pct).toBeNull();
    const box = document.createElement('div');
    box.append(...drawMeter(fig, () => {}));
    expect(box.textContent).toBe('3.0 GB 쓰는 중');
    expect(box.querySelector('[role="meter"]')).toBeNull();
  });

  it('asks only ipfs_status while the daemon is off, and says so', async () => {
    const { call, card } = await controls({ ipfs_status: { running: false } });
    expect(calls(call, 'repo_size')).toEqual([]);
    expect(card.querySelector('.keep-meter').textContent).toBe('파일 보관함(IPFS)이 꺼져 있어요. 설정에서 켜세요.');
  });

  it('opens the settings from the warning and reads the figures again on refresh', async () => {
    let used = 9.6 * GB;
    const { openSettings, card, keep, call } = await controls({ repo_size: () => ({ used_bytes: used, max_bytes: 10 * GB }) });
    card.querySelector('#keep-raise-limit').click();
    expect(openSettings).toHaveBeenCalledTimes(1);
    used = GB;
    await keep.refreshFigures();
    expect(card.querySelector('#keep-raise-limit')).toBeNull();
    expect(calls(call, 'pin_list').length).toBe(2);
  });

  it('says the figures cannot be read when repo_size fails', async () => {
    const { card } = await controls({ repo_size: () => Promise.reject('Could not read repo stats: x') });
    expect(card.querySelector('.keep-meter').textContent).toBe('보관함 용량을 읽지 못했어요.');
  });
});

describe('the keep button', () => {
  const base = { cid: CID, fingerprint: false, pinned: false, decision: undefined, health: undefined, probing: false };
  it.each([
    ['no CID', { cid: '' , pinned: true }, '파일 없음'],
    ['a fingerprint', { fingerprint: true, pinned: true }, '원본 지문'],
    ['pinned, even when skipped', { pinned: true, decision: 'skip' }, '보관 중'],
    ['skipped', { decision: 'skip', health: { found: false } }, '보관 안 함'],
    ['last found', { health: { found: true }, probing: true }, '보관 안 함'],
    ['missing with a keep decision', { decision: 'keep', health: { found: false }, probing: true }, '찾지 못함 · 예약됨'],
    ['missing', { health: { found: false } }, '찾지 못함'],
    ['probing', { probing: true }, '확인 중…'],
    ['never probed', {}, '확인 안 됨'],
  ])('%s reads its label', (_, fields, text) => {
    expect(keepLabel({ ...base, ...fields }).text).toBe(text);
  });

  it('marks a skip decision with a lock and no other label', () => {
    expect(keepLabel({ ...base, decision: 'skip' }).lock).toBe(true);
    expect(keepLabel({ ...base, health: { found: true } }).lock).toBeUndefined();
  });

  it.each([
    ['x'.repeat(40), 'x'.repeat(40)],
    ['x'.repeat(41), `${'x'.repeat(39)}…`],
    ['가'.repeat(41), `${'가'.repeat(39)}…`],
  ])('shortens a name of %#', (name, out) => {
    expect(shortName(name)).toBe(out);
  });
});

describe('keeping a file', () => {
  it('notes the decision, probes for 20 s, pins and names the asset', async () => {
    const { button, call, card, storage } = await controls({
      asset_keep_set: ({ cids, decision }) => ({ ...fresh, decisions: { [cids[0]]: decision } }),
      cid_alive: true,
      pin_add: true,
    });
    expect(button.textContent).toBe('확인 안 됨');
    button.click();
    await flush();
    expect(calls(call, 'asset_keep_set')).toEqual([{ cids: [CID], decision: 'keep' }]);
    expect(calls(call, 'cid_alive')).toEqual([{ cid: CID, timeoutSecs: 20 }]);
    expect(calls(call, 'pin_add')).toEqual([{ cid: CID }]);
    expect(message(card)).toBe('보관 중: SHOP');
    expect(button.textContent).toBe('보관 중');
    expect(JSON.parse(storage.data[HEALTH_KEY])[CID]).toEqual({ found: true, at: 1000 });
  });

  it('leaves a reservation and does not pin when the file is not found, probing 30 s after a miss', async () => {
    const storage = memory({ [HEALTH_KEY]: JSON.stringify({ [CID]: { found: false, at: 1 } }) });
    const { button, call, card } = await controls(
      { asset_keep_set: ({ cids, decision }) => ({ ...fresh, decisions: { [cids[0]]: decision } }), cid_alive: false },
      { storage },
    );
    button.click();
    await flush();
    expect(calls(call, 'cid_alive')).toEqual([{ cid: CID, timeoutSecs: 30 }]);
    expect(calls(call, 'pin_add')).toEqual([]);
    expect(message(card)).toBe('파일을 찾지 못했어요. 보관을 예약했어요 — 그 파일이 다시 나타나면 자동으로 보관해요.');
    expect(button.textContent).toBe('찾지 못함 · 예약됨');
  });

  it.each([
    ['no decision', {}, 'clear'],
    ['a skip decision', { [CID]: 'skip' }, 'skip'],
  ])('puts back %s when pinning fails', async (_, decisions, back) => {
    const storage = memory({ [HEALTH_KEY]: JSON.stringify({ [CID]: { found: true, at: 1 } }) });
    const { button, call, card } = await controls(
      {
        asset_keep_state: { ...fresh, decisions },
        asset_keep_set: ({ cids, decision }) => ({ ...fresh, decisions: decision === 'clear' ? {} : { [cids[0]]: decision } }),
        pin_add: () => Promise.reject('Could not pin: timed out'),
      },
      { storage },
    );
    button.click();
    await flush();
    expect(calls(call, 'cid_alive')).toEqual([]);
    expect(calls(call, 'asset_keep_set').map((a) => a.decision)).toEqual(['keep', back]);
    expect(message(card)).toBe('보관하지 못했어요. 다시 눌러 보세요.');
  });

  it('only explains how to release a pinned file', async () => {
    const { button, call, card } = await controls({ pin_list: [CID] });
    button.click();
    await flush();
    expect(calls(call, 'asset_keep_set')).toEqual([]);
    expect(message(card)).toBe('보관 중이에요. 보관을 풀려면 길게 누르거나 Delete 키를 누르세요.');
  });

  it('probes again for 30 s with R and says what it found', async () => {
    const { button, call, card } = await controls({ cid_alive: true });
    button.dispatchEvent(new KeyboardEvent('keydown', { key: 'R', bubbles: true }));
    await flush();
    expect(calls(call, 'cid_alive')).toEqual([{ cid: CID, timeoutSecs: 30 }]);
    expect(message(card)).toBe('파일을 찾았어요.');
    expect(button.textContent).toBe('보관 안 함');
  });

  it('hands the asset to the check with v or V', async () => {
    const onVerify = vi.fn();
    const keep = keepControls({ call: async () => fresh, onVerify, storage: memory() });
    const button = keep.rowButton({ name: 'SHOP', ipfs_hash: CID });
    for (const key of ['v', 'V']) button.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    expect(onVerify.mock.calls).toEqual([[{ name: 'SHOP', ipfs_hash: CID }], [{ name: 'SHOP', ipfs_hash: CID }]]);
  });

  it('disables the button of a row without a file or with a fingerprint', async () => {
    const { keep, buttons } = await controls({}, { assets: [{ name: 'A' }, { name: 'B', ipfs_hash: OTHER }] });
    keep.useFingerprints([OTHER]);
    expect(buttons.map((b) => [b.textContent, b.disabled])).toEqual([
      ['파일 없음', true],
      ['원본 지문', true],
    ]);
  });
});

describe('the switch and the damaged file', () => {
  it('turns automatic keeping off and says so', async () => {
    const { card, call } = await controls({ asset_keep_auto_mine: ({ on }) => ({ ...fresh, auto_mine: on }) });
    const box = card.querySelector('#keep-auto-mine');
    expect(box.checked).toBe(true);
    box.checked = false;
    box.dispatchEvent(new Event('change'));
    await flush();
    expect(calls(call, 'asset_keep_auto_mine')).toEqual([{ on: false }]);
    expect(message(card)).toBe('내가 만든 파일을 자동으로 보관하지 않아요.');
  });

  it('shows a refusal and returns to the stored value', async () => {
    const { card } = await controls({ asset_keep_auto_mine: () => Promise.reject('보관 설정을 저장하지 못했습니다: No space left on device') });
    const box = card.querySelector('#keep-auto-mine');
    box.checked = false;
    box.dispatchEvent(new Event('change'));
    await flush();
    expect(box.checked).toBe(true);
    expect(message(card)).toBe('보관 설정을 저장하지 못했습니다: No space left on device');
  });

  it('shows the damaged notice with its reset, the switch disabled, until the reset', async () => {
    const { card, call } = await controls({ asset_keep_state: { auto_mine: true, migrated: false, damaged: true, decisions: {} }, asset_keep_reset: fresh });
    const notice = card.querySelector('.keep-damaged');
    expect(notice.hidden).toBe(false);
    expect(notice.textContent).toContain('보관 설정 파일이 손상되어 자동 보관을 멈췄어요. 이미 보관 중인 파일은 그대로예요.');
    expect(card.querySelector('#keep-auto-mine').disabled).toBe(true);
    card.querySelector('#keep-reset').click();
    await flush();
    expect(calls(call, 'asset_keep_reset').length).toBe(1);
    expect(notice.hidden).toBe(true);
    expect(card.querySelector('#keep-auto-mine').disabled).toBe(false);
    expect(message(card)).toBe('자동 보관을 다시 켰어요.');
  });
});
