// Records a short spoken question as Ogg Opus. The engine of these windows
// refuses MediaRecorder but encodes Opus through WebCodecs, so the
// microphone's samples go through an AudioEncoder and our own Ogg writer.
import { OPUS_RATE, oggOpus, preSkipOf, DEFAULT_PRE_SKIP } from './ogg-opus.js';

export const MAX_RECORD_MS = 30_000;
export const RECORD_MIME = 'audio/ogg';

export function recordingSupported(g = globalThis) {
  return Boolean(g.navigator?.mediaDevices?.getUserMedia && typeof g.AudioEncoder === 'function' && typeof g.AudioData === 'function' && (g.AudioContext || g.webkitAudioContext));
}

// Starts recording. `onLimit` runs when 30 s are reached (the caller then
// stops). Answers { stop(): Promise<{ bytes, mime, durationMs }>, cancel() }
// once the microphone is open; rejects when it cannot be opened.
export async function startRecording({ onLimit = () => {}, g = globalThis, now = () => performance.now() } = {}) {
  if (!recordingSupported(g)) throw new Error('unsupported');
  const stream = await g.navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true } });
  const Ctx = g.AudioContext || g.webkitAudioContext;
  let ctx;
  const packets = [];
  let preSkip = DEFAULT_PRE_SKIP;
  let failed = null;
  const encoder = new g.AudioEncoder({
    output: (chunk, meta) => {
      const skip = preSkipOf(meta?.decoderConfig?.description);
      if (skip !== null) preSkip = skip;
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
      const samples = chunk.duration ? Math.round((chunk.duration * OPUS_RATE) / 1e6) : 960;
      packets.push({ data, samples });
    },
    error: (err) => {
      failed = err;
    },
  });
  const stopTracks = () => stream.getTracks().forEach((t) => t.stop());
  try {
    ctx = new Ctx({ sampleRate: OPUS_RATE });
    encoder.configure({ codec: 'opus', sampleRate: ctx.sampleRate, numberOfChannels: 1, bitrate: 32_000 });
  } catch (err) {
    stopTracks();
    ctx?.close?.();
    throw err;
  }
  const source = ctx.createMediaStreamSource(stream);
  const tap = ctx.createScriptProcessor(4096, 1, 1);
  const silent = ctx.createGain();
  silent.gain.value = 0;
  let frames = 0;
  let open = true;
  const started = now();
  let limitTimer = setTimeout(() => {
    limitTimer = null;
    onLimit();
  }, MAX_RECORD_MS);
  tap.onaudioprocess = (event) => {
    if (!open) return;
    const input = event.inputBuffer.getChannelData(0);
    const data = new Float32Array(input);
    const audio = new g.AudioData({ format: 'f32-planar', sampleRate: ctx.sampleRate, numberOfFrames: data.length, numberOfChannels: 1, timestamp: Math.round((frames * 1e6) / ctx.sampleRate), data });
    frames += data.length;
    try {
      encoder.encode(audio);
    } catch (err) {
      failed = err;
    } finally {
      audio.close();
    }
  };
  source.connect(tap);
  tap.connect(silent);
  silent.connect(ctx.destination);

  function close() {
    open = false;
    if (limitTimer) clearTimeout(limitTimer);
    limitTimer = null;
    tap.onaudioprocess = null;
    try {
      source.disconnect();
      tap.disconnect();
    } catch {
      // already apart
    }
    stopTracks();
  }

  return {
    async stop() {
      if (!open) throw new Error('stopped');
      const durationMs = Math.max(1, Math.min(MAX_RECORD_MS, Math.round(now() - started)));
      close();
      try {
        await encoder.flush();
      } finally {
        encoder.close?.();
        ctx.close?.();
      }
      if (failed) throw failed;
      return { bytes: oggOpus(packets, { channels: 1, preSkip }), mime: RECORD_MIME, durationMs };
    },
    cancel() {
      if (!open) return;
      close();
      try {
        encoder.close?.();
      } catch {
        // closing a failed encoder
      }
      ctx.close?.();
    },
  };
}
