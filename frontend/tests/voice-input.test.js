import { afterEach, describe, expect, it, vi } from 'vitest';
import { voiceFailure, voiceInput } from '../src/shared/voice-input.js';

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => {
  document.body.innerHTML = '';
});

const CLIP = { bytes: Uint8Array.of(0x4f, 0x67, 0x67, 0x53, 1), mime: 'audio/ogg', durationMs: 1234 };

function setup({ consent = true, answers = {}, record } = {}) {
  document.body.innerHTML = '<button id="mic"></button><div id="surface"></div>';
  const call = vi.fn(async (cmd, args) => {
    if (cmd === 'voice_consent') return consent;
    if (cmd in answers) {
      const a = answers[cmd];
      if (a instanceof Error || typeof a === 'string') throw a;
      return typeof a === 'function' ? a(args) : a;
    }
    return null;
  });
  const recording = { stop: vi.fn(async () => CLIP), cancel: vi.fn() };
  const transcripts = [];
  const holds = [];
  const view = voiceInput({
    call,
    button: document.getElementById('mic'),
    surface: document.getElementById('surface'),
    provider: () => 'groq',
    language: () => 'ko',
    onTranscript: (t) => transcripts.push(t),
    onHold: (on) => holds.push(on),
    record: record ?? (async () => recording),
    supported: () => true,
  });
  return { call, view, recording, transcripts, holds };
}

const args = (call, name) => call.mock.calls.filter(([c]) => c === name).map(([, a]) => a);

describe('voice input', () => {
  it('records after consent and puts the transcript into the question field', async () => {
    const { call, view, transcripts, holds } = setup({ answers: { voice_transcribe: () => '오늘 매출 알려 줘' } });
    await view.press();
    await flush();
    expect(view.phase()).toBe('listening');
    await view.press();
    await flush();
    expect(args(call, 'voice_transcribe')).toEqual([{ provider: 'groq', audio: [0x4f, 0x67, 0x67, 0x53, 1], mime: 'audio/ogg', durationMs: 1234, language: 'ko' }]);
    expect(transcripts).toEqual(['오늘 매출 알려 줘']);
    expect(holds).toEqual([true, false]);
  });

  it('asks first when there is no agreement for the company, and records only after yes', async () => {
    const { call, view } = setup({ consent: false });
    await view.press();
    await flush();
    expect(document.getElementById('surface').textContent).toContain('Groq');
    expect(view.phase()).toBe('asking');
    document.querySelector('.voice-agree').click();
    await flush();
    expect(args(call, 'voice_set_consent')).toEqual([{ provider: 'groq', allowed: true }]);
    expect(view.phase()).toBe('listening');
  });

  it('records nothing when the owner declines', async () => {
    let opened = 0;
    const { call, view } = setup({ consent: false, record: async () => (opened++, {}) });
    await view.press();
    await flush();
    document.querySelector('.voice-decline').click();
    await flush();
    expect(opened).toBe(0);
    expect(args(call, 'voice_set_consent')).toEqual([]);
    expect(view.phase()).toBe('idle');
  });

  it('withdraws the agreement for every company and drops the recording', async () => {
    const { call, view, recording } = setup();
    await view.press();
    await flush();
    document.querySelector('.voice-withdraw').click();
    await flush();
    expect(recording.cancel).toHaveBeenCalled();
    expect(args(call, 'voice_set_consent')).toEqual([{ provider: '', allowed: false }]);
    expect(document.getElementById('surface').textContent).toBe('동의를 거뒀어요. 다음에 말로 물으면 다시 여쭤볼게요.');
  });

  it('stops a transcription in flight with voice_cancel', async () => {
    const { call, view, transcripts } = setup({ answers: { voice_transcribe: () => new Promise(() => {}) } });
    await view.press();
    await flush();
    view.press();
    await flush();
    expect(view.phase()).toBe('working');
    document.querySelector('.voice-stop').click();
    await flush();
    expect(args(call, 'voice_cancel')).toEqual([undefined]);
    expect(view.phase()).toBe('idle');
    expect(transcripts).toEqual([]);
  });

  it('says when the microphone cannot be opened', async () => {
    const { view } = setup({
      record: async () => {
        throw new Error('NotAllowedError');
      },
    });
    await view.press();
    await flush();
    expect(document.getElementById('surface').textContent).toContain('마이크를 열지 못했어요.');
    // No settings pane to open outside macOS.
    expect(document.querySelector('.voice-mic-settings')).toBe(null);
  });

  it('refuses a company that does not transcribe before asking anything', async () => {
    document.body.innerHTML = '<button id="mic"></button><div id="surface"></div>';
    const call = vi.fn();
    const view = voiceInput({ call, button: document.getElementById('mic'), surface: document.getElementById('surface'), provider: () => 'anthropic', language: () => 'ko', onTranscript: () => {}, supported: () => true });
    await view.press();
    expect(call).not.toHaveBeenCalled();
    expect(document.getElementById('surface').textContent).toBe('이 AI 회사는 말로 묻기를 받지 않아요. OpenAI·Groq·Google 가운데 골라 주세요.');
  });

  it.each([
    ['network', '인터넷이 끊겼거나 AI 회사에 닿지 못했어요. 잠시 뒤 다시 해 주세요.'],
    ['silence', '아무 말도 들리지 않았어요. 다시 말해 주세요.'],
    ['budget', '오늘 AI 사용 한도에 닿았거나 잠시 너무 많이 물었어요. 조금 뒤 다시 해 주세요.'],
    ['invalid_audio', '말을 글자로 바꾸지 못했어요. 다시 해 주세요.'],
    ['<script>alert(1)</script>', '말을 글자로 바꾸지 못했어요. 다시 해 주세요.'],
    ['cancelled', ''],
  ])('words the failure %s', (code, sentence) => {
    expect(voiceFailure(code)).toBe(sentence);
  });

  it('shows a transcript carrying markup as text', async () => {
    const { transcripts, view } = setup({ answers: { voice_transcribe: () => '<img src=x onerror=alert(1)>' } });
    await view.press();
    await flush();
    await view.press();
    await flush();
    expect(transcripts).toEqual(['<img src=x onerror=alert(1)>']);
    expect(document.querySelector('img')).toBe(null);
  });
});
