import { afterEach, describe, expect, it, vi } from 'vitest';
import { phoneLinksGroup } from '../src/main/phone-links.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const OWNER = 'a'.repeat(64);
const STAFF = 'b'.repeat(64);
const SCANNER = 'c'.repeat(64);
const KEY = 'd'.repeat(64);

// A start answer as the program gives it, members in its order.
function startAnswer({ renewed = false, staff = STAFF } = {}) {
  return {
    running: true,
    port: 8790,
    customer_url: 'http://192.168.0.20:8790/',
    platform_url: 'http://192.168.0.20:8790/shops',
    staff_url: `sablewick-shop://192.168.0.20:8790/staff#t=${staff}&k=${KEY}`,
    credentials_renewed: renewed,
    connection_note: renewed ? '연결 열쇠가 만료되어 새로 만들었습니다. Sablewick 폰 앱에서 새 QR을 다시 찍어 주세요.' : '',
    scan_url: `sablewick-shop://192.168.0.20:8790/scan#t=${SCANNER}&k=${KEY}`,
    admin_url: `sablewick-shop://192.168.0.20:8790/admin#t=${OWNER}&k=${KEY}`,
    ip: '192.168.0.20',
  };
}

const svgOf = (text) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><desc>${text}</desc></svg>`;

// The program as the section sees it; `answers` overrides single commands
// with a value, an Error (refusal with its sentence) or a function.
function program(answers = {}) {
  const state = { remote: false, staff: STAFF };
  const base = {
    start_phone_server: () => startAnswer({ staff: state.staff }),
    qr_svg: ({ text }) => svgOf(text),
    remote_admin_get: () => state.remote,
    remote_admin_set: ({ on }) => {
      state.remote = on;
      return {
        on,
        note: on
          ? '이제 바깥 주소로도 계산대·직원 화면이 열립니다. 폰을 잃어버리면 「모든 폰 로그아웃」을 누르세요.'
          : '바깥 주소로는 손님 화면만 열립니다. 계산대와 직원 화면은 가게 안에서만 열립니다.',
      };
    },
    rotate_role_token: () => {
      state.staff = 'e'.repeat(64);
      return null;
    },
    logout_all_phones: () => ({ done: true, message: '모든 폰이 끊겼습니다. 잃어버린 폰의 주소는 이제 열리지 않습니다.', next: '직원 폰과 사장 폰에 새 QR을 다시 찍어 주세요.' }),
  };
  const call = vi.fn(async (cmd, args) => {
    const answer = cmd in answers ? answers[cmd] : base[cmd];
    const value = typeof answer === 'function' ? answer(args ?? {}) : answer;
    if (value instanceof Error) throw value.message;
    return value;
  });
  return { call, state };
}

async function mount(call, confirm = vi.fn(async () => true), options = {}) {
  const view = phoneLinksGroup({ call, confirm, ...options });
  document.body.append(view.group);
  await view.load();
  await flush();
  return { group: view.group, confirm, view };
}

const images = (group) => [...group.querySelectorAll('.phone-qr-img')];
const decoded = (img) => decodeURIComponent(img.getAttribute('src').replace(/^data:image\/svg\+xml;charset=utf-8,/, ''));
const calls = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd);

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('the phone connection section', () => {
  it('shows the four links as QR pictures with the address and port, and no note', async () => {
    const { call } = program();
    const { group } = await mount(call);
    const answer = startAnswer();
    expect(images(group)).toHaveLength(4);
    expect(images(group).map(decoded)).toEqual([answer.admin_url, answer.staff_url, answer.scan_url, answer.customer_url].map(svgOf));
    expect(group.querySelector('.phone-ip').textContent).toBe('192.168.0.20');
    expect(group.querySelector('.phone-port').textContent).toBe('8790');
    expect(group.querySelector('.phone-renewed')).toBeNull();
    // The role links are keys: pictures only, never their text.
    for (const token of [OWNER, STAFF, SCANNER]) expect(group.textContent).not.toContain(token);
    expect(group.textContent).toContain('http://192.168.0.20:8790/');
  });

  it.each([
    ['names the other addresses of a computer on two networks', ['192.168.0.20', '10.8.0.3', '172.16.1.9'], ['10.8.0.3', '172.16.1.9']],
    ['adds nothing when the shown address is the only one', ['192.168.0.20'], []],
    ['adds nothing when the addresses cannot be read', new Error('실패'), []],
  ])('%s', async (_, ips, shown) => {
    const { call } = program({ all_local_ips: ips });
    const { group } = await mount(call);
    expect([...group.querySelectorAll('.phone-other-ips li')].map((li) => li.textContent)).toEqual(shown);
    expect(Boolean(group.querySelector('.phone-others p'))).toBe(shown.length > 0);
  });

  it('folds the directory of shops under the links, drawn when opened, and opens the phone wallet on this computer only', async () => {
    const { call } = program();
    const openLink = vi.fn();
    const { group } = await mount(call, undefined, { openLink });
    const fold = group.querySelector('.phone-more-pages');
    expect([...fold.querySelectorAll('.phone-qr-url')].map((e) => e.textContent)).toEqual(['http://192.168.0.20:8790/shops']);
    expect(fold.querySelectorAll('.phone-qr-img')).toHaveLength(0);
    fold.open = true;
    fold.dispatchEvent(new Event('toggle'));
    await flush();
    expect([...fold.querySelectorAll('.phone-qr-img')].map(decoded)).toEqual([svgOf('http://192.168.0.20:8790/shops')]);
    // The server gives its wallet only to this computer: no picture for phones.
    expect(fold.textContent).not.toContain('192.168.0.20:8790/wallet');
    fold.querySelector('#phone-wallet-open').click();
    expect(openLink).toHaveBeenCalledWith('http://127.0.0.1:8790/wallet');
  });

  const RENEWED = '연결 열쇠가 만료되어 새로 만들었습니다. Sablewick 폰 앱에서 새 QR을 다시 찍어 주세요.';
  it.each([
    [true, RENEWED, RENEWED],
    [false, '', null],
    // The flag decides, not whether a text came along.
    [false, RENEWED, null],
  ])('with credentials_renewed %s and the note %j shows %j', async (renewed, note, shown) => {
    const { call } = program({ start_phone_server: { ...startAnswer(), credentials_renewed: renewed, connection_note: note } });
    const { group } = await mount(call);
    expect(group.querySelector('.phone-renewed')?.textContent ?? null).toBe(shown);
    expect(images(group)).toHaveLength(4);
  });

  it('puts the picture in as an image, so markup inside it never reaches the page', async () => {
    const hostile = '<svg xmlns="http://www.w3.org/2000/svg"><foreignObject><img src=x onerror="alert(1)"></foreignObject><script>alert(2)</script></svg>';
    const { call } = program({ qr_svg: hostile });
    const { group } = await mount(call);
    expect(group.querySelectorAll('svg, script, foreignObject')).toHaveLength(0);
    expect(images(group).map(decoded)).toEqual([hostile, hostile, hostile, hostile]);
  });

  it('shows the QR refusal in its own tile and draws the others', async () => {
    const { call } = program({ qr_svg: ({ text }) => (text.includes('/scan#') ? new Error('QR을 만들지 못했습니다: data too long') : svgOf(text)) });
    const { group } = await mount(call);
    expect(images(group)).toHaveLength(3);
    expect(group.querySelector('[data-link="scan_url"]').textContent).toContain('QR을 만들지 못했습니다: data too long');
  });

  it('shows the refusal of the start and starts again from its retry button', async () => {
    let refuse = true;
    const { call } = program({
      start_phone_server: () => (refuse ? new Error('8790 포트를 다른 프로그램이 쓰고 있습니다. 그 프로그램을 끄고 다시 켜세요.') : startAnswer()),
    });
    const { group } = await mount(call);
    expect(group.querySelector('.state-error').textContent).toContain('8790 포트를 다른 프로그램이 쓰고 있습니다. 그 프로그램을 끄고 다시 켜세요.');
    expect(images(group)).toHaveLength(0);
    refuse = false;
    group.querySelector('.state-error button').click();
    await flush();
    expect(images(group)).toHaveLength(4);
  });

  it('waits 20 seconds for the start, showing progress, then says it did not answer', async () => {
    vi.useFakeTimers();
    const { call } = program({ start_phone_server: () => new Promise(() => {}) });
    const view = phoneLinksGroup({ call, confirm: vi.fn() });
    document.body.append(view.group);
    view.load();
    await vi.advanceTimersByTimeAsync(19999);
    expect(view.group.querySelector('.phone-links .state-loading')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(view.group.querySelector('.phone-links .state-error').textContent).toContain('폰 연결이 20초 안에 답하지 않았어요. 잠시 뒤 다시 해 주세요.');
  });
});

describe('the remote administration switch', () => {
  it('shows the stored state and switches it through the program, showing its note', async () => {
    const { call, state } = program();
    state.remote = true;
    const { group } = await mount(call);
    const toggle = group.querySelector('#remote-admin');
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    toggle.click();
    await flush();
    expect(calls(call, 'remote_admin_set')).toEqual([['remote_admin_set', { on: false }]]);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(group.textContent).toContain('바깥 주소로는 손님 화면만 열립니다. 계산대와 직원 화면은 가게 안에서만 열립니다.');
    toggle.click();
    await flush();
    expect(calls(call, 'remote_admin_set').at(-1)).toEqual(['remote_admin_set', { on: true }]);
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(group.textContent).toContain('이제 바깥 주소로도 계산대·직원 화면이 열립니다. 폰을 잃어버리면 「모든 폰 로그아웃」을 누르세요.');
  });

  it('keeps the switch as it was and shows the refusal', async () => {
    const { call } = program({ remote_admin_set: new Error('잠금 실패') });
    const { group } = await mount(call);
    const toggle = group.querySelector('#remote-admin');
    toggle.click();
    await flush();
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(group.querySelector('.setting-note.error').textContent).toBe('잠금 실패');
  });
});

describe('cutting phones off', () => {
  const rotateStaff = (group) => group.querySelector('.phone-rotate[data-role="staff"]').click();
  const logout = (group) => group.querySelector('#logout-phones').click();

  it.each([
    ['a new staff link', rotateStaff, 'rotate_role_token'],
    ['the log-out of all phones', logout, 'logout_all_phones'],
  ])('asks before %s and does nothing when the owner declines', async (_, press, cmd) => {
    const { call } = program();
    const { group, confirm } = await mount(call, vi.fn(async () => false));
    press(group);
    await flush();
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(calls(call, cmd)).toHaveLength(0);
    expect(calls(call, 'start_phone_server')).toHaveLength(1);
  });

  it('makes a new link for the scanner or staff role and shows its new QR by starting again', async () => {
    const { call } = program();
    const { group } = await mount(call);
    rotateStaff(group);
    await flush();
    expect(calls(call, 'rotate_role_token')).toEqual([['rotate_role_token', { role: 'staff' }]]);
    expect(calls(call, 'start_phone_server')).toHaveLength(2);
    expect(decoded(group.querySelector('[data-link="staff_url"] .phone-qr-img'))).toContain('e'.repeat(64));
    expect(group.querySelector('.phone-note').textContent).toBe('직원 폰의 새 QR을 만들었어요. 직원 폰에서 다시 찍어 주세요.');
    group.querySelector('.phone-rotate[data-role="scanner"]').click();
    await flush();
    expect(calls(call, 'rotate_role_token').at(-1)).toEqual(['rotate_role_token', { role: 'scanner' }]);
  });

  it('shows the refusal of a new link and keeps the QR codes shown', async () => {
    const refusal = '새 연결 열쇠를 저장하지 못해 기존 연결을 바꾸지 않았습니다. 저장소를 확인한 뒤 다시 끊어 주세요.';
    const { call } = program({ rotate_role_token: new Error(refusal) });
    const { group } = await mount(call);
    rotateStaff(group);
    await flush();
    expect(group.querySelector('.phone-note').textContent).toBe(refusal);
    expect(calls(call, 'start_phone_server')).toHaveLength(1);
    expect(images(group)).toHaveLength(4);
  });

  it('logs every phone out, shows the program\'s message and what to do next, and shows new QR codes', async () => {
    const { call } = program();
    const { group, confirm } = await mount(call);
    logout(group);
    await flush();
    expect(confirm.mock.calls[0][0]).toMatchObject({ title: '모든 폰을 로그아웃할까요?', danger: true });
    expect(calls(call, 'logout_all_phones')).toHaveLength(1);
    const note = group.querySelector('.phone-note').textContent;
    expect(note).toContain('모든 폰이 끊겼습니다. 잃어버린 폰의 주소는 이제 열리지 않습니다.');
    expect(note).toContain('직원 폰과 사장 폰에 새 QR을 다시 찍어 주세요.');
    expect(calls(call, 'start_phone_server')).toHaveLength(2);
    expect(images(group)).toHaveLength(4);
  });

  it('shows the refusal of the log-out', async () => {
    const refusal = '새 연결 열쇠를 저장하지 못해 로그아웃을 완료하지 않았습니다. 저장소를 확인한 뒤 다시 끊어 주세요.';
    const { call } = program({ logout_all_phones: new Error(refusal) });
    const { group } = await mount(call);
    logout(group);
    await flush();
    expect(group.querySelector('.phone-note').textContent).toBe(refusal);
    expect(group.querySelector('#logout-phones').disabled).toBe(false);
  });
});

describe('the table QR box', () => {
  const SAY = '브라우저에서 열었습니다. ⌘P 를 누르면 인쇄됩니다.';
  const sheet = ({ tables }) => ({ path: '/home/owner/Desktop/테이블QR.html', count: tables.length, say: SAY });

  async function press(group, labels) {
    group.querySelector('#table-labels').value = labels;
    group.querySelector('#table-qr').click();
    await flush();
  }

  it.each([
    ['1, 2, 3, 창가, 룸1', ['1', '2', '3', '창가', '룸1']],
    ['1 2 3 4 5 · 창가 · 룸A', ['1', '2', '3', '4', '5', '·', '창가', '·', '룸A']],
    [' 1,,2\t3 ', ['1', '2', '3']],
    ['   ', ['카운터']],
  ])('splits %j into table labels and shows where the sheet is', async (typed, labels) => {
    const { call } = program({ now_ip: '192.168.0.31', table_qr_sheet: sheet });
    const { group } = await mount(call);
    await press(group, typed);
    expect(calls(call, 'table_qr_sheet').map(([, a]) => a)).toEqual([{ ip: '192.168.0.31', tables: labels }]);
    const out = group.querySelector('.table-qr-out');
    expect(out.textContent).toBe(`${SAY} (/home/owner/Desktop/테이블QR.html)`);
    expect(out.classList.contains('error')).toBe(false);
  });

  it('uses the address it last showed when the program cannot say the current one, else loopback', async () => {
    const { call } = program({ now_ip: new Error('주소를 읽지 못했습니다'), table_qr_sheet: sheet });
    const { group } = await mount(call);
    await press(group, '7');
    expect(calls(call, 'table_qr_sheet')[0][1].ip).toBe('192.168.0.20');

    const bare = program({ now_ip: new Error('x'), start_phone_server: new Error('안 열림'), table_qr_sheet: sheet });
    const second = await mount(bare.call);
    await press(second.group, '7');
    expect(calls(bare.call, 'table_qr_sheet')[0][1].ip).toBe('127.0.0.1');
  });

  it('shows the refusal in red and lets the owner press again', async () => {
    const { call } = program({ now_ip: '192.168.0.31', table_qr_sheet: new Error('파일을 쓰지 못했습니다: Permission denied') });
    const { group } = await mount(call);
    await press(group, '1');
    const out = group.querySelector('.table-qr-out');
    expect(out.textContent).toBe('파일을 쓰지 못했습니다: Permission denied');
    expect(out.classList.contains('error')).toBe(true);
    expect(group.querySelector('#table-qr').disabled).toBe(false);
  });

  it.each([
    [{ now: '192.168.0.40', printed: '192.168.0.20', changed: true }, true],
    [{ now: '192.168.0.40', printed: '127.0.0.1', changed: false }, false],
  ])('warns that printed codes point elsewhere only when the program says so (%j)', async (check, shown) => {
    const { call } = program({ address_check: check });
    const { group } = await mount(call);
    const warn = group.querySelector('.table-qr-moved');
    expect(warn.hidden).toBe(!shown);
    if (shown) expect(warn.textContent).toContain('192.168.0.20');
  });
});
