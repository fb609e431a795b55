// The recovery-word dialog: shows the wallet's words once the owner proves the
// wallet pass phrase, keeps them on screen for three minutes at most, refuses
// copying, and asks for three of them back from the paper before it lets the
// owner go. A wallet without a pass phrase gets one first, since words shown
// from an open wallet could be read by anyone at this desk.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';
import { createModal } from './dialog.js';
import { startShowing } from './node-start.js';
import { openPassDialog, passMode } from './wallet-lock.js';

export const SHOW_SECONDS = 180;
export const RESTART_POLL_MS = 2000;
// How long the node is given to end itself after taking a pass phrase.
export const STOP_POLLS = 60;
export const NO_COPY = '복사하지 마세요. 종이에 손으로 적어 주세요.';

// The 1-based positions asked back: 2nd, 6th and 10th of ten or more words;
// of fewer, the first, the middle one (half rounded up) and the last.
export function checkPositions(count) {
  if (count >= 10) return [2, 6, 10];
  if (count <= 0) return [];
  return [...new Set([1, Math.ceil(count / 2), count])];
}

const fold = (word) => String(word ?? '').normalize('NFKC').trim().toLowerCase();

// The asked positions whose typed word differs from the shown one.
export function wrongPositions(words, positions, typed) {
  return positions.filter((p, i) => fold(typed[i]) !== fold(words[p - 1]));
}

