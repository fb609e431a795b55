// Zibo's resident window: the character, its speech bubble with a status
// line, a question field answered from the built-in guides, voice input,
// and the buttons that open the main window or mute Zibo for the day. The
// page only talks to the program through the companion and voice commands
// and follows the companion events; where the window sits and how large it
// is, the program decides, and the page draws into the layout it is given.
import { h, replace } from '../shared/dom.js';
import { translate } from '../shared/i18n.js';
import { companionText } from '../shared/companion-copy.js';
import { looksSecret } from '../shared/secret-check.js';
import { voiceInput } from '../shared/voice-input.js';
import { answerFor, guideById, guideText, NOTE, UNSUPPORTED, WHICH } from './guides.js';

export const NOTICE_KINDS = ['deposit', 'order', 'backup', 'hello', 'call'];
export const MOODS = ['joy', 'idle', 'sleep', 'working', 'thinking', 'surprised', 'focused', 'sleepy'];
export const ARRIVAL_MS = 2100;
export const CLICK_WAIT_MS = 260;
export const DRAG_PX = 5;
export const SAMPLE_EVERY_S = 0.5;
export const VOICE_PROVIDER_KEY = 'sw-voice-provider';
const ACTIVE_MOODS = new Set(['joy', 'surprised', 'thinking', 'working']);
const FOCUS_ACTIVE_MS = 1400;

// Which picture the character wears in each mood.
const PICTURES = {
  idle: '/zibo/face.webp',
  focused: '/zibo/face.webp',
  joy: '/vezav-happy.webp',
  surprised: '/vezav-worry.webp',
  thinking: '/vezav-wait.webp',
  working: '/vezav-wait.webp',
  sleepy: '/vezav-sleep.webp',
  sleep: '/vezav-sleep.webp',
};

// The tail of the bubble points at the character's middle, kept 24 pixels
// inside the bubble's edges.
export function tailLeft(layout) {
  return Math.min(layout.bubble_width - 24, Math.max(24, layout.bird_left + layout.bird / 2 - 8));
}

// Frames per second of the animation loop.
export function frameRate({ running, active, saving }) {
  if (!running) return 0;
  if (!active) return 15;
  return saving ? 24 : 60;
}

// Where the eyes look: toward the cursor, relative to the character.
export function gaze(cursor, pos, size, scale) {
  const s = size * scale;
  return { x: (cursor.x - pos.x - s / 2) / 90, y: (cursor.y - pos.y - 0.45 * s) / 100 };
}

