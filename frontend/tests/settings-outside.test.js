import { afterEach, describe, expect, it, vi } from 'vitest';
import { outsideGroup } from '../src/main/settings-outside.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

const URL = 'https://calm-river-shop.trycloudflare.com';
const WARNING = '이 주소는 임시입니다. 앱이나 터널을 다시 켜면 주소가 바뀌고, 이미 올린 링크는 열리지 않습니다.';
const INSTALL_OFF = '자동 설치는 꺼져 있습니다. 대표가 공식 버전·체크섬을 확인한 뒤 OS 패키지 관리자로 설치해 주세요.';

const OFF = { installed: true, running: false, url: null, how: '', path: '/usr/local/bin/cloudflared' };
const ON = { installed: true, running: true, url: URL, how: '', path: '/usr/local/bin/cloudflared' };
const MISSING = { installed: false, running: false, url: null, how: '받기', path: null };

// The program: each command answers from `answers` (a value, a function of
// the arguments, or an Error whose message is the refusal sentence).
function program(answers) {
  return vi.fn(async (cmd, args) => {
    const answer = typeof answers[cmd] === 'function' ? answers[cmd](args) : answers[cmd];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
}

// A tunnel the program keeps: status follows start and stop.
function tunnel(first, extra = {}) {
  let now = first;
  return program({
    tunnel_status: () => now,
    tunnel_start: () => ((now = ON), { url: URL, warning: WARNING }),
    tunnel_stop: () => ((now = { ...now, running: false, url: null }), null),
    autostart_get: false,
    ...extra,
  });
}

async function mounted(call, options = {}) {
  const view = outsideGroup({ call, port: () => 8790, ...options });
  document.body.append(view.group);
  await view.load();
  return view;
}

const g = () => document.querySelector('[data-group="outside"]');
const rows = () => Object.fromEntries([...g().querySelectorAll('.fact')].map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent]));
const button = () => g().querySelector('.outside-action');
const copy = () => g().querySelector('.outside-copy');
const note = () => g().querySelector('.outside-note');
const commands = (call) => call.mock.calls.map(([cmd]) => cmd);

