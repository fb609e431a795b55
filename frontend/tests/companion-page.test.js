import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { frameRate, gaze, mountCompanion, tailLeft } from '../src/companion/companion-page.js';
import { answerFor } from '../src/companion/guides.js';

const PAGE = readFileSync('companion.html', 'utf8');
const BODY = PAGE.slice(PAGE.indexOf('<body'), PAGE.indexOf('</body>') + 7);

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const SETTINGS = { always_visible: false, quiet_start: 22, quiet_end: 8, daily_limit: 5, timezone: -540, locale: 'ko', notice_seen: true, alert_day: -1, alert_count: 0, muted_day: -1, size: 160, greeting: true, sound: false, reduced: false, battery: false, resident_start: false, simple_window: false, shortcut: 'Alt+Space', x: null, y: null };
const LAYOUT = { x: 100, y: 100, width: 376, height: 384, bird: 129.6, bird_left: 0, bird_top: 254.4, bubble_width: 360, bubble_height: 230.4, below: false };
const PLATFORM = { transparent: true, decorated: false, top: true, movable: true, notice: '' };
const startAnswer = (over = {}) => ({ platform: PLATFORM, settings: SETTINGS, shortcuts: [], visible: true, saved: true, bubble: true, layout: LAYOUT, message: '', shortcut_active: false, shortcut_notice: '', ...over });
const SAMPLE = { x: 500, y: 300, scale: 1, cursor: null, bounds: { left: 0, top: 0, right: 1150, bottom: 590 } };

afterEach(() => {
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-zibo-arriving');
  document.body.className = '';
});

function timers() {
  const list = new Map();
  let next = 1;
  return {
    set: (fn, ms) => {
      list.set(next, { fn, ms });
      return next++;
    },
    clear: (id) => list.delete(id),
    fire(ms) {
      for (const [id, t] of [...list]) {
        if (t.ms === ms) {
          list.delete(id);
          t.fn();
        }
      }
    },
    pending: (ms) => [...list.values()].filter((t) => t.ms === ms).length,
  };
}

function fakeAudio() {
  const tones = [];
  const param = () => ({ value: 0, setValueAtTime: vi.fn(), exponentialRampToValueAtTime: vi.fn() });
  return {
    tones,
    ctx: {
      currentTime: 0,
      destination: {},
      createOscillator() {
        const osc = { frequency: param(), connect: vi.fn(), start: vi.fn(), stop: vi.fn() };
        tones.push(osc);
        return osc;
      },
      createGain: () => ({ gain: param(), connect: vi.fn() }),
      resume: async () => {},
      suspend: async () => {},
    },
  };
}

async function mounted({ settings = {}, start = {}, answers = {}, audio = fakeAudio() } = {}) {
  document.body.innerHTML = BODY;
  document.body.className = 'companion paused';
  const handlers = new Map();
  const listen = (name, fn) => handlers.set(name, fn);
  const call = vi.fn(async (cmd, args) => {
    const a = answers[cmd];
    if (typeof a === 'function') return a(args);
    if (a instanceof Error) throw a;
    if (a !== undefined) return a;
    if (cmd === 'companion_settings') return startAnswer({ ...start, settings: { ...SETTINGS, ...settings } });
    if (cmd === 'companion_sample') return SAMPLE;
    return null;
  });
  const t = timers();
  let now = 0;
  const page = mountCompanion({ call, listen, timers: t, clock: () => now, makeAudio: () => audio.ctx, storage: { getItem: () => null } });
  await page.start();
  await flush();
  return { call, page, t, audio, emit: (name, payload) => handlers.get(name)?.(payload), advance: (ms) => (now += ms) };
}

const $ = (id) => document.getElementById(id);
const names = (call) => call.mock.calls.map(([cmd]) => cmd);
const commands = (call, name) => call.mock.calls.filter(([cmd]) => cmd === name).map(([, args]) => args);
const pointer = (type, x, y) => Object.assign(new Event(type, { bubbles: true }), { button: 0, screenX: x, screenY: y, pointerId: 1 });

