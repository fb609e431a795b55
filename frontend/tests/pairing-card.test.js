import { afterEach, describe, expect, it, vi } from 'vitest';
import { agoWords, approvalArgs, hoursLeft, limitStopped, minutesLeft, pairingCard, qrGone, sasText } from '../src/main/pairing-card.js';
import { bannerWords, sentAsAsked, startPairingBanner } from '../src/main/pairing-banner.js';

const flush = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const SIGN = 'a'.repeat(64);
const ID = '73310000000000000000000000000000';

// A pairing_state answer of an open desk, members in the program's order.
function openState(more = {}) {
  return {
    ready: true,
    fingerprint: 'AB12-CD34-EF',
    desk_name: '달빛 커피',
    qr_live_until: null,
    pending: null,
    devices: [],
    requests: [],
    recent: [],
    public_backup: false,
    server_running: true,
    ...more,
  };
}

function program(answers = {}) {
  const call = vi.fn(async (cmd, args) => {
    const answer = answers[cmd];
    const value = typeof answer === 'function' ? answer(args ?? {}) : answer;
    if (value instanceof Error) throw value.message;
    return value === undefined ? null : value;
  });
  return { call };
}

function mount(answers, options = {}) {
  const p = program(answers);
  const card = pairingCard({ call: p.call, confirm: async () => true, now: () => 1_700_000_000_000, ...options });
  document.body.replaceChildren(card.group);
  return { ...p, card, root: card.group };
}

afterEach(() => {
  document.body.replaceChildren();
  delete window.__pwned;
});

describe('pairing card words', () => {
  it('says ages in whole minutes, hours and days', () => {
    const cases = [
      [0, ['방금']],
      [59, ['방금']],
      [60, ['{0}분 전', 1]],
      [3599, ['{0}분 전', 59]],
      [3600, ['{0}시간 전', 1]],
      [86399, ['{0}시간 전', 23]],
      [86400, ['{0}일 전', 1]],
    ];
    for (const [secs, words] of cases) expect(agoWords({ at: 0, secs })).toEqual(words);
  });

  it('rounds the time left up and never below one', () => {
    expect([0, 1, 60, 61, 299, 300].map(minutesLeft)).toEqual([1, 1, 1, 2, 5, 5]);
    expect([0, 3600, 3601, 86340].map(hoursLeft)).toEqual([1, 1, 2, 24]);
  });

  it('shows the six digits as two groups of three', () => {
    expect(sasText('042917')).toBe('042 917');
  });

  it('lets money leave on the phone only when both boxes are ticked', () => {
    expect(approvalArgs({ view: true, request: true, phoneApproval: true, limitText: ' 25 ' })).toEqual({ view: true, request: true, money: 'phone', dailyLimitRvn: 25 });
    expect(approvalArgs({ view: true, request: false, phoneApproval: true, limitText: '25' })).toEqual({ view: true, request: false, money: 'desktop', dailyLimitRvn: 0 });
    expect(approvalArgs({ view: false, request: true, phoneApproval: false, limitText: 'abc' })).toEqual({ view: false, request: true, money: 'desktop', dailyLimitRvn: 0 });
    for (const bad of ['', '2.5', '-1', '1e3']) expect(approvalArgs({ view: true, request: true, phoneApproval: true, limitText: bad })).toBeNull();
  });

  it('hides the QR once its code ran out, a hello came or no code is live', () => {
    const shown = { expires_at: 1000 };
    expect(qrGone({ qr_live_until: 1_000_000, pending: null }, shown, 999)).toBe(false);
    expect(qrGone({ qr_live_until: 1_000_000, pending: null }, shown, 1000)).toBe(true);
    expect(qrGone({ qr_live_until: 1_000_000, pending: { name: 'x' } }, shown, 999)).toBe(true);
    expect(qrGone({ qr_live_until: null, pending: null }, shown, 999)).toBe(true);
  });

  it('warns about a phone whose own sends stopped', () => {
    expect(limitStopped({ perms: { money: 'phone', daily_limit_rvn: 1001 } })).toBe(true);
    expect(limitStopped({ perms: { money: 'phone', daily_limit_rvn: 1000 } })).toBe(false);
    expect(limitStopped({ perms: { money: 'desktop', daily_limit_rvn: 5000 } })).toBe(false);
  });

  it('finishes a phone send only for the same address and amount with a transaction id', () => {
    const asked = { id: ID, to: 'RAddr', amount: 2.5 };
    const txid = 'f'.repeat(64);
    expect(sentAsAsked(asked, { address: 'RAddr', amount: 2.5, asset: null, txid })).toBe(true);
    expect(sentAsAsked(asked, { address: 'RAddr', amount: 2.4, asset: null, txid })).toBe(false);
    expect(sentAsAsked(asked, { address: 'ROther', amount: 2.5, asset: null, txid })).toBe(false);
    expect(sentAsAsked(asked, { address: 'RAddr', amount: 2.5, asset: 'SHOP', txid })).toBe(false);
    expect(sentAsAsked(asked, { address: 'RAddr', amount: 2.5, asset: null, txid: '' })).toBe(false);
    expect(sentAsAsked(null, { address: 'RAddr', amount: 2.5, txid })).toBe(false);
  });
});

