import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StaffPage } from '../../src/roles/staff_page.js';
import { PENDING_KEY, pressRefund } from '../../src/roles/refund.js';
import { SCRIPT, fakeDesk, flush, loadPage } from './fake_desk.js';

const NOW = 1_800_000_000;

function board(orders, states) {
  return { '/api/admin/orders': { payments: orders, no_address: false }, '/api/admin/states': { orders: states } };
}

const tickets = () => [...document.querySelectorAll('#orders .ticket')];

describe('staff order board', () => {
  beforeEach(() => loadPage('staff.html'));

  it('labels each state with its button and leaves done and unpaid orders out', async () => {
    const desk = fakeDesk(
      board(
        [
          { txid: 'a1', address: 'RA', amount: 1.5, time: NOW - 30, accept_now: true, settled: false },
          { txid: 'b1', address: 'RB', amount: 2, time: NOW - 120, accept_now: false, settled: true },
          { txid: 'c1', address: 'RC', amount: 3, time: NOW - 7200, accept_now: true, settled: true },
          { txid: 'd1', address: 'RD', amount: 4, time: NOW, accept_now: true, settled: false },
          { txid: 'e1', address: 'RE', amount: 5, time: NOW, accept_now: false, settled: false },
          { txid: 'f1', address: 'RF', amount: 0.123456789, time: NOW - 200000, accept_now: true },
        ],
        [
          { address: 'RA', state: 'paid', ticket: 7, table: null },
          { address: 'RB', state: 'making', ticket: 8, table: 3 },
          { address: 'RC', state: 'ready', ticket: null, table: null },
          { address: 'RD', state: 'done', ticket: 9 },
        ],
      ),
    );
    const page = new StaffPage({ send: desk.send, now: () => NOW, storage: sessionStorage });
    page.start();
    await flush();
    page.stop();
    const shown = tickets().map((t) => [
      t.querySelector('.tno').textContent,
      t.querySelector('.tstate').textContent,
      t.querySelector('button').textContent,
      t.querySelector('.tage').textContent,
    ]);
    expect(shown).toEqual([
      ['7', '새 주문', '만들기 시작', '방금'],
      ['3번 테이블', '만드는 중', '나왔다고 알리기', '2분 전'],
      ['—', '나옴', '전달 완료', '2시간 전'],
      // A paid order the desk lost track of after a restart.
      ['—', '확인 필요', '만들기 시작', '55시간 전'],
    ]);
    expect(tickets()[1].querySelector('.tsub').textContent).toBe('주문번호 8');
    expect(tickets()[3].querySelector('.tamt').textContent).toBe('0.12345679 RVN');
    expect(document.getElementById('timeline').textContent).toMatch(/ 기준 · 4건$/);
  });

  it('posts the next state of the pressed order and reads the board again', async () => {
    const desk = fakeDesk({
      ...board([{ txid: 't', address: 'RZ', amount: 1, time: NOW, accept_now: true }], [{ address: 'RZ', state: 'making' }]),
      '/api/admin/state': { status: 409, body: { error: '이미 바뀌었습니다' } },
    });
    const page = new StaffPage({ send: desk.send, now: () => NOW, storage: sessionStorage });
    page.start();
    await flush();
    page.stop();
    tickets()[0].querySelector('button').click();
    await flush();
    await flush();
    const paths = desk.calls.map((c) => c.path);
    expect(desk.calls.find((c) => c.path === '/api/admin/state').body).toEqual({ address: 'RZ', state: 'ready' });
    expect(paths.slice(-2).sort()).toEqual(['/api/admin/orders', '/api/admin/states']);
    // The staff page shows no refusal; the list simply reloads.
    expect(document.body.textContent).not.toContain('이미 바뀌었습니다');
  });

  it('shows menu names and table labels as text, never as markup', async () => {
    const desk = fakeDesk(board([{ txid: 't', address: 'RZ', amount: 1, time: NOW, accept_now: true }], [{ address: 'RZ', state: 'paid', ticket: SCRIPT }]));
    const page = new StaffPage({ send: desk.send, now: () => NOW, storage: sessionStorage });
    page.start();
    await flush();
    page.stop();
    expect(document.querySelector('#orders img')).toBeNull();
    expect(document.querySelector('#orders script')).toBeNull();
    expect(tickets()[0].querySelector('.tno').textContent).toBe(SCRIPT);
  });

  it('shows a customer\'s table label as text, never as markup', async () => {
    const desk = fakeDesk(board([{ txid: 't', address: 'RZ', amount: 1, time: NOW, accept_now: true }], [{ address: 'RZ', state: 'paid', ticket: 4, table: SCRIPT }]));
    const page = new StaffPage({ send: desk.send, now: () => NOW, storage: sessionStorage });
    page.start();
    await flush();
    page.stop();
    expect(document.querySelector('#orders img')).toBeNull();
    expect(document.querySelector('#orders script')).toBeNull();
    expect(tickets()[0].querySelector('.tno').textContent).toBe(`${SCRIPT}번 테이블`);
    expect(tickets()[0].querySelector('.tsub').textContent).toBe('주문번호 4');
    expect(window.__pwned).toBeUndefined();
  });

  it('shows the sleeping board when nothing is open and a calm notice while orders are not ready', async () => {
    let page = new StaffPage({ send: fakeDesk(board([], [])).send, now: () => NOW, storage: sessionStorage });
    page.start();
    await flush();
    page.stop();
    expect(document.querySelector('#orders img').getAttribute('src')).toBe('/vezav-sleep.webp');
    expect(document.getElementById('orders').textContent).toContain('조용하네요');
    expect(document.querySelector('#orders b').textContent).toBe('번호표가 여기 뜹니다.');

    page = new StaffPage({ send: fakeDesk({}).send, now: () => NOW, storage: sessionStorage });
    page.start();
    await flush();
    page.stop();
    expect(document.getElementById('orders').textContent).toContain('준비 중');
  });
});

