import { afterEach, describe, expect, it, vi } from 'vitest';
import { ASK_DISMISSED_KEY, HEALTH_KEY, drawMeter, keepControls, keepLabel, shortName, storageFigures } from '../src/main/asset-keep.js';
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
async function controls(table, { storage = memory(), session = memory(), assets = [{ name: 'SHOP', ipfs_hash: CID }] } = {}) {
  const answers = { asset_keep_state: fresh, pin_list: [], ipfs_status: { running: true, peers: 3 }, repo_size: { used_bytes: GB, max_bytes: 10 * GB, objects: 5 }, ...table };
  const call = vi.fn(async (cmd, args) => {
    if (!(cmd in answers)) throw `unexpected ${cmd}`;
    const v = answers[cmd];
    return typeof v === 'function' ? v(args) : v;
  });
  const openSettings = vi.fn();
  const keep = keepControls({ call, openSettings, storage, session, now: () => 1000 });
  document.body.append(keep.card);
  await keep.load();
  const list = drawHeld(assets, undefined, keep.rowButton);
  document.body.append(list);
  await Promise.resolve();
  const buttons = [...list.querySelectorAll('.keep-btn')];
  return { keep, call, openSettings, storage, session, card: keep.card, button: buttons[0], buttons };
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

// Well-formed CIDs of their own, one per number.
const cidOf = (n) => `Qm${String(n).padStart(44, 'a')}`;
// A keep state store: asset_keep_set changes `decisions` as the native side does.
const keeper = (decisions = {}) => {
  const held = { ...decisions };
  return {
    held,
    set: ({ cids, decision }) => {
      for (const c of cids) if (decision === 'clear') delete held[c];
      else held[c] = decision;
      return { ...fresh, decisions: { ...held } };
    },
  };
};
const dialog = () => document.querySelector('.modal:not([hidden]) .modal-panel');
const dialogButton = (text) => [...(dialog()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === text);

describe('releasing a kept file', () => {
  afterEach(() => vi.useRealTimers());
  const settleAll = () => vi.advanceTimersByTimeAsync(0);
  const pointer = (button, type) => button.dispatchEvent(new MouseEvent(type, { button: 0, bubbles: true }));
  const triggers = {
    hold: async (button) => {
      pointer(button, 'pointerdown');
      await vi.advanceTimersByTimeAsync(600);
      pointer(button, 'pointerup');
      button.click();
    },
    Delete: async (button) => button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true })),
    menu: async (button) => {
      button.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 }));
      const item = document.querySelector('.keep-menu [role="menuitem"]');
      expect(item.textContent).toBe('보관 풀기');
      item.click();
    },
  };
  async function pinned(assets, extra = {}) {
    vi.useFakeTimers();
    const store = keeper({ [CID]: 'keep' });
    const got = await controls(
      { asset_keep_state: { ...fresh, decisions: { [CID]: 'keep' } }, pin_list: [CID], asset_keep_set: store.set, pin_remove: true, ...extra },
      { assets },
    );
    return { ...got, store };
  }

  it.each([
    ['a hold on a received file of one asset releases without asking', 'hold', [{ name: 'GIFT', ipfs_hash: CID }], false],
    ['a hold on a file two assets use asks first', 'hold', [{ name: 'GIFT', ipfs_hash: CID }, { name: 'GIFT2', ipfs_hash: CID }], true],
    ['the Delete key asks first', 'Delete', [{ name: 'GIFT', ipfs_hash: CID }], true],
    ["the row's menu asks first", 'menu', [{ name: 'GIFT', ipfs_hash: CID }], true],
  ])('%s', async (_, how, assets, asks) => {
    const { button, call, card, store } = await pinned(assets);
    await triggers[how](button);
    await settleAll();
    expect(dialog() !== null).toBe(asks);
    if (asks) {
      expect(dialog().querySelector('.modal-title').textContent).toBe('보관을 풀까요?');
      expect(dialog().querySelector('.confirm-tick')).toBeNull();
      dialogButton('보관 풀기').click();
      await settleAll();
    }
    expect(calls(call, 'asset_keep_set')).toEqual([{ cids: [CID], decision: 'skip' }]);
    expect(calls(call, 'pin_remove')).toEqual([{ cid: CID }]);
    expect(store.held[CID]).toBe('skip');
    expect(message(card)).toBe('보관을 풀었어요. 5초 안에 되돌릴 수 있어요. 되돌리기');
    expect(button.textContent).toBe('보관 안 함🔒');
    // The hold's own click is not a press that shows the pinned hint.
    expect(calls(call, 'pin_add')).toEqual([]);
  });

  it('does not release on a press shorter than the hold', async () => {
    const { button, call, card } = await pinned([{ name: 'GIFT', ipfs_hash: CID }]);
    pointer(button, 'pointerdown');
    await vi.advanceTimersByTimeAsync(599);
    pointer(button, 'pointerup');
    button.click();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls(call, 'asset_keep_set')).toEqual([]);
    expect(message(card)).toBe('보관 중이에요. 보관을 풀려면 길게 누르거나 Delete 키를 누르세요.');
  });

  it("asks even on a hold for the wallet's own file, and only after the tick", async () => {
    const { button, call } = await pinned([{ name: 'SHOP', ipfs_hash: CID, mine: true }]);
    await triggers.hold(button);
    await settleAll();
    const tick = dialog().querySelector('.confirm-tick');
    expect(tick.textContent).toBe('마지막 사본일 수 있음을 이해했어요');
    const yes = dialogButton('보관 풀기');
    expect(yes.disabled).toBe(true);
    yes.click();
    await settleAll();
    expect(calls(call, 'asset_keep_set')).toEqual([]);
    const box = tick.querySelector('input');
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    expect(yes.disabled).toBe(false);
    yes.click();
    await settleAll();
    expect(calls(call, 'pin_remove')).toEqual([{ cid: CID }]);
  });

  it('changes nothing when the owner cancels', async () => {
    const { button, call } = await pinned([{ name: 'GIFT', ipfs_hash: CID }]);
    await triggers.Delete(button);
    await settleAll();
    dialogButton('취소').click();
    await settleAll();
    expect(calls(call, 'asset_keep_set')).toEqual([]);
    expect(calls(call, 'pin_remove')).toEqual([]);
    expect(button.textContent).toBe('보관 중');
  });

  it('says only kept files can be released on Delete over a row not kept', async () => {
    const { button, call, card } = await controls({});
    button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
    await flush();
    expect(dialog()).toBeNull();
    expect(calls(call, 'asset_keep_set')).toEqual([]);
    expect(message(card)).toBe('보관 중인 파일만 풀 수 있어요.');
  });

  it.each([
    ['a keep decision', { [CID]: 'keep' }, 'keep'],
    ['no decision', {}, 'clear'],
  ])('puts back %s and keeps the pin shown when unpinning fails', async (_, decisions, back) => {
    vi.useFakeTimers();
    const store = keeper(decisions);
    const { button, call, card } = await controls(
      {
        asset_keep_state: { ...fresh, decisions },
        pin_list: [CID],
        asset_keep_set: store.set,
        pin_remove: () => Promise.reject('Could not unpin: 500'),
      },
      { assets: [{ name: 'GIFT', ipfs_hash: CID }] },
    );
    await triggers.hold(button);
    await settleAll();
    expect(calls(call, 'asset_keep_set').map((a) => a.decision)).toEqual(['skip', back]);
    expect(store.held).toEqual(decisions);
    expect(message(card)).toBe('보관을 풀지 못했어요.');
    expect(button.textContent).toBe('보관 중');
  });

  it('takes the release back within 5 s through the keep flow', async () => {
    const storage = memory({ [HEALTH_KEY]: JSON.stringify({ [CID]: { found: true, at: 1 } }) });
    vi.useFakeTimers();
    const store = keeper({ [CID]: 'keep' });
    const { button, call, card } = await controls(
      { asset_keep_state: { ...fresh, decisions: { [CID]: 'keep' } }, pin_list: [CID], asset_keep_set: store.set, pin_remove: true, pin_add: true },
      { storage, assets: [{ name: 'GIFT', ipfs_hash: CID }] },
    );
    await triggers.hold(button);
    await settleAll();
    await vi.advanceTimersByTimeAsync(4900);
    card.querySelector('.keep-undo').click();
    await settleAll();
    expect(calls(call, 'asset_keep_set').map((a) => a.decision)).toEqual(['skip', 'keep']);
    expect(calls(call, 'pin_add')).toEqual([{ cid: CID }]);
    expect(message(card)).toBe('되돌렸어요. 다시 보관 중이에요.');
    expect(button.textContent).toBe('보관 중');
  });

  it('says the undo failed and leaves the file released when pinning again fails', async () => {
    const storage = memory({ [HEALTH_KEY]: JSON.stringify({ [CID]: { found: true, at: 1 } }) });
    vi.useFakeTimers();
    const store = keeper({ [CID]: 'keep' });
    const { button, card } = await controls(
      {
        asset_keep_state: { ...fresh, decisions: { [CID]: 'keep' } },
        pin_list: [CID],
        asset_keep_set: store.set,
        pin_remove: true,
        pin_add: () => Promise.reject('Could not pin: timed out'),
      },
      { storage, assets: [{ name: 'GIFT', ipfs_hash: CID }] },
    );
    await triggers.hold(button);
    await settleAll();
    card.querySelector('.keep-undo').click();
    await settleAll();
    expect(store.held[CID]).toBe('skip');
    expect(message(card)).toBe('되돌리지 못했어요. 「보관」을 다시 눌러 보세요.');
    expect(button.textContent).toBe('보관 안 함🔒');
  });

  it('offers the undo for 5 s only', async () => {
    const { button, card } = await pinned([{ name: 'GIFT', ipfs_hash: CID }]);
    await triggers.hold(button);
    await settleAll();
    await vi.advanceTimersByTimeAsync(4999);
    expect(card.querySelector('.keep-undo')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(card.querySelector('.keep-undo')).toBeNull();
  });
});

