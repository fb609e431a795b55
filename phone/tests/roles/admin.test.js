import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AdminPage, statusView } from '../../src/roles/admin_page.js';
import { applyActions } from '../../src/roles/owner_ai.js';
import { SCRIPT, fakeDesk, loadPage } from './fake_desk.js';

const NOW = 1_800_000_000;
const STATUS = { node: { synced: true, tip_time: NOW - 90 }, balance: { confirmed: 12.5, unconfirmed: 0 }, lock: { encrypted: true, unlocked: false }, ai: { limit: 50, asked_today: 3 } };
const SHOP = { name: '라벤 카페', name_en: 'Raven Cafe', description: '커피', location: '서울', phone: '02', pickup: true, delivery: false, currency: 'KRW', photos_cid: 'bafyphotos', addresses: ['R1'], menu: [{ name: '라떼', price: 5000, image: 'bafy1', kind: 'stock', stock: 3 }] };

function pay(txid, extra = {}) {
  return { txid, address: `R${txid}`, amount: 1, time: NOW - 10, accept_now: true, settled: false, ...extra };
}

function owner(routes) {
  loadPage('admin.html');
  const desk = fakeDesk({
    '/api/admin/status': STATUS,
    '/api/admin/orders': { payments: [], no_address: false },
    '/api/admin/states': { orders: [] },
    '/api/admin/shop': { shop: SHOP, ai: 'openai' },
    ...routes,
  });
  const rings = [];
  const page = new AdminPage({ send: desk.send, now: () => NOW, confirm: () => true, alarm: () => rings.push(1) });
  return { page, desk, rings };
}

const $ = (id) => document.getElementById(id);
const settle = () => vi.advanceTimersByTimeAsync(0);

describe('owner status', () => {
  it('words the server, balance, lock and assistant rows', () => {
    const cases = [
      [STATUS, { node: '동기화됨 · 1분 전', balance: '12.5 RVN', pending: '', lock: '잠김', ai: '오늘 3 / 50회' }],
      [
        { node: { synced: false, behind: 120 }, balance: { confirmed: 0.123456789, unconfirmed: 2 }, lock: { encrypted: false }, ai: { limit: 0 } },
        { node: '따라잡는 중 · 120 블록 남음', balance: '0.12345679 RVN', pending: '확인 대기 2 RVN', lock: '암호 없음', ai: '꺼져 있음' },
      ],
      [{ ...STATUS, node: { synced: true, tip_time: NOW - 3 * 86400 }, lock: { encrypted: true, unlocked: true } }, { node: '동기화됨 · 3일 전', lock: '열려 있음' }],
    ];
    for (const [d, want] of cases) expect(statusView(d, NOW)).toMatchObject(want);
    expect(statusView(cases[1][0], NOW).lockNote).toBe('이 컴퓨터를 쓸 수 있는 사람은 누구나 돈을 옮길 수 있습니다');
  });
});

