import { afterEach, describe, expect, it, vi } from 'vitest';
import { feeAddressText, themeGroup, sampleGroup } from '../src/main/shop-extras.js';
import { keyMoveCard, listCard, profileArgs } from '../src/main/shop-identity.js';
import { dayNote, entryFromSample, hoursDocument, publishProblem, shopDocument, shopGroups, whole } from '../src/main/shop-settings.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const settleReal = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const KEYS = [
  'name', 'name_en', 'name_ja', 'name_zh', 'description', 'location', 'phone', 'order_url', 'asset', 'chain_asset',
  'pickup', 'delivery', 'payment_address', 'lat', 'lon', 'icon', 'photos_cid', 'currency', 'hours', 'closed_now',
  'closed_note', 'menu',
];

describe('the saved shop document', () => {
  it('writes the page keys in order, trimmed, with the defaults for unset ones', () => {
    const doc = shopDocument({ name: '  소나무 카페 ', currency: ' ', lat: 37.5, lon: 'x', menu: [{ name: 'A', price: 1 }] });
    expect(Object.keys(doc)).toEqual(KEYS);
    expect(doc).toMatchObject({ name: '소나무 카페', name_en: '', currency: 'KRW', pickup: true, delivery: false, lat: 37.5, lon: null, icon: null, hours: {}, closed_now: false });
  });

  it('sends only its own keys, never a loaded copy of what other parts store', () => {
    const doc = shopDocument({ theme: { accent: '#3b3f8f', tint: '#fdf1e7' }, name: 'A', ticket_cap: 500 });
    expect(Object.keys(doc)).toEqual(KEYS);
  });

  it.each([
    ['5', 5], ['2.9', 2], ['-3', 0], ['', null], ['열', null],
  ])('a count typed as %j is stored as %j', (typed, stored) => {
    expect(whole(typed)).toBe(stored);
  });
});

