import { describe, expect, it, vi } from 'vitest';
import { renderHealth, renderMoney, renderSetup } from '../src/main/home-shop.js';
import { healthLevel, readHealth } from '../src/main/service-health.js';

const ok = (value) => ({ ok: true, value });

describe('order readiness', () => {
  it.each([
    ['ok', 'ok'],
    ['catching_up', 'warn'],
    ['local_only', 'warn'],
    ['down', 'bad'],
    ['no_orders', 'bad'],
    ['no_photos', 'bad'],
    ['something_new', 'unknown'],
    [undefined, 'unknown'],
  ])('shows state %s with the %s dot', (state, level) => {
    expect(healthLevel(state)).toBe(level);
    const el = document.createElement('div');
    renderHealth(el, ok({ state, why: '이유', fix: '', node: true, behind: 0, ipfs: true, phone: true, tunnel: true }));
    expect(el.querySelector('.ready-head .dot').dataset.level).toBe(level);
  });

  it('shows the remedy only when the program gives one', () => {
    const el = document.createElement('div');
    renderHealth(el, ok({ state: 'ok', why: '주문 받을 수 있습니다.', fix: '', node: true, behind: 0, ipfs: true, phone: true, tunnel: true }));
    expect(el.querySelector('.ready-fix')).toBeNull();
    renderHealth(el, ok({ state: 'local_only', why: '매장 안에서만 주문할 수 있습니다.', fix: '밖에서도 받으려면 바깥 주소를 켜세요.', node: true, behind: 0, ipfs: true, phone: true, tunnel: false }));
    expect(el.querySelector('.ready-fix').textContent).toBe('밖에서도 받으려면 바깥 주소를 켜세요.');
    expect(el.querySelector('[data-part="tunnel"] .dot').dataset.level).toBe('bad');
  });

  it('shows the error with a retry when the program cannot answer', () => {
    const el = document.createElement('div');
    const retry = vi.fn();
    renderHealth(el, { ok: false, error: '명령을 프로그램에 보내지 못했어요.' }, retry);
    el.querySelector('.state-error button').click();
    expect(retry).toHaveBeenCalled();
  });

  it.each([
    [{ running: true }, true],
    [{ running: false }, false],
    [new Error('없는 명령'), false],
  ])('passes the tunnel as it runs (%s)', async (tunnel, tunnelOn) => {
    const call = vi.fn(async (cmd) => {
      if (cmd === 'tunnel_status') {
        if (tunnel instanceof Error) throw tunnel;
        return tunnel;
      }
      return { state: 'ok' };
    });
    await readHealth(call);
    expect(call).toHaveBeenLastCalledWith('service_health', { phoneOn: false, tunnelOn });
  });

  // The phone server raises the relay's flag once it holds its port.
  it.each([
    [{ running: true, events: 0, url: null }, true],
    [{ running: false, events: 0, url: null }, false],
    [new Error('명령을 프로그램에 보내지 못했어요. 잠시 뒤 다시 해 주세요.'), false],
  ])('passes the phone server as the relay status tells (%s)', async (relay, phoneOn) => {
    const call = vi.fn(async (cmd) => {
      if (cmd === 'relay_status') {
        if (relay instanceof Error) throw relay;
        return relay;
      }
      if (cmd === 'tunnel_status') return { running: false };
      return { state: 'ok' };
    });
    await readHealth(call);
    expect(call).toHaveBeenLastCalledWith('service_health', { phoneOn, tunnelOn: false });
  });
});

const step = (key, state, go = key === 'door' ? 'door' : 'shop') => ({ key, title: `${key} 제목`, why: `${key} 이유`, go, state, note: `${key} 메모` });

describe('shop set-up checklist', () => {
  it('highlights the next step and offers the pages of unfinished steps', () => {
    const el = document.createElement('div');
    renderSetup(el, ok({ steps: [step('asset', 'done'), step('shop', 'todo'), step('door', 'todo')], next: 'shop', asset: 'BAKERY', ready: false }));
    const rows = [...el.querySelectorAll('.step')];
    expect(rows.map((r) => r.classList.contains('next'))).toEqual([false, true, false]);
    expect(rows.map((r) => r.querySelector('button')?.dataset.goto ?? null)).toEqual([null, 'shop', 'door']);
    expect(el.querySelector('.setup-headline').textContent).toBe('아직 할 일이 있어요');
  });

  it('marks nothing as next when the program names no next step', () => {
    const el = document.createElement('div');
    renderSetup(el, ok({ steps: [step('asset', 'done'), step('shop', 'done'), step('door', 'todo')], next: '', asset: 'BAKERY', ready: true }));
    expect(el.querySelector('.step.next')).toBeNull();
    expect(el.querySelector('.setup-headline').textContent).toBe('손님 받을 준비가 끝났어요');
    expect(el.querySelector('.setup-head .dot').dataset.level).toBe('ok');
  });

  // With the node off the program answers ready: true because unknown rows
  // are never to-do; the page must not call that shop ready.
  it('does not call a shop ready while some steps could not be checked', () => {
    const el = document.createElement('div');
    renderSetup(el, ok({ steps: [step('asset', 'unknown'), step('shop', 'unknown'), step('door', 'todo')], next: '', asset: '', ready: true }));
    expect(el.querySelector('.setup-headline').textContent).toBe('확인하지 못한 단계가 있어요');
    expect(el.querySelector('.step-mark[data-state="unknown"]')).not.toBeNull();
  });
});

