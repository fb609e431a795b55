// The wallet card "주소록": the node wallet's own named, used or funded
// addresses with their balances. Names given here are the node's own labels,
// so other wallet software on the same node sees them too.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatCount, formatRvn } from '../shared/format.js';
import { emptyState, errorState, loadingState, settle } from '../shared/states.js';
import { drawWhose } from './wallet-whose.js';

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function bookRows(answer) {
  return Array.isArray(answer?.rows) ? answer.rows.filter((r) => r && typeof r === 'object' && typeof r.address === 'string') : [];
}

// The fold's summary as [pattern, count, total].
export function bookSummary(answer) {
  const rows = bookRows(answer);
  const count = Number.isInteger(answer?.count) ? answer.count : rows.length;
  const total = typeof answer?.total === 'number' ? answer.total : rows.reduce((sum, r) => sum + num(r.balance), 0);
  return ['{0}개 · {1} RVN', formatCount(count), formatRvn(total)];
}

// How one row reads: its name (or none), whether it is a change address.
export function rowView(row) {
  const label = typeof row?.label === 'string' ? row.label.trim() : '';
  return { name: label || null, change: row?.change === true, balance: num(row?.balance) };
}

export function bookCard({ call }) {
  const summary = h('span', { class: 'book-sum' });
  const list = h('div', { class: 'book-list' });
  const newName = h('input', { type: 'text', class: 'text-input', id: 'book-new-name', autocomplete: 'off', attrs: { placeholder: '예: 배달 매출', 'aria-label': '새 주소의 이름' } });
  const newBtn = h('button', { type: 'submit', class: 'ghost-btn', id: 'book-new', text: '이름 붙인 새 주소 만들기' });
  const newNote = h('div', { class: 'book-new-note', attrs: { 'aria-live': 'polite' } });
  let loads = 0;

  async function load() {
    const ticket = ++loads;
    if (!list.firstChild) replace(list, loadingState());
    const answer = await settle(call('addr_book'));
    if (ticket !== loads) return;
    if (!answer.ok) {
      setCopy(summary, '—');
      return replace(list, errorState(answer.error, load));
    }
    setCopy(summary, ...bookSummary(answer.value));
    const rows = bookRows(answer.value);
    replace(list, rows.length ? h('ul', { class: 'book-rows' }, rows.map(drawRow)) : emptyState('아직 주소록에 든 주소가 없어요.', '아래에서 이름을 붙인 새 주소를 만들 수 있어요.'));
  }

  function drawRow(row) {
    const view = rowView(row);
    const out = h('div', { class: 'book-out', attrs: { 'aria-live': 'polite' } });
    const name = view.name ? raw('span', view.name, 'book-name') : h('span', { class: 'book-name muted', text: '이름 없음' });
    const edit = h('form', { class: 'book-edit', hidden: true });
    const editInput = h('input', { type: 'text', class: 'text-input book-edit-input', autocomplete: 'off', attrs: { 'aria-label': '새 이름' } });

    async function copy() {
      const ok = await settle(navigator.clipboard?.writeText(row.address) ?? Promise.reject(new Error('no clipboard')));
      replace(out, h('p', { class: 'muted small', text: ok.ok ? '복사했어요.' : '복사하지 못했어요. 주소를 직접 골라 복사해 주세요.' }));
    }

    async function whose() {
      replace(out, loadingState('살펴보는 중…'));
      const answer = await settle(call('addr_whose', { address: row.address }));
      replace(out, answer.ok ? drawWhose(answer.value) : h('p', { class: 'notice warn', text: shownError(answer.error) }));
    }

    function rename() {
      editInput.value = view.name ?? '';
      edit.hidden = false;
      editInput.focus();
    }

    edit.addEventListener('submit', async (e) => {
      e.preventDefault();
      const button = edit.querySelector('.primary-btn');
      button.disabled = true;
      const answer = await settle(call('addr_label', { address: row.address, label: editInput.value }));
      button.disabled = false;
      if (!answer.ok) return replace(out, h('p', { class: 'notice warn', text: shownError(answer.error) }));
      edit.hidden = true;
      await load();
    });
    replace(
      edit,
      editInput,
      h('button', { type: 'submit', class: 'primary-btn small', text: '저장' }),
      h('button', { type: 'button', class: 'ghost-btn small', text: '취소', on: { click: () => (edit.hidden = true) } }),
    );

    return h(
      'li',
      { class: ['book-row', view.change ? 'change' : ''], dataset: { address: row.address } },
      h(
        'div',
        { class: 'book-top' },
        name,
        view.change ? h('span', { class: 'badge book-change', text: '거스름돈' }) : null,
        raw('span', `${formatRvn(view.balance)} RVN`, 'book-balance'),
      ),
      raw('span', row.address, 'book-address mono'),
      h(
        'div',
        { class: 'book-actions' },
        h('button', { type: 'button', class: 'link-btn book-copy', text: '복사', on: { click: copy } }),
        h('button', { type: 'button', class: 'link-btn book-rename', text: '이름 바꾸기', on: { click: rename } }),
        h('button', { type: 'button', class: 'link-btn book-whose', text: '누구 주소인지 보기', on: { click: whose } }),
      ),
      edit,
      out,
    );
  }

  async function makeNew() {
    replace(newNote);
    // An address without a name that never received anything is not listed,
    // so it would vanish from the book as soon as it was made.
    if (!newName.value.trim()) return replace(newNote, h('p', { class: 'notice warn', text: '새 주소에 붙일 이름을 적어 주세요.' }));
    newBtn.disabled = true;
    const answer = await settle(call('addr_new', { label: newName.value }));
    newBtn.disabled = false;
    if (!answer.ok) return replace(newNote, h('p', { class: 'notice warn', text: shownError(answer.error) }));
    newName.value = '';
    const made = typeof answer.value?.address === 'string' ? answer.value.address : '';
    replace(newNote, h('p', { class: 'notice' }, h('span', { text: '새 주소를 만들었어요.' }), ' ', raw('span', made, 'mono book-address')));
    await load();
  }

  const fold = h(
    'details',
    { class: 'book-fold' },
    h('summary', { class: 'book-summary', id: 'book-toggle' }, h('h2', { class: 'card-title', text: '주소록' }), summary),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted', text: '이 지갑의 주소에 쓰임새대로 이름을 붙여 두면, 나중에 어느 돈이 어디서 왔는지 알아보기 쉬워요.' }),
      list,
      h('form', { class: 'book-new-form', on: { submit: (e) => (e.preventDefault(), makeNew()) } }, newName, newBtn),
      newNote,
    ),
  );
  const card = h('article', { class: 'card wallet-card wide', dataset: { card: 'book' } }, fold);
  return { card, load };
}