describe('the shop form saves a moment after the last change', () => {
  function program({ stored = {}, refusal } = {}) {
    const saves = [];
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'shop_load') return structuredClone(stored);
      if (cmd === 'shop_save') {
        if (refusal) throw refusal;
        saves.push(structuredClone(args.shop));
        return null;
      }
      if (cmd === 'unsellable') return [];
      if (cmd === 'shop_open_now') return { open: true, why: 'no_hours', say: '' };
      return null;
    });
    return { call, saves };
  }

  async function mount(call) {
    const view = shopGroups({ call, dialogs: { showMessage: vi.fn() } });
    document.body.append(view.info, view.hours, view.menu);
    await view.load();
    return view;
  }

  const type = (selector, text) => {
    const el = document.querySelector(selector);
    el.value = text;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };

  it('saves once, 600 ms after the last of several changes, with the last text', async () => {
    vi.useFakeTimers();
    const { call, saves } = program({ stored: { name: '옛 이름', theme: { accent: '#000000', tint: '#ffffff' } } });
    await mount(call);
    type('#shop-name', '소');
    await vi.advanceTimersByTimeAsync(400);
    type('#shop-name', '소나무');
    await vi.advanceTimersByTimeAsync(599);
    expect(saves).toHaveLength(0);
    type('#shop-name', ' 소나무 카페 ');
    await vi.advanceTimersByTimeAsync(599);
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toHaveLength(1);
    expect(saves[0].name).toBe('소나무 카페');
    expect(saves[0]).not.toHaveProperty('theme');
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(1);
  });

  it('stores a waiting edit before reading the file again when the pane opens anew', async () => {
    vi.useFakeTimers();
    let file = { name: '옛 이름' };
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'shop_load') return structuredClone(file);
      if (cmd === 'shop_save') file = structuredClone(args.shop);
      return cmd === 'unsellable' ? [] : null;
    });
    const view = await mount(call);
    type('#shop-name', '새 이름');
    await vi.advanceTimersByTimeAsync(100);
    await view.load();
    expect(file.name).toBe('새 이름');
    expect(document.querySelector('#shop-name').value).toBe('새 이름');
    await vi.advanceTimersByTimeAsync(5000);
    expect(call.mock.calls.filter(([cmd]) => cmd === 'shop_save')).toHaveLength(1);
  });

  it('saves a menu edit with the stock the owner saw', async () => {
    vi.useFakeTimers();
    const { call, saves } = program({ stored: { menu: [{ name: '케이크', price: 6500, kind: 'stock', stock: 8 }] } });
    await mount(call);
    type('.menu-row input[data-key="price"]', '7000');
    await vi.advanceTimersByTimeAsync(600);
    expect(saves[0].menu).toEqual([{ name: '케이크', price: 7000, kind: 'stock', stock: 8, stock_seen: 8 }]);
  });

  it('shows how many of each counted entry are left now, beside its stock field', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(Date.UTC(2025, 2, 31, 1, 0, 0, 900)));
    const menu = [
      { name: '케이크', price: 6500, kind: 'stock', stock: 8 },
      { name: '쿠키', price: 2000, kind: 'stock', stock: null },
      { name: '라떼', price: 4500, kind: 'plain' },
    ];
    const asked = [];
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'shop_load') return structuredClone({ menu });
      if (cmd === 'stock_left') {
        asked.push(structuredClone(args));
        return { 케이크: 8 - asked.length, 쿠키: null, 라떼: null };
      }
      return cmd === 'unsellable' ? [] : null;
    });
    await mount(call);
    await vi.advanceTimersByTimeAsync(0);
    const left = () => [...document.querySelectorAll('.menu-row')].map((r) => r.querySelector('.menu-stock-left')?.textContent ?? null);
    expect(left()).toEqual(['지금 7개 남음', '', null]);
    expect(asked[0].nowUnix).toBe(1743382800);
    expect(asked[0].menu.map((e) => e.name)).toEqual(['케이크', '쿠키', '라떼']);
    // The edited menu is asked about again, with the owner's new figure.
    type('.menu-row input[data-key="stock"]', '12');
    await vi.advanceTimersByTimeAsync(0);
    expect(asked.at(-1).menu[0].stock).toBe(12);
    expect(left()[0]).toBe(`지금 ${8 - asked.length}개 남음`);
    // The figure the owner saw stays marked for the save.
    expect(asked.at(-1).menu[0].stock_seen).toBe(8);
  });

  it('shows a failed stock question as its sentence', async () => {
    const call = vi.fn(async (cmd) => {
      if (cmd === 'shop_load') return { menu: [{ name: '케이크', price: 6500, kind: 'stock', stock: 8 }] };
      if (cmd === 'stock_left') throw '재고를 읽지 못했습니다';
      return cmd === 'unsellable' ? [] : null;
    });
    await mount(call);
    await settleReal();
    expect(document.querySelector('.menu-stock-left').textContent).toBe('');
    expect(document.querySelector('.menu-summary').textContent).toContain('재고를 읽지 못했습니다');
  });

  it('shows a failed save as its sentence', async () => {
    vi.useFakeTimers();
    const refusal = '저장하지 못했습니다: No space left on device';
    const { call } = program({ refusal });
    await mount(call);
    type('#shop-name', '가게');
    await vi.advanceTimersByTimeAsync(600);
    await flush();
    expect(document.querySelector('.shop-save-status').textContent).toBe(refusal);
  });
});

