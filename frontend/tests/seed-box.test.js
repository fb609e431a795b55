import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createSeedBox } from '../src/main/seed-box.js';

const TEXT = '지갑이 잠겨 있어 12단어를 읽을 수 없습니다. 「지갑 열기」를 눌러 주세요.';
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let current;
let call;
let reloadShop;
let onSeedLocked;

beforeEach(() => {
  document.body.innerHTML = `
    <section id="page-shop"><header class="page-head"><h1>가게</h1></header><p>본문</p></section>
    <section id="page-wallet"><header class="page-head"><h1>지갑</h1></header></section>`;
  current = 'page-shop';
  call = vi.fn();
  reloadShop = vi.fn();
  onSeedLocked = createSeedBox({
    call,
    currentSection: () => document.getElementById(current),
    reloaders: new Map([['shop', reloadShop]]),
  });
});

function typePassphrase(value) {
  const input = document.querySelector('.modal input[type="password"]');
  input.value = value;
  input.closest('form').dispatchEvent(new Event('submit', { cancelable: true }));
}

describe('locked words box', () => {
  it('adds one box under the heading of the page being looked at, and never a second', () => {
    onSeedLocked('shop_load', TEXT);
    onSeedLocked('shop_save', TEXT);
    const shop = document.getElementById('page-shop');
    expect(shop.querySelectorAll('.seed-box')).toHaveLength(1);
    expect(shop.querySelector('.page-head').nextElementSibling.className).toBe('seed-box');
    expect(shop.querySelector('.seed-text').textContent).toBe(TEXT);
    current = 'page-wallet';
    onSeedLocked('identity_status', TEXT);
    expect(document.querySelectorAll('.seed-box')).toHaveLength(2);
  });

  it('asks for the pass phrase, opens the wallet for 60 s, removes the box and reloads the page view', async () => {
    call.mockImplementation(async (cmd) => (cmd === 'wallet_lock_state' ? { encrypted: true, unlocked: false, unlocked_until: 0 } : null));
    onSeedLocked('shop_load', TEXT);
    document.querySelector('.seed-box button').click();
    await flush();
    expect(document.querySelector('.modal .modal-title').textContent).toBe('지갑 암호');
    typePassphrase('correct horse');
    await flush();
    expect(call.mock.calls).toEqual([['wallet_lock_state'], ['unlock_for', { passphrase: 'correct horse', seconds: 60 }]]);
    expect(document.querySelector('.seed-box')).toBeNull();
    expect(reloadShop).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an unencrypted wallet', { encrypted: false, unlocked: false }],
    ['a wallet already open', { encrypted: true, unlocked: true }],
  ])('goes straight to the reload for %s', async (_, lock) => {
    call.mockResolvedValue(lock);
    onSeedLocked('shop_load', TEXT);
    document.querySelector('.seed-box button').click();
    await flush();
    expect(call.mock.calls).toEqual([['wallet_lock_state']]);
    expect(document.querySelector('.modal')).toBeNull();
    expect(reloadShop).toHaveBeenCalledTimes(1);
  });

  it('keeps the box when the owner cancels the prompt', async () => {
    call.mockResolvedValue({ encrypted: true, unlocked: false });
    onSeedLocked('shop_load', TEXT);
    const button = document.querySelector('.seed-box button');
    button.click();
    await flush();
    typePassphrase('');
    await flush();
    expect(call).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.seed-box')).not.toBeNull();
    expect(button.disabled).toBe(false);
  });

  it('shows why the wallet did not open, keeps the box and reloads nothing', async () => {
    call.mockImplementation(async (cmd) => {
      if (cmd === 'wallet_lock_state') return { encrypted: true, unlocked: false };
      throw '암호가 맞지 않습니다.';
    });
    onSeedLocked('shop_load', TEXT);
    document.querySelector('.seed-box button').click();
    await flush();
    typePassphrase('wrong');
    await flush();
    const message = document.querySelector('.modal');
    expect(message.textContent).toContain('지갑을 열지 못했습니다');
    expect(message.textContent).toContain('암호가 맞지 않습니다.');
    expect(document.querySelector('.seed-box')).not.toBeNull();
    expect(reloadShop).not.toHaveBeenCalled();
  });
});