describe('companion page start', () => {
  it('reads the settings twice, samples, and runs when the companion is visible', async () => {
    const { call, page } = await mounted();
    expect(names(call).slice(0, 3)).toEqual(['companion_settings', 'companion_settings', 'companion_sample']);
    expect(page.state()).toMatchObject({ ready: true, running: true, arriving: false, bubbleOpen: true });
    expect(document.documentElement.hasAttribute('data-zibo-arriving')).toBe(false);
    expect(document.body.classList.contains('paused')).toBe(false);
    expect(document.documentElement.style.getPropertyValue('--bird')).toBe('129.6px');
    expect(document.documentElement.style.getPropertyValue('--bubble-height')).toBe('230.4px');
    expect(document.documentElement.style.getPropertyValue('--bird-left')).toBe('0px');
    // min(360 − 24, max(24, 0 + 64.8 − 8))
    expect(document.documentElement.style.getPropertyValue('--tail-left')).toBe('56.8px');
    expect($('bubble').hidden).toBe(false);
  });

  it('puts the copy of the settings language on the controls', async () => {
    await mounted({ settings: { locale: 'en' } });
    expect(document.documentElement.lang).toBe('en');
    expect($('send').textContent).toBe('Send');
    expect($('open-main').textContent).toBe('Continue in the main window');
    expect($('today').textContent).toBe('No more today');
    expect($('ask-label').textContent).toBe('Ask Zibo');
    expect($('bird').title).toBe('Talk to Zibo · drag to move');
    expect($('collapse').getAttribute('aria-label')).toBe('Close bubble');
    expect($('sw-voice').getAttribute('aria-label')).toBe('Ask by voice');
    expect($('question').placeholder).toBe('You called? How can I help?');
  });

  it('shows the plain window opaque and the last notice of the program', async () => {
    await mounted({ start: { platform: { ...PLATFORM, transparent: false, movable: false }, message: 'order' } });
    expect(document.body.classList.contains('opaque')).toBe(true);
    expect($('status').textContent).toBe('새 상점 주문이 있어요. 큰 화면에서 확인해 주세요.');
  });

  it('keeps the arrival for 2 100 ms at a resident start with the greeting, queueing button presses', async () => {
    const { call, t, page } = await mounted({ settings: { greeting: true, resident_start: true } });
    expect(page.state().arriving).toBe(true);
    $('today').click();
    expect(commands(call, 'companion_dismiss')).toEqual([]);
    t.fire(2100);
    await flush();
    expect(page.state().arriving).toBe(false);
    expect(commands(call, 'companion_dismiss')).toEqual([{ today: true }]);
  });

  it('shows the failed text on the character when the start fails', async () => {
    const { page } = await mounted({ answers: { companion_sample: new Error('x') } });
    expect($('bird').title).toBe('지보 설정을 적용하지 못했어요. 트레이에서 큰 화면을 열어 주세요.');
    expect($('bubble').hidden).toBe(true);
    expect(page.state().arriving).toBe(false);
  });

  it('ignores a layout whose bird is 0', async () => {
    const { emit } = await mounted();
    emit('companion-layout', { ...LAYOUT, bird: 0, bubble_height: 999, below: true });
    expect(document.documentElement.style.getPropertyValue('--bubble-height')).toBe('230.4px');
    expect(document.body.classList.contains('below')).toBe(false);
  });
});

describe('notices and moods', () => {
  it.each([
    ['foo', '불렀나요? 무엇을 도와드릴까요?', false, 'idle'],
    ['call', '불렀나요? 무엇을 도와드릴까요?', false, 'idle'],
    ['deposit', '입금이 도착했어요. 큰 화면에서 확인해 주세요.', true, 'joy'],
    ['backup', '백업을 확인해 주세요. 큰 화면에서 도와드릴게요.', true, 'joy'],
    ['hello', '안녕하세요. 필요하면 트레이에서 불러 주세요.', true, 'joy'],
  ])('shows the notice %s', async (kind, line, formHidden, mood) => {
    const { emit, page } = await mounted();
    emit('companion-notice', kind);
    expect($('status').textContent).toBe(line);
    expect($('ask').hidden).toBe(formHidden);
    expect($('zibo-voice-surface').hidden).toBe(true);
    expect(page.state().mood).toBe(mood);
  });

  it('plays the chime once for joy with the sound on, never with it off', async () => {
    for (const sound of [true, false]) {
      const { emit, audio } = await mounted({ settings: { sound } });
      // The audio context is made on the first touch of the character.
      $('bird').dispatchEvent(pointer('pointerdown', 10, 10));
      $('bird').dispatchEvent(pointer('pointerup', 10, 10));
      emit('companion-state', 'joy');
      expect(audio.tones.length).toBe(sound ? 1 : 0);
      if (sound) {
        const [osc] = audio.tones;
        expect(osc.frequency.setValueAtTime).toHaveBeenCalledWith(650, 0);
        expect(osc.frequency.exponentialRampToValueAtTime).toHaveBeenCalledWith(900, 0.08);
        expect(osc.stop).toHaveBeenCalledWith(0.13);
      }
    }
  });

  it('shows "failed" on companion-error and after a failed dismissal', async () => {
    const { emit, call } = await mounted({ answers: { companion_dismiss: new Error('지보 창 설정을 적용하지 못했어요.') } });
    emit('companion-error');
    expect($('status').textContent).toBe('지보 설정을 적용하지 못했어요. 트레이에서 큰 화면을 열어 주세요.');
    emit('companion-notice', 'call');
    $('today').click();
    await flush();
    expect(commands(call, 'companion_dismiss')).toEqual([{ today: true }]);
    expect($('status').textContent).toBe('지보 설정을 적용하지 못했어요. 트레이에서 큰 화면을 열어 주세요.');
  });

  it('clears the answer and the notice and pauses when the companion hides', async () => {
    const { emit, page } = await mounted();
    emit('companion-notice', 'call');
    $('question').value = '백업';
    $('ask').dispatchEvent(new Event('submit', { cancelable: true }));
    expect($('answer').textContent).not.toBe('');
    $('question').value = '쓰던 중';
    emit('companion-visible', false);
    expect(page.state()).toMatchObject({ running: false, notice: '' });
    expect($('answer').textContent).toBe('');
    expect($('question').value).toBe('');
    expect(document.body.classList.contains('paused')).toBe(true);
  });
});

