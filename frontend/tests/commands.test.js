// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createCommands } from '../src/main/commands.js';

// A fake program: every call stays pending until the test settles it.
function fakeInvoke() {
  const calls = [];
  const invoke = vi.fn((cmd, args) => {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    calls.push({ cmd, args, resolve, reject });
    return promise;
  });
  return { invoke, calls };
}

let program;
let ui;
let commands;

beforeEach(() => {
  vi.useFakeTimers();
  program = fakeInvoke();
  ui = { showBusy: vi.fn(), hideBusy: vi.fn(), onSeedLocked: vi.fn(), refreshStatus: vi.fn() };
  commands = createCommands({ invoke: program.invoke, ...ui });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('busy bar', () => {
  it('shows after 400 ms for a call the owner started, and hides when it ends', async () => {
    vi.advanceTimersByTime(2000);
    commands.noteInput();
    const call = commands.call('mode_set', { mode: 'shop' });
    vi.advanceTimersByTime(399);
    expect(ui.showBusy).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(ui.showBusy).toHaveBeenCalledTimes(1);
    program.calls[0].resolve({});
    await call;
    expect(ui.hideBusy).toHaveBeenCalledTimes(1);
  });

  it('never shows for a call that ends within 400 ms', async () => {
    commands.noteInput();
    const call = commands.call('mode_get');
    vi.advanceTimersByTime(200);
    program.calls[0].resolve({});
    await call;
    vi.advanceTimersByTime(1000);
    expect(ui.showBusy).not.toHaveBeenCalled();
  });

  it('stays while any of the owner calls runs, and goes 12 s after it appeared at the latest', async () => {
    commands.noteInput();
    const first = commands.call('datadir_set', { path: '/a' });
    commands.call('mode_set', { mode: 'help' });
    vi.advanceTimersByTime(400);
    program.calls[0].resolve({});
    await first;
    vi.advanceTimersByTime(11999);
    expect(ui.hideBusy).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(ui.hideBusy).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['more than 1.5 s after the last input', (c) => (c.noteInput(), vi.advanceTimersByTime(1500), c.call('mode_get'))],
    ['without any input', (c) => c.call('mode_get')],
    ['inside a background refresh, right after input', (c) => (c.noteInput(), c.background(() => c.call('mode_get')))],
  ])('does not show for a call made %s', (_, make) => {
    make(commands);
    vi.advanceTimersByTime(5000);
    expect(ui.showBusy).not.toHaveBeenCalled();
  });
});

describe('shared first answers', () => {
  it('asks node_status and wallet_balance once while the pages start together', async () => {
    const a = commands.call('node_status');
    const b = commands.call('node_status', {});
    const c = commands.call('wallet_balance');
    const d = commands.call('wallet_balance');
    expect(program.calls.map((x) => x.cmd)).toEqual(['node_status', 'wallet_balance']);
    program.calls[0].resolve({ blocks: 1 });
    program.calls[1].reject('노드에 닿지 못했습니다');
    await expect(Promise.all([a, b])).resolves.toEqual([{ blocks: 1 }, { blocks: 1 }]);
    await expect(c).rejects.toBe('노드에 닿지 못했습니다');
    await expect(d).rejects.toBe('노드에 닿지 못했습니다');
  });

  it.each([
    ['after the first click or key', (c) => c.noteInput()],
    ['after 1.5 s', () => vi.advanceTimersByTime(1500)],
  ])('asks again %s', (_, step) => {
    commands.call('node_status');
    step(commands);
    commands.call('node_status');
    expect(program.calls).toHaveLength(2);
  });

  it('does not share calls with arguments or of other commands', () => {
    commands.call('wallet_balance', { minconf: 1 });
    commands.call('wallet_balance', { minconf: 1 });
    commands.call('network_state');
    commands.call('network_state');
    expect(program.calls).toHaveLength(4);
  });

  it('asks afresh once the shared answer has come back', async () => {
    const first = commands.call('node_status');
    program.calls[0].resolve({});
    await first;
    commands.call('node_status');
    expect(program.calls).toHaveLength(2);
  });
});

describe('locked wallet words', () => {
  const LOCKED = '[SEED_LOCKED] 지갑이 잠겨 있어 12단어를 읽을 수 없습니다. 「지갑 열기」를 눌러 주세요.';

  it('reports the sentence without its marker and still rejects the caller with the full text', async () => {
    const call = commands.call('identity_status');
    program.calls[0].reject(LOCKED);
    await expect(call).rejects.toBe(LOCKED);
    expect(ui.onSeedLocked).toHaveBeenCalledWith('identity_status', '지갑이 잠겨 있어 12단어를 읽을 수 없습니다. 「지갑 열기」를 눌러 주세요.');
  });

  it.each([
    ['artist_profile_set', LOCKED],
    ['identity_status', '[SEED_UNAVAILABLE] RVN 노드에 연결하지 못했습니다.'],
    ['identity_status', '지갑이 잠겨 있어요. [SEED_LOCKED] '],
  ])('leaves %s failing with "%s" to its page', async (cmd, text) => {
    const call = commands.call(cmd);
    program.calls[0].reject(text);
    await expect(call).rejects.toBe(text);
    expect(ui.onSeedLocked).not.toHaveBeenCalled();
  });
});

describe('service commands', () => {
  it.each(['services_start', 'services_stop', 'start_phone_server', 'miner_start', 'miner_stop', 'tunnel_start', 'tunnel_stop'])(
    'refreshes the status rows at once and 1.5 s after %s ends, even when it fails',
    async (cmd) => {
      const call = commands.call(cmd);
      expect(ui.refreshStatus).not.toHaveBeenCalled();
      program.calls[0].reject('실패');
      await call.catch(() => {});
      expect(ui.refreshStatus).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(1500);
      expect(ui.refreshStatus).toHaveBeenCalledTimes(2);
    },
  );

  it('does not refresh after other commands', async () => {
    const call = commands.call('mode_set', { mode: 'wallet' });
    program.calls[0].resolve({});
    await call;
    vi.advanceTimersByTime(2000);
    expect(ui.refreshStatus).not.toHaveBeenCalled();
  });
});