describe('staff refunds', () => {
  let store;
  beforeEach(() => {
    loadPage('staff.html');
    store = new Map();
  });
  const storage = () => ({
    getItem: (k) => (store.has(k) ? store.get(k) : null),
    setItem: (k, v) => store.set(k, String(v)),
    removeItem: (k) => store.delete(k),
  });
  const fields = { order: 'RORDER', to: 'RCUST', krw: '5000', reason: '주문 취소' };

  it('repeats the same request id after a lost answer and a reload', async () => {
    const desk = fakeDesk({ '/api/staff/refund': 'offline' });
    const first = await pressRefund(fields, { storage: storage(), send: desk.send });
    expect(first.kind).toBe('offline');
    // A reload: the fields come back from the stored intent.
    vi.stubGlobal('isSecureContext', true);
    const page = new StaffPage({ send: desk.send, now: () => NOW, storage: storage() });
    page.restorePending();
    expect(document.getElementById('rf-to').value).toBe('RCUST');
    expect(document.getElementById('rf-krw').value).toBe('5000');
    await page.refund();
    const sent = desk.calls.filter((c) => c.path === '/api/staff/refund').map((c) => c.body);
    expect(sent).toHaveLength(2);
    expect(sent[0].request_id).toMatch(/^[0-9a-f]{32}$/);
    expect(sent[1].request_id).toBe(sent[0].request_id);
    expect(sent[0]).toEqual({ to: 'RCUST', krw: 5000, reason: '주문 취소', passphrase: null, order_address: 'RORDER', request_id: sent[0].request_id });
    vi.unstubAllGlobals();
  });

  it('drops the intent only on success or on a matching not_sent', async () => {
    const cases = [
      { name: 'success', reply: { amount: 5000, rvn: '12.5', left: 15000, currency: 'KRW' }, kept: false, kind: 'sent' },
      { name: 'matching not_sent', reply: (b) => ({ status: 409, body: { error: 'x', refund_outcome: 'not_sent', request_id: b.request_id, request: { order_address: 'RORDER', to: 'RCUST', amount: 5000, reason: '주문 취소' } } }), kept: false, kind: 'not_sent' },
      { name: 'not_sent for another id', reply: () => ({ status: 409, body: { error: 'x', refund_outcome: 'not_sent', request_id: 'f'.repeat(32), request: { order_address: 'RORDER', to: 'RCUST', amount: 5000 } } }), kept: true, kind: 'refused' },
      { name: 'not_sent for another amount', reply: (b) => ({ status: 409, body: { error: 'x', refund_outcome: 'not_sent', request_id: b.request_id, request: { order_address: 'RORDER', to: 'RCUST', amount: 6000 } } }), kept: true, kind: 'refused' },
      { name: 'plain refusal', reply: { status: 400, body: { error: '한도를 넘었습니다' } }, kept: true, kind: 'refused' },
    ];
    for (const c of cases) {
      store.clear();
      const desk = fakeDesk({ '/api/staff/refund': c.reply });
      const r = await pressRefund(fields, { storage: storage(), send: desk.send });
      expect([c.name, r.kind]).toEqual([c.name, c.kind]);
      expect([c.name, store.has(PENDING_KEY)]).toEqual([c.name, c.kept]);
    }
  });

  it('words a success with the amounts and what is left today', async () => {
    const desk = fakeDesk({ '/api/staff/refund': { amount: 5000, rvn: '12.5', left: 15000, currency: 'KRW' } });
    const r = await pressRefund(fields, { storage: storage(), send: desk.send });
    expect(r.message).toBe('₩5,000 (12.5 RVN) 돌려줬어요. 오늘 남은 한도 ₩15,000 · 사장님께 알림이 갔어요.');
  });

  it('sends nothing when the intent cannot be stored or the fields are empty', async () => {
    const desk = fakeDesk({ '/api/staff/refund': { amount: 1 } });
    const broken = { getItem: () => null, setItem: () => { throw new Error('QuotaExceeded'); }, removeItem: () => {} };
    expect((await pressRefund(fields, { storage: broken, send: desk.send })).kind).toBe('storage');
    expect((await pressRefund({ ...fields, krw: '0' }, { storage: storage(), send: desk.send })).message).toBe('주소와 금액을 넣어 주세요.');
    expect(desk.calls).toEqual([]);
  });

  it('stops refunds when the rate is unknown and shows the limits otherwise', async () => {
    let page = new StaffPage({ send: fakeDesk({ '/api/staff/refund/limits': { currency: 'KRW', once: 0, left: 0, used: 0 } }).send, storage: storage() });
    await page.loadLimits();
    expect(document.getElementById('rf-limits').textContent).toBe('환율을 읽지 못해 직원 환불을 잠시 멈췄어요. 사장님께 부탁해 주세요.');
    expect(document.getElementById('rf-go').disabled).toBe(true);

    page = new StaffPage({ send: fakeDesk({ '/api/staff/refund/limits': { currency: 'KRW', once: 30000, left: 20000, used: 10000 } }).send, storage: storage() });
    await page.loadLimits();
    expect(document.getElementById('rf-limits').textContent).toBe('한 번에 최대 ₩30,000 · 오늘 남은 한도 ₩20,000 (오늘 ₩10,000 나감)');
    expect(document.getElementById('rf-krw-label').textContent).toBe('금액 (KRW)');
    expect(document.getElementById('rf-go').disabled).toBe(false);
    document.getElementById('rf-krw').value = '5000';
    page.refundLabel();
    expect(document.getElementById('rf-go').textContent).toBe('₩5,000 환불하기');
  });
});

