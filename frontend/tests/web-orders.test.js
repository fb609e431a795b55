import { afterEach, describe, expect, it, vi } from 'vitest';
import { LEGACY_KEY, nativeKeys, webOrderBox, webOrderItems } from '../src/main/web-orders.js';

const TXID = 'ab'.repeat(32);
const PAID = 'cd'.repeat(32);
const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const item = (over = {}) => ({ id: 'web-1', asset: 'SHOP/TICKET', qty: 2, to: 'RbuyerAddressXXXXXXXXXXXXXXXXXXXX', order_addr: 'RorderAddressXXXXXXXXXXXXXXXXXXXX', paid_rvn: 2.5, payment_txid: PAID, payment_vout: 1, ...over });
const listed = (items, over = {}) => ({ key: true, status: 200, ok: true, items, pending: 0, damaged: [], ...over });

// The program's side: keeps the delivery key as the native holder does (the
// page never gets it back), answers the list from it and the rest by name.
function program(answers = {}, { key = 'shop-key', list = () => listed([item()]) } = {}) {
  const held = { key };
  const call = vi.fn(async (cmd, args) => {
    const a = answers[cmd];
    if (a instanceof Error) throw a.message;
    if (a !== undefined) return typeof a === 'function' ? a(args) : a;
    if (cmd === 'delivery_key_state') return { stored: Boolean(held.key), where: held.key ? 'keyring' : 'none', note: null };
    if (cmd === 'delivery_key_set') {
      held.key = args.key;
      return { stored: Boolean(args.key), where: args.key ? 'keyring' : 'none', note: null };
    }
    if (cmd === 'web_orders_list') {
      if (!held.key) return { key: false, rejected: false, note: null };
      const answer = await list(held.key);
      if (answer.rejected) held.key = '';
      return answer;
    }
    return undefined;
  });
  call.held = held;
  return call;
}

const called = (call, name) => call.mock.calls.filter((c) => c[0] === name);

function box({ call = program(), password = async () => 'pass', text = async () => null } = {}) {
  const promptPassword = vi.fn(async ({ title }) => (title === '배송 열쇠' ? text() : password()));
  const b = webOrderBox({ call, keys: nativeKeys(call, localStorage), promptPassword });
  document.body.append(b.card);
  return { ...b, call, promptPassword };
}

afterEach(() => {
  document.body.innerHTML = '';
  localStorage.clear();
});

describe('listing the web orders', () => {
  it('without a key shows the box empty, says a key is needed and asks for nothing', async () => {
    const b = box({ call: program({}, { key: '' }) });
    await b.load();
    expect(b.card.querySelector('h2').textContent).toBe('웹에서 산 사람에게 보낼 것');
    expect(b.note.textContent).toContain('배송 열쇠가 필요합니다');
    expect(b.note.textContent).toContain('웹 주문 가져오기');
    expect(b.rows.children.length).toBe(0);
    expect(b.promptPassword).not.toHaveBeenCalled();
    expect(b.call.mock.calls.map((c) => c[0])).toEqual(['web_orders_list']);
  });

  it('lists through the program, never from the page, each order as text however it is written', async () => {
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockImplementation(async () => {
      throw new Error('the page must not reach the maker');
    });
    const b = box({ call: program({}, { list: () => listed([item({ title: '<img src=x onerror=alert(1)>' }), item({ id: 'web-2', asset: 'CAFE' })]) }) });
    await b.load();
    expect(fetchSpy).not.toHaveBeenCalled();
    fetchSpy.mockRestore();
    expect(called(b.call, 'web_orders_list')).toEqual([['web_orders_list']]);
    expect(called(b.call, 'retry_remote_completions')).toHaveLength(0);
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
    const b = box({ call: program({}, { list: () => listed(items, report) }) });
    await b.load();
    expect(b.note.textContent).toBe(note);
  });

  it('says a key the service turned away is gone', async () => {
    const b = box({ call: program({}, { list: () => ({ key: false, rejected: true, note: null }) }) });
    await b.load();
    expect(b.note.textContent).toBe('열쇠가 맞지 않습니다. 다시 넣어 주세요.');
    expect(b.rows.children.length).toBe(0);
    await b.load();
    expect(b.note.textContent).toContain('배송 열쇠가 필요합니다');
    expect(b.rows.children.length).toBe(0);
  });

  it.each([
    ['an error it names', { key: true, status: 503, ok: false, error: '<b>점검 중</b>' }, '<b>점검 중</b>'],
    ['an answer without ok', { key: true, status: 200, ok: false, error: null }, '노드 200'],
    ['an error page', { key: true, status: 502, ok: false, error: null }, '노드 502'],
  ])('shows %s and lists nothing', async (_, answer, note) => {
    const b = box({ call: program({}, { list: () => answer }) });
    await b.load();
    expect(b.note.textContent).toBe(note);
    expect(b.note.querySelector('b')).toBeNull();
    expect(b.rows.children.length).toBe(0);
  });

  it('shows a failed report run or request and empties the list', async () => {
    let fail = false;
    const b = box({
      call: program({}, {
        list: () => {
          if (fail) throw '다른 프로세스가 원장을 처리 중입니다.';
          return listed([item()]);
        },
      }),
    });
    await b.load();
    expect(b.rows.children.length).toBe(1);
    fail = true;
    await b.load();
    expect(b.note.textContent).toBe('다른 프로세스가 원장을 처리 중입니다.');
    expect(b.rows.children.length).toBe(0);
  });

  it('names damaged order records instead of hiding the list', async () => {
    const b = box({ call: program({}, { list: () => listed([item()], { damaged: [{ file: 'abc.json', why: '주문 기록 손상' }] }) }) });
    await b.load();
    expect(b.rows.children.length).toBe(1);
    expect(b.note.querySelector('.web-order-damaged').textContent).toBe('abc.json — 주문 기록 손상');
  });
});