describe('owner orders', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('never rings at the first refresh, and rings once for two new payments', async () => {
    let payments = [pay('a'), pay('b'), pay('c')];
    const { page, rings } = owner({ '/api/admin/orders': () => ({ payments, no_address: false }) });
    page.start();
    await settle();
    expect(rings).toEqual([]);
    expect($('badge').hidden).toBe(true);
    payments = [...payments, pay('d'), pay('e')];
    await vi.advanceTimersByTimeAsync(3000);
    expect(rings).toHaveLength(1);
    expect($('badge').textContent).toBe('새 주문 2건');
    await vi.advanceTimersByTimeAsync(3000);
    expect(rings).toHaveLength(1);
    payments = [...payments, pay('', { address: 'RNOTX' })];
    await vi.advanceTimersByTimeAsync(3000);
    expect(rings).toHaveLength(2);
    expect($('badge').textContent).toBe('새 주문 3건');
    page.stop();
  });

  it('stops refreshing when the switch is off', async () => {
    const { page, desk } = owner({});
    page.start();
    await settle();
    $('auto').click();
    expect($('auto').textContent).toBe('자동 꺼짐');
    const before = desk.calls.length;
    await vi.advanceTimersByTimeAsync(9000);
    expect(desk.calls.length).toBe(before);
    page.stop();
  });

  it('shows a refused advance and re-enables its button', async () => {
    const { page, desk } = owner({
      '/api/admin/orders': { payments: [pay('a')] },
      '/api/admin/states': { orders: [{ address: 'Ra', state: 'paid', ticket: 12, table: 4 }] },
      '/api/admin/state': { status: 409, body: { error: '주문 상태를 바꾸지 못했습니다.' } },
    });
    page.start();
    await settle();
    page.stop();
    const t = document.querySelector('#orders .ticket');
    expect(t.querySelector('.tno').textContent).toBe('4번 테이블');
    expect(t.querySelector('.tsub').textContent).toBe('주문번호 12');
    t.querySelector('button').click();
    expect(t.querySelector('button').disabled).toBe(true);
    await settle();
    expect(desk.calls.find((c) => c.path === '/api/admin/state').body).toEqual({ address: 'Ra', state: 'making' });
    expect($('errline').textContent).toBe('주문 상태를 바꾸지 못했습니다.');
    expect(t.querySelector('button').disabled).toBe(false);
  });

  it('keeps what it showed when one read fails', async () => {
    let fail = false;
    const { page } = owner({ '/api/admin/status': () => (fail ? 'offline' : STATUS) });
    page.start();
    await settle();
    fail = true;
    await page.refresh();
    page.stop();
    expect($('balance').textContent).toBe('12.5 RVN');
    expect($('errline').textContent).toMatch(/^일부를 불러오지 못했습니다 — /);
    expect(document.querySelector('#orders .etitle').textContent).toBe('아직 주문이 없습니다');
  });

  it('shows calm notices while the desk routes are not ready', async () => {
    loadPage('admin.html');
    const page = new AdminPage({ send: fakeDesk({}).send, now: () => NOW, alarm: () => {} });
    page.start();
    await settle();
    page.stop();
    expect($('orders').textContent).toContain('준비 중');
    expect($('status-rows').textContent).toContain('준비 중');
    expect($('errline').textContent).toBe('');
  });
});

describe('owner shop and menu', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('saves the stored shop whole with the page edits', async () => {
    const { page, desk } = owner({ '/api/admin/publish': {} });
    page.start();
    await settle();
    page.stop();
    expect($('heading').textContent).toBe('라벤 카페');
    $('f-name').value = '  새 이름 ';
    $('f-delivery').checked = true;
    $('menu-add').click();
    document.querySelectorAll('#menu-rows .mname')[1].value = '<b>빵</b>';
    document.querySelectorAll('#menu-rows .mname')[1].dispatchEvent(new Event('input'));
    $('shop-save').click();
    await settle();
    const sent = desk.calls.find((c) => c.path === '/api/admin/publish').body;
    expect(sent.ai_provider).toBe('openai');
    expect(sent.shop).toEqual({
      ...SHOP,
      name: '새 이름',
      delivery: true,
      menu: [{ ...SHOP.menu[0], stock_seen: 3 }, { name: '<b>빵</b>', price: null, image: null }],
    });
    expect($('shop-out').textContent).toBe('손님 화면에 반영했습니다.');
  });

  it('shows menu names as text', async () => {
    const { page } = owner({ '/api/admin/shop': { shop: { ...SHOP, name: SCRIPT, menu: [{ name: SCRIPT, price: 1 }] }, ai: '' } });
    page.start();
    await settle();
    page.stop();
    expect($('heading').textContent).toBe(SCRIPT);
    expect(document.querySelector('#menu-rows .mname').value).toBe(SCRIPT);
    expect(document.querySelector('main script, #heading img')).toBeNull();
  });
});

