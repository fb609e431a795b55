// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { allowedMs, createSpeech, deviceVoice, PIECE_BYTES, readFile, speakWithDevice, voiceChoice } from '../src/shared/speech.js';

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const SIZES = [['dp', 10], ['enc', 10], ['vec', 10], ['voc', 10], ['cfg', 2], ['indexer', 2], ['style', 2], ['license', 15007]];

// The program's side: the status and ranged reads of a pack of small files.
function program({ status = { ok: true, sizes: SIZES }, short = null } = {}) {
  return vi.fn(async (cmd, args) => {
    if (cmd === 'zibo_tts_status') return status;
    if (cmd === 'zibo_tts_read') {
      const n = args.key === short ? args.len - 1 : args.len;
      return ['cfg', 'indexer', 'style'].includes(args.key) ? new TextEncoder().encode('{}'.slice(0, n)).buffer : new Uint8Array(n).fill(7).buffer;
    }
    throw new Error(`unexpected ${cmd}`);
  });
}

// A worker that answers when the test says so.
function workers({ ready = true } = {}) {
  const made = [];
  const make = () => {
    const w = {
      sent: [],
      terminated: false,
      postMessage(msg) {
        this.sent.push(msg);
        if (msg.type === 'init' && ready) queueMicrotask(() => this.onmessage?.({ data: { type: 'ready' } }));
      },
      terminate() {
        this.terminated = true;
      },
      answer(data) {
        this.onmessage?.({ data });
      },
      speaks() {
        return this.sent.filter((m) => m.type === 'speak');
      },
    };
    made.push(w);
    return w;
  };
  return { make, made };
}

function timers() {
  const list = new Map();
  let next = 1;
  return {
    setTimer: (fn, ms) => {
      list.set(next, { fn, ms });
      return next++;
    },
    clearTimer: (id) => list.delete(id),
    fire(ms) {
      for (const [id, t] of [...list]) {
        if (t.ms === ms) {
          list.delete(id);
          t.fn();
        }
      }
    },
    has: (ms) => [...list.values()].some((t) => t.ms === ms),
  };
}

function player() {
  const played = [];
  const play = (clip, started) => {
    played.push(clip);
    started();
    let end;
    const done = new Promise((resolve) => (end = resolve));
    return { done, stop: () => end(), end: () => end() };
  };
  return { play, played, endAll: () => {} };
}

function setup(opts = {}) {
  const call = program(opts);
  const w = workers(opts);
  const t = timers();
  const p = opts.play ?? ((clip, started) => {
    started();
    return { done: Promise.resolve(), stop() {} };
  });
  const speech = createSpeech({ call, makeWorker: w.make, base: 'sablewick://app/zibo-tts/', play: p, setTimer: t.setTimer, clearTimer: t.clearTimer });
  return { call, w, t, speech };
}

const clip = () => new Uint8Array([1, 2, 3]).buffer;

