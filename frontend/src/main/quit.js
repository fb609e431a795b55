// Closing the main window never ends the program by itself: the program asks
// this page, and the owner chooses here. Quitting locks the wallet first and
// waits for coin-moving calls; the same dialog doubles as the rest screen
// that hides the figures while nobody is at the desk.
import { h } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { bob, prefersReducedMotion } from '../shared/physics.js';
import { createModal } from './dialog.js';

export const STATUS_EVERY_MS = 1000;
export const PAUSE_AFTER_FAILURE_MS = 5000;
export const FAREWELL_MS = 820;
export const FAREWELL_REDUCED_MS = 220;
export const REST_AFTER_IDLE_MS = 90000;
export const WAKE_CLOSE_MS = 550;
export const WAKE_CLOSE_REDUCED_MS = 180;
export const SWALLOW_CLICK_MS = 650;

const LOCK_SENTENCES = {
  locked: '지갑이 잠겨 있어요.',
  open: '종료하면 지갑을 잠가요.',
  unencrypted: '이 지갑에는 암호 잠금이 설정되지 않았어요.',
};

export function lockSentence(word) {
  return LOCK_SENTENCES[word] ?? '지갑 잠금을 확인하지 못했어요.';
}

const QUIT_DETAIL = '종료하면 주문 접수와 입금 확인도 멈춰요. 열쇠는 이 컴퓨터에 남아요.';

