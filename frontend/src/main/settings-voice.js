// The settings group "지보 목소리": which voice reads replies aloud, and the
// card of the downloadable voice pack (get it, watch it arrive, stop it,
// remove it). The card only polls the program: every 500 ms while a
// download runs, and once each time it is shown.
import { h, replace, setCopy } from '../shared/dom.js';
import { setVoiceChoice, voiceChoice } from '../shared/speech.js';
import { pageReadAloud, pageSpeech } from './read-aloud.js';

export const LATER_KEY = 'sw-zibo-pack-later';
export const POLL_MS = 500;
const MIB = 1_048_576;

export const PACK_TEXT = {
  get: '받기',
  again: '다시 받기',
  later: '나중에',
  cancel: '취소',
  remove: '지우기',
  sure: '정말 지울까요? 한 번 더 누르면 지워요',
  removed: '지웠어요. 지금부터는 기기 목소리로 말해요. 다시 받을 수 있어요.',
  notRemoved: '지우지 못했어요. 받는 중이면 끝난 뒤에 다시 눌러 주세요.',
  progress: '받는 중 {0}% ({1}MB / {2}MB)',
  installed: '받았어요. 이 컴퓨터 안에서 AI 음성으로 말해요. 인터넷으로 보내지 않아요.',
  nudge: '지보 목소리를 받으면 지보가 AI 음성으로 읽어 줘요(약 380MB, 한 번만). 와이파이에서 받는 걸 권해요.',
  nudgeProgress: '지보 목소리 받는 중 {0}%',
  laterNote: '나중에 받고 싶으면 여기서 「받기」를 눌러 주세요.',
};

export const REASONS = {
  nospace: '저장 공간이 모자라 시작하지 않았어요. 약 {0}MB가 필요한데 지금 {1}MB 남아 있어요. 공간을 비운 뒤 다시 눌러 주세요. 그동안은 기기 목소리로 말해요.',
  cancelled: '받기를 멈췄어요. 그동안은 기기 목소리로 말해요.',
  mismatch: '받은 파일이 맞지 않아 지웠어요. 다시 받아 보세요. 그동안은 기기 목소리로 말해요.',
  insecure: '안전한 연결이 아니라서 받지 않았어요. 그동안은 기기 목소리로 말해요.',
  io: '파일을 저장하지 못했어요. 저장 공간을 확인한 뒤 다시 눌러 주세요. 그동안은 기기 목소리로 말해요.',
  busy: '이미 받고 있어요.',
  other: '인터넷이 끊겼거나 받는 곳에 닿지 못했어요. 나중에 다시 눌러 주세요. 그동안은 기기 목소리로 말해요.',
};

export const VOICE_TITLE = '지보 목소리';
export const TRY = '들어 보기';
export const SAMPLE = '안녕하세요. 지보예요. 답을 이렇게 읽어 드릴게요.';
export const VOICE_INTRO = '지보의 답을 소리 내어 읽을 목소리를 골라요. 지보 목소리는 이 컴퓨터 안에서만 만들어요.';
const CHOICES = [
  ['zibo', '지보 목소리'],
  ['device', '기기 목소리'],
];

export const percent = (done, total) => (total > 0 ? Math.min(100, Math.floor((done / total) * 100)) : 0);
export const mib = (bytes) => Math.floor((Number(bytes) || 0) / MIB);

// The sentence for a refused or failed outcome; [text, ...values].
export function reasonCopy(outcome) {
  const reason = outcome?.reason;
  if (reason === 'nospace') {
    const known = Number.isFinite(outcome.need) && Number.isFinite(outcome.have);
    return [REASONS.nospace, known ? outcome.need : 570, known ? outcome.have : 0];
  }
  return [Object.hasOwn(REASONS, reason) && reason !== 'other' ? REASONS[reason] : REASONS.other];
}