describe('keeping them all', () => {
  const found = (...cids) => memory({ [HEALTH_KEY]: JSON.stringify(Object.fromEntries(cids.map((c) => [c, { found: true, at: 1 }]))) });
  // Own 1 and 2 (2 twice), received 3, own 4 skipped, own 5 pinned, a fingerprint 6, one without a file.
  const assets = [
    { name: 'R3', ipfs_hash: cidOf(3) },
    { name: 'O1', ipfs_hash: cidOf(1), mine: true },
    { name: 'O2', ipfs_hash: cidOf(2), mine: true },
    { name: 'O2B', ipfs_hash: cidOf(2), mine: true },
    { name: 'O4', ipfs_hash: cidOf(4), mine: true },
    { name: 'O5', ipfs_hash: cidOf(5), mine: true },
    { name: 'F6', ipfs_hash: cidOf(6), mine: true },
    { name: 'NONE', mine: true },
  ];
  async function setUp(extra = {}, opts = {}) {
    const store = keeper({ [cidOf(4)]: 'skip' });
    const got = await controls(
      { asset_keep_state: { ...fresh, decisions: { [cidOf(4)]: 'skip' } }, pin_list: [cidOf(5)], asset_keep_set: store.set, pin_add: true, cid_alive: true, ...extra },
      { assets, storage: found(cidOf(1), cidOf(2), cidOf(3)), ...opts },
    );
    got.keep.useFingerprints([cidOf(6)]);
    return { ...got, store, all: got.card.querySelector('#keep-all'), tick: got.card.querySelector('#keep-all-received') };
  }

  it('counts own files first, received ones only when ticked, each file once', async () => {
    const { all, tick, call, card } = await setUp();
    expect(all.textContent).toBe('파일 있는 2개 모두 보관');
    expect(tick.closest('label').textContent).toBe('받은 것도 포함');
    tick.checked = true;
    tick.dispatchEvent(new Event('change'));
    expect(all.textContent).toBe('파일 있는 3개 모두 보관');
    all.click();
    await flush();
    expect(calls(call, 'pin_add')).toEqual([{ cid: cidOf(1) }, { cid: cidOf(2) }, { cid: cidOf(3) }]);
    expect(message(card)).toBe('3개 보관');
    expect(all.textContent).toBe('파일 있는 0개 모두 보관');
    expect(all.disabled).toBe(true);
  });

  it('refuses while the file store is off', async () => {
    const { all, call, card } = await setUp({ ipfs_status: { running: false } });
    all.click();
    await flush();
    expect(calls(call, 'asset_keep_set')).toEqual([]);
    expect(message(card)).toBe('파일 보관함(IPFS)이 꺼져 있어서 보관할 수 없어요. 설정에서 켜세요.');
  });

  it.each([
    ['79 %', 7.9, false, true],
    ['80 %, going on', 8, true, true],
    ['80 %, stopping there', 8, true, false],
  ])('at %s asks first only when nearly full', async (_, usedGb, asks, goOn) => {
    const { all, call } = await setUp({ repo_size: { used_bytes: usedGb * GB, max_bytes: 10 * GB } });
    all.click();
    await flush();
    expect(dialog() !== null).toBe(asks);
    if (asks) {
      expect(dialog().querySelector('.modal-title').textContent).toBe('보관함이 거의 찼어요');
      (goOn ? dialogButton('계속 보관') : dialogButton('취소')).click();
      await flush();
    }
    expect(calls(call, 'pin_add').length).toBe(goOn ? 2 : 0);
  });

  it('ends with the kept, reserved and failed counts', async () => {
    const { all, card, tick } = await setUp(
      {
        cid_alive: ({ cid }) => cid !== cidOf(3),
        pin_add: ({ cid }) => (cid === cidOf(2) ? Promise.reject('Could not pin: timed out') : true),
      },
      { storage: memory() },
    );
    tick.checked = true;
    tick.dispatchEvent(new Event('change'));
    all.click();
    await flush();
    expect(message(card)).toBe('1개 보관 · 1개 못 찾아 예약 · 1개 실패');
  });

  it('stops after the file under way and says so', async () => {
    let pinFirst;
    const { all, call, card } = await setUp({ pin_add: ({ cid }) => (cid === cidOf(1) ? new Promise((r) => (pinFirst = r)) : true) });
    all.click();
    await flush();
    expect(all.textContent).toBe('중지');
    all.click();
    pinFirst(true);
    await flush();
    expect(calls(call, 'pin_add')).toEqual([{ cid: cidOf(1) }]);
    expect(message(card)).toBe('중지했어요. 1개 보관');
    expect(all.textContent).toBe('파일 있는 1개 모두 보관');
  });

  it('passes over a file decided skip by the time its turn comes', async () => {
    const store = keeper({ [cidOf(4)]: 'skip' });
    const { all, call, card } = await setUp({
      asset_keep_set: (args) => (store.set(args), store.set({ cids: [cidOf(2)], decision: 'skip' })),
    });
    all.click();
    await flush();
    expect(calls(call, 'asset_keep_set').map((a) => a.cids)).toEqual([[cidOf(1)]]);
    expect(message(card)).toBe('1개 보관');
  });
});

