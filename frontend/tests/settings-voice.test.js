import { afterEach, describe, expect, it, vi } from 'vitest';
import { mib, percent, reasonCopy, voiceSettings } from '../src/main/settings-voice.js';
import { readAloud, speakingPoseMs } from '../src/main/read-aloud.js';

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => {
  document.body.innerHTML = '';
});

function memory(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k), map: m };
}

function timers() {
  const list = new Map();
  let next = 1;
  return {
    set: (fn, ms) => (list.set(next, { fn, ms }), next++),
    clear: (id) => list.delete(id),
    async tick() {
      for (const [id, t] of [...list]) {
        list.delete(id);
        await t.fn();
      }
      await flush();
    },
    count: () => list.size,
  };
}

const IDLE = { installed: false, removable: false, downloading: false, done: 0, total: 398668255, last: null };
const speechDouble = () => ({ reset: vi.fn(), warm: vi.fn(async () => true), cancel: vi.fn(), speak: vi.fn(async () => 'played') });

async function card(statuses, answers = {}, storage = memory()) {
  const queue = [...statuses];
  const call = vi.fn(async (cmd) => {
    if (cmd === 'zibo_voice_pack_status') return queue.length > 1 ? queue.shift() : queue[0];
    if (cmd in answers) {
      const a = answers[cmd];
      if (a instanceof Error) throw a;
      return a;
    }
    return { ok: true };
  });
  const speech = speechDouble();
  const t = timers();
  const panel = readAloud({ call, speech, storage, device: async () => 'unavailable', stopDeviceVoice: () => {} });
  const view = voiceSettings({ call, storage, speech, panel, timers: t });
  document.body.append(view.group);
  await view.load();
  return { call, speech, t, view, storage };
}

const text = (sel) => document.querySelector(sel)?.textContent ?? null;
const buttons = () => [...document.querySelectorAll('.voice-pack-buttons button')].map((b) => b.textContent);
const press = async (label) => {
  [...document.querySelectorAll('.voice-pack-buttons button')].find((b) => b.textContent === label).click();
  await flush();
};

