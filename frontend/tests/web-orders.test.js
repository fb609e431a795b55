import { afterEach, describe, expect, it, vi } from 'vitest';
import { LEGACY_KEY, memoryKeyStore, webOrderBox, webOrderItems } from '../src/main/web-orders.js';

const TXID = 'ab'.repeat(32);
const PAID = 'cd'.repeat(32);
const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const item = (over = {}) => ({ id: 'web-1', asset: 'SHOP/TICKET', qty: 2, to: 'RbuyerAddressXXXXXXXXXXXXXXXXXXXX', order_addr: 'RorderAddressXXXXXXXXXXXXXXXXXXXX', paid_rvn: 2.5, payment_txid: PAID, payment_vout: 1, ...over });
const listed = (items) => ({ status: 200, ok: true, body: { ok: true, items } });

function keys(initial = '') {
  let key = initial;
  return { get: () => key, set: (v) => (key = v), clear: () => (key = '') };
}

// The program's side: answers by command name.
function program(answers = {}) {
  return vi.fn(async (cmd, args) => {
    const a = answers[cmd];
    if (a instanceof Error) throw a.message;
    return typeof a === 'function' ? a(args) : a;
  });
}

function box({ call = program({ retry_remote_completions: { pending: 0, completed: 0, damaged: [] } }), list = async () => listed([item()]), key = 'shop-key', password = async () => 'pass', text = async () => null } = {}) {
  const store = keys(key);
  const promptPassword = vi.fn(async ({ title }) => (title === '배송 열쇠' ? text() : password()));
  const b = webOrderBox({ call, listOrders: vi.fn(list), keys: store, promptPassword });
  document.body.append(b.card);
  return { ...b, call, store, promptPassword };
}

afterEach(() => {
  document.body.innerHTML = '';
  localStorage.clear();
});

describe('listing the web orders', () => {
  it('without a key shows the box empty, says a key is needed and asks nothing', async () => {
    const b = box({ key: '' });
    await b.load();
    expect(b.card.querySelector('h2').textContent).toBe('웹에서 산 사람에게 보낼 것');
    expect(b.note.textContent).toContain('배송 열쇠가 필요합니다');
    expect(b.note.textContent).toContain('웹 주문 가져오기');
    expect(b.rows.children.length).toBe(0);
    expect(b.call).not.toHaveBeenCalled();
  });

  it('reports first, then lists each order as text, however it is written', async () => {
    const order = [];
    const call = program({ retry_remote_completions: () => (order.push('report'), { pending: 0, completed: 1, damaged: [] }) });
    const b = box({ call, list: async () => (order.push('list'), listed([item({ title: '<img src=x onerror=alert(1)>' }), item({ id: 'web-2', asset: 'CAFE' })])) });
    await b.load();
    expect(order).toEqual(['report', 'list']);
    expect(b.call).toHaveBeenCalledWith('retry_remote_completions', { token: 'shop-key' });
    const rows = [...b.rows.querySelectorAll('tr')];
    expect(rows.length).toBe(2);
    expect(rows[0].querySelector('.web-order-title').textContent).toBe('<img src=x onerror=alert(1)>');
    expect(rows[0].querySelector('img')).toBeNull();
    expect(rows[0].querySelector('.web-order-asset').textContent).toBe('SHOP/TICKET');
    expect(rows[1].querySelector('.web-order-title').textContent).toBe('CAFE');
    expect(rows[0].querySelector('.web-order-to').textContent).toBe(item().to);
    expect(rows[0].querySelector('button').textContent).toBe('보내기');
    expect(b.note.textContent).toBe('2건이 기다리고 있습니다. 보낼 때마다 지갑 암호를 한 번 받습니다.');
  });

  it.each([
    ['nothing waits', { pending: 0 }, [], '열쇠가 확인됐습니다. 지금 기다리는 주문은 없습니다 — 웹에서 누가 사면 여기에 뜹니다.'],
    ['reports still wait', { pending: 2 }, [], '열쇠가 확인됐습니다. 지금 기다리는 주문은 없습니다 — 웹에서 누가 사면 여기에 뜹니다. 완료 기록/미확인 주문이 로컬 재시도 대기 중입니다.'],
    ['one waits and a report too', { pending: 1 }, [item()], '1건이 기다리고 있습니다. 보낼 때마다 지갑 암호를 한 번 받습니다. 완료 기록/미확인 주문이 로컬 재시도 대기 중입니다.'],
  ])('%s', async (_, report, items, note) => {
    const b = box({ call: program({ retry_remote_completions: { completed: 0, damaged: [], ...report } }), list: async () => listed(items) });
    await b.load();
    expect(b.note.textContent).toBe(note);
  });

  it('forgets a key the service turns away', async () => {
    const b = box({ list: async () => ({ status: 401, ok: false, body: { ok: false, error: 'bad token' } }) });
    await b.load();
    expect(b.note.textContent).toBe('열쇠가 맞지 않습니다. 다시 넣어 주세요.');
    expect(b.store.get()).toBe('');
    await b.load();
    expect(b.note.textContent).toContain('배송 열쇠가 필요합니다');
    expect(b.rows.children.length).toBe(0);
  });

  it.each([
    ['an error it names', { status: 503, ok: false, body: { ok: false, error: '<b>점검 중</b>' } }, '<b>점검 중</b>'],
    ['an answer without ok', { status: 200, ok: true, body: { items: [item()] } }, '노드 200'],
    ['an error page', { status: 502, ok: false, body: null }, '노드 502'],
  ])('shows %s and lists nothing', async (_, answer, note) => {
    const b = box({ list: async () => answer });
    await b.load();
    expect(b.note.textContent).toBe(note);
    expect(b.note.querySelector('b')).toBeNull();
    expect(b.rows.children.length).toBe(0);
  });

  it('shows a failed report run or request and empties the list', async () => {
    const b = box();
    await b.load();
    expect(b.rows.children.length).toBe(1);
    b.call.mockImplementation(async () => {
      throw '다른 프로세스가 원장을 처리 중입니다.';
    });
    await b.load();
    expect(b.note.textContent).toBe('다른 프로세스가 원장을 처리 중입니다.');
    expect(b.rows.children.length).toBe(0);
  });

  it('names damaged order records instead of hiding the list', async () => {
    const b = box({ call: program({ retry_remote_completions: { pending: 0, completed: 0, damaged: [{ file: 'abc.json', why: '주문 기록 손상' }] } }) });
    await b.load();
    expect(b.rows.children.length).toBe(1);
    expect(b.note.querySelector('.web-order-damaged').textContent).toBe('abc.json — 주문 기록 손상');
  });
});