export function createQuitFlow({
  call,
  isSending = () => false,
  reducedMotion = prefersReducedMotion,
  now = () => Date.now(),
  onRestChange = () => {},
}) {
  // closed | quit | preparing | farewell | rest | waking
  let state = 'closed';
  let reading = false;
  let pausedUntil = 0;
  let poll = null;
  let stopBob = () => {};
  let wokeAt = -Infinity;

  const modal = createModal({
    className: 'quit',
    label: '잘 가요, 또 만나요',
    onEscape: () => {
      if (state === 'quit') keepUsing();
      else if (state === 'rest') wake();
    },
  });

  const figure = h('img', { class: 'quit-figure', src: '/vezav-hello.webp', alt: '', width: 112, height: 112 });
  const title = h('h2', { class: 'modal-title quit-title' });
  const status = h('p', { class: 'quit-status', attrs: { role: 'status', 'aria-live': 'polite' } });
  const detail = h('p', { class: 'quit-detail' });
  const keepBtn = h('button', { type: 'button', class: 'ghost-btn', text: '계속 쓰기', on: { click: () => keepUsing() } });
  const trayBtn = h('button', { type: 'button', class: 'ghost-btn', text: '트레이에 두기', on: { click: () => toTray() } });
  const quitBtn = h('button', { type: 'button', class: 'danger-btn', text: '종료', on: { click: () => quit() } });
  const backBtn = h('button', { type: 'button', class: 'primary-btn', text: '돌아가기', on: { click: () => wake() } });
  const actions = h('div', { class: 'modal-actions quit-actions' }, keepBtn, trayBtn, quitBtn, backBtn);
  modal.panel.append(h('div', { class: 'quit-eyebrow', translate: 'no', text: 'SABLEWICK' }), figure, title, status, detail, actions);

  function setText(el, text) {
    el.textContent = text;
  }

  function showFigure(src) {
    figure.src = src;
    stopBob();
    stopBob = bob(figure);
  }

  function stopPolling() {
    clearInterval(poll);
    poll = null;
  }

  function close() {
    stopPolling();
    stopBob();
    state = 'closed';
    modal.close();
    onRestChange(false);
  }

  function open() {
    if (state === 'quit' || state === 'preparing' || state === 'farewell') return;
    if (state === 'rest' || state === 'waking') onRestChange(false);
    state = 'quit';
    pausedUntil = 0;
    setText(title, '잘 가요, 또 만나요');
    setText(status, '상태를 확인하고 있어요…');
    setText(detail, '');
    keepBtn.hidden = false;
    keepBtn.disabled = false;
    trayBtn.hidden = true;
    trayBtn.disabled = false;
    quitBtn.hidden = false;
    quitBtn.disabled = true;
    backBtn.hidden = true;
    showFigure('/vezav-hello.webp');
    modal.open();
    keepBtn.focus();
    readStatus();
    stopPolling();
    poll = setInterval(readStatus, STATUS_EVERY_MS);
  }

  async function readStatus() {
    if (state !== 'quit' || reading || now() < pausedUntil) return;
    reading = true;
    try {
      const answer = await call('zibo_lifecycle_status');
      if (state !== 'quit') return;
      const busy = Number(answer?.active) > 0 || isSending();
      setText(status, busy ? '진행 중인 전송이 있어요. 끝난 뒤 종료해 주세요.' : lockSentence(answer?.lock));
      setText(detail, QUIT_DETAIL);
      quitBtn.disabled = busy;
      trayBtn.hidden = answer?.tray !== true;
    } catch {
      if (state !== 'quit') return;
      setText(status, '상태를 확인하지 못했어요. 잠시 뒤 다시 시도해 주세요.');
      quitBtn.disabled = true;
    } finally {
      reading = false;
    }
  }

  function keepUsing() {
    if (state !== 'quit') return;
    close();
    // Harmless when nothing was prepared; frees the coin-moving calls when
    // an earlier page load left a quit half-way.
    call('zibo_cancel_quit').catch(() => {});
  }

  async function toTray() {
    if (state !== 'quit') return;
    try {
      await call('zibo_hide_main');
    } catch {
      if (state === 'quit') setText(status, '트레이를 사용할 수 없어요.');
      return;
    }
    close();
    rest();
  }

  async function quit() {
    if (state !== 'quit' || quitBtn.disabled) return;
    state = 'preparing';
    keepBtn.disabled = trayBtn.disabled = quitBtn.disabled = true;
    setText(status, '지갑 잠금을 확인하고 있어요…');
    try {
      const answer = await call('zibo_prepare_quit');
      state = 'farewell';
      setText(status, lockSentence(answer?.lock));
      setText(detail, '');
      showFigure('/vezav-sleep.webp');
      await new Promise((resolve) => setTimeout(resolve, reducedMotion() ? FAREWELL_REDUCED_MS : FAREWELL_MS));
      await call('zibo_finish_quit');
    } catch (err) {
      await call('zibo_cancel_quit').catch(() => {});
      state = 'quit';
      keepBtn.disabled = trayBtn.disabled = quitBtn.disabled = false;
      setText(status, '종료하지 못했어요. 전송과 지갑 잠금을 확인한 뒤 다시 시도해 주세요.');
      setText(detail, shownError(err));
      showFigure('/vezav-worry.webp');
      pausedUntil = now() + PAUSE_AFTER_FAILURE_MS;
    }
  }

  function rest() {
    if (state !== 'closed') return;
    state = 'rest';
    setText(title, '잠시 쉬고 있어요');
    setText(status, '화면의 정보는 가려 두었어요.');
    setText(detail, '마우스를 움직이거나 키를 누르면 돌아와요. 지갑 잠금은 그대로 유지돼요.');
    keepBtn.hidden = trayBtn.hidden = quitBtn.hidden = true;
    backBtn.hidden = false;
    showFigure('/vezav-sleep.webp');
    onRestChange(true);
    modal.open();
  }

  function wake() {
    if (state !== 'rest') return;
    state = 'waking';
    wokeAt = now();
    setText(title, '다시 만나 반가워요');
    setText(status, '이제 함께할게요.');
    setText(detail, '');
    backBtn.hidden = true;
    showFigure('/vezav-happy.webp');
    setTimeout(() => {
      if (state === 'waking') close();
    }, reducedMotion() ? WAKE_CLOSE_REDUCED_MS : WAKE_CLOSE_MS);
  }

  // The click that woke the page must not also press whatever is under it.
  function swallowsClick() {
    return now() - wokeAt < SWALLOW_CLICK_MS;
  }

  return {
    open,
    rest,
    wake,
    swallowsClick,
    get state() {
      return state;
    },
  };
}

// Calls zibo_take_close_request on every close event and once right away,
// so a request made before this page listened is not lost.
export function watchCloseRequests({ listen, call, onRequest }) {
  const take = async () => {
    try {
      if ((await call('zibo_take_close_request')) === true) onRequest();
    } catch (err) {
      console.warn('[quit] close request:', err);
    }
  };
  const unlisten = listen('zibo-close-requested', take);
  take();
  return unlisten;
}

// Rest after a long quiet spell or when the window is hidden; any input
// wakes it again.
export function watchIdle({ flow, now = () => Date.now(), target = window, doc = document }) {
  let last = now();
  const onInput = () => {
    last = now();
    if (flow.state === 'rest') flow.wake();
  };
  for (const type of ['pointerdown', 'pointermove', 'keydown', 'wheel']) target.addEventListener(type, onInput, { capture: true, passive: true });
  target.addEventListener(
    'click',
    (event) => {
      if (flow.swallowsClick()) {
        event.stopPropagation();
        event.preventDefault();
      }
    },
    { capture: true },
  );
  doc.addEventListener('visibilitychange', () => {
    if (doc.visibilityState === 'hidden' && flow.state === 'closed') flow.rest();
  });
  return setInterval(() => {
    if (flow.state === 'closed' && now() - last >= REST_AFTER_IDLE_MS) flow.rest();
  }, 5000);
}