describe('pairing banner', () => {
  it('shows for waiting requests or a waiting hello and never on the settings page', () => {
    expect(bannerWords({ requests: 0, pending: false, guestqr: [] }, false)).toBeNull();
    expect(bannerWords({ requests: 2, pending: false, guestqr: [] }, false)).toEqual(['폰 요청 {0}건이 기다려요.', 2]);
    expect(bannerWords({ requests: 0, pending: false, guestqr: ['a', 'b'] }, false)).toEqual(['폰 요청 {0}건이 기다려요.', 2]);
    expect(bannerWords({ requests: 0, pending: true, guestqr: [] }, false)).toEqual(['폰이 연결을 기다려요. 확인 숫자를 보고 허락해 주세요.']);
    expect(bannerWords({ requests: 1, pending: true, guestqr: [] }, false)).toEqual(['폰이 연결을 기다리고, 폰 요청 {0}건도 기다려요.', 1]);
    expect(bannerWords({ requests: 3, pending: true, guestqr: [] }, true)).toBeNull();
  });

  it('keeps the last picture through a failed read and goes away on the settings page', async () => {
    let answer = { requests: 1, pending: false, guestqr: [] };
    let settings = false;
    const { call } = program({ pairing_waiting: () => answer });
    const box = document.createElement('div');
    box.hidden = true;
    const opened = [];
    const banner = startPairingBanner({ box, call, settingsOpen: () => settings, openCard: () => opened.push(true), hidden: () => false });
    await flush();
    expect(box.hidden).toBe(false);
    expect(box.querySelector('.pair-banner-text').textContent).toBe('폰 요청 1건이 기다려요.');
    answer = new Error('지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.');
    await banner.read();
    expect(box.hidden).toBe(false);
    settings = true;
    banner.show();
    expect(box.hidden).toBe(true);
    settings = false;
    answer = { requests: 0, pending: false, guestqr: [] };
    await banner.read();
    banner.stop();
    expect(box.hidden).toBe(true);
    box.querySelector('.pair-banner-open').click();
    expect(opened).toEqual([true]);
  });
});