describe('the pane around the form', () => {
  function program(stored, extra = {}) {
    const saves = [];
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'shop_load') return structuredClone(stored);
      if (cmd === 'shop_save') return void saves.push(structuredClone(args.shop));
      if (cmd === 'unsellable') return [];
      if (cmd === 'shop_open_now') return { open: false, why: 'closed', say: '내일 09:00에 엽니다' };
      if (extra[cmd]) return extra[cmd](args);
      return null;
    });
    return { call, saves };
  }

  it('refuses to copy Monday before both of its times are in, then copies them to every day', async () => {
    vi.useFakeTimers();
    const showMessage = vi.fn();
    const { call, saves } = program({});
    const view = shopGroups({ call, dialogs: { showMessage } });
    document.body.append(view.info, view.hours, view.menu);
    await view.load();
    const mon = (side) => document.querySelector(`input[data-day="1"][data-side="${side}"]`);
    mon('open').value = '09:00';
    document.querySelector('#hours-copy').click();
    expect(showMessage).toHaveBeenCalledWith({ title: '월요일부터 채워 주세요', text: '여는 시각과 닫는 시각을 둘 다 넣으셔야 나머지 요일에 옮길 수 있습니다.' });
    mon('close').value = '02:00';
    document.querySelector('#hours-copy').click();
    await vi.advanceTimersByTimeAsync(600);
    expect(Object.keys(saves[0].hours).sort()).toEqual(['0', '1', '2', '3', '4', '5', '6']);
    expect(saves[0].hours['0']).toEqual({ open: '09:00', close: '02:00' });
    expect(document.querySelector('.hours-note').textContent).toBe('자정 넘겨 영업');
    expect(document.querySelector('.shop-open-now').textContent).toBe('지금 손님에게는 「주문 받지 않음」으로 보입니다. 내일 09:00에 엽니다');
  });

  it('publishes the menu document, refreshes the announcement and marks the stock it published', async () => {
    const menu = [{ name: '치즈케이크', price: 6500, kind: 'stock', stock: 8 }, { name: '드립', price: 6000, stock: null, stock_seen: 3 }];
    const bundle = vi.fn(() => ({ cid: 'QmMenu' }));
    const { call } = program({ currency: 'krw', menu }, { build_menu: ({ items, currency }) => ({ zulto_menu: { version: 1, currency, items } }), ipfs_add_bundle: bundle });
    const view = shopGroups({ call, dialogs: { showMessage: vi.fn() } });
    document.body.append(view.info, view.hours, view.menu);
    await view.load();
    view.state.menu[0].stock = 5;
    document.querySelector('#menu-publish').click();
    await settleReal();
    expect(call).toHaveBeenCalledWith('build_menu', { items: view.state.menu, currency: 'KRW' });
    expect(bundle).toHaveBeenCalledWith({ files: [], metadata: { zulto_menu: { version: 1, currency: 'KRW', items: view.state.menu } } });
    expect(call).toHaveBeenCalledWith('shop_refresh');
    expect(view.state.menu[0].stock_seen).toBe(5);
    expect('stock_seen' in view.state.menu[1]).toBe(false);
    expect(document.querySelector('.menu-note').textContent).toContain('메뉴판을 올렸습니다');
    expect(document.querySelector('.menu-note').textContent).toContain('QmMenu');
  });
});

describe('opening hours', () => {
  it.each([
    ['', '', '쉬는 날'],
    ['09:00', '', '한쪽만 적혀서 저장되지 않습니다'],
    ['', '18:00', '한쪽만 적혀서 저장되지 않습니다'],
    ['18:00', '02:00', '자정 넘겨 영업'],
    ['10:00', '10:00', '자정 넘겨 영업'],
    ['09:00', '18:00', ''],
  ])('%j to %j says %j', (open, close, note) => {
    expect(dayNote(open, close)).toBe(note);
  });

  it('stores only the days with both times', () => {
    expect(hoursDocument({ 1: { open: '09:00', close: '18:00' }, 2: { open: '09:00', close: '' }, 0: { open: '', close: '' } })).toEqual({ 1: { open: '09:00', close: '18:00' } });
  });
});

describe('the menu', () => {
  it.each([
    ['an RVN price under 0.01', [{ name: '껌', price: 0.001 }], 'RVN', ['{0}의 값이 너무 작습니다.', '껌']],
    ['a pass without a period', [{ name: '이용권', price: 1, kind: 'pass', pass_months: null, pass_days: null }], 'KRW', ['{0}의 기간이 비어 있습니다.', '이용권']],
    ['a booking without minutes', [{ name: '커트', price: 1, kind: 'book' }], 'KRW', ['{0}의 기간이 비어 있습니다.', '커트']],
    ['an empty menu', [], 'KRW', '품목이 없습니다.'],
  ])('refuses to publish %s', (_, menu, currency, sentence) => {
    expect(publishProblem(menu, currency)?.text[0]).toEqual(sentence);
  });

  it('publishes a tiny price in won and a filled pass', () => {
    expect(publishProblem([{ name: '껌', price: 0.001 }, { name: '권', price: 1, kind: 'pass', pass_days: 1 }], 'KRW')).toBeNull();
  });

  it.each([
    [{ name: '치즈케이크', price: 6500, stock: 8 }, { name: '치즈케이크', price: 6500, image: null, kind: 'stock', stock: 8 }],
    [{ name: '커트', price: 20000, minutes: 30 }, { name: '커트', price: 20000, image: null, kind: 'book', minutes: 30 }],
    [{ name: '아메리카노', price: 4000 }, { name: '아메리카노', price: 4000, image: null, kind: 'plain' }],
  ])('a template line %j becomes a menu entry', (line, entry) => {
    expect(entryFromSample(line)).toEqual(entry);
  });
});