describe('request function', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('sends the role token header so the sealed client carries the request', async () => {
    const { call } = await import('../../src/roles/api.js');
    const seen = [];
    vi.stubGlobal('SWShopSeal', { connection: () => ({ token: 'a'.repeat(64), desk: 'b'.repeat(64) }) });
    vi.stubGlobal('fetch', async (path, init) => {
      seen.push({ path, init });
      return new Response(JSON.stringify({ ok: 1 }), { status: 200 });
    });
    await call('/api/admin/orders');
    await call('/api/admin/state', { address: 'R', state: 'making' });
    expect(seen[0].init.method).toBe('GET');
    expect(seen[0].init.body).toBeUndefined();
    expect(seen[0].init.headers['x-zulto-token']).toBe('a'.repeat(64));
    expect(seen[1].init).toMatchObject({ method: 'POST', body: '{"address":"R","state":"making"}' });
    expect(seen[1].init.headers['content-type']).toBe('application/json');
  });

  it('leaves the token empty when there is no secure connection, and reads refusals', async () => {
    const { call } = await import('../../src/roles/api.js');
    vi.stubGlobal('SWShopSeal', { connection: () => { throw new Error('안전한 연결이 필요합니다.'); } });
    let header;
    vi.stubGlobal('fetch', async (path, init) => {
      header = init.headers['x-zulto-token'];
      return new Response(JSON.stringify({ error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' }), { status: 503 });
    });
    const r = await call('/api/admin/orders');
    expect(header).toBe('');
    expect(r).toMatchObject({ ok: false, notReady: true, status: 503 });
    vi.stubGlobal('fetch', async () => { throw new TypeError('Failed to fetch'); });
    expect(await call('/api/admin/orders')).toMatchObject({ ok: false, offline: true });
  });
});