describe('the bar of newly received files', () => {
  const assets = [
    { name: 'R1', ipfs_hash: cidOf(1) },
    { name: 'R1B', ipfs_hash: cidOf(1) },
    { name: 'R2', ipfs_hash: cidOf(2) },
    { name: 'R3', ipfs_hash: cidOf(3) }, // decided
    { name: 'R4', ipfs_hash: cidOf(4) }, // pinned
    { name: 'O5', ipfs_hash: cidOf(5), mine: true },
    { name: 'R6' },
  ];
  const state = { ...fresh, decisions: { [cidOf(3)]: 'skip' } };
  const bar = (card) => card.querySelector('.keep-ask');

  it('asks about received files with a file, not kept and not decided', async () => {
    const { card } = await controls({ asset_keep_state: state, pin_list: [cidOf(4)] }, { assets });
    expect(bar(card).hidden).toBe(false);
    expect(bar(card).querySelector('.keep-ask-text').textContent).toBe('새로 받은 파일 2개 · 보관할까요?');
    expect([...bar(card).querySelectorAll('button')].map((b) => b.textContent)).toEqual(['모두 보관', '하나씩', '모두 안 함', '×']);
  });

  it("leaves out a received file that one of the wallet's own assets also uses", async () => {
    const { card } = await controls({ asset_keep_state: state, pin_list: [cidOf(4)] }, { assets: [...assets, { name: 'O1', ipfs_hash: cidOf(1), mine: true }] });
    expect(bar(card).querySelector('.keep-ask-text').textContent).toBe('새로 받은 파일 1개 · 보관할까요?');
  });

  it.each([
    ['the keep file is damaged', { ...state, damaged: true }, [cidOf(4)]],
    ['every received file is kept or decided', state, [cidOf(1), cidOf(2), cidOf(4)]],
  ])('stays away while %s', async (_, keepState, pins) => {
    const { card } = await controls({ asset_keep_state: keepState, pin_list: pins }, { assets });
    expect(bar(card).hidden).toBe(true);
  });

  it('decides skip for all of them with 모두 안 함 and says so', async () => {
    const store = keeper(state.decisions);
    const { card, call } = await controls({ asset_keep_state: state, pin_list: [cidOf(4)], asset_keep_set: store.set }, { assets });
    card.querySelector('#keep-ask-none').click();
    await flush();
    expect(calls(call, 'asset_keep_set')).toEqual([{ cids: [cidOf(1), cidOf(2)], decision: 'skip' }]);
    expect(message(card)).toBe('2개는 보관하지 않아요. 언제든 줄에서 「보관」을 누를 수 있어요.');
    expect(bar(card).hidden).toBe(true);
  });

  it('keeps all of them with 모두 보관, received though the tick is off', async () => {
    const store = keeper(state.decisions);
    const { card, call } = await controls(
      { asset_keep_state: state, pin_list: [cidOf(4)], asset_keep_set: store.set, cid_alive: true, pin_add: true },
      { assets },
    );
    expect(card.querySelector('#keep-all-received').checked).toBe(false);
    card.querySelector('#keep-ask-all').click();
    await flush();
    expect(calls(call, 'pin_add')).toEqual([{ cid: cidOf(1) }, { cid: cidOf(2) }]);
    expect(message(card)).toBe('2개 보관');
    expect(bar(card).hidden).toBe(true);
  });

  it.each([['#keep-ask-close'], ['#keep-ask-each']])('%s remembers the count for the window and the bar returns when it changes', async (which) => {
    const session = memory();
    const first = await controls({ asset_keep_state: state, pin_list: [cidOf(4)] }, { assets, session });
    first.card.querySelector(which).click();
    expect(session.data[ASK_DISMISSED_KEY]).toBe('2');
    expect(bar(first.card).hidden).toBe(true);
    document.body.innerHTML = '';
    const again = await controls({ asset_keep_state: state, pin_list: [cidOf(4)] }, { assets, session });
    expect(bar(again.card).hidden).toBe(true);
    document.body.innerHTML = '';
    const more = await controls({ asset_keep_state: state, pin_list: [cidOf(4)] }, { assets: [...assets, { name: 'R7', ipfs_hash: cidOf(7) }], session });
    expect(bar(more.card).hidden).toBe(false);
    expect(bar(more.card).querySelector('.keep-ask-text').textContent).toBe('새로 받은 파일 3개 · 보관할까요?');
  });

  it('하나씩 brings the first received row to be decided into focus', async () => {
    const { card, buttons } = await controls({ asset_keep_state: state, pin_list: [cidOf(4)] }, { assets });
    card.querySelector('#keep-ask-each').click();
    expect(document.activeElement).toBe(buttons[0]);
  });
});