describe('the colour theme', () => {
  const ACCENT = '강조색이 너무 밝습니다. 흰 글자를 얹으면 매장 조명 아래서 안 보입니다.';
  const TINT = '옅은 바탕이 너무 진합니다. 그 위의 글자가 죽습니다.';

  async function mount(call, onSaved = () => {}) {
    const view = themeGroup({ call, onSaved });
    document.body.append(view.group);
    await view.load();
    return view.group;
  }

  it.each([[ACCENT], [TINT]])('shows the refusal %s and lets the owner try again', async (refusal) => {
    const call = vi.fn(async (cmd) => {
      if (cmd === 'theme_read') return { accent: '#3b3f8f', tint: '#fdf1e7' };
      if (cmd === 'theme_save') throw refusal;
    });
    const group = await mount(call);
    group.querySelector('#theme-save').click();
    await settleReal();
    expect(group.querySelector('.theme-note').textContent).toBe(`색을 못 바꿨습니다. ${refusal}`);
    expect(group.querySelector('#theme-save').disabled).toBe(false);
  });

  it('saves the picked colours and hands the stored theme on', async () => {
    const onSaved = vi.fn();
    const call = vi.fn(async (cmd, args) => (cmd === 'theme_read' ? { accent: '#3b3f8f', tint: '#fdf1e7' } : { ...args }));
    const group = await mount(call, onSaved);
    const accent = group.querySelector('#theme-accent');
    accent.value = '#112233';
    accent.dispatchEvent(new Event('input'));
    expect(group.querySelector('.theme-sample-btn').style.background).toBe('rgb(17, 34, 51)');
    group.querySelector('#theme-save').click();
    await settleReal();
    expect(call).toHaveBeenCalledWith('theme_save', { accent: '#112233', tint: '#fdf1e7' });
    expect(onSaved).toHaveBeenCalledWith({ accent: '#112233', tint: '#fdf1e7' });
    expect(group.querySelector('.theme-note').textContent).toBe('가게 색을 저장했습니다.');
  });
});

describe('the developer fee', () => {
  it.each([
    [{ on: true, address: 'RDevAddr' }, ['{0}', 'RDevAddr']],
    [{ on: true, address: '  ' }, ['아직 정해지지 않았습니다']],
    [{ on: false, address: 'RDevAddr' }, ['{0} (지금은 꺼져 있습니다)', 'RDevAddr']],
  ])('%j is shown as %j', (fee, shown) => {
    expect(feeAddressText(fee)).toEqual(shown);
  });
});

describe('the sample shop', () => {
  it('asks before overwriting a shop that holds entries, then forces', async () => {
    const refusal = '이미 메뉴 3개, 회원 0명, 수업 0개가 있습니다. 샘플을 넣으면 덮어씁니다.';
    const call = vi.fn(async (cmd, args) => {
      if (args.force === false) throw refusal;
      return { filled: true, menu: 4, members: 4, sessions: 2, note: '공개 장부와 지갑은 건드리지 않았습니다. 전부 이 컴퓨터의 파일뿐입니다.', walk: ['a', 'b', 'c', 'd', 'e'] };
    });
    const onChanged = vi.fn();
    const { group } = sampleGroup({ call, onChanged });
    document.body.append(group);
    group.querySelector('#sample-fill').click();
    await settleReal();
    expect(group.querySelector('.sample-note').textContent).toContain(refusal);
    expect(onChanged).not.toHaveBeenCalled();
    group.querySelector('#sample-force').click();
    await settleReal();
    expect(call).toHaveBeenLastCalledWith('sample_fill', expect.objectContaining({ force: true }));
    expect(group.querySelectorAll('.sample-walk li')).toHaveLength(5);
    expect(onChanged).toHaveBeenCalledTimes(1);
  });
});

describe('shops from the ledger are text, never markup', () => {
  const SCRIPT = '<script>window.__pwned = 1</script>';
  const IMG = '<img src=x onerror="window.__pwned = 1">';

  it('shows names and descriptions with markup in them as the letters they are', async () => {
    const shops = [
      { asset: 'SW.S.EVIL', ipfs_hash: 'Qm1', title: IMG, name: IMG, description: SCRIPT, profile_ok: true, offline: false },
      { asset: `SW.S.${SCRIPT}`, ipfs_hash: null, profile_ok: false, offline: true, title: SCRIPT },
    ];
    const call = vi.fn(async (cmd) => (cmd === 'list_shops' ? { count: 2, shops } : null));
    const view = listCard({ call });
    document.body.append(view.card);
    await view.load();
    const card = view.card;
    expect(card.querySelector('script, img')).toBeNull();
    expect(card.textContent).toContain(IMG);
    expect(card.textContent).toContain(SCRIPT);
    expect(window.__pwned).toBeUndefined();
  });

  it('takes the profile names from the settings only when they hold text', () => {
    const args = profileArgs({ name: '가게', name_en: ' ', description: '소개', lat: 37.5, pickup: undefined, order_url: 'https://x' });
    expect(args.displayNames).toEqual({ ko: '가게' });
    expect(args.descriptions).toEqual({ ko: '소개' });
    expect(args).toMatchObject({ lat: 37.5, lon: null, pickup: true, delivery: false, menuCid: null, orderUrl: 'https://x' });
  });
});