describe('owner assistant', () => {
  it('applies only the allowed actions and skips bad values', () => {
    const menu = [{ name: '라떼', price: 5000 }, { name: '빵', price: 3000, kind: 'pass' }];
    const fields = [];
    const done = applyActions(
      menu,
      [
        { type: 'menu_set', index: 0, field: 'price', value: -1 },
        { type: 'menu_set', index: 5, field: 'price', value: 100 },
        { type: 'menu_set', index: 0, field: 'image', value: 'x' },
        { type: 'menu_set', index: 0, field: 'price', value: 4500 },
        { type: 'menu_set', index: 0, field: 'stock', value: 10 },
        { type: 'menu_set', index: 1, field: 'stock', value: '' },
        { type: 'menu_set', index: 1, field: 'pass_days', value: 30 },
        { type: 'menu_add', name: '쿠키', price: 2000 },
        { type: 'issue_asset', name: 'SW.S.X' },
        { type: 'send', to: 'R', amount: 1 },
        { type: 'shop_set', field: 'name_ko', value: '새 가게' },
        { type: 'shop_set', field: 'addresses', value: 'R' },
        { type: 'menu_remove', index: 1 },
      ],
      { setShopField: (f, v) => fields.push([f, v]) },
    );
    expect(menu).toEqual([
      { name: '라떼', price: 4500, stock: 10, kind: 'stock' },
      { name: '쿠키', price: 2000, image: null },
    ]);
    expect(fields).toEqual([['name_ko', '새 가게']]);
    expect(done).toEqual(['1번 price → 4500', '1번 stock → 10', '2번 stock → ', '2번 pass_days → 30', '추가: 쿠키', 'name_ko → 새 가게', '삭제: 빵']);
  });

  it('asks before clearing the whole menu', () => {
    const menu = [{ name: 'a' }, { name: 'b' }];
    const asked = [];
    expect(applyActions(menu, [{ type: 'menu_clear' }], { confirm: (m) => (asked.push(m), false) })).toEqual([]);
    expect(asked).toEqual(['메뉴 2개를 전부 지울까요?\n되돌릴 수 없습니다.']);
    expect(applyActions(menu, [{ type: 'menu_clear' }], { confirm: () => true })).toEqual(['메뉴 2개 지움']);
    expect(menu).toEqual([]);
  });

  it('falls back to the plain question and keeps the last six turns', async () => {
    vi.useFakeTimers();
    const bodies = [];
    const { page, desk } = owner({
      '/api/admin/ai': (b) => (bodies.push(b), { reply: '', actions: [] }),
      '/api/owner-ask': { answer: SCRIPT },
    });
    page.start();
    await settle();
    page.stop();
    for (let i = 0; i < 4; i += 1) {
      $('ai-q').value = `질문${i}`;
      await page.ask();
    }
    expect(bodies[3].history).toHaveLength(6);
    expect(bodies[3].history[5]).toEqual({ role: 'assistant', text: SCRIPT });
    expect(bodies[0].state).toEqual({ shop: { name_ko: '라벤 카페', description: '커피' }, menu: [{ index: 0, name: '라떼', price: 5000 }] });
    expect(desk.calls.filter((c) => c.path === '/api/owner-ask')).toHaveLength(4);
    expect(document.querySelector('#ai-log .msg.assistant:last-child').textContent).toBe(SCRIPT);
    expect(document.querySelector('#ai-log img, #ai-log script')).toBeNull();
    vi.useRealTimers();
  });

  it('shows a failed turn as it came and asks nothing more', async () => {
    vi.useFakeTimers();
    const cases = [
      [{ status: 429, body: { error: '[AI_LIMIT] 잠시 후 다시 물어봐 주세요. 오늘 사용 한도나 동시 실행 한도에 도달했습니다.' } }, '[AI_LIMIT] 잠시 후 다시 물어봐 주세요. 오늘 사용 한도나 동시 실행 한도에 도달했습니다.'],
      [{ status: 502, body: { error: SCRIPT } }, SCRIPT],
      ['offline', '가게 컴퓨터에 닿지 못했습니다. 같은 와이파이인지 확인해 주세요.'],
    ];
    for (const [reply, shown] of cases) {
      const { page, desk } = owner({ '/api/admin/ai': reply, '/api/owner-ask': { answer: '다른 답' } });
      page.start();
      await settle();
      page.stop();
      $('ai-q').value = '메뉴 정리해 줘';
      await page.ask();
      expect(document.querySelector('#ai-log .msg.assistant:last-child').textContent).toBe(shown);
      expect(document.querySelector('#ai-log img, #ai-log script')).toBeNull();
      expect(desk.calls.some((c) => c.path === '/api/owner-ask')).toBe(false);
      expect($('ai-go').disabled).toBe(false);
    }
    vi.useRealTimers();
  });

  it('tells where to wake the assistant when no provider is known', async () => {
    vi.useFakeTimers();
    const { page, desk } = owner({ '/api/admin/shop': { shop: SHOP, ai: '' } });
    page.start();
    await settle();
    page.stop();
    expect($('ai-note').hidden).toBe(false);
    $('ai-q').value = '안녕';
    await page.ask();
    expect(desk.calls.some((c) => c.path === '/api/admin/ai')).toBe(false);
    expect(document.querySelector('#ai-log .msg.assistant:last-child').textContent).toBe(
      '지보가 아직 자고 있어요. 가게 컴퓨터의 Sablewick Desktop → 설정 → AI 에서 한 번만 넣어 주시면 이 폰에서도 깨어납니다. (폰에는 넣지 않으셔도 됩니다)',
    );
    vi.useRealTimers();
  });
});