describe('the character under the pointer', () => {
  it('takes a drag of 4 pixels as a click after 260 ms', async () => {
    const { call, t } = await mounted();
    $('bird').dispatchEvent(pointer('pointerdown', 100, 100));
    $('bird').dispatchEvent(pointer('pointermove', 104, 100));
    $('bird').dispatchEvent(pointer('pointerup', 104, 100));
    expect(commands(call, 'companion_click')).toEqual([]);
    t.fire(260);
    await flush();
    expect(commands(call, 'companion_click')).toEqual([undefined]);
    expect($('status').textContent).toBe('불렀나요? 무엇을 도와드릴까요?');
  });

  it('opens the main window on a double click, and no click follows', async () => {
    const { call, t } = await mounted();
    $('bird').dispatchEvent(pointer('pointerdown', 100, 100));
    $('bird').dispatchEvent(pointer('pointerup', 100, 100));
    $('bird').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    t.fire(260);
    await flush();
    expect(commands(call, 'companion_open_main').length).toBe(1);
    expect(commands(call, 'companion_click')).toEqual([]);
  });

  it('moves the window with the pointer and saves where a drag ends', async () => {
    const { call } = await mounted();
    $('bird').dispatchEvent(pointer('pointerdown', 100, 100));
    $('bird').dispatchEvent(pointer('pointermove', 140, 120));
    await flush();
    $('bird').dispatchEvent(pointer('pointerup', 140, 120));
    await flush();
    const moves = commands(call, 'companion_move');
    expect(moves[0]).toEqual({ x: 540, y: 320, save: false });
    expect(moves.at(-1)).toEqual({ x: 500, y: 300, save: true });
  });

  it('sends no moves for the plain window, which only its frame moves', async () => {
    const { call } = await mounted({ settings: { simple_window: true }, start: { platform: { ...PLATFORM, transparent: false, movable: false } } });
    $('bird').dispatchEvent(pointer('pointerdown', 100, 100));
    $('bird').dispatchEvent(pointer('pointermove', 160, 130));
    $('bird').dispatchEvent(pointer('pointerup', 160, 130));
    await flush();
    expect(commands(call, 'companion_move')).toEqual([]);
  });

  it('keeps one move in flight and sends only the newest waiting position', async () => {
    let answer;
    const { call } = await mounted({ answers: { companion_move: () => new Promise((resolve) => (answer = resolve)) } });
    $('bird').dispatchEvent(pointer('pointerdown', 0, 0));
    for (const x of [10, 20, 30]) $('bird').dispatchEvent(pointer('pointermove', x, 0));
    expect(commands(call, 'companion_move').map((m) => m.x)).toEqual([510]);
    answer();
    await flush();
    expect(commands(call, 'companion_move').map((m) => m.x)).toEqual([510, 530]);
  });

  it('stops and shows "failed" when a move is refused', async () => {
    const { call } = await mounted({ answers: { companion_move: new Error('창틀로 지보를 옮겨 주세요.') } });
    $('bird').dispatchEvent(pointer('pointerdown', 0, 0));
    $('bird').dispatchEvent(pointer('pointermove', 30, 0));
    await flush();
    $('bird').dispatchEvent(pointer('pointermove', 60, 0));
    expect(commands(call, 'companion_move').length).toBe(1);
    expect($('status').textContent).toBe('지보 설정을 적용하지 못했어요. 트레이에서 큰 화면을 열어 주세요.');
  });
});