// `pass` sets a first pass phrase (the wallet card's dialog).
// `starter` is the window's one node start (node-start.js).
export function openSeedWords({ call, timers = globalThis, pass = openPassDialog, starter = null }) {
  const modal = createModal({ className: 'seed-words', label: '복구 단어' });
  const body = h('div', { class: 'seed-words-body' });
  const closeBtn = h('button', { type: 'button', class: 'ghost-btn', text: '닫기' });
  modal.panel.append(h('h2', { class: 'modal-title', text: '복구 단어' }), body, h('div', { class: 'modal-actions' }, closeBtn));
  let words = [];
  let countdown = null;
  let closed = false;

  function forget() {
    words = [];
    timers.clearInterval(countdown);
    countdown = null;
  }

  function close() {
    if (closed) return;
    closed = true;
    forget();
    for (const input of modal.panel.querySelectorAll('input')) input.value = '';
    modal.destroy();
  }
  modal.escape = close;
  closeBtn.addEventListener('click', close);

  // Screen capture cannot be refused on this desktop: the owner is told so,
  // rather than trusting a protection that is not there.
  const captureNote = () => h('p', { class: 'notice warn seed-capture', text: '이 컴퓨터(X11 화면)에서는 화면 캡처를 막을 수 없어요. 화면 공유나 녹화를 끄고, 주위에 카메라가 없는지 확인해 주세요.' });

  function passStep(message) {
    forget();
    const input = h('input', { type: 'password', class: 'text-input', autocomplete: 'off', 'data-autofocus': true, attrs: { 'aria-label': '지갑 암호' } });
    const line = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
    const show = h('button', { type: 'submit', class: 'primary-btn', text: '단어 보기' });
    if (message) line.append(h('span', { text: message }));
    const form = h(
      'form',
      {
        class: 'seed-pass',
        on: {
          submit: async (e) => {
            e.preventDefault();
            if (show.disabled) return;
            show.disabled = true;
            line.classList.remove('error');
            replace(line, '여는 중…');
            const passphrase = input.value;
            const seen = await settle(call('reveal_seed', { passphrase }));
            input.value = '';
            show.disabled = false;
            if (closed) return;
            const list = seen.ok && Array.isArray(seen.value?.words) ? seen.value.words.filter((w) => typeof w === 'string') : [];
            if (!seen.ok || list.length === 0) {
              line.classList.add('error');
              replace(line, seen.ok ? '이 지갑에는 복구 단어가 없습니다.' : shownError(seen.error));
              return;
            }
            words = list;
            startCountdown();
            wordsStep(seen.value?.has_extra_passphrase === true);
          },
        },
      },
      h('p', { class: 'modal-text', text: '지갑 암호를 넣으면 복구 단어를 보여 드려요. 주위에 보는 사람이 없는지 먼저 살펴 주세요.' }),
      captureNote(),
      input,
      line,
      h('div', { class: 'modal-actions' }, show),
    );
    replace(body, form);
    input.focus();
  }

  const count = h('p', { class: 'seed-count muted small', attrs: { 'aria-live': 'off' } });
  function startCountdown() {
    let left = SHOW_SECONDS;
    setCopy(count, '{0}초 뒤에 단어를 저절로 가려요', left);
    timers.clearInterval(countdown);
    countdown = timers.setInterval(() => {
      left -= 1;
      if (left > 0) {
        setCopy(count, '{0}초 뒤에 단어를 저절로 가려요', left);
        return;
      }
      passStep('시간이 지나 단어를 가렸어요. 다시 보려면 지갑 암호를 넣어 주세요.');
    }, 1000);
  }

  const refuse = (say) => (e) => {
    e.preventDefault();
    replace(say, NO_COPY);
  };

  function guarded(el, say) {
    for (const type of ['copy', 'cut', 'contextmenu', 'dragstart']) el.addEventListener(type, refuse(say));
    return el;
  }

  function wordsStep(extra, wrong = []) {
    const say = h('p', { class: 'notice warn seed-refused', attrs: { 'aria-live': 'polite' } });
    const grid = guarded(
      h(
        'ol',
        { class: 'seed-grid', translate: 'no' },
        words.map((w, i) => h('li', { class: 'seed-word' }, h('span', { class: 'seed-num', text: String(i + 1) }), raw('span', w, 'seed-text mono'))),
      ),
      say,
    );
    const done = h('button', { type: 'button', class: 'primary-btn', text: '다 적었어요', on: { click: () => checkStep(extra) } });
    replace(
      body,
      wrong.length ? h('p', { class: 'notice warn', copy: ['{0}번째 단어가 다릅니다. 종이를 다시 보고 고쳐 적어 주세요.', wrong.join('·')] }) : null,
      h('p', { class: 'modal-text', text: '종이에 순서대로 손으로 적어 주세요. 이 단어를 가진 사람은 누구나 돈을 옮길 수 있어요.' }),
      grid,
      extra ? h('p', { class: 'notice warn', text: '이 지갑에는 추가 암호가 있습니다. 복구 단어와 함께 그 암호도 기억해야 되살릴 수 있어요.' }) : null,
      captureNote(),
      count,
      say,
      h('div', { class: 'modal-actions' }, done),
    );
    say.hidden = false;
  }

  function checkStep(extra) {
    const positions = checkPositions(words.length);
    const inputs = positions.map((p) => h('input', { type: 'text', class: 'text-input', autocomplete: 'off', spellcheck: 'false', attrs: { 'aria-label': `${p}` } }));
    const form = h(
      'form',
      {
        class: 'seed-check',
        on: {
          submit: (e) => {
            e.preventDefault();
            const wrong = wrongPositions(words, positions, inputs.map((i) => i.value));
            for (const i of inputs) i.value = '';
            if (wrong.length) {
              wordsStep(extra, wrong);
              return;
            }
            forget();
            replace(body, h('p', { class: 'notice', text: '맞게 적으셨어요. 종이는 컴퓨터와 떨어진 안전한 곳에 두세요.' }));
          },
        },
      },
      h('p', { class: 'modal-text', text: '종이를 보고 아래 순서의 단어를 적어 주세요.' }),
      positions.map((p, i) => h('label', { class: 'seed-ask' }, h('span', { copy: ['{0}번째 단어', p] }), inputs[i])),
      count,
      h('div', { class: 'modal-actions' }, h('button', { type: 'submit', class: 'primary-btn', text: '확인' })),
    );
    replace(body, form);
    inputs[0]?.focus();
  }

  // A wallet without a pass phrase gets one first; the node stops to take it
  // and the words can be read once it runs again.
  const pause = () => new Promise((resolve) => timers.setTimeout(resolve, RESTART_POLL_MS));

  async function waitForNode() {
    replace(body, h('p', { class: 'modal-text seed-wait', text: '노드가 다시 켜지기를 기다리는 중…' }));
    for (;;) {
      if (closed) return false;
      const state = await settle(call('wallet_lock_state'));
      if (state.ok && state.value?.encrypted === true) return true;
      await pause();
    }
  }

  // The node ends itself once it has taken the pass phrase; a start asked
  // before it is gone would find it still running.
  async function waitForStop() {
    replace(body, h('p', { class: 'modal-text seed-wait', text: '노드가 암호를 받고 꺼지는 중…' }));
    for (let i = 0; i < STOP_POLLS; i++) {
      if (closed) return false;
      if (!(await settle(call('wallet_lock_state'))).ok) return true;
      await pause();
    }
    return !closed;
  }

  // Starts the node the owner needs for the words, then waits for it to
  // answer with the wallet now encrypted. A start that fails says why and
  // offers itself again.
  async function restartNode() {
    if (!starter) return waitForNode();
    const note = h('p', { class: 'setting-note seed-start-note', attrs: { 'aria-live': 'polite' } });
    replace(body, h('p', { class: 'modal-text seed-wait', text: '노드를 다시 켜는 중…' }), note);
    const done = await startShowing(starter, (s) => replace(note, s.text));
    if (closed) return false;
    if (done.up) return waitForNode();
    return new Promise((resolve) => {
      const again = h('button', { type: 'button', class: 'primary-btn seed-start', text: '노드 켜기' });
      again.addEventListener('click', () => resolve(restartNode()));
      replace(body, h('p', { class: 'notice warn seed-start-failed', text: done.text }), h('div', { class: 'modal-actions' }, again));
    });
  }

  // Why a pass phrase comes before the words, said before its dialog opens.
  function whyFirst() {
    return new Promise((resolve) => {
      const go = h('button', { type: 'button', class: 'primary-btn seed-set-pass', text: '암호 걸기', on: { click: () => resolve(true) } });
      replace(
        body,
        h('p', { class: 'modal-text seed-why-head' }, h('b', { text: '이 지갑에는 아직 암호가 없어요.' })),
        h('p', { class: 'modal-text seed-why', text: '암호가 없는 지갑의 복구 단어는 이 컴퓨터 앞에 앉은 누구나 볼 수 있어요. 그래서 먼저 지갑에 암호를 걸고, 그 암호를 넣어야 단어를 보여 드려요.' }),
        h('p', { class: 'muted small', text: '암호를 걸면 노드가 한 번 꺼져요. 꺼지면 여기서 다시 켜고 단어를 보여 드려요.' }),
        h('div', { class: 'modal-actions' }, go),
      );
      go.focus();
    });
  }

  async function start() {
    replace(body, h('p', { class: 'modal-text', text: '불러오는 중…' }));
    modal.open();
    const state = await settle(call('encryption_state'));
    if (closed) return;
    if (state.ok && passMode(state) === 'new') {
      await whyFirst();
      if (closed) return;
      modal.root.hidden = true;
      const set = await pass({ call });
      modal.root.hidden = false;
      if (!set) {
        close();
        return;
      }
      if (starter && !(await waitForStop())) return;
      if (!(await restartNode())) return;
      passStep('노드가 다시 켜졌어요. 방금 건 지갑 암호를 넣어 주세요.');
      return;
    }
    passStep('');
  }

  start();
  return { close, get words() {
    return words;
  } };
}
