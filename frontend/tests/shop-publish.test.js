import { afterEach, describe, expect, it, vi } from 'vitest';
import { startPhoneServer } from '../src/main/phone-parts.js';
import { shopGroups } from '../src/main/shop-settings.js';

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

// The program as the shop page and the phone start use it; `answers` may
// replace any command's answer with a value or a thrown refusal.
function program(stored, answers = {}) {
  const calls = [];
  const call = vi.fn(async (cmd, args) => {
    calls.push([cmd, structuredClone(args)]);
    if (cmd in answers) {
      const a = answers[cmd];
      if (a instanceof Error) throw a.message;
      return structuredClone(a);
    }
    if (cmd === 'shop_load') return structuredClone(stored);
    if (cmd === 'parse_coords') return { ok: false };
    if (cmd === 'unsellable') return [];
    if (cmd === 'shop_open_now') return { open: true, why: 'no_hours', say: '' };
    if (cmd === 'start_phone_server') return { running: true, port: 8790 };
    return null;
  });
  const named = (cmd) => calls.filter(([c]) => c === cmd);
  return { call, calls, named };
}

async function editName(p, name) {
  const view = shopGroups({ call: p.call, dialogs: { showMessage: vi.fn() }, openLink: vi.fn() });
  document.body.append(view.info, view.hours, view.menu);
  await view.load();
  await vi.advanceTimersByTimeAsync(0);
  const el = document.querySelector('#shop-name');
  el.value = name;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  await vi.advanceTimersByTimeAsync(600);
  await view.saved();
}

const status = () => document.querySelector('.shop-save-status').textContent;

describe('publishing the shop to the phones', () => {
  it('hands the phones the very settings it saved, after saving them', async () => {
    vi.useFakeTimers();
    const p = program({ name: '소나무 카페', name_en: 'Pine', currency: 'KRW', menu: [{ name: '라떼', price: 4500, stock: 5 }] });
    await editName(p, '');
    const order = p.calls.map(([c]) => c).filter((c) => c === 'shop_save' || c === 'publish_shop');
    expect(order).toEqual(['shop_save', 'publish_shop']);
    const [, args] = p.named('publish_shop')[0];
    expect(args.shop).toEqual(p.named('shop_save')[0][1].shop);
    expect(args.shop.name).toBe('');
    expect(args.shop.menu[0]).toMatchObject({ name: '라떼', stock: 5, stock_seen: 5 });
    // The desk names no assistant provider: the phone's choice stays.
    expect('aiProvider' in args).toBe(false);
    expect(status()).toBe('저장했어요.');
  });

  it('publishes nothing when the save is refused', async () => {
    vi.useFakeTimers();
    const p = program({ name: '소나무 카페' }, { shop_save: new Error('가게 설정을 저장하지 못했습니다.') });
    await editName(p, '새 이름');
    expect(p.named('shop_save')).toHaveLength(1);
    expect(p.named('publish_shop')).toHaveLength(0);
    expect(status()).toBe('가게 설정을 저장하지 못했습니다.');
  });

  it('says the save held but the phones were not told when publishing is refused', async () => {
    vi.useFakeTimers();
    const p = program({ name: '소나무 카페' }, { publish_shop: new Error('잠금 실패') });
    await editName(p, '새 이름');
    expect(status()).toBe('저장했어요. 잠금 실패');
    expect(document.querySelector('.shop-publish-error').textContent.trim()).toBe('잠금 실패');
  });

  it('publishes the saved settings right after the phone server starts, not after a failed start', async () => {
    const stored = { name: '소나무 카페', currency: 'USD', menu: [] };
    const p = program(stored);
    const started = await startPhoneServer(p.call);
    expect(started).toEqual({ ok: true, value: { running: true, port: 8790 } });
    const order = p.calls.map(([c]) => c);
    expect(order.indexOf('publish_shop')).toBeGreaterThan(order.indexOf('start_phone_server'));
    expect(p.named('publish_shop')).toEqual([['publish_shop', { shop: stored }]]);

    const failed = program(stored, { start_phone_server: new Error('8790 포트를 다른 프로그램이 쓰고 있습니다. 그 프로그램을 끄고 다시 켜세요.') });
    const answer = await startPhoneServer(failed.call);
    expect(answer.ok).toBe(false);
    expect(failed.named('publish_shop')).toHaveLength(0);
  });

  it('the start stands when the settings cannot be read or published', async () => {
    for (const answers of [{ shop_load: new Error('읽지 못했습니다') }, { publish_shop: new Error('잠금 실패') }]) {
      const p = program({ name: '가' }, answers);
      const started = await startPhoneServer(p.call);
      expect(started.ok).toBe(true);
    }
  });
});

