// The mini window's controller: start-up, events and controls. It talks only
// through the window's five commands and its two events; every failure is
// ignored and the page keeps what it last drew.
import { invoke, listen } from '../bridge/event.js';
import { startDragging } from '../bridge/window.js';
import { nextSize, render } from './mini-view.js';
import './mini.css';

const NOTICE_MS = 12000;

// One short sine tone; any failure is silent.
export function playTone(ctx) {
  try {
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    const t = ctx.currentTime;
    osc.type = 'sine';
    osc.frequency.value = 880;
    gain.gain.setValueAtTime(0.0001, t);
    gain.gain.exponentialRampToValueAtTime(0.08, t + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.25);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(t);
    osc.stop(t + 0.3);
  } catch {
    // no sound then
  }
}

// Starts the page. Everything outside the page comes in `deps` so tests can
// drive it: call, listen, drag, timers, makeAudio, tz (minutes east of UTC)
// and language.
export async function mountMini(doc, deps) {
  const { call, on, drag, setTimer, clearTimer, makeAudio } = deps;
  let settings = null;
  let snap = null;
  let noticeTimer = null;
  let audio = null;
  const $ = (id) => doc.getElementById(id);

  const draw = () => {
    if (settings && snap) render(doc, settings, snap);
  };

  const set = async (prefs) => {
    try {
      const answer = await call('mini_set', { prefs });
      if (answer && answer.settings) {
        settings = answer.settings;
        draw();
      }
    } catch {
      // refused or failed: the next render redraws the controls from the settings
      draw();
    }
  };

  const hideNotice = () => {
    if (noticeTimer !== null) clearTimer(noticeTimer);
    noticeTimer = null;
    $('notice').hidden = true;
    doc.body.classList.remove('has-notice');
  };

  const showNotice = (notice) => {
    if (!notice || typeof notice !== 'object') return;
    const small = settings && (settings.size === 's' || settings.size === 'xs');
    $('notice-title').textContent = String(notice.title ?? '');
    $('notice-body').textContent = small ? '' : String(notice.body ?? '');
    $('notice').hidden = false;
    doc.body.classList.add('has-notice');
    if (settings && settings.sound === true) {
      try {
        audio = audio ?? makeAudio();
        if (audio) playTone(audio);
      } catch {
        // no sound then
      }
    }
    if (noticeTimer !== null) clearTimer(noticeTimer);
    noticeTimer = setTimer(hideNotice, NOTICE_MS);
  };

  const seen = () => call('mini_seen').catch(() => {});

  try {
    const state = await call('mini_state');
    settings = state.settings;
    snap = state.snapshot;
    draw();
    await set({ tz: deps.tz, locale: deps.language || 'ko' });
  } catch {
    // stays as loaded until a setting is answered
  }

  on('mini-snapshot', (payload) => {
    snap = payload;
    draw();
  });
  on('mini-notice', showNotice);

  const known = () => settings !== null;
  const cycle = () => {
    if (known()) set({ size: nextSize(settings.size) });
  };
  const toggleMask = () => {
    if (known()) set({ mask: !settings.mask });
  };

  $('size').addEventListener('click', cycle);
  $('mask').addEventListener('click', toggleMask);
  $('headline').addEventListener('click', () => {
    if (!known()) return;
    if (settings.size === 'xs') set({ size: 's' });
    else toggleMask();
  });
  $('open-main').addEventListener('click', () => call('mini_open_main').catch(() => {}));
  $('close').addEventListener('click', () => call('mini_show', { visible: false }).catch(() => {}));
  $('notice').addEventListener('click', () => {
    hideNotice();
    seen();
  });
  const option = (id, key) =>
    $(id).addEventListener('change', (event) => set({ [key]: event.target.checked === true }));
  option('opt-top', 'on_top');
  option('opt-sound', 'sound');
  option('opt-notify', 'os_notify');

  const passive = (target) => target.closest && target.closest('button, input, label, a');
  doc.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1 || passive(event.target)) return;
    Promise.resolve()
      .then(drag)
      .catch(() => {});
  });
  doc.addEventListener('dblclick', (event) => {
    if (!passive(event.target)) cycle();
  });
  doc.defaultView.addEventListener('focus', () => {
    if (snap && snap.unseen > 0) seen();
  });

  return { settings: () => settings, snapshot: () => snap };
}

// In the program's window: wire the real bridge, timers and audio.
if (typeof window !== 'undefined' && window.__SABLEWICK_POST__ && !window.__SABLEWICK_TEST__) {
  mountMini(document, {
    call: invoke,
    on: listen,
    drag: startDragging,
    setTimer: (fn, ms) => window.setTimeout(fn, ms),
    clearTimer: (id) => window.clearTimeout(id),
    makeAudio: () => new (window.AudioContext || window.webkitAudioContext)(),
    tz: -new Date().getTimezoneOffset(),
    language: navigator.language || 'ko',
  });
}