describe('speech controller', () => {
  it('loads the seven files, hands the models over moved, and speaks', async () => {
    const { call, w, speech } = setup();
    const onStart = vi.fn();
    const result = speech.speak('  안녕하세요  ', onStart);
    await flush();
    const worker = w.made[0];
    const init = worker.sent[0];
    expect(init.type).toBe('init');
    expect(init.base).toBe('sablewick://app/zibo-tts/');
    expect(Object.keys(init.models).sort()).toEqual(['cfg', 'dp', 'enc', 'indexer', 'style', 'vec', 'voc']);
    expect(init.models.dp).toBeInstanceOf(ArrayBuffer);
    expect(typeof init.models.cfg).toBe('string');
    expect(call.mock.calls.some(([, a]) => a?.key === 'license')).toBe(false);
    const [speak] = worker.speaks();
    expect(speak).toMatchObject({ type: 'speak', text: '안녕하세요' });
    worker.answer({ type: 'done', id: speak.id, wav: clip(), seconds: 1, ms: 5 });
    expect(await result).toBe('played');
    expect(onStart).toHaveBeenCalledOnce();
    expect(speech.state()).toBe('ready');
  });

  it('plays the same reply again from its cache without asking the worker', async () => {
    const { w, speech } = setup();
    const first = speech.speak('같은 답');
    await flush();
    const worker = w.made[0];
    worker.answer({ type: 'done', id: worker.speaks()[0].id, wav: clip(), seconds: 1, ms: 1 });
    expect(await first).toBe('played');
    expect(await speech.speak('같은 답')).toBe('played');
    expect(worker.speaks().length).toBe(1);
  });

  it('keeps only the twelve most recent clips', async () => {
    const { w, speech } = setup();
    for (let i = 0; i < 13; i++) {
      const r = speech.speak(`답 ${i}`);
      await flush();
      const worker = w.made[0];
      worker.answer({ type: 'done', id: worker.speaks().at(-1).id, wav: clip(), seconds: 1, ms: 1 });
      await r;
    }
    const worker = w.made[0];
    await speech.speak('답 12');
    expect(worker.speaks().length).toBe(13);
    const again = speech.speak('답 0');
    await flush();
    expect(worker.speaks().length).toBe(14);
    worker.answer({ type: 'done', id: worker.speaks().at(-1).id, wav: clip(), seconds: 1, ms: 1 });
    expect(await again).toBe('played');
  });

  it('does not speak a reply of only spaces', async () => {
    const { call, speech } = setup();
    expect(await speech.speak('   ')).toBe('cancelled');
    expect(call).not.toHaveBeenCalled();
  });

  it.each([
    ['the pack is missing', { status: { ok: false, missing: ['dp'] } }],
    ['the status has no sizes', { status: { ok: true } }],
    ['a piece comes back short', { short: 'enc' }],
    ['the worker never gets ready', { ready: false, fireLoad: true }],
  ])('falls back and stops using the pack when %s', async (_, opts) => {
    const { call, w, t, speech } = setup(opts);
    const result = speech.speak('안녕');
    await flush();
    if (opts.fireLoad) {
      expect(t.has(60_000)).toBe(true);
      t.fire(60_000);
      await flush();
    }
    expect(await result).toBe('fallback');
    expect(speech.state()).toBe('unavailable');
    w.made.forEach((worker) => expect(worker.terminated).toBe(true));
    const calls = call.mock.calls.length;
    expect(await speech.speak('다른 답')).toBe('fallback');
    expect(call.mock.calls.length).toBe(calls);
  });

  it('gives up on the pack after two texts in a row run out of time', async () => {
    const { w, t, speech } = setup();
    const first = speech.speak('하나');
    await flush();
    t.fire(allowedMs('하나'));
    expect(await first).toBe('fallback');
    const worker = w.made[0];
    expect(worker.sent.filter((m) => m.type === 'cancel').map((m) => m.id)).toEqual([worker.speaks()[0].id]);
    expect(speech.state()).toBe('ready');
    const second = speech.speak('둘');
    await flush();
    t.fire(allowedMs('둘'));
    expect(await second).toBe('fallback');
    expect(speech.state()).toBe('unavailable');
    expect(worker.terminated).toBe(true);
  });

  it('answers fallback for a worker error about one text', async () => {
    const { w, speech } = setup();
    const r = speech.speak('안녕');
    await flush();
    const worker = w.made[0];
    worker.answer({ type: 'error', id: worker.speaks()[0].id, phase: 'speak', message: 'duration' });
    expect(await r).toBe('fallback');
    expect(speech.state()).toBe('ready');
  });

  it('cancels the text before when a newer one comes', async () => {
    const { w, speech } = setup();
    const first = speech.speak('첫째');
    await flush();
    const worker = w.made[0];
    const second = speech.speak('둘째');
    expect(await first).toBe('cancelled');
    expect(worker.sent.filter((m) => m.type === 'cancel').map((m) => m.id)).toEqual([worker.speaks()[0].id]);
    await flush();
    worker.answer({ type: 'done', id: worker.speaks()[1].id, wav: clip(), seconds: 1, ms: 1 });
    expect(await second).toBe('played');
  });

  it('ends the worker after five idle minutes and loads again on the next use', async () => {
    const { w, t, speech } = setup();
    expect(await speech.warm()).toBe(true);
    t.fire(300_000);
    expect(w.made[0].terminated).toBe(true);
    expect(speech.state()).toBe('idle');
    expect(await speech.warm()).toBe(true);
    expect(w.made.length).toBe(2);
  });

  it('ends the worker at once on reset, also in the middle of a load', async () => {
    const { w, speech } = setup();
    expect(await speech.warm()).toBe(true);
    speech.reset();
    expect(w.made[0].terminated).toBe(true);
    expect(speech.state()).toBe('idle');
    const loading = speech.warm();
    speech.reset();
    expect(await loading).toBe(false);
    expect(speech.state()).toBe('idle');
    expect(w.made.length).toBe(1);
  });
});