describe('pairing card', () => {
  const device = (more = {}) => ({
    sign: SIGN,
    name: '민지 폰',
    fingerprint: '9999-8888-77',
    perms: { view: true, request: true, money: 'desktop', daily_limit_rvn: 0 },
    paired: { at: 0, secs: 30 },
    last_used: { at: 0, secs: 7200 },
    limit_left_rvn: 0,
    ...more,
  });
  const pending = (more = {}) => ({ name: '민지 폰', sas: '123456', fingerprint: '0000-1111-22', want: ['view', 'money'], left_secs: 200, ...more });
  const texts = (root, selector) => [...root.querySelectorAll(selector)].map((el) => el.textContent);

  it('puts phone texts in as text, never as markup', async () => {
    const { root, card } = mount({
      pairing_state: openState({
        pending: pending({ name: HOSTILE }),
        devices: [device({ name: HOSTILE })],
        requests: [{ id: ID, t: 'req.cert', peer_name: HOSTILE, body: { title: HOSTILE }, status: 'waiting', received: { at: 0, secs: 120 }, left_secs: 7000 }],
        recent: [{ id: ID, t: 'req.guestqr', peer_name: HOSTILE, status: 'done', txid: null }],
      }),
      pairing_request_open: { id: ID, t: 'req.cert', body: { title: HOSTILE }, peer_name: HOSTILE },
    });
    await card.load();
    root.querySelector('.pair-request .pair-open').click();
    await flush();
    card.stop();
    expect(root.querySelectorAll('img').length).toBe(0);
    expect(window.__pwned).toBeUndefined();
    const names = texts(root, '.pair-phone-name');
    expect(names.length).toBe(4);
    for (const name of names) expect(name).toBe(HOSTILE);
    expect(texts(root, '.pair-body dd')).toEqual([HOSTILE]);
    // Phone texts are never looked up for translation either.
    for (const el of root.querySelectorAll('.pair-phone-name, .pair-body dd')) expect(el.getAttribute('translate')).toBe('no');
  });

  it('starts the phone server first when it is off, then shows the QR and its check letters', async () => {
    const order = [];
    let live = null;
    const { root, card } = mount({
      pairing_state: () => openState({ server_running: live !== null, qr_live_until: live }),
      start_phone_server: () => (order.push('start'), { port: 8790 }),
      shop_load: {},
      pairing_show_qr: () => (order.push('qr'), (live = 1_700_000_120_000), { svg: '<svg xmlns="http://www.w3.org/2000/svg"/>', expires_at: 1_700_000_120, fingerprint: 'AB12-CD34-EF', desk_name: '달빛 커피', lan: null, outside: true }),
    });
    await card.load();
    root.querySelector('#pair-show-qr').click();
    await flush();
    card.stop();
    expect(order).toEqual(['start', 'qr']);
    expect(root.querySelector('#pair-qr-img').getAttribute('src')).toMatch(/^data:image\/svg\+xml/);
    expect(root.querySelector('.pair-qr .pair-fp').textContent).toBe('AB12-CD34-EF');
    expect(root.querySelector('.pair-countdown').textContent).toBe('120초 남았어요');
    expect(root.querySelector('.pair-no-lan')).not.toBeNull();
  });

  it('sends the rights the owner ticked and says whom it paired', async () => {
    const { root, card, call } = mount({ pairing_state: openState({ pending: pending() }), pairing_approve: { name: '민지 폰' } });
    await card.load();
    card.stop();
    expect(root.querySelector('.pair-sas').textContent).toBe('123 456');
    expect(root.querySelector('.pair-wants')).not.toBeNull();
    expect(root.querySelector('.pair-deadline').textContent).toBe('4분 안에 정해 주세요');
    const phone = root.querySelector('#pair-perm-phone');
    expect(phone.disabled).toBe(true);
    root.querySelector('#pair-perm-request').click();
    phone.click();
    root.querySelector('#pair-limit').value = '30';
    root.querySelector('#pair-approve').click();
    await flush();
    expect(call).toHaveBeenCalledWith('pairing_approve', { view: true, request: true, money: 'phone', dailyLimitRvn: 30 });
    expect(root.querySelector('.pair-note').textContent).toBe('민지 폰 폰과 연결했어요.');
  });

  it('starts from fresh choices when another phone says hello', async () => {
    let now = pending();
    const { root, card } = mount({ pairing_state: () => openState({ pending: now }) });
    await card.load();
    root.querySelector('#pair-perm-request').click();
    now = pending({ left_secs: 100 });
    await card.refresh();
    expect(root.querySelector('#pair-perm-request').checked).toBe(true);
    now = pending({ name: '다른 폰', sas: '654321' });
    await card.refresh();
    card.stop();
    expect(root.querySelector('#pair-perm-request').checked).toBe(false);
  });

  it('hands a phone send to the wallet form and shows a guest QR before finishing it', async () => {
    const sends = [];
    const { root, card, call } = mount(
      {
        pairing_state: openState({
          requests: [
            { id: ID, t: 'req.send', peer_name: '민지 폰', body: { to: 'RQ9kSV4tPtGiqvNuSqeZeHVxRUNcqkoXf3', amount_rvn: 2.5 }, status: 'waiting', received: { at: 0, secs: 10 }, left_secs: 80000 },
            { id: 'g'.repeat(32), t: 'req.guestqr', peer_name: '민지 폰', body: {}, status: 'waiting', received: { at: 0, secs: 10 }, left_secs: 80000 },
          ],
        }),
        pairing_request_open: ({ id }) => (id === ID ? { id, t: 'req.send', body: { to: 'RQ9kSV4tPtGiqvNuSqeZeHVxRUNcqkoXf3', amount_rvn: 2.5 }, peer_name: '민지 폰' } : { id, t: 'req.guestqr', body: {}, peer_name: '민지 폰' }),
        start_phone_server: { port: 8790, customer_url: 'http://192.168.0.20:8790/' },
        shop_load: {},
        qr_svg: '<svg xmlns="http://www.w3.org/2000/svg"/>',
      },
      { onPhoneSend: (send) => sends.push(send) },
    );
    await card.load();
    card.stop();
    const [send, guest] = root.querySelectorAll('.pair-request .pair-open');
    send.click();
    await flush();
    expect(sends).toEqual([{ id: ID, to: 'RQ9kSV4tPtGiqvNuSqeZeHVxRUNcqkoXf3', amount: 2.5 }]);
    expect(call).not.toHaveBeenCalledWith('pairing_request_done', expect.anything());
    guest.click();
    await flush();
    expect(call).toHaveBeenCalledWith('qr_svg', { text: 'http://192.168.0.20:8790/' });
    expect(root.querySelector('#pair-guest-qr')).not.toBeNull();
    expect(call).toHaveBeenCalledWith('pairing_request_done', { id: 'g'.repeat(32), txid: null });
  });

  // An asset payment the phone asked for is not an RVN send: the wallet form
  // is not filled with its amount as RVN, and it finishes only with a txid.
  it('shows an asset send request as what it is and never as an RVN send', async () => {
    const body = { to: 'RQ9kSV4tPtGiqvNuSqeZeHVxRUNcqkoXf3', amount_rvn: 5, asset: 'MOON' };
    const sends = [];
    const { root, card, call } = mount(
      {
        pairing_state: openState({ requests: [{ id: ID, t: 'req.send', peer_name: '민지 폰', body, status: 'waiting', received: { at: 0, secs: 10 }, left_secs: 80000 }] }),
        pairing_request_open: { id: ID, t: 'req.send', body, peer_name: '민지 폰' },
      },
      { onPhoneSend: (send) => sends.push(send) },
    );
    await card.load();
    card.stop();
    expect(root.querySelector('.pair-request').textContent).not.toContain('RVN');
    expect(root.querySelector('.pair-request .pair-amount').textContent).toBe('5 MOON');
    root.querySelector('.pair-request .pair-open').click();
    await flush();
    expect(sends).toEqual([]);
    expect(texts(root, '.pair-opened .pair-body dd')).toEqual(['RQ9kSV4tPtGiqvNuSqeZeHVxRUNcqkoXf3', '5', 'MOON']);
    const buttons = texts(root, '.pair-opened button');
    expect(buttons).not.toContain('다 했어요');
    expect(call).not.toHaveBeenCalledWith('pairing_request_done', expect.anything());
  });

  it('names every status the last finished requests can have in words', async () => {
    const statuses = { sending: '보내는 중', done: '끝남', declined: '거절함', expired: '시간이 지남', failed: '보내지 못함', unknown: '결과를 모름' };
    const recent = Object.keys(statuses).map((status, i) => ({ id: String(i).repeat(32), t: 'req.send', peer_name: '민지 폰', status, txid: null }));
    const { root, card } = mount({ pairing_state: openState({ recent }) });
    await card.load();
    card.stop();
    expect(texts(root, '.pair-recent-item .badge')).toEqual(Object.values(statuses));
  });

  it('unpairs after asking and shows a failed record as the program words it', async () => {
    const failure = '폰 연결은 끊었지만 기록을 남기지 못했어요. 프로그램을 다시 켜기 전에 한 번 더 끊어 주세요. 연결 기록을 쓰지 못했어요: No space left on device';
    const { root, card, call } = mount({ pairing_state: openState({ devices: [device({ perms: { view: true, request: true, money: 'phone', daily_limit_rvn: 2000 } })] }), pairing_unpair: new Error(failure) });
    await card.load();
    card.stop();
    expect(root.querySelector('.pair-device .notice.warn')).not.toBeNull();
    root.querySelector('.pair-unpair').click();
    await flush();
    expect(call).toHaveBeenCalledWith('pairing_unpair', { sign: SIGN });
    expect(root.querySelector('.pair-note').textContent).toBe(failure);
    expect(root.querySelector('.pair-note').classList.contains('error')).toBe(true);
  });

  it('shows an opening failure with a way to read again', async () => {
    const broken = '이 컴퓨터의 연결 열쇠 파일이 망가졌어요. 「연결 다시 시작」으로 새로 만들 수 있어요.';
    let answer = new Error(broken);
    const { root, card } = mount({ pairing_state: () => answer });
    await card.load();
    expect(root.querySelector('.pair-status .state-text').textContent).toBe(broken);
    answer = openState();
    root.querySelector('#pair-restart').click();
    await flush();
    card.stop();
    expect(root.querySelector('#pair-restart')).toBeNull();
    expect(root.querySelector('.pair-status .pair-fp').textContent).toBe('AB12-CD34-EF');
  });

  it('switches the public backup and puts the box back when the program refuses', async () => {
    const { root, card, call } = mount({ pairing_state: openState(), pairing_set_public_backup: new Error('연결 기록을 쓰지 못했어요: Read-only file system') });
    await card.load();
    card.stop();
    const box = root.querySelector('#pair-backup');
    box.click();
    await flush();
    expect(call).toHaveBeenCalledWith('pairing_set_public_backup', { on: true });
    expect(box.checked).toBe(false);
  });
});