describe('moving the signboard key', () => {
  const PLAN = {
    asset: 'SW.S.CAFE', cid: 'QmOld', amount: 1000, reissuable: true, max_add: 20999999000, now_pubkey: '', new_pubkey: 'ab'.repeat(32), blocked: null, burn: 100,
    note: '수량은 안 늘려도 됩니다(0). 늘리면 그만큼 단골에게 나눠 줄 수 있습니다 — 값은 어느 쪽이든 100 RVN 한 번입니다.',
  };

  async function mount(plan, move) {
    const call = vi.fn(async (cmd, args) => (cmd === 'shop_key_move_plan' ? plan : move(args)));
    const view = keyMoveCard({ call });
    document.body.append(view.card);
    await view.load();
    return { call, card: view.card };
  }

  it('shows the 100 RVN cost before the move and moves only after the owner agrees', async () => {
    let finish;
    const { call, card } = await mount(PLAN, () => new Promise((resolve) => (finish = resolve)));
    expect(card.querySelector('.keymove-cost').textContent).toContain('100 RVN');
    const go = card.querySelector('#keymove-go');
    expect(go.disabled).toBe(true);
    go.click();
    expect(call).not.toHaveBeenCalledWith('shop_key_move', expect.anything());
    card.querySelector('#keymove-agree').click();
    expect(go.disabled).toBe(false);
    go.click();
    expect(call).toHaveBeenCalledWith('shop_key_move', { qty: 0, passphrase: null });
    expect(go.disabled).toBe(true);
    go.click();
    expect(call.mock.calls.filter(([cmd]) => cmd === 'shop_key_move')).toHaveLength(1);
    finish({ txid: 'f'.repeat(64), note: '공개 장부에 새겼습니다. 확인되기까지 몇 분 걸리고, 그동안 손님 화면은 옛 정보를 볼 수 있습니다.' });
    await settleReal();
    expect(card.querySelector('.keymove-result').textContent).toContain('f'.repeat(64));
  });

  it.each([
    ['이 자산은 재발행이 잠겨 있습니다. 간판 열쇠를 바꿀 수 없습니다.'],
    ['지갑이 잠겨 있어 12단어를 읽을 수 없습니다.'],
  ])('a plan blocked with %s cannot be moved', async (blocked) => {
    const { card } = await mount({ ...PLAN, blocked }, () => ({}));
    expect(card.querySelector('.keymove-blocked').textContent).toBe(blocked);
    expect(card.querySelector('#keymove-agree').disabled).toBe(true);
    expect(card.querySelector('#keymove-go').disabled).toBe(true);
  });

  it('says so when the key already comes from the 12 words', async () => {
    const { card } = await mount({ ...PLAN, blocked: '이미 12단어에서 나온 열쇠를 쓰고 있습니다. 바꿀 것이 없습니다.' }, () => ({}));
    expect(card.querySelector('#keymove-go')).toBeNull();
    expect(card.textContent).toContain('이미 12단어에서 나온 열쇠를 쓰고 있습니다. 바꿀 것이 없습니다.');
  });

  it('shows a failed move as its sentence and lets the owner try again', async () => {
    const refusal = '너무 많습니다. 지금 넣을 수 있는 최대는 0개입니다 — 이미 있는 것까지 더하면 상한(210억)을 넘습니다.';
    const { card } = await mount(PLAN, () => Promise.reject(refusal));
    card.querySelector('#keymove-agree').click();
    card.querySelector('#keymove-go').click();
    await settleReal();
    expect(card.querySelector('.keymove-result').textContent).toBe(refusal);
    expect(card.querySelector('#keymove-go').disabled).toBe(false);
  });
});