describe('voice pack card', () => {
  it('offers the pack with the nudge, and "나중에" puts it off', async () => {
    const { storage } = await card([IDLE]);
    expect(buttons()).toEqual(['받기', '나중에']);
    expect(text('.voice-nudge')).toBe('지보 목소리를 받으면 지보가 AI 음성으로 읽어 줘요(약 380MB, 한 번만). 와이파이에서 받는 걸 권해요.');
    await press('나중에');
    expect(storage.getItem('sw-zibo-pack-later')).toBe('1');
    expect(text('.voice-pack-line')).toBe('나중에 받고 싶으면 여기서 「받기」를 눌러 주세요.');
    expect(document.querySelector('.voice-nudge').hidden).toBe(true);
    expect(buttons()).toEqual(['받기']);
  });

  it('polls every 500 ms while downloading, shows the progress, and makes a pack it started the voice', async () => {
    const storage = memory({ 'sw-zibo-voice': 'device' });
    const running = { ...IDLE, downloading: true, done: 104857600, total: 398668255 };
    const { call, speech, t } = await card([IDLE, running, { ...IDLE, installed: true, removable: true, last: { ok: true } }], { zibo_voice_download: { ok: true, started: true } }, storage);
    await press('받기');
    expect(text('.voice-pack-line')).toBe('받는 중 26% (100MB / 380MB)');
    expect(text('.voice-nudge')).toBe('지보 목소리 받는 중 26%');
    expect(buttons()).toEqual(['취소']);
    expect(t.count()).toBe(1);
    await t.tick();
    expect(text('.voice-pack-line')).toBe('받았어요. 이 컴퓨터 안에서 AI 음성으로 말해요. 인터넷으로 보내지 않아요.');
    expect(speech.reset).toHaveBeenCalledOnce();
    expect(storage.getItem('sw-zibo-voice')).toBe('zibo');
    expect(buttons()).toEqual(['지우기']);
    expect(t.count()).toBe(0);
    expect(call.mock.calls.filter(([c]) => c === 'zibo_voice_download').length).toBe(1);
  });

  it('asks twice before removing, resets the controller first and clears "later"', async () => {
    const storage = memory({ 'sw-zibo-pack-later': '1' });
    const { call, speech } = await card([{ ...IDLE, installed: true, removable: true }, IDLE], { zibo_voice_remove: { ok: true } }, storage);
    await press('지우기');
    expect(buttons()).toEqual(['정말 지울까요? 한 번 더 누르면 지워요']);
    expect(call.mock.calls.some(([c]) => c === 'zibo_voice_remove')).toBe(false);
    await press('정말 지울까요? 한 번 더 누르면 지워요');
    const order = speech.reset.mock.invocationCallOrder[0];
    const removeAt = call.mock.invocationCallOrder[call.mock.calls.findIndex(([c]) => c === 'zibo_voice_remove')];
    expect(order).toBeLessThan(removeAt);
    expect(text('.voice-pack-line')).toBe('지웠어요. 지금부터는 기기 목소리로 말해요. 다시 받을 수 있어요.');
    expect(storage.getItem('sw-zibo-pack-later')).toBe(null);
  });

  it('says a removal failed', async () => {
    await card([{ ...IDLE, installed: true, removable: true }], { zibo_voice_remove: { ok: false, reason: 'busy' } });
    await press('지우기');
    await press('정말 지울까요? 한 번 더 누르면 지워요');
    expect(text('.voice-pack-line')).toBe('지우지 못했어요. 받는 중이면 끝난 뒤에 다시 눌러 주세요.');
  });

  it('shows why a download ended and offers it again', async () => {
    const running = { ...IDLE, downloading: true, done: 5, total: 10 };
    const { t } = await card([IDLE, running, { ...IDLE, last: { ok: false, reason: 'mismatch' } }], { zibo_voice_download: { ok: true, started: true } });
    await press('받기');
    await t.tick();
    expect(text('.voice-pack-line')).toBe('받은 파일이 맞지 않아 지웠어요. 다시 받아 보세요. 그동안은 기기 목소리로 말해요.');
    expect(buttons()).toEqual(['다시 받기', '나중에']);
  });

  it.each([
    [{ ok: false, reason: 'nospace', need: 150, have: 20 }, '저장 공간이 모자라 시작하지 않았어요. 약 150MB가 필요한데 지금 20MB 남아 있어요. 공간을 비운 뒤 다시 눌러 주세요. 그동안은 기기 목소리로 말해요.'],
    [{ ok: false, reason: 'nospace' }, '저장 공간이 모자라 시작하지 않았어요. 약 570MB가 필요한데 지금 0MB 남아 있어요. 공간을 비운 뒤 다시 눌러 주세요. 그동안은 기기 목소리로 말해요.'],
    [{ ok: false, reason: 'busy' }, '이미 받고 있어요.'],
    [{ ok: false, reason: 'manifest' }, '인터넷이 끊겼거나 받는 곳에 닿지 못했어요. 나중에 다시 눌러 주세요. 그동안은 기기 목소리로 말해요.'],
    [new Error('명령을 프로그램에 보내지 못했어요.'), '인터넷이 끊겼거나 받는 곳에 닿지 못했어요. 나중에 다시 눌러 주세요. 그동안은 기기 목소리로 말해요.'],
  ])('words a refused start %j', async (answer, sentence) => {
    await card([IDLE], { zibo_voice_download: answer });
    await press('받기');
    expect(text('.voice-pack-line')).toBe(sentence);
  });

  it('switches to the device voice and ends the worker at once', async () => {
    const storage = memory();
    const { speech } = await card([IDLE], {}, storage);
    const device = document.querySelector('input[value="device"]');
    expect(document.querySelector('input[value="zibo"]').checked).toBe(true);
    device.checked = true;
    device.dispatchEvent(new Event('change'));
    expect(storage.getItem('sw-zibo-voice')).toBe('device');
    expect(speech.reset).toHaveBeenCalledOnce();
  });

  it('says when no voice of this computer can read the sample', async () => {
    const { speech } = await card([IDLE]);
    speech.speak = vi.fn(async () => 'fallback');
    document.querySelector('.voice-try').click();
    await flush();
    expect(text('.read-aloud-note')).toBe('이 컴퓨터에는 한국어 목소리가 없어서 소리 내어 읽지 못해요.');
  });

  it('rounds the figures down', () => {
    expect(percent(398668254, 398668255)).toBe(99);
    expect(percent(5, 0)).toBe(0);
    expect(mib(1048575)).toBe(0);
    expect(reasonCopy({ ok: false, reason: 'cancelled' })).toEqual(['받기를 멈췄어요. 그동안은 기기 목소리로 말해요.']);
  });
});

