import { afterEach, describe, expect, it, vi } from 'vitest';
import { drawHeld, mountAssets, ownerWarningCard } from '../src/main/assets-page.js';

const TO = 'RHk3qLw9PzX8n2TfV6yJcM5bA7dGeU4sKr';
const TXID = 'ef'.repeat(32);
const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const record = (name, amount, mine) => ({ name, amount, ipfs_hash: null, mine, root: name.split(/[/#]/)[0], units: 0, reissuable: true });

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the ownership-token warning', () => {
  it.each([
    ['no tokens', () => [], false],
    ['the listing failed', () => Promise.reject('노드에 닿지 못했습니다'), false],
    ['an answer that is not a list', () => ({ tokens: ['SHOP!'] }), false],
    ['tokens held', () => ['SHOP!', 'SHOP/BREAD!'], true],
  ])('with %s is shown: %s', async (_, answer, shown) => {
    const warning = ownerWarningCard({ call: vi.fn(async () => answer()) });
    await warning.load();
    expect(warning.card.hidden).toBe(!shown);
    if (shown) {
      expect(warning.card.querySelector('.owner-warning-head').textContent).toBe('소유권 토큰이 이 컴퓨터에 있습니다 — SHOP!, SHOP/BREAD!');
      expect(warning.card.querySelector('#owner-move').textContent).toBe('주인 자격 옮기기');
    }
  });

  it('hides again once the tokens are gone', async () => {
    const call = vi.fn().mockResolvedValueOnce(['SHOP!']).mockResolvedValueOnce([]);
    const warning = ownerWarningCard({ call });
    await warning.load();
    expect(warning.card.hidden).toBe(false);
    await warning.load();
    expect(warning.card.hidden).toBe(true);
  });

  it('hands the held tokens to the move and keeps the button off while it runs', async () => {
    let finish;
    const move = vi.fn(() => new Promise((resolve) => (finish = resolve)));
    const warning = ownerWarningCard({ call: vi.fn(async () => ['SHOP!', 'CAFE!']), move });
    await warning.load();
    warning.button.click();
    warning.button.click();
    expect(move).toHaveBeenCalledTimes(1);
    expect(move.mock.calls[0][0].tokens).toEqual(['SHOP!', 'CAFE!']);
    expect(warning.button.disabled).toBe(true);
    finish(null);
    await flush();
    expect(warning.button.disabled).toBe(false);
  });
});

describe('the held assets', () => {
  it('lists each asset with its balance and marks the ones this wallet owns', () => {
    const el = drawHeld([record('SHOP', 1000, true), record('CAFE#WINTER', 1, false), record('SHOP/BREAD', 12.5, true)]);
    const rows = [...el.querySelectorAll('.asset-row')].map((r) => [r.querySelector('.asset-name').textContent, r.querySelector('.asset-tags').textContent, r.querySelector('.asset-amount').textContent]);
    expect(rows).toEqual([
      ['SHOP', '주인 자격 있음', '1,000'],
      ['CAFE#WINTER', '', '1'],
      ['SHOP/BREAD', '주인 자격 있음', '12.5'],
    ]);
  });

  it('says so when the wallet holds none', () => {
    expect(drawHeld([]).textContent).toContain('이 지갑에는 자산이 없어요.');
  });
});

describe('the assets page', () => {
  function page() {
    document.body.innerHTML = '<section id="page-assets"><div data-slot="assets"></div></section>';
  }

  // The program as the page sees it: one token that leaves after a move.
  function program({ move = () => TXID } = {}) {
    const held = { tokens: ['SHOP!'], assets: [record('SHOP', 10, true)] };
    return vi.fn(async (cmd, args) => {
      switch (cmd) {
        case 'owner_tokens':
          return [...held.tokens];
        case 'list_assets':
          return held.assets;
        case 'wallet_lock_state':
          return { encrypted: true, unlocked: false, unlocked_until: 0 };
        case 'move_owner_token': {
          const txid = move(args);
          held.tokens = [];
          held.assets = [record('SHOP', 10, false)];
          return txid;
        }
        default:
          throw `unexpected ${cmd}`;
      }
    });
  }

  async function answer(value) {
    await flush();
    const form = document.querySelector('.modal:not([hidden]) form');
    form.querySelector('input').value = value;
    form.dispatchEvent(new Event('submit', { cancelable: true }));
  }

  it('moves the one token through the dialogs and loads the warning and the list again', async () => {
    page();
    const call = program();
    await mountAssets({ root: document, call }).load();
    expect(document.querySelector('[data-card="owner-warning"]').hidden).toBe(false);

    document.getElementById('owner-move').click();
    await answer(` ${TO} `);
    await answer('SHOP!');
    await answer('correct horse battery');
    await flush();
    expect(call).toHaveBeenCalledWith('move_owner_token', { asset: 'SHOP!', confirmName: 'SHOP!', toAddress: TO, passphrase: 'correct horse battery' });
    const message = document.querySelector('.modal:not([hidden])');
    expect(message.querySelector('.modal-title').textContent).toBe('옮겼습니다');
    expect(message.textContent).toContain(TXID);
    message.querySelector('.primary-btn').click();
    await flush();

    expect(call.mock.calls.filter(([cmd]) => cmd === 'owner_tokens')).toHaveLength(2);
    expect(call.mock.calls.filter(([cmd]) => cmd === 'list_assets')).toHaveLength(2);
    expect(document.querySelector('[data-card="owner-warning"]').hidden).toBe(true);
    expect(document.querySelector('.asset-row .asset-tags').textContent).toBe('');
  });

  it('after a refused move shows why and reads nothing again', async () => {
    page();
    const call = program({
      move: () => {
        throw '받는 주소가 올바르지 않습니다.';
      },
    });
    await mountAssets({ root: document, call }).load();
    document.getElementById('owner-move').click();
    await answer('Rnot-an-address');
    await answer('SHOP!');
    await answer('pw');
    await flush();
    const message = document.querySelector('.modal:not([hidden])');
    expect(message.querySelector('.modal-title').textContent).toBe('옮기지 못했습니다');
    expect(message.textContent).toContain('받는 주소가 올바르지 않습니다.');
    message.querySelector('.primary-btn').click();
    await flush();
    expect(call.mock.calls.filter(([cmd]) => cmd === 'owner_tokens')).toHaveLength(1);
    expect(document.querySelector('[data-card="owner-warning"]').hidden).toBe(false);
  });
});
