// The worker that speaks with Zibo's own voice: it builds the four model
// sessions once from the bytes the page hands over and answers each text
// with a WAV clip. It runs one text at a time, with one thread, so the page
// stays free while it works.
import { makeSessions, SpeechError, synthesize, voiceData } from './speech-synth.js';

let ort = null;
let sessions = null;
let voice = null;
const cancelled = new Set();
// Ids only grow: a cancel that comes after its text was answered is dropped.
let answeredUpTo = 0;
let queue = Promise.resolve();

const short = (text) => String(text ?? '').slice(0, 200);
const fail = (phase, id, message) => postMessage({ type: 'error', id, phase, message: short(message) });

async function init({ models, base }) {
  try {
    ort = await import(/* @vite-ignore */ `${base}ort.wasm.min.mjs`);
    ort.env.wasm.numThreads = 1;
    ort.env.wasm.proxy = false;
    ort.env.wasm.wasmPaths = { mjs: `${base}ort-wasm-simd-threaded.mjs`, wasm: `${base}ort-wasm-simd-threaded.wasm` };
    voice = voiceData(models.cfg, models.indexer, models.style);
    sessions = await makeSessions(ort, models);
    postMessage({ type: 'ready' });
  } catch (err) {
    sessions = null;
    fail('init', null, err?.message ?? err);
  }
}

async function speak({ id, text }) {
  try {
    await speakOne(id, text);
  } finally {
    answeredUpTo = Math.max(answeredUpTo, id);
    cancelled.delete(id);
  }
}

async function speakOne(id, text) {
  if (cancelled.delete(id)) {
    postMessage({ type: 'cancelled', id });
    return;
  }
  if (!sessions) {
    fail('speak', id, 'not-ready');
    return;
  }
  const started = performance.now();
  try {
    const clip = await synthesize(ort, sessions, voice, text, () => cancelled.has(id));
    if (cancelled.delete(id)) {
      postMessage({ type: 'cancelled', id });
      return;
    }
    postMessage({ type: 'done', id, wav: clip.wav, seconds: clip.seconds, ms: Math.round(performance.now() - started) }, [clip.wav]);
  } catch (err) {
    if (cancelled.delete(id) || (err instanceof SpeechError && err.code === 'cancelled')) postMessage({ type: 'cancelled', id });
    else fail('speak', id, err instanceof SpeechError ? err.code : err?.message ?? err);
  }
}

async function dispose() {
  const held = sessions;
  sessions = null;
  if (held) await Promise.allSettled(Object.values(held).map((s) => s.release?.()));
  postMessage({ type: 'disposed' });
}

self.onmessage = ({ data }) => {
  switch (data?.type) {
    case 'init':
      queue = queue.then(() => init(data));
      break;
    case 'speak':
      queue = queue.then(() => speak(data));
      break;
    case 'cancel':
      // Marks the text; a running one stops at its next step.
      if (data.id > answeredUpTo) cancelled.add(data.id);
      break;
    case 'dispose':
      queue = queue.then(dispose);
      break;
    default:
      break;
  }
};
