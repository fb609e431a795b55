import { afterEach, describe, expect, it, vi } from 'vitest';
import { wireAsk } from '../../src/roles/ask.js';
import { ring } from '../../src/roles/orders.js';
import { SCRIPT, fakeDesk } from './fake_desk.js';

describe('new-payment alert', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('vibrates 90-60-90 and plays a generated 880 Hz tone that rises and falls', () => {
    const vibrated = [];
    const ramps = [];
    let stopped;
    const param = (name) => ({
      value: 0,
      setValueAtTime: (v, t) => ramps.push([name, 'set', v, t]),
      exponentialRampToValueAtTime: (v, t) => ramps.push([name, 'ramp', v, t]),
    });
    class FakeAudio {
      constructor() {
        this.currentTime = 0;
        this.destination = {};
      }
      createOscillator() {
        const osc = { frequency: param('freq'), connect: (g) => g, start() {}, stop: (t) => { stopped = t; } };
        return osc;
      }
      createGain() {
        return { gain: param('gain'), connect: (d) => d };
      }
    }
    vi.stubGlobal('navigator', { ...navigator, vibrate: (p) => vibrated.push(p) });
    vi.stubGlobal('AudioContext', FakeAudio);
    ring();
    expect(vibrated).toEqual([[90, 60, 90]]);
    expect(ramps).toEqual([
      ['gain', 'set', 0.001, 0],
      ['gain', 'ramp', 0.25, 0.02],
      ['gain', 'ramp', 0.001, 0.35],
    ]);
    expect(stopped).toBe(0.36);
  });
});

describe('assistant question box', () => {
  it('asks one question at a time and shows the answer as text', async () => {
    let release;
    const desk = fakeDesk({ '/api/owner-ask': () => new Promise((r) => { release = () => r({ answer: SCRIPT }); }) });
    const field = document.createElement('textarea');
    const button = document.createElement('button');
    const out = document.createElement('div');
    const go = wireAsk(field, button, out, { send: desk.send });
    field.value = '환불은 어떻게 해요?';
    const first = go();
    expect(out.textContent).toBe('생각하는 중…');
    await go();
    expect(desk.calls).toHaveLength(1);
    expect(desk.calls[0].body).toEqual({ question: '환불은 어떻게 해요?' });
    release();
    await first;
    expect(out.textContent).toBe(SCRIPT);
    expect(out.querySelector('img, script')).toBeNull();
  });

  it('sends on Enter, but not on the Enter that ends a syllable being composed', async () => {
    const desk = fakeDesk({ '/api/owner-ask': { answer: '네' } });
    const field = document.createElement('textarea');
    const out = document.createElement('div');
    wireAsk(field, document.createElement('button'), out, { send: desk.send });
    field.value = '환불은 어떻게 해';
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, keyCode: 229 }));
    expect(desk.calls).toHaveLength(0);
    field.value = '환불은 어떻게 해요?';
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(desk.calls).toHaveLength(1);
    expect(desk.calls[0].body).toEqual({ question: '환불은 어떻게 해요?' });
  });

  it('says so when the desk cannot be reached or gives no answer', async () => {
    const cases = [
      ['offline', '가게 컴퓨터에 닿지 못했습니다. 같은 와이파이인지 확인해 주세요.'],
      [{ answer: '' }, '답을 받지 못했습니다.'],
      [{ status: 429, body: { error: '오늘 질문을 다 썼습니다.' } }, '오늘 질문을 다 썼습니다.'],
    ];
    for (const [reply, said] of cases) {
      const desk = fakeDesk({ '/api/owner-ask': reply });
      const field = document.createElement('textarea');
      const out = document.createElement('div');
      const go = wireAsk(field, document.createElement('button'), out, { send: desk.send });
      field.value = '질문';
      await go();
      expect(out.textContent).toBe(said);
    }
  });
});
