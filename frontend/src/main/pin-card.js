// The card "서로 파일 지켜 주기": keeps the files of the shop's own assets on
// this computer's IPFS daemon with `pin_my_assets`, and below that the files
// of another computer of the same owner with `peer_help`; one message line
// says what the last run did.
import { h, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';

const SHOWN_NAMES = 6;

// The message line for an answer of `pin_my_assets` (or of a peer run): the
// first sentence that applies, then the fingerprints' sentence when some were
// passed over. Each part is [Korean pattern, ...values].
export function pinSentences(answer) {
  const pinned = Array.isArray(answer?.pinned) ? answer.pinned : [];
  const failed = Array.isArray(answer?.failed) ? answer.failed : [];
  const parts = [];
  if (failed.length > 0) {
    parts.push([
      '{0}개를 지킵니다. {1}개는 못 받았습니다 — 그 파일을 든 컴퓨터가 꺼져 있을 수 있습니다.',
      pinned.length,
      failed.length,
    ]);
  } else if (pinned.length > 0) {
    const names = pinned
      .slice(0, SHOWN_NAMES)
      .map((item) => String(item?.asset ?? ''))
      .join(' · ');
    parts.push(['{0}개를 이 컴퓨터가 지킵니다{1}.', pinned.length, ` — ${names}`]);
  } else {
    const note = typeof answer?.note === 'string' && answer.note !== '' ? answer.note : '지킬 파일이 없습니다.';
    parts.push([note]);
  }
  const fingerprints = Number(answer?.fingerprints);
  if (fingerprints > 0) parts.push(['원본 지문 {0}개는 파일이 아니라 건너뛰었습니다.', fingerprints]);
  return parts;
}

// Shows the sentences in `line` (a space between two parts).
export function showPinAnswer(line, answer) {
  line.classList.remove('error');
  const spans = [];
  for (const [i, part] of pinSentences(answer).entries()) {
    if (i > 0) spans.push(' ');
    spans.push(h('span', { copy: part }));
  }
  replace(line, spans);
}

export function showPinError(line, err) {
  line.classList.add('error');
  replace(line, shownError(err));
}

// While `ask` runs the button is disabled and reads `busy`; its answer goes
// to the message line.
function runInto(line, button, idle, busy, ask) {
  button.addEventListener('click', async () => {
    if (button.disabled) return;
    const run = ask();
    if (!run) return;
    button.disabled = true;
    replace(button, busy);
    try {
      showPinAnswer(line, await run);
    } catch (err) {
      showPinError(line, err);
    } finally {
      button.disabled = false;
      replace(button, idle);
    }
  });
}

// The card with its two buttons; `call` runs a native command.
export function pinCard({ call }) {
  const line = h('p', { class: 'setting-note pin-message', attrs: { 'aria-live': 'polite' } });
  const button = h('button', { type: 'button', class: 'pin-mine primary-btn small', text: '내 파일 지키기' });
  runInto(line, button, '내 파일 지키기', '지키는 중…', () => call('pin_my_assets', {}));

  const address = h('input', {
    type: 'text',
    id: 'pin-peer-url',
    class: 'text-input pin-peer-url',
    spellcheck: 'false',
    autocomplete: 'off',
    attrs: { placeholder: 'http://192.168.0.5:9111', inputmode: 'url' },
  });
  const peerButton = h('button', { type: 'button', class: 'pin-peer ghost-btn small', text: '저 컴퓨터 파일도 내가 들기' });
  runInto(line, peerButton, '저 컴퓨터 파일도 내가 들기', '받는 중…', () => {
    const url = address.value.trim();
    if (!url) {
      showPinError(line, '그 컴퓨터의 주소를 적어 주세요.');
      address.focus();
      return null;
    }
    return call('peer_help', { url });
  });
  address.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      peerButton.click();
    }
  });

  const card = h(
    'section',
    { class: 'card pin-card' },
    h('h3', { text: '서로 파일 지켜 주기' }),
    h('p', {
      text: '자산에 붙은 사진·음악은 그 파일을 든 컴퓨터가 켜져 있어야 보입니다. 두 대가 서로 들고 있으면 한 대가 꺼져도 손님에게 보입니다.',
    }),
    button,
    h(
      'div',
      { class: 'pin-peer-field' },
      h('label', { class: 'pin-peer-label', for: 'pin-peer-url', text: '다른 내 컴퓨터 주소' }),
      address,
      h('p', { class: 'muted small pin-peer-hint', text: '그 컴퓨터의 「바깥 연결」에 적힌 주소입니다. 같은 와이파이면 집 주소로도 됩니다.' }),
      peerButton,
    ),
    line,
  );
  return { card, button, line, address, peerButton };
}

// The entry of the desk's list of things to look at while some file of the
// wallet's assets is held by this computer alone: an asset (not an owner
// token) whose hash begins "Qm" and is not among the daemon's recursive pins.
// `assets` as `list_assets` answers them, `pins` the recursive pins' CIDs.
export const ONLY_HERE_ENTRY = '사진을 이 컴퓨터만 들고 있습니다';
export const ONLY_HERE_ADVICE =
  '이 컴퓨터를 끄면 손님 화면에서 사진이 사라집니다. 「내 파일 지키기」를 누르시고, 다른 컴퓨터가 있으면 서로 들어 주게 하세요.';

export function heldOnlyHere(assets, pins) {
  const pinned = new Set(pins ?? []);
  return (assets ?? []).some((asset) => {
    const name = String(asset?.name ?? '');
    const hash = asset?.ipfs_hash;
    return !name.endsWith('!') && typeof hash === 'string' && hash.startsWith('Qm') && !pinned.has(hash);
  });
}