export function voiceSettings({ call, storage = globalThis.localStorage, speech = pageSpeech(call), panel = pageReadAloud(call), timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (t) => clearTimeout(t) } }) {
  const read = (k) => {
    try {
      return storage?.getItem(k) ?? null;
    } catch {
      return null;
    }
  };
  const write = (k, v) => {
    try {
      if (v === null) storage?.removeItem(k);
      else storage?.setItem(k, v);
    } catch {
      // storage refused: the choice lasts for this page
    }
  };

  // ---- which voice -----------------------------------------------------
  const radios = CHOICES.map(([value, label]) =>
    h('label', { class: 'check-row' }, h('input', { type: 'radio', attrs: { name: 'zibo-voice', value }, on: { change: () => choose(value) } }), h('span', { text: label })),
  );
  function showChoice() {
    const current = voiceChoice(storage);
    for (const label of radios) {
      const input = label.querySelector('input');
      input.checked = input.value === current;
    }
  }
  function choose(value) {
    panel.choose(value);
    showChoice();
  }
  const tryIt = h('button', { type: 'button', class: 'ghost-btn small voice-try', text: TRY, on: { click: () => panel.say(SAMPLE, { always: true }) } });

  // ---- the pack card ---------------------------------------------------
  const nudge = h('p', { class: 'notice voice-nudge', hidden: true });
  const line = h('p', { class: 'setting-note voice-pack-line', attrs: { 'aria-live': 'polite' } });
  const bar = h('progress', { class: 'voice-pack-bar', attrs: { max: '100', value: '0' }, hidden: true });
  const buttons = h('div', { class: 'setting-actions voice-pack-buttons' });
  const card = h('div', { class: 'setting-card voice-pack' }, nudge, line, bar, buttons);

  let last = null;
  let poll = null;
  let mine = false; // the running download was started here
  let sure = false;
  let outcomeShown = null;
  let shown = false;

  const button = (text, cls, fn) => h('button', { type: 'button', class: cls, text, on: { click: fn } });

  function draw(status) {
    last = status;
    const downloading = status?.downloading === true;
    const installed = status?.installed === true;
    const failedBefore = status?.last && status.last.ok === false;
    bar.hidden = !downloading;
    const later = read(LATER_KEY) === '1';
    if (downloading) {
      const p = percent(status.done, status.total);
      bar.value = p;
      setCopy(line, PACK_TEXT.progress, p, mib(status.done), mib(status.total));
      setCopy(nudge, PACK_TEXT.nudgeProgress, p);
      nudge.hidden = false;
      replace(buttons, button(PACK_TEXT.cancel, 'ghost-btn', cancel));
      return;
    }
    nudge.hidden = installed || later;
    if (!nudge.hidden) setCopy(nudge, PACK_TEXT.nudge);
    if (installed) {
      if (!outcomeShown) setCopy(line, PACK_TEXT.installed);
      replace(buttons, status.removable === true ? button(sure ? PACK_TEXT.sure : PACK_TEXT.remove, 'ghost-btn danger', remove) : null);
      return;
    }
    if (!outcomeShown) {
      if (failedBefore) setCopy(line, ...reasonCopy(status.last));
      else if (later) setCopy(line, PACK_TEXT.laterNote);
      else line.textContent = '';
    }
    replace(buttons, button(failedBefore || outcomeShown?.ok === false ? PACK_TEXT.again : PACK_TEXT.get, 'primary-btn', start), later ? null : button(PACK_TEXT.later, 'ghost-btn', putOff));
  }

  function schedule() {
    if (poll !== null) return;
    poll = timers.set(async () => {
      poll = null;
      await load();
    }, POLL_MS);
  }

  async function load() {
    let status;
    try {
      status = await call('zibo_voice_pack_status');
    } catch {
      status = null;
    }
    const was = last?.downloading === true;
    if (was && status?.downloading !== true) finished(status);
    draw(status);
    if (status?.downloading === true && shown) schedule();
  }

  // A download ended: a pack that arrived replaces what the worker held,
  // and one the owner asked for here becomes the voice that speaks.
  function finished(status) {
    const outcome = status?.last ?? null;
    if (status?.installed === true) {
      speech.reset();
      if (mine) {
        setVoiceChoice('zibo', storage);
        showChoice();
      }
      outcomeShown = null;
    } else if (outcome && outcome.ok === false) {
      outcomeShown = outcome;
      setCopy(line, ...reasonCopy(outcome));
    }
    mine = false;
  }

  async function start() {
    sure = false;
    let answer;
    try {
      answer = await call('zibo_voice_download');
    } catch {
      answer = { ok: false, reason: 'network' };
    }
    if (answer?.ok === true && answer.started === true) {
      mine = true;
      outcomeShown = null;
      await load();
      schedule();
      return;
    }
    if (answer?.ok === true) {
      outcomeShown = null;
      await load();
      return;
    }
    outcomeShown = answer ?? { ok: false };
    setCopy(line, ...reasonCopy(answer));
    draw(last);
  }

  async function cancel() {
    try {
      await call('zibo_voice_cancel');
    } catch {
      // the next poll shows how it ended
    }
    await load();
  }

  function putOff() {
    write(LATER_KEY, '1');
    outcomeShown = null;
    setCopy(line, PACK_TEXT.laterNote);
    draw(last);
  }

  async function remove() {
    if (!sure) {
      sure = true;
      draw(last);
      return;
    }
    sure = false;
    speech.reset();
    let answer;
    try {
      answer = await call('zibo_voice_remove');
    } catch {
      answer = { ok: false };
    }
    if (answer?.ok === true) write(LATER_KEY, null);
    outcomeShown = { ok: true };
    setCopy(line, answer?.ok === true ? PACK_TEXT.removed : PACK_TEXT.notRemoved);
    await load();
  }

  const group = h('div', { class: 'setting-group voice-settings' }, h('h3', { class: 'setting-title', text: VOICE_TITLE }), h('p', { class: 'muted', text: VOICE_INTRO }), h('div', { class: 'voice-choice', attrs: { role: 'radiogroup', 'aria-label': VOICE_TITLE } }, radios), h('div', { class: 'setting-actions read-aloud-row' }, panel.element, tryIt), card);

  return {
    group,
    nudge,
    async load() {
      shown = true;
      showChoice();
      await load();
    },
    hide() {
      shown = false;
      if (poll !== null) timers.clear(poll);
      poll = null;
    },
  };
}
