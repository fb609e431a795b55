// Asking Zibo by voice: the microphone button and the small surface beside
// it. The clip goes to a transcription service only after the owner agreed
// to that company, with the owner's own key; the transcript lands in the
// question field for the owner to check before sending.
import { h, replace } from './dom.js';
import { errorText } from './errors.js';
import { MAX_RECORD_MS, recordingSupported, startRecording } from './recorder.js';

export const SPEECH_PROVIDERS = ['openai', 'groq', 'google'];
export const SPEECH_LANGUAGES = ['ko', 'en', 'ja', 'zh', 'it', 'es', 'fr', 'pt', 'de', 'ru'];
const NAMES = { openai: 'OpenAI', groq: 'Groq', google: 'Google' };

export const VOICE_TEXT = {
  disclose: '말로 물으면 녹음한 소리를 {0}에 보내 글자로 바꿔요. 사장님의 AI 키로 보내고, 이 컴퓨터에는 남기지 않아요. 보내도 될까요?',
  agree: '보내도 돼요',
  decline: '그만두기',
  listening: '듣고 있어요. 다 말하면 🎙을 다시 눌러 주세요. (최대 30초)',
  working: '말을 글자로 바꾸는 중이에요…',
  stop: '멈추기',
  withdraw: '말로 묻기 동의 거두기',
  withdrawn: '동의를 거뒀어요. 다음에 말로 물으면 다시 여쭤볼게요.',
  micRefused: '마이크를 열지 못했어요. 마이크 사용을 허락했는지 확인해 주세요.',
  micSettings: '마이크 설정 열기',
  unsupported: '이 창에서는 녹음할 수 없어요. 글로 물어봐 주세요.',
  network: '인터넷이 끊겼거나 AI 회사에 닿지 못했어요. 잠시 뒤 다시 해 주세요.',
  unsupported_provider: '이 AI 회사는 말로 묻기를 받지 않아요. OpenAI·Groq·Google 가운데 골라 주세요.',
  key: 'AI 키가 없거나 회사가 받아 주지 않았어요. 이 컴퓨터 → 지보와 AI에서 확인해 주세요.',
  budget: '오늘 AI 사용 한도에 닿았거나 잠시 너무 많이 물었어요. 조금 뒤 다시 해 주세요.',
  silence: '아무 말도 들리지 않았어요. 다시 말해 주세요.',
  storage: '동의를 저장하지 못했어요. 설정 폴더를 확인해 주세요.',
  response: '말을 글자로 바꾸지 못했어요. 다시 해 주세요.',
};

// The sentence for a failure code of the voice commands; an unknown code
// reads as a failed answer.
export function voiceFailure(code) {
  const c = errorText(code);
  if (c === 'cancelled') return '';
  return ['network', 'unsupported_provider', 'key', 'budget', 'silence', 'storage', 'response'].includes(c) ? VOICE_TEXT[c] : VOICE_TEXT.response;
}

export const speechLanguage = (lang) => (SPEECH_LANGUAGES.includes(lang) ? lang : 'ko');

// The macOS pane is the only microphone settings the program can open.
const onMac = () => /Mac/.test(globalThis.navigator?.platform ?? '') || /Mac OS X/.test(globalThis.navigator?.userAgent ?? '');

