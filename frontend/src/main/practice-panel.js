// Trying an asset issue on a private practice chain first: same node
// program, same steps, no real coins, and nothing of the real wallet.
import { h, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatCount, formatRvn } from '../shared/format.js';
import { askConfirm } from './dialog.js';

// What the issue form holds, read the way the practice issue wants it.
export function practiceIssue({ name, qty, units, reissuable }) {
  const q = Number(qty);
  const u = Number.parseInt(String(units ?? ''), 10);
  return {
    name: String(name ?? '').trim().toUpperCase(),
    qty: Number.isFinite(q) && q !== 0 ? q : 1,
    units: Number.isFinite(u) ? u : 0,
    reissuable: reissuable === true,
  };
}

export function createPracticePanel({ call, confirm = askConfirm, readIssue }) {
  const note = h('div', { id: 'rh-note', class: 'rh-note', attrs: { 'aria-live': 'polite' } });
  const out = h('div', { id: 'rh-out', class: 'rh-out' });
  const startBtn = h('button', { type: 'button', id: 'rh-start', class: 'primary-btn', text: '연습 시작' });
  const tryBtn = h('button', { type: 'button', id: 'rh-try', class: 'ghost-btn', text: '이 이름으로 해 보기' });
  const resetBtn = h('button', { type: 'button', id: 'rh-reset', class: 'ghost-btn', text: '지우고 처음부터' });
  let busy = false;

  const say = (text) => replace(note, h('p', { class: 'setting-note', text }));
  const warn = (...lines) => replace(note, h('div', { class: 'notice warn' }, lines.map((l) => h('p', { text: l }))));
  const sayCopy = (copy) => replace(note, h('p', { class: 'setting-note', copy }));

  async function status() {
    try {
      const s = (await call('rehearse_status')) ?? {};
      if (s.running !== true) return replace(out);
      replace(
        out,
        h('span', { class: 'badge ok', text: '연습 중' }),
        ' ',
        h('span', { class: 'muted small', copy: ['연습용 돈 {0} RVN · 만들어 본 자산 {1}개', formatRvn(s.balance), formatCount(s.assets)] }),
      );
    } catch {
      replace(out);
    }
  }

  async function run(button, job) {
    if (busy) return;
    busy = true;
    button.disabled = true;
    try {
      await job();
    } finally {
      busy = false;
      button.disabled = false;
    }
  }

  startBtn.addEventListener('click', () =>
    run(startBtn, async () => {
      try {
        say('연습용 공개 장부를 켜는 중…');
        await call('rehearse_start');
        say('연습용 돈을 만드는 중…');
        await call('rehearse_fund');
        say('준비됐습니다. 「이 이름으로 해 보기」를 눌러 보세요.');
      } catch (err) {
        warn(shownError(err));
      }
      await status();
    }),
  );

  tryBtn.addEventListener('click', () =>
    run(tryBtn, async () => {
      const issue = practiceIssue(readIssue());
      if (!issue.name) return warn('먼저 이름을 정해 주세요.');
      sayCopy(['「{0}」 을 연습으로 만드는 중…', issue.name]);
      try {
        const answer = await call('rehearse_issue', issue);
        sayCopy(['연습으로 만들었습니다. 진짜로 하시면 이대로 됩니다. (연습용 잔액 {0} RVN)', formatRvn(answer?.balance)]);
      } catch (err) {
        warn('연습에서 막혔습니다 — 진짜로 했어도 같았을 것입니다.', shownError(err));
      }
      await status();
    }),
  );

  resetBtn.addEventListener('click', () =>
    run(resetBtn, async () => {
      if (!(await confirm({ title: '연습한 것을 전부 지울까요?', text: '연습이라 아무것도 잃지 않습니다.', confirm: '지우기' }))) return;
      try {
        say('지우는 중…');
        await call('rehearse_reset');
        say('지웠습니다. 「연습 시작」부터 다시 하시면 됩니다.');
      } catch (err) {
        warn(shownError(err));
      }
      await status();
    }),
  );

  const panel = h(
    'div',
    { class: 'rh-panel' },
    h('p', { class: 'muted', text: '자산 만들기를 진짜와 똑같이 가짜 공개 장부에서 먼저 해 볼 수 있어요. 돈이 들지 않고, 지우고 다시 할 수 있으며, 진짜 지갑은 건드리지 않아요.' }),
    h('div', { class: 'setting-actions' }, startBtn, tryBtn, resetBtn),
    note,
    out,
  );
  return { panel, status };
}

// The practice card of the status page: the issue wizard is not on this
// page, so the card carries the few fields an issue needs.
export function practiceCard(card, { call, confirm }) {
  if (!card) return { status: async () => {} };
  const name = h('input', { type: 'text', class: 'text-input mono', spellcheck: 'false', attrs: { placeholder: '자산 이름', 'aria-label': '자산 이름', maxlength: '30' } });
  const qty = h('input', { type: 'number', class: 'text-input', min: '0', step: 'any', value: '1', attrs: { 'aria-label': '수량' } });
  const units = h('input', { type: 'number', class: 'text-input', min: '0', max: '8', step: '1', value: '0', attrs: { 'aria-label': '소수 자리' } });
  const reissuable = h('input', { type: 'checkbox' });
  const { panel, status } = createPracticePanel({
    call,
    confirm,
    readIssue: () => ({ name: name.value, qty: qty.value, units: units.value, reissuable: reissuable.checked }),
  });
  const form = h(
    'div',
    { class: 'rh-form' },
    h('label', { class: 'rh-field' }, h('span', { class: 'small-title', text: '자산 이름' }), name),
    h('label', { class: 'rh-field' }, h('span', { class: 'small-title', text: '수량' }), qty),
    h('label', { class: 'rh-field' }, h('span', { class: 'small-title', text: '소수 자리' }), units),
    h('label', { class: 'check-row' }, reissuable, h('span', { text: '나중에 더 찍을 수 있게' })),
  );
  panel.insertBefore(form, panel.querySelector('.setting-actions'));
  replace(
    card.querySelector('[data-slot="parts-practice"]'),
    h('details', { class: 'rh-fold' }, h('summary', {}, h('span', { class: 'rh-title', text: '먼저 연습해 보기' }), ' ', h('span', { class: 'muted small', text: '— 돈이 들지 않습니다' })), panel),
  );
  return { status };
}