describe('readFile', () => {
  it('reads in pieces of 16 MiB, the last one shorter', async () => {
    const asks = [];
    const call = async (cmd, args) => {
      asks.push([args.offset, args.len]);
      return Array.from({ length: args.len > 4 ? 0 : args.len }, () => 1);
    };
    // A list of numbers is taken as bytes too; only sizes below 5 answer here.
    await expect(readFile(call, 'vec', PIECE_BYTES + 3)).rejects.toThrow();
    expect(asks[0]).toEqual([0, PIECE_BYTES]);
    const small = [];
    await readFile(async (cmd, a) => (small.push(a), [1, 2, 3]), 'cfg', 3);
    expect(small).toEqual([{ key: 'cfg', offset: 0, len: 3 }]);
  });
});

describe('the system voice', () => {
  const v = (name, lang) => ({ name, lang });

  it.each([
    ['prefers Yuna among Korean voices', [v('Flo', 'ko-KR'), v('Yuna', 'ko-KR')], 'Yuna'],
    ['takes ko_KR and plain ko', [v('A', 'en-US'), v('B', 'ko_kr')], 'B'],
    ['skips novelty voices', [v('Bad News', 'ko-KR'), v('C', 'ko')], 'C'],
    ['finds none among other languages', [v('Flite kal', 'en-US'), v('D', 'ko-KP')], null],
  ])('%s', (_, voices, name) => {
    expect(deviceVoice(voices)?.name ?? null).toBe(name);
  });

  it('says speech is unavailable when the engine has no Korean voice', async () => {
    const synth = { getVoices: () => [v('kal', 'en-US')], speak: vi.fn(), cancel: vi.fn() };
    expect(await speakWithDevice('안녕', { synth, Utterance: function U() {}, waitMs: 1 })).toBe('unavailable');
    expect(synth.speak).not.toHaveBeenCalled();
  });

  it('speaks Korean at rate 1 with the chosen voice', async () => {
    let said = null;
    const synth = {
      getVoices: () => [v('유나', 'ko-KR')],
      cancel: vi.fn(),
      speak: (u) => {
        said = u;
        u.onend();
      },
    };
    function Utterance(text) {
      this.text = text;
    }
    expect(await speakWithDevice('안녕', { synth, Utterance })).toBe('played');
    expect(said).toMatchObject({ text: '안녕', lang: 'ko-KR', rate: 1 });
    expect(said.voice.name).toBe('유나');
  });

  it('reads the voice choice with zibo as the default', () => {
    expect(voiceChoice({ getItem: () => null })).toBe('zibo');
    expect(voiceChoice({ getItem: () => 'device' })).toBe('device');
    expect(
      voiceChoice({
        getItem: () => {
          throw new Error('denied');
        },
      }),
    ).toBe('zibo');
  });
});
