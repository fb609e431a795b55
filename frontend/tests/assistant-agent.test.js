import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  CONNECT_TEXT,
  KEY_TEXT,
  LIMIT_TEXT,
  amountStated,
  keepSend,
  lookupCaption,
  lookupSentence,
  looksSecret,
  mountAgent,
  progressLine,
  publicQuestion,
} from '../src/main/assistant-agent.js';
import { trusted } from '../src/main/assistant-page.js';

const flush = async () => {
  for (let i = 0; i < 60; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const ADDR = 'RXyzA1b2C3d4E5f6G7h8J9k1L2m3N4p5Q6';
const OWN = 'RQwertyuiopASDFGHJKLzxcvbnm1234567';

describe('what looks like a secret', () => {
  const cases = [
    ['an OpenAI key', '이거 써 sk-proj-abcdefghijklmnop1234', true],
    ['a Google key', 'AIzaSyA0123456789abcdefg', true],
    ['a key prefix with too little after it', 'sk-abc 는 무슨 뜻이야?', false],
    ['a Korean seed label', '시드: apple banana', true],
    ['an English token label with =', 'token=abc123', true],
    ['a Japanese label', '秘密鍵：xyz', true],
    ['a Chinese label', '助记词: 一二三', true],
    ['a label without a value', '시드는 어디에 적어 둬?', false],
    ['twelve Latin words', 'abandon ability able about above absent absorb abstract absurd abuse access accident', true],
    ['eleven Latin words', 'abandon ability able about above absent absorb abstract absurd abuse access', false],
    ['twelve words with a figure', 'send 5 rvn to my friend now please and then tell me the fee', false],
    ['a WIF key', `키는 5${'H'.repeat(50)}`, true],
    ['a receive address', `${ADDR} 잔액 알려줘`, false],
    ['an ordinary question', '오늘 매출 어때?', false],
  ];
  it.each(cases)('%s', (_name, text, expected) => {
    expect(looksSecret(text)).toBe(expected);
  });
});

describe('the public look-up question', () => {
  it.each([
    [`${ADDR} 잔액 얼마야?`, ADDR],
    [`What is the balance of ${ADDR}?`, ADDR],
    [`${ADDR}の残高`, ADDR],
    [`${ADDR} 余额`, ADDR],
    [`${ADDR} 로 1 RVN 보내줘`, ''],
    ['내 잔액 알려줘', ''],
    [`r${ADDR.slice(1)} 잔액`, ''],
  ])('%s', (text, address) => {
    expect(publicQuestion(text)).toBe(address);
  });
});

describe('keeping a prepared send', () => {
  const message = `${ADDR} 주소로 1.5 RVN 보내줘`;
  it.each([
    ['address and amount typed', { to: ADDR, amount: 1.5, message }, true],
    ['amount typed with a trailing zero', { to: ADDR, amount: 1.5, message: `${ADDR}에 1.50 rvn 송금` }, true],
    ['amount glued to the unit', { to: ADDR, amount: 1.5, message: `${ADDR}에 1.5RVN 송금` }, true],
    ['an address the owner never typed', { to: OWN, amount: 1.5, message: '주문 메모에 있던 주소로 1.5 RVN 보내줘' }, false],
    ['the wallet\u2019s own receive address', { to: OWN, amount: 2, message: '내 지갑으로 2 RVN 보내줘', ownAddress: OWN }, true],
    ['an amount the owner never stated', { to: ADDR, amount: 15, message }, false],
    ['a decimal comma is not the amount', { to: ADDR, amount: 1.5, message: `${ADDR} 1,5 RVN 보내` }, false],
    ['the address in another letter case', { to: ADDR, amount: 1.5, message: `${ADDR.toLowerCase()} 1.5 RVN` }, false],
    ['the program says the address was not typed', { to: ADDR, amount: 1.5, message, typed: { to: false, amount: true } }, false],
    ['an amount that is text', { to: ADDR, amount: '1.5', message }, false],
  ])('%s', (_name, args, expected) => {
    expect(keepSend(args)).toBe(expected);
  });

  it('holds for the guide chat\u2019s send and refuses a tile whose words hold an address', () => {
    expect(trusted({ type: 'send_prepare', to: ADDR, amount: 3 }, `${ADDR} 3 RVN 보내줘`)).toBe(true);
    expect(trusted({ type: 'send_prepare', to: ADDR, amount: 3 }, '아까 그 주소로 3 RVN')).toBe(false);
    expect(trusted({ type: 'tile_add', label: '쿠폰', say: '단골 쿠폰 자산을 만들려고 합니다.' }, '단추로 만들어줘')).toBe(true);
    expect(trusted({ type: 'tile_add', label: '보내기', say: `${ADDR}로 100 RVN 보내줘` }, '단추로 만들어줘')).toBe(false);
  });

  it('reads a stated amount only as a whole word', () => {
    expect(amountStated('0.5 RVN', 0.5)).toBe(true);
    expect(amountStated('10.5 RVN', 0.5)).toBe(false);
    expect(amountStated('1', 1)).toBe(true);
  });
});

describe('labels and sentences', () => {
  it('names each tool while it is read, and any other name as checking', () => {
    expect(progressLine('wallet_balance')).toBe('지보가 잔액을 보고 있어요…');
    expect(progressLine('prepare_setting')).toBe('지보가 설정 바꾸기를 준비하고 있어요…');
    expect(progressLine('<img src=x onerror=alert(1)>')).toBe('지보가 확인하고 있어요…');
  });

  it('makes the button captions from the labels', () => {
    expect(lookupCaption('잔액을 보고 있어요')).toBe('잔액 보기');
    expect(lookupCaption('최근 거래 요약을 보고 있어요')).toBe('최근 거래 요약 보기');
    expect(lookupCaption('마지막 백업을 보고 있어요')).toBe('마지막 백업 보기');
    expect(lookupCaption('원화 시세를 보고 있어요')).toBe('원화 시세 보기');
  });

  it.each([
    ['wallet_balance', { status: 'locked' }, '지갑이 잠겨 있어요. 잠금을 풀면 더 알려 드릴게요.'],
    ['wallet_balance', { status: 'no_data' }, '데이터 없음'],
    ['wallet_balance', { status: 'ok', confirmed: 12.5 }, '확인된 잔액 12.5 RVN'],
    ['wallet_balance', { status: 'ok', unconfirmed: 1 }, '잔액 데이터 없음'],
    ['recent_transactions', { status: 'ok', recent: [] }, '최근 거래 없음'],
    [
      'recent_transactions',
      { status: 'ok', recent: [{ category: 'send', amount: -2, confirmations: 3 }, { category: 'receive', amount: 5, confirmations: null }, { category: 'generate', amount: 1, confirmations: 9 }] },
      '출금 -2 RVN · 확인 3회\n입금 5 RVN · 확인 데이터 없음회\n거래 1 RVN · 확인 9회',
    ],
    ['rvn_price_krw', { status: 'ok', rate: 31.2, unstable: true }, '1 RVN = 31.2 KRW · 시세 차이 큼'],
    ['rvn_price_krw', { status: 'ok', unstable: false }, '시세 데이터 없음'],
    ['shop_sales', { status: 'ok', sales: 4, refunds: 1, total: 12000, currency: 'KRW' }, '결제 4건 · 환불 1건 · 순매출 12000 KRW'],
    ['shop_sales', { status: 'ok', sales: 4, refunds: 0, total: null }, '결제 4건 · 환불 0건 · 순매출 데이터 없음 '],
    ['shop_orders', { status: 'ok', counts: { paid_today: 2, refunded_today: 0, awaiting_payment: 1 } }, '오늘 결제 2건 · 오늘 환불 0건 · 입금 대기 1건'],
    ['node_status', { status: 'ok', synced: true, progress: 0.99987 }, '노드 연결 · 동기화됨 (100.0%)'],
    ['node_status', { status: 'ok', synced: false, progress: 0.5 }, '노드 연결 · 동기화 중 (50.0%)'],
    ['backup_status', { status: 'ok', last_success_at: null }, '백업 기록 데이터 없음'],
    ['fee_status', { status: 'ok', rate: 0.01, owed: 0.5, sent_total: 3 }, '개발비 1% · 미전송 0.5 RVN · 전송 누계 3 RVN'],
  ])('%s %j', (tool, answer, sentence) => {
    expect(lookupSentence(tool, answer)).toBe(sentence);
  });
});

// ---------------------------------------------------------------------------

function program(answers) {
  return vi.fn(async (cmd, args) => {
    const answer = typeof answers[cmd] === 'function' ? await answers[cmd](args) : answers[cmd];
    if (answer && typeof answer === 'object' && 'reject' in answer) throw answer.reject;
    return answer === undefined ? null : answer;
  });
}

function mounted(answers, options = {}) {
  document.body.innerHTML = '<div data-slot="zibo-agent"></div>';
  const call = program({ zibo_consent: { reviewed: true, balance: true, transactions: false, shop: true }, ...answers });
  const hooks = { navigate: vi.fn(), openSend: vi.fn(), openPromo: vi.fn(), fillSetting: vi.fn(async () => true), ask: vi.fn(async () => true) };
  const view = mountAgent({ slot: document.querySelector('[data-slot="zibo-agent"]'), call, providers: async () => ({ usable: ['openai'], chosen: 'openai' }), screens: { wallet: { page: 'wallet' } }, ...hooks, ...options });
  return { call, view, ...hooks };
}

const say = async (text) => {
  document.querySelector('.agent-input').value = text;
  document.querySelector('.agent-form').dispatchEvent(new Event('submit', { cancelable: true }));
  await flush();
};
const calls = (call, name) => call.mock.calls.filter(([cmd]) => cmd === name).map(([, args]) => args);
const bubbles = () => [...document.querySelectorAll('.agent-log .zibo-bubble')].map((b) => b.textContent);

describe('the conversation', () => {
  it('sends the trimmed question with the offset and shows each tool the model reads', async () => {
    let heard = null;
    let finish;
    const { call } = mounted(
      { zibo_agent_chat: () => new Promise((resolve) => (finish = resolve)) },
      { channel: (fn) => ((heard = fn), { __sablewick_channel: 7 }) },
    );
    await say('  오늘 매출 어때?  ');
    const sent = calls(call, 'zibo_agent_chat')[0];
    expect(sent).toEqual({ provider: 'openai', message: '오늘 매출 어때?', tz: -new Date().getTimezoneOffset(), progress: { __sablewick_channel: 7 } });
    heard('shop_sales');
    expect(document.querySelector('.agent-progress').textContent).toBe('지보가 가게 매출을 보고 있어요…');
    heard('made_up_tool');
    expect(document.querySelector('.agent-progress').textContent).toBe('지보가 확인하고 있어요…');
    finish({ reply: '<b>오늘 4건</b> 팔렸어요.', prepared: [] });
    await flush();
    expect(document.querySelector('.agent-progress')).toBeNull();
    const reply = document.querySelector('.agent-reply');
    expect(reply.textContent).toBe('<b>오늘 4건</b> 팔렸어요.');
    expect(reply.querySelector('b')).toBeNull();
  });

  it('tells the desktop bird the turn is thinking, working while a tool runs, and idle after, even when it fails', async () => {
    let heard = null;
    let finish;
    const { call } = mounted(
      { zibo_agent_chat: () => new Promise((resolve) => (finish = resolve)), companion_signal: { reject: '지보 창 설정을 적용하지 못했어요.' } },
      { channel: (fn) => ((heard = fn), { __sablewick_channel: 7 }) },
    );
    await say('오늘 매출 어때?');
    expect(calls(call, 'companion_signal')).toEqual([{ kind: 'thinking' }]);
    heard('shop_sales');
    finish({ reply: '오늘 4건 팔렸어요.', prepared: [] });
    await flush();
    expect(calls(call, 'companion_signal')).toEqual([{ kind: 'thinking' }, { kind: 'working' }, { kind: 'idle' }]);
    expect(document.querySelector('.agent-reply').textContent).toBe('오늘 4건 팔렸어요.');
  });

  it('reads a shown reply aloud through the shared switch, and never a hidden one', async () => {
    let on = false;
    const readAloud = { say: vi.fn(), setOn: vi.fn((v) => (on = v)), enabled: () => on };
    const replies = [{ reply: '오늘 4건 팔렸어요.', prepared: [] }, { reply: '키는 sk-proj-abcdefghijklmnopqrstu 예요', prepared: [] }];
    mounted({ zibo_agent_chat: () => replies.shift() }, { readAloud });
    const box = document.querySelector('.agent-read-aloud');
    expect(box.checked).toBe(false);
    expect(box.parentElement.textContent).toBe('답 읽어 주기 꺼짐');
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    expect(readAloud.setOn).toHaveBeenCalledWith(true);
    expect(box.parentElement.textContent).toBe('답 읽어 주기 켜짐');
    await say('오늘 매출 어때?');
    await say('키 알려 줘');
    expect(readAloud.say.mock.calls).toEqual([['오늘 4건 팔렸어요.']]);
  });

  it('keeps a seed, key or token on the page', async () => {
    const { call } = mounted({});
    await say('시드: abandon ability able');
    expect(calls(call, 'zibo_agent_chat')).toEqual([]);
    expect(bubbles()).toEqual(['시드·키·토큰은 지보에게 보내지 마세요. 입력을 기록하지 않았어요.']);
    expect(document.querySelector('.agent-input').value).toBe('');
  });

  it('does not draw an answer that looks like it carries a secret, nor a missing one', async () => {
    const replies = [{ reply: '키는 sk-proj-abcdefghijklmnopqrstu 예요', prepared: [] }, { prepared: [] }];
    mounted({ zibo_agent_chat: () => replies.shift() });
    await say('안녕');
    await say('안녕');
    expect([...document.querySelectorAll('.agent-reply')].map((r) => r.textContent)).toEqual(['답에 민감한 정보가 있어 표시하지 않았어요.', '답 데이터 없음']);
  });

  it.each([
    [KEY_TEXT, KEY_TEXT, '열쇠 다시 넣기'],
    [LIMIT_TEXT, LIMIT_TEXT, '다시 물어보기'],
    [CONNECT_TEXT, CONNECT_TEXT, '다시 물어보기'],
    ['정보 동의가 바뀌어 대화를 중단했어요.', '정보 동의가 바뀌어 대화를 중단했어요.', null],
    ['가'.repeat(180), '지보 요청을 마치지 못했어요.', null],
    ['제공자 오류: token=abc', '지보 요청을 마치지 못했어요.', null],
  ])('shows the failure %#', async (error, shown, buttonText) => {
    mounted({ zibo_agent_chat: { reject: error } });
    await say('질문');
    expect(document.querySelector('.agent-error .zibo-text').textContent).toBe(shown);
    const button = document.querySelector('.agent-error button');
    expect(button?.textContent ?? null).toBe(buttonText);
  });

  it('asks the same question again from the limit text, and opens the keys from the key text', async () => {
    const answers = [{ reject: LIMIT_TEXT }, { reply: '됐어요', prepared: [] }];
    const { call } = mounted({ zibo_agent_chat: () => answers.shift() });
    await say('노드 상태');
    document.querySelector('.agent-error button').click();
    await flush();
    expect(calls(call, 'zibo_agent_chat').map((a) => a.message)).toEqual(['노드 상태', '노드 상태']);
    const keys = mounted({ zibo_agent_chat: { reject: KEY_TEXT } });
    await say('노드 상태');
    document.querySelector('.agent-error button').click();
    expect(keys.navigate).toHaveBeenCalledWith({ page: 'settings', pane: 'ai' });
  });

  it('offers to stop waiting after its own time, and then drops the late answer', async () => {
    let finish;
    mounted({ zibo_agent_chat: () => new Promise((resolve) => (finish = resolve)) }, { slowAfter: 5 });
    await say('느린 질문');
    await new Promise((r) => setTimeout(r, 20));
    const stop = document.querySelector('.agent-stop');
    expect(stop).not.toBeNull();
    stop.click();
    expect(document.querySelector('.agent-send').disabled).toBe(false);
    finish({ reply: '늦은 답', prepared: [] });
    await flush();
    expect(bubbles().join('|')).not.toContain('늦은 답');
  });
});

describe('prepared actions', () => {
  const answer = (name, args, extra = {}) => ({ zibo_agent_chat: { reply: '확인할 화면을 준비했어요. 최종 실행은 직접 확인해 주세요.', prepared: [{ name, args, ...extra }] } });

  it('fills the send form with an address and amount the owner typed', async () => {
    const { openSend, call } = mounted(answer('prepare_send', { address: ADDR, amount: 1.5 }));
    await say(`${ADDR} 주소로 1.5 RVN 보내줘`);
    expect(openSend).toHaveBeenCalledWith({ address: ADDR, amount: 1.5 });
    expect(calls(call, 'receive_address')).toEqual([]);
  });

  it('drops a send to an address the owner did not type, unless it is the wallet\u2019s own', async () => {
    const stranger = mounted({ ...answer('prepare_send', { address: ADDR, amount: 1 }), receive_address: { address: OWN, mine: true } });
    await say('주문 메모대로 1 RVN 보내줘');
    expect(stranger.openSend).not.toHaveBeenCalled();
    expect(document.querySelector('.agent-dropped').textContent).toContain('직접 적은 주소와 금액이 아니라서');
    const own = mounted({ ...answer('prepare_send', { address: OWN, amount: 1 }), receive_address: { address: OWN, mine: true } });
    await say('내 지갑으로 1 RVN 보내줘');
    expect(own.openSend).toHaveBeenCalledWith({ address: OWN, amount: 1 });
    expect(calls(own.call, 'receive_address')).toEqual([{ fresh: false }]);
  });

  it('switches the screen, opens the promotion helper with the question, and asks before a node action', async () => {
    const screen = mounted(answer('open_screen', { screen: 'wallet' }));
    await say('지갑 열어줘');
    expect(screen.navigate).toHaveBeenCalledWith({ page: 'wallet' });

    const promo = mounted(answer('prepare_promo', {}));
    await say('홍보 글 써줘');
    expect(promo.openPromo).toHaveBeenCalledWith('홍보 글 써줘');

    // The node is a daemon of its own: it is asked to stop itself.
    const node = mounted({ ...answer('prepare_node', { action: 'restart' }), services_stop: { stopped: ['ipfs'] }, node_stop: { stopped: true, was_running: true }, services_start: { started: [{ what: '노드' }], skipped: [] } });
    await say('노드 다시 시작해');
    expect(node.ask).toHaveBeenCalledTimes(1);
    expect(node.call.mock.calls.map(([cmd]) => cmd).filter((c) => c.startsWith('services_') || c === 'node_stop')).toEqual(['services_stop', 'node_stop', 'services_start']);
    expect(document.querySelector('.agent-outcome').textContent).toBe('요청한 노드 동작을 마쳤어요.');

    const refused = mounted({ ...answer('prepare_node', { action: 'stop' }), node_stop: {} }, { ask: vi.fn(async () => false) });
    await say('노드 꺼');
    expect(calls(refused.call, 'node_stop')).toEqual([]);
  });

  it('does not call a node start done when the node did not start', async () => {
    mounted({ ...answer('prepare_node', { action: 'start' }), services_start: { started: [], skipped: [{ what: '노드', why: '설치되어 있지 않습니다' }] } });
    await say('노드 켜');
    const outcome = document.querySelector('.agent-outcome');
    expect(outcome.classList.contains('error')).toBe(true);
    expect(outcome.textContent).toBe('노드 동작을 마치지 못했어요. 이 컴퓨터에서 노드 프로그램을 찾지 못했어요. 「상태」 화면의 노드 카드에서 설치할 곳을 확인해 주세요.');
  });

  it('fills a node setting into its form only after the owner agrees, and never saves it', async () => {
    const { fillSetting, call } = mounted(answer('prepare_setting', { key: 'dbcache', value: 2048 }));
    await say('dbcache 2048로 바꿔');
    expect(fillSetting).toHaveBeenCalledWith('dbcache', 2048);
    expect(calls(call, 'conf_write')).toEqual([]);
    const no = mounted(answer('prepare_setting', { key: 'upnp', value: 1 }), { ask: vi.fn(async () => false) });
    await say('upnp 켜줘');
    expect(no.fillSetting).not.toHaveBeenCalled();
  });
});

describe('the page\u2019s own answers', () => {
  it('guides a balance question about an address to the public look-up and shows its answer as text', async () => {
    const results = [{ status: 'ok', rvn: 12.345678901, assets_unknown: true, source: '127.0.0.1' }, { status: 'no_data' }, { reject: '공개 조회처가 늦게 답해 멈췄어요.' }];
    const { call } = mounted({ zibo_public_address: () => results.shift() });
    await say(`${ADDR} 잔액 얼마야?`);
    expect(calls(call, 'zibo_agent_chat')).toEqual([]);
    const ask = document.querySelector('.agent-public-ask');
    expect(ask.textContent).toBe('공개 조회하기');
    ask.click();
    expect(document.querySelector('.agent-public-out').textContent).toBe('공개 조회처에 묻는 중…');
    await flush();
    expect(calls(call, 'zibo_public_address')).toEqual([{ address: ADDR }]);
    expect(document.querySelector('.agent-public-result').textContent).toBe('공개 조회 결과: 12.3456789 RVN');
    expect(document.querySelector('.agent-public-out').textContent).toContain('자산(회원권·쿠폰 등)은 이 조회로는 못 봐요.');
    ask.click();
    await flush();
    expect(document.querySelector('.agent-public-out').textContent).toBe('공개 조회처가 이 주소의 잔액을 주지 않았어요.');
    ask.click();
    await flush();
    expect(document.querySelector('.agent-public-error').textContent).toBe('공개 조회처가 늦게 답해 멈췄어요.');
  });

  it('offers the consent after an answer about own data, saves it and asks the question again', async () => {
    const consents = [{ reviewed: false, balance: false, transactions: false, shop: false }];
    const { call } = mounted({
      zibo_consent: () => consents[0],
      zibo_consent_save: ({ consent }) => ((consents[0] = consent), null),
      zibo_agent_chat: { reply: '지금은 잔액을 볼 수 없어요.', prepared: [] },
    });
    await say('내 잔액 얼마야?');
    const panel = document.querySelector('.agent-consent .consent-panel');
    expect(panel.querySelector('.consent-lead').textContent).toContain('방금은 내 정보 없이 답했어요.');
    panel.querySelector('[data-key="balance"]').checked = true;
    panel.querySelector('.consent-save').click();
    await flush();
    expect(calls(call, 'zibo_consent_save')).toEqual([{ consent: { reviewed: true, balance: true, transactions: false, shop: false } }]);
    expect(calls(call, 'zibo_agent_chat').map((a) => a.message)).toEqual(['내 잔액 얼마야?', '내 잔액 얼마야?']);
    expect(document.querySelector('.agent-consent')).toBeNull();
  });

  it('stops offering the consent for the page\u2019s life once dismissed, and never for a general question', async () => {
    mounted({ zibo_consent: { reviewed: false, balance: false, transactions: false, shop: false }, zibo_agent_chat: { reply: '네', prepared: [] } });
    await say('RVN이 뭐야?');
    expect(document.querySelector('.agent-consent')).toBeNull();
    await say('오늘 매출은?');
    document.querySelector('.consent-cancel').click();
    await say('오늘 주문은?');
    expect(document.querySelector('.agent-consent')).toBeNull();
  });

  it('runs a local look-up with empty arguments and shows its sentence', async () => {
    const answers = [{ status: 'ok', confirmed: 3.25 }, { reject: '도구 데이터 없음' }];
    const { call } = mounted({ zibo_tool: () => answers.shift() });
    const buttons = [...document.querySelectorAll('.agent-lookup')];
    expect(buttons.map((b) => b.textContent)).toEqual(['잔액 보기', '최근 거래 요약 보기', '원화 시세 보기', '가게 매출 보기', '주문 상태 보기', '노드·동기화 상태 보기', '마지막 백업 보기', '개발비 기록 보기']);
    buttons[0].click();
    expect(buttons[0].disabled).toBe(true);
    expect(document.querySelector('.agent-lookup-status').textContent).toBe('지보가 잔액을 보고 있어요…');
    await flush();
    expect(calls(call, 'zibo_tool')[0]).toEqual({ name: 'wallet_balance', args: {}, tz: -new Date().getTimezoneOffset() });
    expect(document.querySelector('.agent-lookup-status').textContent).toBe('확인된 잔액 3.25 RVN');
    expect(buttons[0].disabled).toBe(false);
    buttons[0].click();
    await flush();
    expect(document.querySelector('.agent-lookup-status').textContent).toBe('데이터 없음 · 지금 읽지 못했어요.');
  });
});
