// Reading Zibo's replies aloud in the assistant panel: a switch that starts
// off with every page load, the choice between Zibo's own voice (the
// downloaded pack) and the device's, and a small sign while Zibo's voice
// speaks. Zibo's voice answers first; when it cannot, the device's Korean
// voice reads the same text; when there is none either, the panel says so.
import { h } from '../shared/dom.js';
import { createSpeech, setVoiceChoice, speakWithDevice, stopDevice, voiceChoice } from '../shared/speech.js';

export const READ_ON = '답 읽어 주기 켜짐';
export const READ_OFF = '답 읽어 주기 꺼짐';
export const NOT_YET = '지보 목소리를 아직 받지 않아서 지금은 기기 목소리로 말해요. 아래 「받기」를 누르면 받아요.';
export const NO_SPEECH = '이 컴퓨터에는 한국어 목소리가 없어서 소리 내어 읽지 못해요.';
export const SPEAKING = '지보 목소리로 읽는 중';

// How long the character keeps its speaking pose for a reply.
export function speakingPoseMs(reply, preferPack) {
  const n = Array.from(String(reply ?? '')).length;
  return Math.min(200_000, Math.max(8_000, 200 * n) + (preferPack ? 75_000 : 0));
}

let shared = null;

// The page's one speech controller, made on first use.
export function pageSpeech(call) {
  if (!shared) shared = createSpeech({ call });
  return shared;
}

export function readAloud({ call, speech = pageSpeech(call), storage = globalThis.localStorage, device = speakWithDevice, stopDeviceVoice = stopDevice, onPose = () => {} }) {
  let on = false;
  let turn = 0;
  const box = h('input', { type: 'checkbox', class: 'read-aloud-switch', attrs: { 'aria-label': READ_OFF } });
  const caption = h('span', { class: 'read-aloud-caption', text: READ_OFF });
  const sign = h('span', { class: 'read-aloud-speaking badge', text: SPEAKING, hidden: true });
  const note = h('p', { class: 'setting-note read-aloud-note', hidden: true, attrs: { 'aria-live': 'polite' } });
  const element = h('div', { class: 'read-aloud' }, h('label', { class: 'check-row' }, box, caption), sign, note);

  function tell(text) {
    note.hidden = !text;
    note.textContent = text ?? '';
  }

  // With Zibo's voice chosen, a missing pack is said once, when reading
  // aloud starts or the voice is chosen.
  async function checkPack() {
    if (!on || voiceChoice(storage) !== 'zibo') return;
    try {
      const status = await call('zibo_tts_status');
      if (status?.ok === true) {
        tell('');
        speech.warm();
      } else tell(NOT_YET);
    } catch {
      tell(NOT_YET);
    }
  }

  function stop() {
    turn += 1;
    speech.cancel();
    stopDeviceVoice();
    sign.hidden = true;
  }

  function setOn(value) {
    on = value === true;
    box.checked = on;
    caption.textContent = on ? READ_ON : READ_OFF;
    box.setAttribute('aria-label', caption.textContent);
    if (on) checkPack();
    else {
      stop();
      tell('');
    }
  }
  box.addEventListener('change', () => setOn(box.checked));

  // Says one reply; answers "off", "played", "cancelled" or "unavailable".
  // `always` speaks with the switch off too (the settings' sample).
  async function say(reply, { always = false } = {}) {
    if (!on && !always) return 'off';
    const text = String(reply ?? '').trim();
    if (!text) return 'cancelled';
    const mine = ++turn;
    const pack = voiceChoice(storage) === 'zibo';
    onPose(speakingPoseMs(text, pack));
    if (pack) {
      const result = await speech.speak(text, () => {
        if (mine === turn) sign.hidden = false;
      });
      if (mine === turn) sign.hidden = true;
      if (result !== 'fallback' || mine !== turn) return result;
    }
    const spoken = await device(text);
    if (spoken === 'unavailable' && mine === turn) tell(NO_SPEECH);
    return spoken;
  }

  // The owner picks the voice; the device's ends the pack's worker at once.
  function choose(value) {
    setVoiceChoice(value, storage);
    stop();
    speech.reset();
    if (value === 'zibo') checkPack();
    else tell('');
  }

  return {
    element,
    say,
    stop,
    choose,
    setOn,
    enabled: () => on,
    // The main window's character takes its speaking pose through this.
    onPose(fn) {
      onPose = typeof fn === 'function' ? fn : () => {};
    },
  };
}

let sharedPanel = null;

// The page's one read-aloud state: the settings and the assistant panel
// show the same switch and speak through the same controller.
export function pageReadAloud(call) {
  if (!sharedPanel) sharedPanel = readAloud({ call });
  return sharedPanel;
}