describe('the delivery key', () => {
  it('is asked for by the import button in a password field under "배송 열쇠" and kept only in memory', async () => {
    const b = box({ key: '', text: async () => '  new-key  ' });
    b.importBtn.click();
    await flush();
    expect(b.promptPassword).toHaveBeenCalledWith({ title: '배송 열쇠', note: '제작사 서비스에서 만든 배송 열쇠(delivery token)를 넣어 주세요. 이 컴퓨터에만 둡니다.' });
    expect(b.store.get()).toBe('new-key');
    expect(b.call).toHaveBeenCalledWith('retry_remote_completions', { token: 'new-key' });
    expect(localStorage.length).toBe(0);
  });

  it.each([
    ['a new key replaces it', 'other', 'other'],
    ['an empty answer removes it', '   ', ''],
    ['a cancelled prompt keeps it', null, 'shop-key'],
  ])('the key button: %s', async (_, typed, kept) => {
    const b = box({ text: async () => typed });
    b.keyBtn.click();
    await flush();
    expect(b.store.get()).toBe(kept);
  });

  it('takes over a key an older version left in local storage and removes it there', () => {
    localStorage.setItem(LEGACY_KEY, 'old-key');
    const store = memoryKeyStore(localStorage);
    expect(store.get()).toBe('old-key');
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();
    store.set('new');
    expect(localStorage.length).toBe(0);
  });
});

describe('sending one web order', () => {
  const sendProgram = (over = {}) =>
    program({
      retry_remote_completions: { pending: 0, completed: 1, damaged: [] },
      wallet_lock_state: { encrypted: true, unlocked: false, unlocked_until: 0 },
      deliver_remote_sale: TXID,
      ...over,
    });

  it('asks the pass phrase of a locked wallet, delivers the listed order and reports it', async () => {
    const call = sendProgram();
    const b = box({ call });
    await b.load();
    b.rows.querySelector('button').click();
    await flush();
    const delivered = call.mock.calls.find((c) => c[0] === 'deliver_remote_sale');
    expect(delivered[1]).toEqual({ order: { id: 'web-1', asset: 'SHOP/TICKET', qty: 2, to: item().to, order_addr: item().order_addr, paid_rvn: 2.5, payment_txid: PAID, payment_vout: 1 }, passphrase: 'pass' });
    const names = call.mock.calls.map((c) => c[0]);
    expect(names.slice(names.indexOf('deliver_remote_sale'))).toEqual(['deliver_remote_sale', 'retry_remote_completions', 'retry_remote_completions']);
    expect(b.notice.querySelector('h3').textContent).toBe('보냈습니다');
    expect(b.notice.querySelector('.txid').textContent).toBe(TXID);
  });

  it('says the report still waits when the run counts pending records', async () => {
    const call = sendProgram({ retry_remote_completions: { pending: 1, completed: 0, damaged: [] }, wallet_lock_state: { unlocked: true } });
    const b = box({ call });
    await b.load();
    b.rows.querySelector('button').click();
    await flush();
    expect(call.mock.calls.find((c) => c[0] === 'deliver_remote_sale')[1].passphrase).toBeNull();
    expect(b.notice.querySelector('h3').textContent).toBe('전달됨 · 노드 완료 기록 재시도 대기');
  });

  it('stops without a pass phrase', async () => {
    const call = sendProgram();
    const b = box({ call, password: async () => '' });
    await b.load();
    b.rows.querySelector('button').click();
    await flush();
    expect(call.mock.calls.some((c) => c[0] === 'deliver_remote_sale')).toBe(false);
  });

  it('shows a refusal unchanged in a warning box', async () => {
    const sentence = '이 주문의 지급 결과가 미확인입니다. 재전달 금지: 거래 기록 확인이 필요합니다.';
    const b = box({ call: sendProgram({ deliver_remote_sale: new Error(sentence) }) });
    await b.load();
    b.rows.querySelector('button').click();
    await flush();
    expect(b.notice.querySelector('.notice.warn').textContent).toBe(sentence);
    expect(b.rows.querySelector('button').disabled).toBe(false);
  });
});

describe('the orders for the unattended pass', () => {
  it('are the listed items, and none without a key or a good answer', async () => {
    const items = [item(), item({ id: 'web-2' })];
    expect(await webOrderItems({ listOrders: async () => listed([...items, 'junk']), keys: keys('k') })).toEqual(items);
    const asked = vi.fn(async () => listed(items));
    expect(await webOrderItems({ listOrders: asked, keys: keys('') })).toEqual([]);
    expect(asked).not.toHaveBeenCalled();
    expect(await webOrderItems({ listOrders: async () => ({ status: 401, ok: false, body: { ok: false } }), keys: keys('k') })).toEqual([]);
    expect(await webOrderItems({ listOrders: async () => Promise.reject(new Error('offline')), keys: keys('k') })).toEqual([]);
  });
});
