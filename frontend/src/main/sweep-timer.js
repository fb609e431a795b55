// The takings sweep runs from here: the program never schedules it itself.
// One pass when the main window starts, then one every five minutes, never
// two at once. The pass takes no pass phrase from this page: a locked wallet
// is only said, and moved by the pass phrase armed for unattended sends. A
// pass that failed, or whose send may or may not have gone out, stays on
// the page until a pass moves the takings: they must never stop moving
// without the owner seeing why.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatRvn } from '../shared/format.js';

export const SWEEP_EVERY_MS = 300 * 1000;

// What a pass's answer shows: a card for coins moved, the locked sentence
// with what waits, nothing for the other refusals.
export function sweepNotice(answer) {
  if (answer?.swept === true) {
    return { kind: 'sent', amount: Number(answer.amount), to: String(answer.to ?? ''), kept: Number(answer.kept), txid: String(answer.txid ?? '') };
  }
  if (answer?.swept === false && answer.why === 'locked') {
    return { kind: 'locked', say: String(answer.say ?? ''), waiting: Number(answer.would_move) };
  }
  return null;
}

// The failed pass: the program's sentence, which says for an unknown
// outcome not to send the same again.
function drawFailure(text) {
  return h(
    'div',
    { class: 'notice warn sweep-failed', dataset: { sweep: 'failed' }, attrs: { role: 'alert' } },
    h('p', {}, h('b', { text: '매출을 옮기지 못했습니다' })),
    h('p', { class: 'sweep-error', text }),
    h('p', { class: 'muted small', text: '다음 옮기기가 성공하면 이 안내는 사라집니다.' }),
  );
}

function drawNotice(notice, dismiss) {
  const close = h('button', { type: 'button', class: 'link-btn sweep-close', text: '닫기', on: { click: dismiss } });
  if (notice.kind === 'sent') {
    return h(
      'article',
      { class: 'card sweep-card', dataset: { sweep: 'sent' }, attrs: { role: 'status' } },
      h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '매출을 옮겼습니다' }), close),
      h(
        'dl',
        { class: 'facts sweep-facts' },
        h('div', { class: 'fact' }, h('dt', { text: '옮긴 금액' }), raw('dd', `${formatRvn(notice.amount)} RVN`)),
        h('div', { class: 'fact' }, h('dt', { text: '지갑에 남긴 금액' }), raw('dd', `${formatRvn(notice.kept)} RVN`)),
        h('div', { class: 'fact wide' }, h('dt', { text: '금고 주소' }), raw('dd', notice.to, 'mono sweep-address')),
      ),
    );
  }
  return h(
    'div',
    { class: 'notice warn sweep-locked', dataset: { sweep: 'locked' }, attrs: { role: 'status' } },
    h(
      'div',
      { class: 'sweep-locked-text' },
      h('p', { class: 'sweep-say', text: notice.say.replace(/\s+/g, ' ').trim() }),
      h('p', { class: 'sweep-waiting', copy: ['옮기려고 기다리는 금액: {0} RVN', formatRvn(notice.waiting)] }),
    ),
    close,
  );
}

// slot: where the notice shows (the home page). Answers stop() for tests.
export function startSweepTimer({ call, background = (job) => job(), slot, every = SWEEP_EVERY_MS }) {
  let running = false;
  let lockedDismissed = false;

  // One place for the last card of moved coins, one for the locked
  // sentence; a pass that moved coins clears the locked sentence.
  const sentBox = h('div', { class: 'sweep-sent' });
  const lockedBox = h('div', { class: 'sweep-wait' });
  slot?.append(sentBox, lockedBox);
  // On the page only while a failure stands, above the other two.
  const failedBox = h('div', { class: 'sweep-fail' });

  function show(notice) {
    if (notice.kind === 'sent') {
      lockedDismissed = false;
      replace(lockedBox);
      failedBox.remove();
      replace(sentBox, drawNotice(notice, () => replace(sentBox)));
      return;
    }
    if (lockedDismissed) return;
    replace(
      lockedBox,
      drawNotice(notice, () => {
        // The locked sentence would come back every five minutes; once
        // closed it stays closed until a pass says something else.
        lockedDismissed = true;
        replace(lockedBox);
      }),
    );
  }

  async function pass() {
    if (running) return;
    running = true;
    try {
      const answer = await background(() => call('sweep_run', {}));
      const notice = sweepNotice(answer);
      // A refusal that is not the lock says nothing and leaves an earlier
      // card for the owner to read and close.
      if (notice) show(notice);
      else if (answer?.swept === false) {
        lockedDismissed = false;
        replace(lockedBox);
      }
    } catch (err) {
      replace(failedBox, drawFailure(shownError(err)));
      if (slot && failedBox.parentNode !== slot) slot.prepend(failedBox);
    } finally {
      running = false;
    }
  }

  pass();
  const timer = setInterval(pass, every);
  return { pass, stop: () => clearInterval(timer) };
}
