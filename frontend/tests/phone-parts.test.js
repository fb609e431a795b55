import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { phoneParts } from '../src/main/phone-parts.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

let root;
beforeEach(() => {
  root = document.createElement('div');
  root.innerHTML = ['server', 'relay', 'tunnel']
    .map((part) => `<article class="part" data-part="${part}"><div class="part-head"><span class="dot" data-level="unknown"></span></div><div data-slot="parts-${part}"></div></article>`)
    .join('');
});
afterEach(() => vi.useRealTimers());

function program(answers) {
  return vi.fn(async (cmd) => {
    const answer = typeof answers[cmd] === 'function' ? answers[cmd]() : answers[cmd];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
}

const card = (name) => root.querySelector(`[data-part="${name}"]`);
const dot = (name) => card(name).querySelector('.part-head .dot');
const rows = (name) => Object.fromEntries([...card(name).querySelectorAll('.fact')].map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent]));
const TUNNEL_OFF = { installed: false, running: false, url: null, how: '받기', path: null };

describe('the relay card', () => {
  it.each([
    [
      'running with the tunnel',
      { running: true, events: 1234, url: 'wss://shop.example.test/api/relay' },
      { level: 'ok', label: '릴레이 켜짐', rows: { 지금: '돌고 있습니다', '들고 있는 공지': '1,234개', '바깥 주소': 'wss://shop.example.test/api/relay' } },
    ],
    [
      'off, inside only',
      { running: false, events: 0, url: null },
      { level: 'bad', label: '릴레이 꺼짐', rows: { 지금: '꺼져 있습니다', '들고 있는 공지': '0개', '바깥 주소': '가게 안에서만 — 「바깥에서 열기」를 켜면 밖에서도 붙습니다' } },
    ],
  ])('shows the relay %s', async (_, relay, want) => {
    const view = phoneParts(root, { call: program({ relay_status: relay, tunnel_status: TUNNEL_OFF }) });
    await view.load();
    expect(dot('relay').dataset.level).toBe(want.level);
    expect(dot('relay').getAttribute('aria-label')).toBe(want.label);
    expect(rows('relay')).toEqual(want.rows);
    expect(card('relay').textContent).toContain('이 컴퓨터가 다른 가게의 공지도 같이 나릅니다. 가게가 늘수록 그물이 촘촘해지고, 남의 릴레이가 끊겨도 서로 붙습니다.');
    // Running: a way to the settings; off: a way to switch it on.
    expect(card('relay').querySelector('.relay-settings')?.textContent ?? null).toBe(relay.running ? '바깥에서 열기 설정' : null);
    expect(card('relay').querySelector('.relay-start')?.textContent ?? null).toBe(relay.running ? null : '지금 켜기');
  });

  it('opens the settings from the running relay', async () => {
    const openSettings = vi.fn();
    const view = phoneParts(root, { call: program({ relay_status: { running: true, events: 1, url: null }, tunnel_status: TUNNEL_OFF }), openSettings });
    await view.load();
    card('relay').querySelector('.relay-settings').click();
    expect(openSettings).toHaveBeenCalledTimes(1);
  });

  it('switches the phone server on and reads the relay again', async () => {
    let running = false;
    const call = program({
      relay_status: () => ({ running, events: 3, url: null }),
      tunnel_status: TUNNEL_OFF,
      start_phone_server: () => {
        running = true;
        return { running: true, port: 8790, ip: '127.0.0.1' };
      },
    });
    const view = phoneParts(root, { call });
    await view.load();
    card('relay').querySelector('.relay-start').click();
    expect(card('relay').querySelector('.relay-start').disabled).toBe(true);
    expect(card('relay').querySelector('.relay-start').textContent).toBe('켜는 중…');
    await flush();
    expect(call).toHaveBeenCalledWith('start_phone_server');
    expect(rows('relay')['지금']).toBe('돌고 있습니다');
    expect(card('server').querySelector('.part-line').textContent).toBe('8790 포트에서 돌고 있어요');
  });

  it('shows the start\'s refusal under the button', async () => {
    const refusal = '이 컴퓨터에서 안전한 임의 값을 만들지 못해 원격 접속을 켜지 않았습니다.';
    const view = phoneParts(root, { call: program({ relay_status: { running: false, events: 0, url: null }, tunnel_status: TUNNEL_OFF, start_phone_server: new Error(refusal) }) });
    await view.load();
    card('relay').querySelector('.relay-start').click();
    await flush();
    expect(card('relay').querySelector('.setting-note.error').textContent).toBe(refusal);
    expect(card('relay').querySelector('.relay-start').disabled).toBe(false);
  });

  it('gives up waiting for the start after 20 seconds', async () => {
    vi.useFakeTimers();
    const view = phoneParts(root, { call: program({ relay_status: { running: false, events: 0, url: null }, tunnel_status: TUNNEL_OFF, start_phone_server: () => new Promise(() => {}) }) });
    await view.load();
    card('relay').querySelector('.relay-start').click();
    await vi.advanceTimersByTimeAsync(20000);
    expect(card('relay').querySelector('.setting-note.error').textContent).toBe('폰 연결이 20초 안에 답하지 않았어요. 잠시 뒤 다시 해 주세요.');
  });

  it('shows a failed read with a retry in both cards that depend on it', async () => {
    let fail = true;
    const view = phoneParts(root, { call: program({ relay_status: () => (fail ? new Error('명령을 프로그램에 보내지 못했어요. 잠시 뒤 다시 해 주세요.') : { running: true, events: 0, url: null }), tunnel_status: TUNNEL_OFF }) });
    await view.load();
    for (const name of ['server', 'relay']) {
      expect(card(name).querySelector('.state-error').textContent).toContain('명령을 프로그램에 보내지 못했어요.');
      expect(dot(name).dataset.level).toBe('unknown');
    }
    fail = false;
    card('relay').querySelector('.state-error button').click();
    await flush();
    expect(rows('relay')['지금']).toBe('돌고 있습니다');
  });
});