describe('reading aloud', () => {
  function panel({ status = { ok: true, sizes: [] }, speak = 'played', device = 'played', storage = memory() } = {}) {
    const call = vi.fn(async () => status);
    const speech = { ...speechDouble(), speak: vi.fn(async (text, onStart) => (onStart(), speak)) };
    const deviceSpeak = vi.fn(async () => device);
    const poses = [];
    const view = readAloud({ call, speech, storage, device: deviceSpeak, stopDeviceVoice: vi.fn(), onPose: (ms) => poses.push(ms) });
    document.body.append(view.element);
    return { view, speech, deviceSpeak, poses, storage };
  }

  it('starts off and reads nothing until switched on', async () => {
    const { view, speech } = panel();
    expect(document.querySelector('.read-aloud-caption').textContent).toBe('답 읽어 주기 꺼짐');
    expect(await view.say('안녕하세요')).toBe('off');
    view.setOn(true);
    expect(document.querySelector('.read-aloud-caption').textContent).toBe('답 읽어 주기 켜짐');
    expect(await view.say('안녕하세요')).toBe('played');
    expect(speech.speak).toHaveBeenCalledOnce();
  });

  it('lets the device read the same text when the pack falls back', async () => {
    const { view, deviceSpeak } = panel({ speak: 'fallback' });
    view.setOn(true);
    expect(await view.say('  잔액은 3 RVN이에요  ')).toBe('played');
    expect(deviceSpeak).toHaveBeenCalledWith('잔액은 3 RVN이에요');
  });

  it('notes a missing pack and says so when no voice can speak', async () => {
    const { view } = panel({ status: { ok: false, missing: ['dp'] }, speak: 'fallback', device: 'unavailable' });
    view.setOn(true);
    await flush();
    expect(document.querySelector('.read-aloud-note').textContent).toBe('지보 목소리를 아직 받지 않아서 지금은 기기 목소리로 말해요. 아래 「받기」를 누르면 받아요.');
    expect(await view.say('안녕')).toBe('unavailable');
    expect(document.querySelector('.read-aloud-note').textContent).toBe('이 컴퓨터에는 한국어 목소리가 없어서 소리 내어 읽지 못해요.');
  });

  it('uses only the device voice when it is chosen', async () => {
    const { view, speech, deviceSpeak } = panel({ storage: memory({ 'sw-zibo-voice': 'device' }) });
    view.setOn(true);
    await view.say('안녕');
    expect(speech.speak).not.toHaveBeenCalled();
    expect(deviceSpeak).toHaveBeenCalledOnce();
  });

  it.each([
    ['안녕', false, 8000],
    ['안녕', true, 83000],
    ['가'.repeat(100), false, 20000],
    ['가'.repeat(1000), true, 200000],
  ])('keeps the speaking pose for %j (pack %s) %d ms', (reply, pack, ms) => {
    expect(speakingPoseMs(reply, pack)).toBe(ms);
  });
});
