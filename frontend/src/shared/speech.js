// The speech controller of the main page: it loads the downloaded voice pack
// into a worker on first use, speaks replies with it, keeps the last clips,
// and steps aside for the system's own Korean voice whenever the pack is
// missing, slow or broken. Nothing here leaves the computer.

export const VOICE_KEY = 'sw-zibo-voice';
export const PIECE_BYTES = 16 * 1024 * 1024;
export const LOAD_MS = 60_000;
export const IDLE_MS = 300_000;
export const CACHE_SIZE = 12;
const BYTE_FILES = ['dp', 'enc', 'vec', 'voc'];
const TEXT_FILES = ['cfg', 'indexer', 'style'];

// Which voice speaks: "zibo" unless the owner chose the device's.
export function voiceChoice(storage = globalThis.localStorage) {
  try {
    return storage?.getItem(VOICE_KEY) === 'device' ? 'device' : 'zibo';
  } catch {
    return 'zibo';
  }
}

export function setVoiceChoice(value, storage = globalThis.localStorage) {
  try {
    storage?.setItem(VOICE_KEY, value === 'device' ? 'device' : 'zibo');
  } catch {
    // A refused storage keeps the choice for this page only.
  }
}

export const allowedMs = (text) => Math.min(40_000, 12_000 + 300 * Array.from(text).length);

// A raw-byte answer of the program as bytes; a list of numbers is taken too.
const isBuffer = (value) => Object.prototype.toString.call(value) === '[object ArrayBuffer]';

export function asBytes(value) {
  if (isBuffer(value)) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value)) return Uint8Array.from(value);
  throw new Error('not bytes');
}

// One file of the pack, read from the start in pieces of at most 16 MiB; a
// short piece fails the read.
export async function readFile(call, key, size) {
  const out = new Uint8Array(size);
  for (let offset = 0; offset < size; offset += PIECE_BYTES) {
    const len = Math.min(PIECE_BYTES, size - offset);
    const piece = asBytes(await call('zibo_tts_read', { key, offset, len }));
    if (piece.length !== len) throw new Error('short piece');
    out.set(piece, offset);
  }
  return out.buffer;
}

function workerUrlDefault() {
  return new Worker(new URL('./speech-worker.js', import.meta.url), { type: 'module' });
}

// Plays a WAV clip in the page; `started` runs when sound begins. Answers
// { done: Promise (resolves on the end, rejects on a failure), stop() }.
export function playWav(clip, started) {
  const url = URL.createObjectURL(new Blob([clip], { type: 'audio/wav' }));
  const audio = new Audio(url);
  let finish;
  const done = new Promise((resolve, reject) => {
    finish = (ok, err) => {
      URL.revokeObjectURL(url);
      audio.onended = audio.onerror = null;
      if (ok) resolve();
      else reject(err);
    };
  });
  audio.onended = () => finish(true);
  audio.onerror = () => finish(false, new Error('playback'));
  audio.play().then(started, (err) => finish(false, err));
  return {
    done,
    stop() {
      audio.pause();
      finish(true);
    },
  };
}