describe('questions', () => {
  const ask = (text) => {
    $('question').value = text;
    $('ask').dispatchEvent(new Event('submit', { cancelable: true }));
  };

  it('never answers twelve lower-case words and shows the secret text', async () => {
    const { call } = await mounted();
    const before = call.mock.calls.length;
    ask('abandon ability able about above absent absorb abstract absurd abuse access accident');
    expect($('answer').textContent).toBe('비밀 정보는 대화창에 넣지 마세요. 설정의 전용 입력칸을 사용해 주세요.');
    expect($('question').value).toBe('');
    // Only the hold release went to the program.
    expect(names(call).slice(before)).toEqual([]);
  });

  it('answers from the built-in guides and sends its buttons to the main window', async () => {
    const { call, page } = await mounted();
    ask('백업은 어떻게 해요?');
    expect($('answer').textContent).toContain('지보 안내 · AI 아님');
    expect($('answer').textContent).toContain('백업');
    expect(page.state().mood).toBe('focused');
    $('answer').querySelector('.go-btn').click();
    await flush();
    expect(commands(call, 'companion_open_main').length).toBe(1);
  });

  it('offers the starters as guide buttons when nothing matches, and a guide button asks that guide', async () => {
    await mounted();
    ask('<svg onload=alert(1)>');
    expect($('answer').querySelector('svg')).toBe(null);
    const buttons = [...$('answer').querySelectorAll('.guide-btn')];
    expect(buttons.map((b) => b.dataset.guide)).toEqual(['orders', 'phone', 'backup', 'balance']);
    buttons[2].click();
    expect($('answer').querySelector('.answer-title').textContent).toBe('백업');
  });

  it('holds the companion while typing and lets go when the question is sent', async () => {
    const { call } = await mounted();
    $('question').dispatchEvent(new Event('input'));
    $('question').dispatchEvent(new Event('input'));
    ask('수수료');
    expect(commands(call, 'companion_hold')).toEqual([{ hold: true }, { hold: false }]);
  });

  it('closes the bubble with × and goes back to resting', async () => {
    const { call, page, emit } = await mounted();
    emit('companion-state', 'idle');
    emit('companion-state', 'thinking');
    $('collapse').click();
    await flush();
    expect(commands(call, 'companion_bubble').at(-1)).toEqual({ open: false });
    expect(page.state().mood).toBe('idle');
  });
});

describe('bubble height', () => {
  it('asks for the content height plus 2 when it differs by 2 or more', async () => {
    const { call, emit } = await mounted();
    $('bubble-inner').getBoundingClientRect = () => ({ height: 180.2 });
    emit('companion-bubble', true);
    await flush();
    expect(commands(call, 'companion_bubble')).toEqual([{ open: true, height: 183 }]);
    emit('companion-layout', { ...LAYOUT, bubble_height: 183 });
    await flush();
    expect(commands(call, 'companion_bubble').length).toBe(1);
  });
});

describe('geometry helpers', () => {
  it.each([
    [{ bird: 129.6, bird_left: 0, bubble_width: 360 }, 56.8],
    [{ bird: 96, bird_left: 300, bubble_width: 288 }, 264],
    [{ bird: 96, bird_left: -50, bubble_width: 288 }, 24],
  ])('puts the tail of %j at %d', (layout, want) => {
    expect(tailLeft(layout)).toBeCloseTo(want);
  });

  it.each([
    [{ running: false, active: true, saving: false }, 0],
    [{ running: true, active: true, saving: false }, 60],
    [{ running: true, active: true, saving: true }, 24],
    [{ running: true, active: false, saving: false }, 15],
  ])('runs %j at %d frames a second', (args, fps) => {
    expect(frameRate(args)).toBe(fps);
  });

  it('looks toward the cursor', () => {
    expect(gaze({ x: 590, y: 100 }, { x: 500, y: 0 }, 100, 2)).toEqual({ x: (590 - 500 - 100) / 90, y: (100 - 90) / 100 });
  });
});

describe('the guides', () => {
  it('are the guides of the program catalogue', () => {
    const source = readFileSync('../src/assistant/ai_text.cpp', 'utf8');
    const start = source.indexOf('R"catalogue(') + 'R"catalogue('.length;
    const doc = JSON.parse(source.slice(start, source.indexOf(')catalogue"')));
    const shipped = JSON.parse(readFileSync('src/companion/guides.json', 'utf8'));
    expect(shipped).toEqual({ version: doc.version, categories: doc.categories, copy: doc.copy, guides: doc.guides });
  });

  it.each([
    ['수수료가 얼마예요', 'fee'],
    ['백업', 'backup'],
    ['잔액이 안 보여요', 'balance'],
  ])('answers %j with the guide %s', (question, id) => {
    expect(answerFor(question)).toMatchObject({ kind: 'guide', guide: { id } });
  });
});
