// The card "서로 파일 지켜 주기": keeps the files of the shop's own assets on
// this computer's IPFS daemon with `pin_my_assets`, and says in one line what
// the run did. The second half of the card (another computer's address) is
// added below the button by the peer exchange.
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

// The card with its first button; `call` runs a native command.
export function pinCard({ call }) {
  const line = h('p', { class: 'setting-note pin-message', attrs: { 'aria-live': 'polite' } });
  const button = h('button', { type: 'button', class: 'pin-mine', text: '내 파일 지키기' });
  button.addEventListener('click', async () => {
    button.disabled = true;
    replace(button, '지키는 중…');
    try {
      showPinAnswer(line, await call('pin_my_assets', {}));
    } catch (err) {
      showPinError(line, err);
    } finally {
      button.disabled = false;
      replace(button, '내 파일 지키기');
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
    line,
  );
  return { card, button, line };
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