describe('the outside-connection panel', () => {
  it.each([
    ['running', ON, { 지금: '바깥에서 들어올 수 있습니다', '바깥 주소': URL, 준비물: '갖춰져 있습니다' }, '바깥 연결 끄기', true],
    ['installed and off', OFF, { 지금: '가게 안에서만 됩니다', '바깥 주소': '없음', 준비물: '갖춰져 있습니다' }, '지금 켜기', false],
    ['not installed', MISSING, { 지금: '가게 안에서만 됩니다', '바깥 주소': '없음', 준비물: '아직 안 받았습니다' }, '준비물 받고 켜기', false],
  ])('shows the rows and the button when %s', async (_, status, want, label, copyShown) => {
    await mounted(tunnel(status));
    expect(rows()).toEqual(want);
    expect(button().textContent).toBe(label);
    expect(button().disabled).toBe(false);
    expect(copy().hidden).toBe(!copyShown);
    if (copyShown) expect(copy().textContent).toBe('주소 복사');
  });

  it('switches on with the phone server port, says so in place and shows the new address', async () => {
    const call = tunnel(OFF);
    await mounted(call, { port: () => 8791 });
    button().click();
    await flush();
    expect(call).toHaveBeenCalledWith('tunnel_start', { port: 8791 });
    expect(note().textContent).toBe('켰습니다. 이제 밖에서도 손님이 들어옵니다.');
    expect(note().classList.contains('error')).toBe(false);
    expect(g().querySelector('.outside-warning').textContent).toBe(WARNING);
    expect(rows()['바깥 주소']).toBe(URL);
    expect(button().textContent).toBe('바깥 연결 끄기');
    expect(copy().hidden).toBe(false);
  });

  it('starts on port 8790 when no phone server start has named another', async () => {
    const call = tunnel(OFF);
    const view = outsideGroup({ call });
    await view.load();
    view.group.querySelector('.outside-action').click();
    await flush();
    expect(call).toHaveBeenCalledWith('tunnel_start', { port: 8790 });
  });

  it('shows "켜는 중입니다…" and keeps the button disabled while the start runs', async () => {
    let finish;
    const call = tunnel(OFF, { tunnel_start: () => new Promise((resolve) => (finish = resolve)) });
    await mounted(call);
    button().click();
    await flush();
    expect(note().textContent).toBe('켜는 중입니다…');
    expect(button().disabled).toBe(true);
    button().click();
    await flush();
    expect(commands(call).filter((c) => c === 'tunnel_start')).toHaveLength(1);
    finish({ url: URL, warning: WARNING });
    await flush();
    expect(button().disabled).toBe(false);
  });

  it.each([
    ['already on', '이미 켜져 있습니다.'],
    ['no address', '주소를 받지 못했습니다. 인터넷 연결을 확인해 주세요.'],
    ['cannot run', 'cloudflared를 실행하지 못했습니다: Permission denied'],
  ])('shows a refused start in place (%s) and stays off', async (_, sentence) => {
    const call = tunnel(OFF, { tunnel_start: new Error(sentence) });
    await mounted(call);
    button().click();
    await flush();
    expect(note().textContent).toBe(sentence);
    expect(note().classList.contains('error')).toBe(true);
    expect(rows()['지금']).toBe('가게 안에서만 됩니다');
    expect(button().textContent).toBe('지금 켜기');
    expect(button().disabled).toBe(false);
    expect(g().querySelector('.outside-warning').hidden).toBe(true);
  });

  it('switches off and says customers now come only over the same Wi-Fi', async () => {
    const call = tunnel(ON);
    await mounted(call);
    button().click();
    await flush();
    expect(call).toHaveBeenCalledWith('tunnel_stop');
    expect(commands(call)).not.toContain('tunnel_start');
    expect(note().textContent).toBe('껐습니다. 이제 같은 와이파이에서만 들어옵니다.');
    expect(rows()).toEqual({ 지금: '가게 안에서만 됩니다', '바깥 주소': '없음', 준비물: '갖춰져 있습니다' });
    expect(button().textContent).toBe('지금 켜기');
    expect(copy().hidden).toBe(true);
  });

  it('asks for the tunnel program first and shows its refusal without starting', async () => {
    let refuse;
    const call = tunnel(MISSING, { tunnel_install: () => new Promise((_, reject) => (refuse = reject)) });
    await mounted(call);
    button().click();
    await flush();
    expect(note().textContent).toBe('준비물을 받는 중입니다. 1~2분 걸립니다.');
    expect(button().disabled).toBe(true);
    refuse(INSTALL_OFF);
    await flush();
    expect(note().textContent).toBe('자동 설치는 꺼져 있습니다. 대표가 공식 버전·체크섬을 확인한 뒤 OS 패키지 관리자로 설치해 주세요.');
    expect(note().classList.contains('error')).toBe(true);
    expect(commands(call)).not.toContain('tunnel_start');
    expect(button().textContent).toBe('준비물 받고 켜기');
    expect(button().disabled).toBe(false);
    // Beside the refusal the panel names what to install and how.
    const how = g().querySelector('.outside-how');
    expect(how.hidden).toBe(false);
    expect(how.textContent).toContain('cloudflared 라는 작은 프로그램이에요');
    expect(how.textContent).toContain('brew install cloudflared');
    expect(how.textContent).toContain('developers.cloudflare.com');
  });

  it.each([['running', ON], ['installed and off', OFF]])('says nothing of installing when %s', async (_, status) => {
    await mounted(tunnel(status));
    expect(g().querySelector('.outside-how').hidden).toBe(true);
  });

  it('copies the address and says so', async () => {
    const clipboard = { writeText: vi.fn(async () => {}) };
    await mounted(tunnel(ON), { clipboard });
    copy().click();
    await flush();
    expect(clipboard.writeText).toHaveBeenCalledWith(URL);
    expect(note().textContent).toBe('주소를 복사했습니다.');
  });

  it('says so when the clipboard refuses the address', async () => {
    const clipboard = { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) };
    await mounted(tunnel(ON), { clipboard });
    copy().click();
    await flush();
    expect(note().classList.contains('error')).toBe(true);
    expect(note().textContent).not.toBe('주소를 복사했습니다.');
  });

  it('reads the status again on each load, so a tunnel that ended by itself shows off', async () => {
    let now = ON;
    const call = program({ tunnel_status: () => now, autostart_get: false });
    const view = await mounted(call);
    expect(button().textContent).toBe('바깥 연결 끄기');
    now = { ...ON, running: false, url: null };
    await view.load();
    expect(rows()['지금']).toBe('가게 안에서만 됩니다');
    expect(button().textContent).toBe('지금 켜기');
  });

  it('offers a retry when the status cannot be read, and no button to press', async () => {
    let fail = true;
    const call = program({ tunnel_status: () => (fail ? new Error('상태를 읽지 못했습니다') : OFF), autostart_get: false });
    await mounted(call);
    expect(g().textContent).toContain('상태를 읽지 못했습니다');
    expect(button().disabled).toBe(true);
    fail = false;
    g().querySelector('.outside-body button').click();
    await flush();
    expect(rows()['지금']).toBe('가게 안에서만 됩니다');
    expect(button().disabled).toBe(false);
  });
});

describe('the login start check box', () => {
  const box = () => g().querySelector('input[type="checkbox"]');

  it('shows the login start and switches it through the same command as the general pane', async () => {
    const onLoginStart = vi.fn();
    const call = tunnel(OFF, { autostart_get: true, autostart_set: ({ on }) => on });
    await mounted(call, { onLoginStart });
    expect(g().querySelector('.outside-login').textContent).toBe('컴퓨터를 켜면 저절로 시작');
    expect(box().checked).toBe(true);
    box().click();
    await flush();
    expect(call).toHaveBeenCalledWith('autostart_set', { on: false });
    expect(box().checked).toBe(false);
    expect(onLoginStart).toHaveBeenCalledWith(false);
  });

  it.each([
    ['refused', new Error('로그인 항목을 쓰지 못했습니다'), '로그인 항목을 쓰지 못했습니다'],
    ['left unchanged', false, '바꾸지 못했어요. 잠시 뒤 다시 해 주세요.'],
  ])('keeps showing what is set when the change is %s', async (_, answer, sentence) => {
    const call = tunnel(OFF, { autostart_set: answer });
    await mounted(call);
    box().click();
    await flush();
    expect(call).toHaveBeenCalledWith('autostart_set', { on: true });
    expect(box().checked).toBe(false);
    expect(box().disabled).toBe(false);
    expect(g().querySelector('.outside-login + .setting-note').textContent).toBe(sentence);
  });
});