export function createSpeech({
  call,
  makeWorker = workerUrlDefault,
  base = typeof location === 'undefined' ? '/zibo-tts/' : new URL('/zibo-tts/', location.href).href,
  play = playWav,
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (t) => clearTimeout(t),
} = {}) {
  let state = 'idle';
  let worker = null;
  let loading = null;
  let epoch = 0; // bumped by reset: a load of an older epoch drops its result
  let generation = 0; // bumped by every speak and cancel
  let nextId = 1;
  let slow = 0;
  let idleTimer = null;
  let playing = null;
  const pending = new Map(); // id -> resolve of the worker's answer
  const cache = new Map(); // trimmed text -> WAV clip, oldest first

  function endWorker() {
    if (idleTimer !== null) clearTimer(idleTimer);
    idleTimer = null;
    for (const resolve of pending.values()) resolve({ type: 'cancelled' });
    pending.clear();
    worker?.terminate();
    worker = null;
  }

  function touch() {
    if (idleTimer !== null) clearTimer(idleTimer);
    idleTimer = setTimer(() => {
      idleTimer = null;
      if (state === 'ready') {
        endWorker();
        state = 'idle';
      }
    }, IDLE_MS);
  }

  function unavailable() {
    endWorker();
    state = 'unavailable';
  }

  function route({ data }) {
    const resolve = data && pending.get(data.id);
    if (!resolve) return;
    pending.delete(data.id);
    resolve(data);
  }

  async function load(mine) {
    state = 'loading';
    const stale = () => mine !== epoch;
    try {
      const status = await call('zibo_tts_status');
      if (status?.ok !== true || !Array.isArray(status.sizes)) throw new Error('no pack');
      const sizes = new Map(status.sizes.filter((row) => Array.isArray(row)).map(([k, v]) => [k, Number(v)]));
      const models = {};
      const decoder = new TextDecoder('utf-8');
      for (const key of [...BYTE_FILES, ...TEXT_FILES]) {
        if (stale()) return false;
        const size = sizes.get(key);
        if (!Number.isSafeInteger(size) || size <= 0) throw new Error(`no ${key}`);
        const bytes = await readFile(call, key, size);
        models[key] = TEXT_FILES.includes(key) ? decoder.decode(bytes) : bytes;
      }
      if (stale()) return false;
      const w = makeWorker();
      worker = w;
      const ready = await new Promise((resolve) => {
        const timer = setTimer(() => resolve(false), LOAD_MS);
        const settle = (ok) => {
          clearTimer(timer);
          resolve(ok);
        };
        w.onmessage = ({ data }) => {
          if (data?.type === 'ready') settle(true);
          else if (data?.type === 'error' && data.phase === 'init') settle(false);
        };
        w.onerror = () => settle(false);
        w.postMessage({ type: 'init', models, base }, BYTE_FILES.map((k) => models[k]));
      });
      if (stale()) {
        if (worker === w) endWorker();
        else w.terminate();
        return false;
      }
      if (!ready) throw new Error('not ready');
      w.onmessage = route;
      w.onerror = () => {
        if (worker === w) unavailable();
      };
      state = 'ready';
      touch();
      return true;
    } catch {
      if (stale()) return false;
      unavailable();
      return false;
    }
  }

  async function warm() {
    if (state === 'ready') {
      touch();
      return true;
    }
    if (state === 'unavailable') return false;
    if (!loading) {
      const mine = epoch;
      loading = load(mine).finally(() => {
        if (mine === epoch) loading = null;
      });
    }
    return loading;
  }

  // Stops the clip that plays and abandons every text the worker still has.
  function supersede() {
    generation += 1;
    playing?.stop();
    playing = null;
    for (const [id, resolve] of pending) {
      worker?.postMessage({ type: 'cancel', id });
      resolve({ type: 'cancelled', id });
    }
    pending.clear();
    return generation;
  }

  function ask(text) {
    const id = nextId++;
    return new Promise((resolve) => {
      const timer = setTimer(() => {
        if (!pending.delete(id)) return;
        worker?.postMessage({ type: 'cancel', id });
        resolve({ type: 'timeout', id });
      }, allowedMs(text));
      pending.set(id, (answer) => {
        clearTimer(timer);
        resolve(answer);
      });
      worker.postMessage({ type: 'speak', id, text });
    });
  }

  async function speak(text, onStart = () => {}) {
    const mine = supersede();
    const superseded = () => mine !== generation;
    try {
      const trimmed = String(text ?? '').trim();
      if (!trimmed) return 'cancelled';
      let clip = cache.get(trimmed);
      if (clip) {
        cache.delete(trimmed);
        cache.set(trimmed, clip);
      } else {
        const ok = await warm();
        if (superseded()) return 'cancelled';
        if (!ok || !worker) return 'fallback';
        const answer = await ask(trimmed);
        if (superseded()) return 'cancelled';
        if (answer.type === 'timeout') {
          slow += 1;
          if (slow >= 2) unavailable();
          return 'fallback';
        }
        if (answer.type !== 'done' || !isBuffer(answer.wav)) return 'fallback';
        slow = 0;
        clip = answer.wav;
        cache.set(trimmed, clip);
        while (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value);
        touch();
      }
      const run = play(clip, onStart);
      playing = run;
      await run.done;
      if (playing === run) playing = null;
      return superseded() ? 'cancelled' : 'played';
    } catch {
      return superseded() ? 'cancelled' : 'fallback';
    }
  }

  function cancel() {
    supersede();
  }

  // Ends the worker and forgets the pack: after a download, before a
  // removal, and when the owner switches voices.
  function reset() {
    epoch += 1;
    loading = null;
    supersede();
    endWorker();
    cache.clear();
    slow = 0;
    state = 'idle';
  }

  return { speak, cancel, warm, reset, state: () => state };
}

// ---- the system's own voice ------------------------------------------------

const KOREAN_TAG = /^ko(?:[-_]kr)?$/i;
const NOVELTY = /Albert|Eddy|Bad News|Bells|Boing|Bubbles|Jester|Whisper|Zarvox|Trinoids|Wobble|Organ|Cellos|Good News|Bahh/;
const PREFERRED = /Yuna|유나|Google\s*한국|Sora|선희|SunHi|Heami/;

// The Korean system voice to speak with, or null when there is none.
export function deviceVoice(voices) {
  const korean = (Array.isArray(voices) ? voices : []).filter((v) => KOREAN_TAG.test(String(v?.lang ?? '')) && !NOVELTY.test(String(v?.name ?? '')));
  return korean.find((v) => PREFERRED.test(String(v.name ?? ''))) ?? korean[0] ?? null;
}

// The voice list can arrive a moment after the page starts.
function voicesOf(synth, waitMs) {
  const now = synth.getVoices?.() ?? [];
  if (now.length || !synth.addEventListener) return Promise.resolve(now);
  return new Promise((resolve) => {
    const done = () => {
      synth.removeEventListener?.('voiceschanged', done);
      clearTimeout(timer);
      resolve(synth.getVoices?.() ?? []);
    };
    const timer = setTimeout(done, waitMs);
    synth.addEventListener('voiceschanged', done);
  });
}

// Speaks with the system voice; answers "played", or "unavailable" when no
// Korean voice exists (or the engine has no speech at all).
export async function speakWithDevice(text, { synth = globalThis.speechSynthesis, Utterance = globalThis.SpeechSynthesisUtterance, waitMs = 1000 } = {}) {
  if (!synth || typeof Utterance !== 'function') return 'unavailable';
  const voice = deviceVoice(await voicesOf(synth, waitMs));
  if (!voice) return 'unavailable';
  synth.cancel();
  const utterance = new Utterance(String(text ?? ''));
  utterance.voice = voice;
  utterance.lang = 'ko-KR';
  utterance.rate = 1;
  return new Promise((resolve) => {
    utterance.onend = () => resolve('played');
    utterance.onerror = () => resolve('played');
    synth.speak(utterance);
  });
}

export function stopDevice(synth = globalThis.speechSynthesis) {
  synth?.cancel?.();
}