describe('the phone server card', () => {
  it.each([
    [true, 'ok', '8790 포트에서 돌고 있어요'],
    [false, 'bad', '꺼져 있어요'],
  ])('with the relay flag %s shows %s: %s', async (running, level, line) => {
    const view = phoneParts(root, { call: program({ relay_status: { running, events: 0, url: null }, tunnel_status: TUNNEL_OFF }) });
    await view.load();
    expect(dot('server').dataset.level).toBe(level);
    expect(card('server').querySelector('.part-line').textContent).toBe(line);
  });
});

describe('the phone server\'s port', () => {
  it('is the one the last start answered, from whichever page started it', async () => {
    vi.resetModules();
    const parts = await import('../src/main/phone-parts.js');
    const call = program({ relay_status: { running: true, events: 0, url: null }, tunnel_status: TUNNEL_OFF, start_phone_server: { running: true, port: 18790, ip: '127.0.0.1' } });
    const view = parts.phoneParts(root, { call });
    await view.load();
    expect(card('server').querySelector('.part-line').textContent).toBe('8790 포트에서 돌고 있어요');
    // The settings pane starts it; the status card reads the port it answered.
    await parts.startPhoneServer(call);
    await view.load();
    expect(card('server').querySelector('.part-line').textContent).toBe('18790 포트에서 돌고 있어요');
  });
});

describe('the outside link card', () => {
  it.each([
    [
      'running',
      { installed: true, running: true, url: 'https://calm-river.example.test', how: '', path: '/usr/local/bin/cloudflared' },
      { level: 'ok', label: '바깥 연결 켜짐', rows: { 지금: '바깥에서 들어올 수 있습니다', '바깥 주소': 'https://calm-river.example.test', 준비물: '갖춰져 있습니다' } },
    ],
    [
      'installed but off',
      { installed: true, running: false, url: null, how: '', path: '/usr/bin/cloudflared' },
      { level: 'bad', label: '바깥 연결 꺼짐', rows: { 지금: '가게 안에서만 됩니다', '바깥 주소': '없음', 준비물: '갖춰져 있습니다' } },
    ],
    ['not installed', TUNNEL_OFF, { level: 'bad', label: '바깥 연결 꺼짐', rows: { 지금: '가게 안에서만 됩니다', '바깥 주소': '없음', 준비물: '아직 안 받았습니다' } }],
  ])('shows the tunnel %s', async (_, tunnel, want) => {
    const view = phoneParts(root, { call: program({ relay_status: { running: true, events: 0, url: null }, tunnel_status: tunnel }) });
    await view.load();
    expect(dot('tunnel').dataset.level).toBe(want.level);
    expect(dot('tunnel').getAttribute('aria-label')).toBe(want.label);
    expect(rows('tunnel')).toEqual(want.rows);
  });

  it('shows a failed read of the tunnel in its own card only', async () => {
    const view = phoneParts(root, { call: program({ relay_status: { running: true, events: 0, url: null }, tunnel_status: new Error('터널 상태를 읽지 못했습니다') }) });
    await view.load();
    expect(card('tunnel').querySelector('.state-error').textContent).toContain('터널 상태를 읽지 못했습니다');
    expect(rows('relay')['지금']).toBe('돌고 있습니다');
  });
});