export function mountCompanion({
  doc = document,
  win = window,
  call,
  listen,
  storage = globalThis.localStorage,
  timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (t) => clearTimeout(t) },
  clock = () => performance.now(),
  makeAudio = () => new (win.AudioContext || win.webkitAudioContext)(),
  voice: voiceOptions = {},
}) {
  const $ = (id) => doc.getElementById(id);
  const root = doc.documentElement;
  const body = doc.body;
  const bird = $('bird');
  const picture = $('character-picture');
  const bubble = $('bubble');
  const inner = $('bubble-inner');
  const status = $('status');
  const answer = $('answer');
  const form = $('ask');
  const askLabel = $('ask-label');
  const input = $('question');
  const sendBtn = $('send');
  const micBtn = $('sw-voice');
  const surface = $('zibo-voice-surface');
  const openMain = $('open-main');
  const todayBtn = $('today');
  const collapse = $('collapse');
  const settingsToggle = $('settings-toggle');

  let settings = { locale: 'ko', sound: false, reduced: false, battery: false, size: 160, greeting: true, resident_start: false };
  let platform = { movable: true, transparent: true };
  let layout = { bird: 0, bubble_height: 0, bubble_width: 0, bird_left: 0, bird_top: 0 };
  let arriving = true;
  let queued = [];
  let ready = false;
  let visible = false;
  let running = false;
  let bubbleOpen = false;
  let notice = '';
  let mood = 'sleep';
  let restMood = 'sleep';
  let failedShown = false;
  let reducedSystem = Boolean(win.matchMedia?.('(prefers-reduced-motion: reduce)').matches);
  let onBattery = false;
  let audio = null;
  let held = false;

  // Motion: the window's position in physical pixels and its speed.
  let sample = null;
  let bounds = null;
  let pos = null;
  let vel = { x: 0, y: 0 };
  let drag = null;
  let bounce = 0;
  let lastTouch = -Infinity;
  let loop = null;
  let lastFrame = null;
  let sinceSample = 0;
  let sampling = false;
  let moveInFlight = false;
  let pendingMove = null;
  let clickTimer = null;
  let heightBusy = false;
  let lastHeightAsked = null;

  const text = (key) => companionText(key, settings.locale);
  const reduced = () => Boolean(settings.reduced) || reducedSystem;

  // ---- what the status line says ------------------------------------------
  function showStatus() {
    if (bubbleOpen && doc.activeElement === input) return;
    status.textContent = failedShown ? text('failed') : notice ? text(notice) : text(mood);
  }

  function failed() {
    failedShown = true;
    status.textContent = text('failed');
  }

  // ---- arrival: button presses wait until Zibo has arrived ----------------
  function endArrival() {
    arriving = false;
    root.removeAttribute('data-zibo-arriving');
    body.classList.remove('arrive');
    const waiting = queued;
    queued = [];
    for (const fn of waiting) fn();
  }

  const act = (fn) => (event) => {
    event?.preventDefault?.();
    if (arriving) queued.push(() => fn(event));
    else fn(event);
  };

  // ---- settings and layout -------------------------------------------------
  function applySettings(next) {
    if (!next || typeof next !== 'object') return;
    settings = { ...settings, ...next };
    body.classList.toggle('reduced', reduced());
    root.lang = settings.locale;
    askLabel.textContent = text('ask');
    sendBtn.textContent = text('send');
    openMain.textContent = text('main');
    todayBtn.textContent = text('today');
    bird.setAttribute('aria-label', text('bird'));
    bird.title = text('bird');
    bubble.setAttribute('aria-label', text('bubble'));
    collapse.setAttribute('aria-label', text('close'));
    settingsToggle.setAttribute('aria-label', text('settings'));
    micBtn.setAttribute('aria-label', text('mic'));
    input.placeholder = text('call');
    showStatus();
  }

  function applyLayout(next) {
    if (!next || typeof next !== 'object' || !Number(next.bird)) return;
    layout = { ...next };
    for (const [key, value] of Object.entries(next)) {
      if (typeof value === 'number' && Number.isFinite(value)) root.style.setProperty(`--${key.replace(/_/g, '-')}`, `${value}px`);
    }
    body.classList.toggle('below', next.below === true);
    root.style.setProperty('--tail-left', `${tailLeft(layout)}px`);
    checkHeight();
  }

  function applyStart(answer) {
    applySettings(answer?.settings);
    platform = { ...platform, ...(answer?.platform ?? {}) };
    body.classList.toggle('opaque', answer?.platform?.transparent === false);
    applyLayout(answer?.layout);
    if (typeof answer?.message === 'string' && answer.message) showNotice(answer.message);
  }

  // ---- mood, notices and the chime -----------------------------------------
  function chime() {
    const ctx = audio;
    const t = ctx.currentTime;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.setValueAtTime(650, t);
    osc.frequency.exponentialRampToValueAtTime(900, t + 0.08);
    gain.gain.setValueAtTime(0.025, t);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.12);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(t);
    osc.stop(t + 0.13);
  }

  function setMood(next) {
    if (!MOODS.includes(next)) return;
    mood = next;
    if (next === 'sleep' || next === 'idle') restMood = next;
    body.dataset.mood = next;
    if (picture) picture.src = PICTURES[next] ?? PICTURES.idle;
    if (next === 'joy' && settings.sound && running && audio && !voice.active()) chime();
    showStatus();
  }

  function showNotice(kind) {
    if (!reduced()) {
      bounce = 1;
      body.classList.add('arrive-move');
      timers.set(() => body.classList.remove('arrive-move'), 600);
      ensureLoop();
    }
    notice = NOTICE_KINDS.includes(kind) ? kind : 'call';
    failedShown = false;
    form.hidden = notice !== 'call';
    surface.hidden = true;
    setMood(notice === 'call' ? 'idle' : 'joy');
    showStatus();
  }

  // ---- the bubble ------------------------------------------------------------
  function setBubble(open) {
    bubbleOpen = open === true;
    bubble.hidden = !bubbleOpen;
    body.classList.toggle('open', bubbleOpen);
    lastHeightAsked = null;
    checkHeight();
  }

  async function checkHeight() {
    if (!bubbleOpen || heightBusy) return;
    const content = inner.getBoundingClientRect?.().height ?? 0;
    if (!content) return;
    const wanted = Math.ceil(content) + 2;
    if (Math.abs(wanted - (layout.bubble_height ?? 0)) < 2 || wanted === lastHeightAsked) return;
    heightBusy = true;
    lastHeightAsked = wanted;
    try {
      await call('companion_bubble', { open: true, height: wanted });
    } catch {
      failed();
    } finally {
      heightBusy = false;
    }
    checkHeight();
  }

  async function closeBubble() {
    try {
      await call('companion_bubble', { open: false });
    } catch {
      failed();
    }
    setMood(restMood);
  }

  async function openMainWindow() {
    input.value = '';
    try {
      await call('companion_open_main');
    } catch {
      failed();
    }
  }

  function hold(on) {
    if (held === on) return;
    held = on;
    call('companion_hold', { hold: on }).catch(() => {});
  }

  // ---- questions -------------------------------------------------------------
  function guideButton(guide) {
    return h('button', { type: 'button', class: 'guide-btn', dataset: { guide: guide.id }, text: guideText(guide.say, settings.locale), on: { click: act(() => ask(guide.say)) } });
  }

  function showAnswer(question) {
    const found = answerFor(question);
    const note = h('p', { class: 'answer-note', text: guideText(NOTE, settings.locale) });
    if (found.kind === 'guide') {
      const g = found.guide;
      replace(
        answer,
        note,
        h('b', { class: 'answer-title', text: guideText(g.name, settings.locale) }),
        g.lines.map((line) => h('p', { class: 'answer-line', text: guideText(line, settings.locale) })),
        h(
          'div',
          { class: 'answer-go' },
          g.go.map((go) => (guideById(go.to) && go.to !== g.id ? guideButton(guideById(go.to)) : h('button', { type: 'button', class: 'go-btn', text: guideText(go.label, settings.locale), on: { click: act(openMainWindow) } }))),
        ),
      );
    } else {
      replace(answer, note, h('p', { class: 'answer-line', text: guideText(found.kind === 'choose' ? WHICH : UNSUPPORTED, settings.locale) }), h('div', { class: 'answer-go' }, found.options.map(guideButton)));
    }
  }

  function ask(raw) {
    const question = String(raw ?? '').trim();
    if (!question) return;
    if (looksSecret(question)) {
      replace(answer, h('p', { class: 'answer-line secret', text: text('secret') }));
      return;
    }
    showAnswer(question);
    setMood('focused');
    lastTouch = clock();
    ensureLoop();
  }

  // ---- running and pausing ---------------------------------------------------
  function pauseWork() {
    stopLoop();
    if (clickTimer !== null) timers.clear(clickTimer);
    clickTimer = null;
    pendingMove = null;
    drag = null;
    vel = { x: 0, y: 0 };
    input.value = '';
    audio?.suspend?.().catch?.(() => {});
  }

  function updateRun() {
    const should = ready && visible && !doc.hidden;
    body.classList.toggle('paused', !should);
    if (should === running) return;
    running = should;
    if (running) {
      audio?.resume?.().catch?.(() => {});
      takeSample();
      ensureLoop();
    } else {
      pauseWork();
    }
  }

  function setVisible(v) {
    visible = v === true;
    if (!visible) {
      // Hiding clears the program's hold too.
      held = false;
      voice.abandon();
      replace(answer);
      notice = '';
      showStatus();
    }
    updateRun();
  }

  // ---- motion ----------------------------------------------------------------
  const moving = () => Boolean(drag) || Math.hypot(vel.x, vel.y) > 0.5;
  const active = () => moving() || bounce > 0.01 || ACTIVE_MOODS.has(mood) || (mood === 'focused' && clock() - lastTouch < FOCUS_ACTIVE_MS);

  function clampToBounds(p) {
    if (!bounds) return p;
    return { x: Math.min(bounds.right, Math.max(bounds.left, p.x)), y: Math.min(bounds.bottom, Math.max(bounds.top, p.y)) };
  }

  function sendMove(p, save) {
    if (!platform.movable) return;
    const args = { x: Math.round(p.x), y: Math.round(p.y), save };
    if (moveInFlight) {
      pendingMove = args;
      return;
    }
    moveInFlight = true;
    call('companion_move', args).then(
      () => {
        moveInFlight = false;
        const next = pendingMove;
        pendingMove = null;
        if (next) sendMove(next, next.save);
      },
      () => {
        moveInFlight = false;
        pendingMove = null;
        vel = { x: 0, y: 0 };
        drag = null;
        failed();
      },
    );
  }

  function step(dt) {
    if (bounce > 0) bounce = Math.max(0, bounce - dt * 2.5);
    body.style?.setProperty?.('--bounce', String(bounce.toFixed(3)));
    if (drag || !pos) return;
    if (Math.hypot(vel.x, vel.y) <= 0.5) return;
    const friction = Math.exp(-4 * dt);
    let next = { x: pos.x + vel.x * dt, y: pos.y + vel.y * dt };
    const kept = clampToBounds(next);
    if (kept.x !== next.x) vel.x = -vel.x * 0.4;
    if (kept.y !== next.y) vel.y = -vel.y * 0.4;
    next = kept;
    vel = { x: vel.x * friction, y: vel.y * friction };
    pos = next;
    const ended = Math.hypot(vel.x, vel.y) <= 0.5;
    if (ended) vel = { x: 0, y: 0 };
    sendMove(pos, ended);
  }

  function frame() {
    loop = null;
    if (!running) return;
    const now = clock();
    const dt = lastFrame === null ? 1 / 60 : Math.min(0.1, (now - lastFrame) / 1000);
    lastFrame = now;
    step(dt);
    sinceSample += dt;
    if (sinceSample >= SAMPLE_EVERY_S) {
      sinceSample = 0;
      takeSample();
    }
    ensureLoop();
  }

  function ensureLoop() {
    if (!running || loop !== null) return;
    const fps = frameRate({ running, active: active(), saving: Boolean(settings.battery) || onBattery });
    if (!fps) return;
    loop = timers.set(frame, 1000 / fps);
  }

  function stopLoop() {
    if (loop !== null) timers.clear(loop);
    loop = null;
    lastFrame = null;
  }

  async function takeSample() {
    if (sampling || !running) return null;
    sampling = true;
    try {
      const s = await call('companion_sample');
      sample = s;
      bounds = s?.bounds ?? null;
      if (!drag && !moving() && !(bounce > 0.01)) pos = { x: s.x, y: s.y };
      if (s?.cursor && pos) {
        const g = gaze(s.cursor, pos, Number(settings.size) || 160, Number(s.scale) || 1);
        root.style.setProperty('--gaze-x', String(Math.max(-1, Math.min(1, g.x)).toFixed(3)));
        root.style.setProperty('--gaze-y', String(Math.max(-1, Math.min(1, g.y)).toFixed(3)));
      }
      return s;
    } catch {
      return null;
    } finally {
      sampling = false;
    }
  }

  // ---- the character under the pointer ---------------------------------------
  async function clickZibo() {
    showNotice('call');
    try {
      await call('companion_click');
    } catch {
      failed();
    }
  }

  bird.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || !sample) return;
    if (settings.sound && !audio) {
      try {
        audio = makeAudio();
      } catch {
        audio = null;
      }
    }
    lastTouch = clock();
    drag = { sx: event.screenX, sy: event.screenY, ox: pos?.x ?? sample.x, oy: pos?.y ?? sample.y, far: 0, last: [event.screenX, event.screenY, clock()] };
    vel = { x: 0, y: 0 };
    bird.setPointerCapture?.(event.pointerId);
  });

  bird.addEventListener('pointermove', (event) => {
    if (!drag) return;
    const dx = event.screenX - drag.sx;
    const dy = event.screenY - drag.sy;
    drag.far = Math.max(drag.far, Math.hypot(dx, dy));
    if (!platform.movable) return;
    const scale = Number(sample?.scale) || 1;
    pos = clampToBounds({ x: drag.ox + dx * scale, y: drag.oy + dy * scale });
    drag.last = [event.screenX, event.screenY, clock()];
    sendMove(pos, false);
    ensureLoop();
  });

  async function release(event) {
    if (!drag) return;
    const was = drag;
    drag = null;
    if (event?.type === 'pointerup') {
      const dx = event.screenX - was.sx;
      const dy = event.screenY - was.sy;
      was.far = Math.max(was.far, Math.hypot(dx, dy));
    }
    if (was.far < DRAG_PX) {
      if (clickTimer !== null) timers.clear(clickTimer);
      clickTimer = timers.set(() => {
        clickTimer = null;
        act(clickZibo)();
      }, CLICK_WAIT_MS);
      return;
    }
    if (!platform.movable) return;
    const s = await takeSample();
    if (s) {
      pos = { x: s.x, y: s.y };
      sendMove(pos, true);
    }
  }
  bird.addEventListener('pointerup', release);
  bird.addEventListener('pointercancel', () => {
    drag = null;
  });

  bird.addEventListener('dblclick', (event) => {
    event.preventDefault();
    if (clickTimer !== null) timers.clear(clickTimer);
    clickTimer = null;
    if (!arriving) openMainWindow();
  });

  // Enter or Space on the character (and a click without pointer detail)
  // is a click at once.
  bird.addEventListener('click', (event) => {
    if (event.detail === 0) act(clickZibo)(event);
  });

  // ---- the bubble's controls --------------------------------------------------
  collapse.addEventListener('click', act(closeBubble));
  settingsToggle.addEventListener(
    'click',
    act(() => call('companion_open_main').catch(() => {})),
  );
  openMain.addEventListener('click', act(openMainWindow));
  todayBtn.addEventListener(
    'click',
    act(async () => {
      try {
        await call('companion_dismiss', { today: true });
      } catch {
        failed();
      }
    }),
  );
  form.addEventListener(
    'submit',
    act(() => {
      const question = input.value;
      input.value = '';
      hold(false);
      ask(question);
    }),
  );
  input.addEventListener('input', () => hold(true));
  input.addEventListener('focus', () => showStatus());
  input.addEventListener('blur', () => showStatus());
  bubble.addEventListener('focusout', (event) => {
    if (!bubble.contains(event.relatedTarget)) hold(false);
  });
  doc.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    input.value = '';
    act(closeBubble)();
  });

  const voice = voiceInput({
    call,
    button: micBtn,
    surface,
    provider: () => {
      try {
        return storage?.getItem(VOICE_PROVIDER_KEY) || 'openai';
      } catch {
        return 'openai';
      }
    },
    language: () => settings.locale,
    canRecord: () => running && bubbleOpen && !doc.hidden,
    onTranscript: (transcript) => {
      input.value = transcript.slice(0, 1000);
      input.focus();
    },
    onHold: (on) => hold(on),
    t: (words, ...args) => translate(settings.locale, words, args),
    ...voiceOptions,
  });

  // ---- the window around the page ---------------------------------------------
  win.addEventListener('focus', () => updateRun());
  win.addEventListener('blur', () => voice.blur());
  doc.addEventListener('visibilitychange', () => updateRun());
  win.addEventListener('pagehide', () => {
    visible = false;
    updateRun();
    audio?.close?.();
    audio = null;
  });
  win.matchMedia?.('(prefers-reduced-motion: reduce)').addEventListener?.('change', (e) => {
    reducedSystem = e.matches;
    applySettings({});
  });
  win.navigator?.getBattery?.().then(
    (battery) => {
      const read = () => {
        onBattery = !battery.charging;
      };
      read();
      battery.addEventListener?.('chargingchange', read);
    },
    () => {},
  );
  if (typeof win.ResizeObserver === 'function') new win.ResizeObserver(() => checkHeight()).observe(inner);

  // ---- start --------------------------------------------------------------------
  async function start() {
    root.setAttribute('data-zibo-arriving', '');
    setMood('sleep');
    try {
      applyStart(await call('companion_settings'));
      listen('companion-visible', (v) => setVisible(v));
      listen('companion-layout', (l) => applyLayout(l));
      listen('companion-notice', (kind) => showNotice(kind));
      listen('companion-bubble', (open) => {
        const apply = () => {
          setBubble(open);
          if (open === true && notice === 'call' && doc.hasFocus?.()) input.focus();
        };
        if (arriving) queued.push(apply);
        else apply();
      });
      listen('companion-settings', (s) => applySettings(s));
      listen('companion-state', (kind) => setMood(kind));
      listen('companion-error', () => failed());
      const again = await call('companion_settings');
      applyStart(again);
      const first = await call('companion_sample');
      sample = first;
      bounds = first?.bounds ?? null;
      pos = { x: first.x, y: first.y };
      const arrive = settings.greeting === true && settings.resident_start === true;
      if (arrive) body.classList.add('arrive');
      setBubble(again?.bubble === true);
      if (arrive) timers.set(endArrival, ARRIVAL_MS);
      else endArrival();
      ready = true;
      body.classList.add('ready');
      if (again?.visible === true) setVisible(true);
      if (bubbleOpen && visible && notice === 'call') input.focus();
    } catch {
      endArrival();
      setBubble(false);
      bird.title = text('failed');
    }
  }

  return {
    start,
    state: () => ({ running, visible, ready, arriving, bubbleOpen, notice, mood, restMood, pos, layout, held }),
    step: (dt) => step(dt),
  };
}