describe('owner shop with a sleeping assistant', () => {
  afterEach(() => {
    delete window.Zibo;
  });

  it('fills the shop form after the sleeping notice took the assistant tab', async () => {
    const box = document.createElement('div');
    box.textContent = '지보가 자고 있어요';
    window.Zibo = { status: async () => ({ awake: false }), sleepingBox: () => box };
    const { page } = owner({ '/api/admin/shop': { shop: SHOP, ai: '' } });
    page.start();
    await new Promise((done) => setTimeout(done, 0));
    await expect(page.loadShop()).resolves.toBeUndefined();
    page.stop();
    expect($('ai-note')).toBeNull();
    expect($('f-name').value).toBe('라벤 카페');
  });
});

describe('this computer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('offers to start what is off and re-reads the tab 2.5 s later', async () => {
    let running = false;
    const { page, desk } = owner({
      '/api/admin/machine': () => ({ node_name: '', services: { node: { running }, ipfs: { running: true } }, network: { headline: '좋음', online: true }, disk: { chain_gb: 4.2, pruned: true }, backup: { last: null } }),
      '/api/admin/machine/start': () => ((running = true), {}),
    });
    page.start();
    await settle();
    page.stop();
    page.show('machine');
    await settle();
    expect($('mc-card').textContent).toContain('이름 없는 서버');
    expect($('mc-card').textContent).toContain('4.2 GB (아껴 쓰는 중)');
    expect($('bk-last').textContent).toBe('아직 한 번도 안 했습니다.');
    expect($('mc-start').hidden).toBe(false);
    $('mc-start').click();
    await settle();
    expect($('mc-start').textContent).toBe('켜는 중…');
    await vi.advanceTimersByTimeAsync(2500);
    expect(desk.calls.filter((c) => c.path === '/api/admin/machine')).toHaveLength(2);
    expect($('mc-start').hidden).toBe(true);
    expect($('mc-card').textContent).toContain('전부 돌고 있습니다.');
  });

  it('makes a backup and says where the file is, with its warning', async () => {
    const { page } = owner({
      '/api/admin/machine': { node_name: '<i>서버</i>', services: { node: { running: true }, ipfs: { running: true } }, network: { headline: '끊김', online: false, advice: '공유기를 확인하세요' }, disk: {}, backup: { last: { at: NOW - 2 * 86400 } } },
      '/api/admin/backup': { name: '가게-백업.zip.ztlock', size_text: '12 MB', pretty: '내 서류함/Sablewick-Backup', warning: '암호를 따로 적어 두세요' },
    });
    page.start();
    await settle();
    page.stop();
    page.show('machine');
    await settle();
    expect($('mc-card').querySelector('h2').textContent).toBe('<i>서버</i>');
    expect($('mc-card').textContent).toContain('인터넷이 끊겼습니다. 공유기를 확인하세요');
    expect($('bk-last').textContent).toBe('마지막 2일 전');
    $('bk-go').click();
    expect($('bk-out').textContent).toBe('만드는 중…');
    await settle();
    expect([...$('bk-out').children].map((c) => c.textContent)).toEqual(['가게-백업.zip.ztlock · 12 MB', '가게 컴퓨터의 내 서류함/Sablewick-Backup에 있습니다.', '암호를 따로 적어 두세요']);
  });
});