const money = (over = {}) => ({
  node: { ok: true, blocks: 100, behind: 0, why: '정상입니다.' },
  wallet: { state: 'locked', rvn: 12.5, why: '잠겨 있습니다. 자산을 보내려면 잠깐 열어야 합니다.' },
  our_share: { owed: 0.5, sent_total: 3, count: 4, last_at: null, why: '걷히고 있습니다.' },
  songs: [],
  ...over,
});

describe('money status', () => {
  it('shows the wallet state, balance and fee, and no song list when there are none', () => {
    const el = document.createElement('div');
    renderMoney(el, ok(money()));
    expect(el.querySelector('.money-wallet-state').textContent).toBe('잠겨 있어요');
    expect(el.querySelector('.money-amount').textContent).toBe('12.5');
    expect(el.querySelector('.money-share').textContent).toContain('0.5 RVN');
    expect(el.querySelector('.money-songs')).toBeNull();
  });

  it('lists the songs by their short name', () => {
    const el = document.createElement('div');
    renderMoney(el, ok(money({ songs: [{ name: 'ZULTO/SONG/A', left: 3 }, { name: 'ZULTO/SONG/B', left: 0 }] })));
    expect([...el.querySelectorAll('.song-name')].map((s) => s.textContent)).toEqual(['A', 'B']);
  });

  // The program reads a wallet it could not ask as "no_passphrase" with a
  // zero balance; that must not look like an unprotected, empty wallet.
  it('shows the wallet as unknown, without a balance, while the node is off', () => {
    const el = document.createElement('div');
    renderMoney(el, ok(money({ node: { ok: false, blocks: 0, behind: 0, why: '노드가 꺼져 있습니다. 결제 확인이 안 됩니다.' }, wallet: { state: 'no_passphrase', rvn: 0, why: '암호가 걸려 있지 않습니다. 걸어 두시는 편이 안전합니다.' } })));
    expect(el.querySelector('.money-wallet-state').textContent).toBe('확인할 수 없어요');
    expect(el.querySelector('.money-wallet .dot').dataset.level).toBe('unknown');
    expect(el.querySelector('.money-amount').textContent).toBe('—');
    expect(el.textContent).not.toContain('암호가 걸려 있지 않습니다');
    expect(el.querySelector('.money-line .dot').dataset.level).toBe('bad');
  });
});

describe('the home page in each usage mode', () => {
  async function homeIn(mode) {
    const { createHome } = await import('../src/main/home.js');
    const root = document.createElement('div');
    root.innerHTML = `
      <div data-slot="balance"></div><div data-slot="node"></div><div data-slot="recent"></div><div data-slot="network"></div>
      <article data-shop-card hidden><div data-slot="health"></div><div data-slot="setup"></div></article>
      <article data-shop-card hidden><div data-slot="takings"></div></article>
      <div data-slot="money"></div>`;
    const call = vi.fn(async (cmd) => {
      if (cmd === 'mode_get') return { mode, chosen: true };
      if (cmd === 'shop_setup') return { steps: [], next: '', asset: '', ready: true };
      if (cmd === 'service_health') return { state: 'ok', why: '주문 받을 수 있습니다.', fix: '' };
      if (cmd === 'money_status') return money();
      return null;
    });
    const home = createHome({ root, call, background: (job) => job(), nodeWatch: { subscribe: () => {}, refresh: () => {} } });
    await home.load();
    return { root, call };
  }

  it('shows the order card and asks for it in shop mode only', async () => {
    const shop = await homeIn('shop');
    expect([...shop.root.querySelectorAll('[data-shop-card]')].map((c) => c.hidden)).toEqual([false, false]);
    expect(shop.call.mock.calls.map(([cmd]) => cmd)).toEqual(expect.arrayContaining(['service_health', 'shop_setup', 'ledger_range', 'ledger_pending']));

    const wallet = await homeIn('wallet');
    expect(wallet.root.querySelector('[data-shop-card]').hidden).toBe(true);
    expect(wallet.call.mock.calls.map(([cmd]) => cmd)).not.toContain('service_health');
    expect(wallet.call.mock.calls.map(([cmd]) => cmd)).not.toContain('ledger_range');
    expect(wallet.root.querySelector('.money-wallet-state').textContent).toBe('잠겨 있어요');
  });
});
