import { afterEach, describe, expect, it, vi } from 'vitest';
import { sweepArgs, sweepGroup, sweepState } from '../src/main/settings-shop.js';

const VAULT = 'RVau7Lt2Kp9Xq4Wm6Zn3Bd8Hs5Gf1Jc2Ek';
const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the sweep settings form', () => {
  it.each([
    ['switching on', { on: true, to: VAULT, above: '500', keep: '20' }, { args: { toAddress: VAULT, above: 500, keep: 20, enabled: true } }],
    ['amounts with commas and decimals', { on: true, to: VAULT, above: '1,500.5', keep: '1' }, { args: { toAddress: VAULT, above: 1500.5, keep: 1, enabled: true } }],
    ['keep 0 goes to the program, which refuses it', { on: true, to: VAULT, above: '5', keep: '0' }, { args: { toAddress: VAULT, above: 5, keep: 0, enabled: true } }],
    ['no vault address', { on: true, to: '  ', above: '5', keep: '1' }, { error: '금고 주소를 적어 주세요.' }],
    ['a word for an amount', { on: true, to: VAULT, above: '많이', keep: '1' }, { error: '기준 금액과 남길 금액을 숫자로 적어 주세요.' }],
    ['switching off checks nothing', { on: false, to: '', above: '', keep: 'x' }, { args: { toAddress: '', above: 0, keep: 0, enabled: false } }],
  ])('%s', (_, form, expected) => {
    expect(sweepArgs(form)).toEqual(expected);
  });

  it.each([
    [{}, { on: false, to: '', above: null, keep: null }],
    [{ to: VAULT, above: 500, keep: 20, enabled: true, hours: {} }, { on: true, to: VAULT, above: 500, keep: 20 }],
    [{ to: VAULT, above: 500, keep: 20, enabled: 'true' }, { on: false, to: VAULT, above: 500, keep: 20 }],
    [[1, 2], { on: false, to: '', above: null, keep: null }],
  ])('reads %j', (stored, expected) => {
    expect(sweepState(stored)).toEqual(expected);
  });
});

describe('the sweep settings group', () => {
  function program(refusal) {
    let stored = {};
    return vi.fn(async (cmd, args) => {
      if (cmd === 'sweep_read') return stored;
      if (cmd === 'sweep_configure') {
        if (refusal) throw refusal;
        stored = { ...stored, to: args.toAddress, above: args.above, keep: args.keep, enabled: args.enabled };
        return stored;
      }
      return null;
    });
  }

  async function mount(call) {
    const view = sweepGroup({ call });
    document.body.append(view.group);
    await view.load();
    return view;
  }

  const fill = (group) => {
    group.querySelector('#sweep-to').value = VAULT;
    group.querySelector('#sweep-above').value = '500';
    group.querySelector('#sweep-keep').value = '20';
    group.querySelector('#sweep-on').click();
    group.querySelector('.sweep-form').requestSubmit();
  };

  it('stores the switched-on settings and shows what was stored', async () => {
    const call = program();
    const { group } = await mount(call);
    expect(group.querySelector('.sweep-status .badge').textContent).toBe('꺼져 있어요');
    fill(group);
    await flush();
    expect(call).toHaveBeenCalledWith('sweep_configure', { toAddress: VAULT, above: 500, keep: 20, enabled: true });
    expect(group.querySelector('.sweep-status .badge').textContent).toBe('켜져 있어요');
    expect(group.querySelector('#sweep-on').getAttribute('aria-checked')).toBe('true');
    expect(group.querySelector('.sweep-stored').textContent).toContain(VAULT);
  });

  it('shows the program\'s refusal and leaves the switch as the owner set it', async () => {
    const refusal = '이 지갑의 주소입니다. 옮기는 의미가 없습니다 — 다른 컴퓨터의 지갑 주소를 넣으세요.';
    const { group } = await mount(program(refusal));
    fill(group);
    await flush();
    expect(group.querySelector('.sweep-note').textContent).toBe(refusal);
    expect(group.querySelector('.sweep-status .badge').textContent).toBe('꺼져 있어요');
  });
});