describe('the delivery key', () => {
  it('is asked for by the import button in a password field under "배송 열쇠" and handed straight to the program', async () => {
    const call = program({}, { key: '' });
    const b = box({ call, text: async () => '  new-key  ' });
    b.importBtn.click();
    await flush();
    expect(b.promptPassword).toHaveBeenCalledWith({ title: '배송 열쇠', note: '제작사 서비스에서 만든 배송 열쇠를 넣어 주세요. 이 컴퓨터에만 둡니다.' });
    expect(called(call, 'delivery_key_set')).toEqual([['delivery_key_set', { key: 'new-key' }]]);
    expect(b.rows.children.length).toBe(1);
    // Nowhere else: not in local storage, not in any other command, not on the page.
    expect(localStorage.length).toBe(0);
    expect(JSON.stringify(call.mock.calls.filter((c) => c[0] !== 'delivery_key_set'))).not.toContain('new-key');
    expect(document.body.innerHTML).not.toContain('new-key');
  });

  it.each([
    ['a new key replaces it', 'other', [{ key: 'other' }], 'other'],
    ['an empty answer removes it', '   ', [{ key: '' }], ''],
    ['a cancelled prompt keeps it', null, [], 'shop-key'],
  ])('the key button: %s', async (_, typed, sets, kept) => {
    const b = box({ text: async () => typed });
    b.keyBtn.click();
    await flush();
    expect(b.promptPassword.mock.calls[0][0]).toEqual({ title: '배송 열쇠', note: '이미 넣어 두신 것이 있습니다. 새로 넣으면 바뀝니다. 비우고 확인을 누르면 지웁니다.' });
    expect(called(b.call, 'delivery_key_set').map((c) => c[1])).toEqual(sets);
    expect(b.call.held.key).toBe(kept);
  });

  it('says so when the key can be kept for this run only', async () => {
    const note = '시스템 열쇠고리에 닿을 수 없습니다. 배송 열쇠는 이번 실행 동안만 기억하고 디스크에는 두지 않습니다.';
    const call = program({ delivery_key_set: { stored: true, where: 'memory', note } }, { key: '' });
    const b = box({ call, text: async () => 'k' });
    b.keyBtn.click();
    await flush();
    expect(b.notice.querySelector('.notice.warn').textContent).toBe(note);
  });

  it('hands a key an older version left in local storage to the program once and removes it there', async () => {
    localStorage.setItem(LEGACY_KEY, 'old-key');
    const call = program({}, { key: '' });
    const keys = nativeKeys(call, localStorage);
    expect((await keys.state()).stored).toBe(true);
    expect(called(call, 'delivery_key_set')).toEqual([['delivery_key_set', { key: 'old-key' }]]);
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();
    await keys.state();
    expect(called(call, 'delivery_key_set')).toHaveLength(1);
  });

  it('is handed over before the first listing, so the orders show without asking', async () => {
    localStorage.setItem(LEGACY_KEY, 'old-key');
    const call = program({}, { key: '' });
    const b = box({ call });
    await b.load();
    expect(call.mock.calls.map((c) => c[0])).toEqual(['delivery_key_set', 'web_orders_list']);
    expect(b.rows.children.length).toBe(1);
    expect(b.promptPassword).not.toHaveBeenCalled();
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();
  });

  it('keeps an older key in local storage until the program has taken it', async () => {
    localStorage.setItem(LEGACY_KEY, 'old-key');
    let refuse = true;
    const call = program({ delivery_key_set: () => {
      if (refuse) throw 'not ready';
      return { stored: true, where: 'keyring', note: null };
    } });
    const keys = nativeKeys(call, localStorage);
    await keys.state();
    expect(localStorage.getItem(LEGACY_KEY)).toBe('old-key');
    refuse = false;
    await keys.state();
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();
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
    expect(names.slice(names.indexOf('deliver_remote_sale'))).toEqual(['deliver_remote_sale', 'retry_remote_completions', 'web_orders_list']);
    // The program reports with the key it keeps.
    expect(called(call, 'retry_remote_completions')).toEqual([['retry_remote_completions', { token: '' }]]);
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

  it('without a kept key asks for one and lists again instead of sending', async () => {
    const call = sendProgram();
    const b = box({ call, text: async () => null });
    await b.load();
    call.held.key = '';
    b.rows.querySelector('button').click();
    await flush();
    expect(b.promptPassword.mock.calls.map((c) => c[0].title)).toEqual(['배송 열쇠']);
    expect(called(call, 'deliver_remote_sale')).toHaveLength(0);
    expect(called(call, 'web_orders_list')).toHaveLength(2);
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
    expect(await webOrderItems({ call: program({}, { list: () => listed([...items, 'junk']) }) })).toEqual(items);
    expect(await webOrderItems({ call: program({}, { key: '' }) })).toEqual([]);
    expect(await webOrderItems({ call: program({}, { list: () => ({ key: false, rejected: true, note: null }) }) })).toEqual([]);
    expect(await webOrderItems({ call: program({}, { list: () => ({ key: true, status: 502, ok: false, error: null }) }) })).toEqual([]);
    expect(await webOrderItems({ call: program({ web_orders_list: new Error('offline') }) })).toEqual([]);
  });
});