describe('the shop asset found in the wallet', () => {
  async function open(stored, answers) {
    vi.useFakeTimers();
    const p = program(stored, answers);
    const view = shopGroups({ call: p.call, dialogs: { showMessage: vi.fn() }, openLink: vi.fn() });
    document.body.append(view.info, view.hours, view.menu);
    await view.load();
    await vi.advanceTimersByTimeAsync(600);
    await view.saved();
    return p;
  }
  const note = () => document.querySelector('.shop-asset-found').textContent;

  it('fills an empty asset field with the one the wallet holds, says so and saves it', async () => {
    const p = await open({ name: '소나무 카페', asset: '' }, { shop_detect_asset: { asset: 'SW.S.PINE' } });
    expect(document.querySelector('#shop-asset').value).toBe('SW.S.PINE');
    expect(note()).toBe('지갑에서 찾았습니다 — SW.S.PINE. 이제 손님에게 알릴 수 있습니다.');
    expect(p.named('shop_save').at(-1)[1].shop.asset).toBe('SW.S.PINE');
  });

  it('names the candidates and fills nothing when the wallet holds several', async () => {
    const p = await open({ asset: '' }, { shop_detect_asset: { asset: null, candidates: ['SW.S.A', 'SW.S.B'] } });
    expect(document.querySelector('#shop-asset').value).toBe('');
    expect(note()).toBe('지갑에 가게 자산이 2개 있습니다 — SW.S.A, SW.S.B. 이 가게에 쓸 이름을 적어 주세요.');
    expect(p.named('shop_save')).toEqual([]);
  });

  it.each([
    ['an asset already typed', { asset: 'SW.S.MINE' }],
    ['a registered asset', { asset: '', chain_asset: 'SW.S.REG' }],
  ])('does not look with %s', async (_, stored) => {
    const p = await open(stored, { shop_detect_asset: { asset: 'SW.S.OTHER' } });
    expect(p.named('shop_detect_asset')).toEqual([]);
  });

  it('says nothing when the wallet cannot be asked', async () => {
    const p = await open({ asset: '' }, { shop_detect_asset: new Error('노드가 꺼져 있습니다') });
    expect(note()).toBe('');
    expect(p.named('shop_save')).toEqual([]);
  });
});

describe('menu prices at the day\'s rate', () => {
  it.each([
    ['a won price in RVN, without decimals', 4500, 'KRW', '지금 시세로 150 RVN'],
    ['an RVN price in won at the KRW rate', 2, 'RVN', '지금 시세로 60원'],
    ['an RVN price too small for the chain', 0.005, 'RVN', '너무 작아 손님이 못 보냅니다 — 제일 작은 값은 0.01 RVN 입니다.'],
    ['a dollar price at the dollar rate', 3, 'USD', '지금 시세로 150 RVN'],
  ])('shows %s', async (_, price, currency, shown) => {
    vi.useFakeTimers();
    const p = program({ currency: 'KRW', menu: [{ name: '라떼', price, currency: currency === 'KRW' ? '' : currency, kind: 'plain' }] }, {});
    p.call.mockImplementation(async (cmd, args) => {
      if (cmd === 'rvn_rate') return { currency: args.currency, rate: args.currency === 'KRW' ? 30 : 0.02 };
      if (cmd === 'shop_load') return { currency: 'KRW', menu: [{ name: '라떼', price, currency: currency === 'KRW' ? '' : currency, kind: 'plain' }] };
      return null;
    });
    const view = shopGroups({ call: p.call, dialogs: { showMessage: vi.fn() }, openLink: vi.fn() });
    document.body.append(view.info, view.hours, view.menu);
    await view.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelector('.menu-worth').textContent).toBe(shown);
  });

  it('asks each currency once, follows a typed price, and shows nothing without a rate', async () => {
    vi.useFakeTimers();
    let rate = { rate: 30 };
    const p = program({ currency: 'KRW', menu: [{ name: '라떼', price: 4500, kind: 'plain' }, { name: '차', price: 3000, kind: 'plain' }] }, {});
    const base = p.call.getMockImplementation();
    p.call.mockImplementation(async (cmd, args) => (cmd === 'rvn_rate' ? rate : base(cmd, args)));
    const view = shopGroups({ call: p.call, dialogs: { showMessage: vi.fn() }, openLink: vi.fn() });
    document.body.append(view.info, view.hours, view.menu);
    await view.load();
    await vi.advanceTimersByTimeAsync(0);
    const worth = () => [...document.querySelectorAll('.menu-worth')].map((e) => e.textContent);
    expect(worth()).toEqual(['지금 시세로 150 RVN', '지금 시세로 100 RVN']);
    const price = document.querySelector('.menu-row input[data-key="price"]');
    price.value = '900';
    price.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(0);
    expect(worth()[0]).toBe('지금 시세로 30 RVN');
    expect(p.call.mock.calls.filter(([c]) => c === 'rvn_rate').map(([, a]) => a)).toEqual([{ currency: 'KRW' }]);
    rate = null;
    await view.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(worth()).toEqual(['', '']);
  });
});