export function voiceInput({ call, button, surface, provider, language, canRecord = () => true, onTranscript, onHold = () => {}, record = startRecording, supported = recordingSupported, t = null }) {
  let phase = 'idle'; // idle | asking | permission | listening | working
  let recording = null;
  let turn = 0;

  // Without a translator of its own the page walker translates the Korean
  // texts; the companion page passes its own, for its four languages.
  const words = (text, ...args) => (t ? { text: t(text, ...args) } : { copy: [text, ...args] });
  const label = (text) => (t ? t(text) : text);
  const say = (text, ...extra) => {
    surface.hidden = !text && !extra.length;
    replace(surface, text ? h('p', { class: 'voice-line', ...words(text) }) : null, ...extra);
  };
  const withdrawBtn = () =>
    h('button', {
      type: 'button',
      class: 'link-btn voice-withdraw',
      text: label(VOICE_TEXT.withdraw),
      on: {
        click: async () => {
          abandon();
          try {
            await call('voice_set_consent', { provider: '', allowed: false });
            say(VOICE_TEXT.withdrawn);
          } catch (err) {
            say(voiceFailure(err));
          }
        },
      },
    });

  function setPhase(next) {
    phase = next;
    button.classList.toggle('recording', next === 'listening');
    button.setAttribute('aria-pressed', String(next === 'listening'));
  }

  function finish(text = '') {
    setPhase('idle');
    onHold(false);
    say(text);
  }

  async function begin(chosen) {
    const mine = ++turn;
    setPhase('permission');
    onHold(true);
    try {
      recording = await record({ onLimit: () => stop() });
    } catch {
      if (mine !== turn) return;
      recording = null;
      const settings = onMac()
        ? h('button', {
            type: 'button',
            class: 'ghost-btn small voice-mic-settings',
            text: label(VOICE_TEXT.micSettings),
            on: { click: () => call('voice_open_microphone_settings').catch((err) => say(errorText(err))) },
          })
        : null;
      finish();
      say(VOICE_TEXT.micRefused, settings);
      return;
    }
    if (mine !== turn || !canRecord()) {
      recording?.cancel();
      recording = null;
      if (mine === turn) finish();
      return;
    }
    setPhase('listening');
    say(VOICE_TEXT.listening, withdrawBtn());
    recording.provider = chosen;
  }

  async function stop() {
    if (phase !== 'listening' || !recording) return;
    const rec = recording;
    recording = null;
    const mine = ++turn;
    setPhase('working');
    say(VOICE_TEXT.working, h('button', { type: 'button', class: 'ghost-btn small voice-stop', text: label(VOICE_TEXT.stop), on: { click: () => abandon() } }));
    try {
      const clip = await rec.stop();
      if (mine !== turn) return;
      const text = await call('voice_transcribe', {
        provider: rec.provider,
        audio: Array.from(clip.bytes),
        mime: clip.mime,
        durationMs: Math.max(1, Math.min(MAX_RECORD_MS, clip.durationMs)),
        language: speechLanguage(language()),
      });
      if (mine !== turn) return;
      finish();
      onTranscript(String(text ?? ''));
    } catch (err) {
      if (mine !== turn) return;
      finish(voiceFailure(err));
    }
  }

  // Stops whatever runs: a recording is thrown away, a transcription is
  // abandoned in the program too.
  function abandon() {
    const was = phase;
    turn += 1;
    recording?.cancel();
    recording = null;
    if (was === 'working') call('voice_cancel').catch(() => {});
    if (was !== 'idle') finish();
  }

  async function press() {
    if (phase === 'listening') return stop();
    if (phase === 'working' || phase === 'asking' || phase === 'permission') return abandon();
    if (!supported()) return say(VOICE_TEXT.unsupported);
    if (!canRecord()) return undefined;
    const chosen = provider();
    if (!SPEECH_PROVIDERS.includes(chosen)) return say(VOICE_TEXT.unsupported_provider);
    let agreed = false;
    try {
      agreed = (await call('voice_consent', { provider: chosen })) === true;
    } catch {
      agreed = false;
    }
    if (agreed) return begin(chosen);
    setPhase('asking');
    const mine = ++turn;
    say(
      '',
      h('p', { class: 'voice-line', ...words(VOICE_TEXT.disclose, NAMES[chosen]) }),
      h(
        'div',
        { class: 'voice-actions' },
        h('button', {
          type: 'button',
          class: 'primary-btn small voice-agree',
          text: label(VOICE_TEXT.agree),
          on: {
            click: async () => {
              if (mine !== turn) return;
              try {
                await call('voice_set_consent', { provider: chosen, allowed: true });
              } catch (err) {
                finish(voiceFailure(err));
                return;
              }
              if (mine === turn && canRecord()) begin(chosen);
              else finish();
            },
          },
        }),
        h('button', { type: 'button', class: 'ghost-btn small voice-decline', text: label(VOICE_TEXT.decline), on: { click: () => abandon() } }),
      ),
    );
    return undefined;
  }

  button.addEventListener('click', (event) => {
    event.preventDefault();
    press();
  });
  surface.hidden = true;

  return {
    press,
    abandon,
    // A window that loses focus drops a recording, except while the engine
    // asks for the microphone (its question takes the focus).
    blur() {
      if (phase === 'listening') abandon();
    },
    active: () => phase === 'listening' || phase === 'permission',
    phase: () => phase,
    withdrawControl: withdrawBtn,
  };
}
