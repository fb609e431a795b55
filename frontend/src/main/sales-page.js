// The shop page's "매출 · 장부" tab: the takings of a range of days from the
// sales ledger, what sold, each sale and refund, and the spreadsheet file for
// the tax adviser. Every answer overtaken by a newer range is dropped, and a
// failed read leaves the dates and what was shown in place.
// Item names, reasons, sources and transaction ids are outside text: text only.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatAmount, formatCount } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { emptyState, loadingState, settle } from '../shared/states.js';
import { fieldOfYmd, moneyText, offsetMinOf, shiftYmd, takingsText, ymdOf, ymdOfField } from './takings.js';

// The range buttons: how many days back the first day lies.
export const RANGES = [['오늘', 0], ['7일', 7], ['30일', 30], ['석 달', 90]];
const HINT_BACK_S = 2592000;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v) => (typeof v === 'string' ? v : '');

function whenText(at) {
  if (typeof at !== 'number' || !Number.isFinite(at)) return '—';
  const d = new Date(at * 1000);
  try {
    return new Intl.DateTimeFormat(currentLanguage() || 'ko', { dateStyle: 'short', timeStyle: 'short' }).format(d);
  } catch {
    return d.toISOString().replace('T', ' ').slice(0, 16);
  }
}

function itemNames(row) {
  return (Array.isArray(row.items) ? row.items : []).filter((i) => isObject(i) && typeof i.name === 'string').map((i) => i.name);
}

// `numbers`: the columns that hold figures, aligned right.
function table(cls, heads, numbers, rows) {
  return h(
    'table',
    { class: ['ledger-table', cls] },
    h('thead', {}, h('tr', {}, heads.map((t, i) => h('th', { class: numbers.includes(i) ? 'num' : null, translate: /[\uac00-\ud7a3]/.test(t) ? null : 'no', text: t })))),
    h('tbody', {}, rows),
  );
}

export function itemTable(report) {
  const items = (Array.isArray(report?.by_item) ? report.by_item : []).filter(isObject);
  if (!items.length) return emptyState('이 기간에 팔린 것이 없습니다.', '손님이 결제하면 여기 쌓입니다.');
  const cur = str(report.currency);
  return table(
    'items',
    ['품목', '수량', '금액'],
    [1, 2],
    items.map((i) => h('tr', {}, raw('td', str(i.name)), raw('td', formatAmount(num(i.qty), 8), 'num'), raw('td', moneyText(num(i.amount), cur), 'num'))),
  );
}

function sourcesText(row) {
  return (Array.isArray(row.sources) ? row.sources : []).filter((s) => typeof s === 'string').join(' · ');
}

export function rowTable(report) {
  const rows = (Array.isArray(report?.rows) ? report.rows : []).filter((r) => isObject(r) && (r.kind === 'sale' || r.kind === 'refund'));
  if (!rows.length) return emptyState('이 기간에 팔린 것이 없습니다.');
  return table(
    'rows',
    ['때', '내용', '금액', '1RVN', '근거'],
    [2, 3],
    rows.map((r) => {
      const refund = r.kind === 'refund';
      const names = itemNames(r);
      const txid = str(r.txid);
      const sources = sourcesText(r);
      return h(
        'tr',
        { class: refund ? 'refund' : 'sale' },
        raw('td', whenText(r.at), 'when'),
        h(
          'td',
          { class: 'what' },
          refund ? h('span', { copy: ['환불 · {0}', str(r.reason)] }) : names.length ? raw('span', names.join(' / ')) : h('span', { text: '판매' }),
          txid ? raw('span', `${txid.slice(0, 16)}…`, 'mono muted small ledger-txid') : null,
        ),
        raw('td', moneyText(num(r.amount), r.currency), ['num', refund ? 'amount-refund' : 'amount-sale'].join(' ')),
        raw('td', formatAmount(num(r.rate)), 'num'),
        h('td', { class: 'basis' }, h('span', { text: r.rate_direct === false ? '달러경유' : '직접' }), sources ? [' ', raw('span', sources, 'muted small')] : null),
      );
    }),
  );
}

function fact(name, dd) {
  return h('div', { class: 'fact' }, h('dt', { text: name }), dd);
}

export function summary(report) {
  return h(
    'dl',
    { class: 'facts four ledger-summary' },
    fact('받은 금액', raw('dd', takingsText(num(report.total), report.currency), 'ledger-total')),
    fact('코인으로', raw('dd', `${formatAmount(num(report.total_rvn), 8)} RVN`)),
    fact('판매', h('dd', { copy: ['{0}건', formatCount(num(report.sales) ?? 0)] })),
    fact('환불', h('dd', { copy: ['{0}건', formatCount(num(report.refunds) ?? 0)] })),
  );
}

// The warnings under the summary that need nothing but the report, in order.
export function reportWarnings(report) {
  const out = [];
  if (report.mixed_currency === true) out.push(h('p', { class: 'notice warn', text: '이 기간에 통화가 두 가지 이상 섞여 있어 합계가 정확하지 않습니다. 기간을 나눠서 보세요.' }));
  if (num(report.unstable_rows) > 0) out.push(h('p', { class: 'notice warn', copy: ['{0}건은 거래소끼리 시세가 크게 벌어진 때에 계산됐습니다.', formatCount(report.unstable_rows)] }));
  if (num(report.unreadable_rows) > 0) out.push(h('p', { class: 'notice warn', copy: ['{0}줄을 읽지 못했습니다. 장부 파일이 손상됐을 수 있습니다.', formatCount(report.unreadable_rows)] }));
  return out;
}

export function pendingWarning(count) {
  return count > 0 ? h('p', { class: 'notice', copy: ['아직 입금되지 않은 주문 {0}건은 매출에 넣지 않았습니다.', formatCount(count)] }) : null;
}

export function monthHint(sales) {
  return sales > 0
    ? h(
        'p',
        { class: 'notice ledger-hint' },
        h('span', { text: '오늘은 아직 판매가 없습니다.' }),
        ' ',
        h('b', { copy: ['지난 30일에는 {0}건', formatCount(sales)] }),
        ' ',
        h('span', { text: '있습니다 — 위 「30일」을 눌러 보세요.' }),
      )
    : null;
}

export function salesView({ call, now = () => new Date() }) {
  const from = h('input', { type: 'date', class: 'text-input', id: 'ledger-from', attrs: { 'aria-label': '시작 날짜' } });
  const to = h('input', { type: 'date', class: 'text-input', id: 'ledger-to', attrs: { 'aria-label': '끝 날짜' } });
  const state = h('div', { class: 'ledger-state', attrs: { 'aria-live': 'polite' } });
  const sums = h('div', { class: 'ledger-sums' });
  const warnings = h('div', { class: 'ledger-warnings' });
  const items = h('div', { class: 'ledger-items' });
  const rows = h('div', { class: 'ledger-rows' });
  const exportNote = h('p', { class: 'ledger-export-note small', attrs: { 'aria-live': 'polite' } });
  const exportBtn = h('button', { type: 'button', class: 'primary-btn', id: 'ledger-export', text: '엑셀 파일로 내보내기' });
  // Where the saved file lies, with a way to it: the folder may be one the
  // owner never opens (the program's own, when the desktop has no download folder).
  const exportWhere = h('div', { class: 'ledger-export-where small', attrs: { 'aria-live': 'polite' } });
  let loads = 0;
  // The date fields as the last read found them.
  const fields = () => `${from.value}|${to.value}`;
  let asked = null;

  const today = () => ymdOf(now());
  const dates = () => {
    const a = ymdOfField(from.value) ?? today();
    const b = ymdOfField(to.value) ?? today();
    return { fromYmd: a, toYmd: b, tzOffsetMin: offsetMinOf(now()) };
  };

  async function refresh() {
    const ticket = ++loads;
    asked = fields();
    const args = dates();
    if (!sums.firstChild) replace(sums, loadingState());
    else replace(state, loadingState());
    const [report, pending] = await Promise.all([settle(call('ledger_range', args)), settle(call('ledger_pending'))]);
    if (ticket !== loads) return;
    replace(state);
    if (!report.ok) return replace(sums, h('p', { class: 'notice warn', copy: ['장부를 읽지 못했습니다: {0}', shownError(report.error)] }));
    const r = isObject(report.value) ? report.value : {};
    replace(sums, summary(r));
    const waiting = pending.ok ? Number(pending.value?.count) : 0;
    replace(warnings, ...reportWarnings(r), pendingWarning(waiting));
    replace(items, itemTable(r));
    replace(rows, rowTable(r));
    if (args.fromYmd !== args.toYmd || (num(r.sales) ?? 0) > 0) return;
    // One quiet day: point to the last month when it had sales.
    const back = ymdOf(new Date(now().getTime() - HINT_BACK_S * 1000));
    const month = await settle(call('ledger_range', { fromYmd: back, toYmd: args.toYmd, tzOffsetMin: args.tzOffsetMin }));
    if (ticket !== loads || !month.ok) return;
    const hint = monthHint(num(month.value?.sales) ?? 0);
    if (hint) warnings.append(hint);
  }

  function pick(days) {
    const end = today();
    from.value = fieldOfYmd(shiftYmd(end, -days));
    to.value = fieldOfYmd(end);
    return refresh();
  }

  async function exportFile() {
    const { fromYmd, toYmd, tzOffsetMin } = dates();
    exportBtn.disabled = true;
    replace(exportNote, h('span', { text: '만드는 중…' }));
    replace(exportWhere);
    const done = await settle(call('ledger_export', { fromYmd, toYmd, tzOffsetMin }));
    exportBtn.disabled = false;
    exportNote.classList.toggle('error', !done.ok);
    replace(
      exportNote,
      done.ok ? h('span', { copy: ['저장했습니다 — {0}', str(done.value?.path)] }) : h('span', { copy: ['내보내지 못했습니다: {0}', shownError(done.error)] }),
    );
    const where = done.ok ? str(done.value?.where) : '';
    if (!where) return replace(exportWhere);
    const failure = h('span', { class: 'error' });
    const openBtn = h('button', { type: 'button', class: 'ghost-btn small', id: 'ledger-open-folder', text: '폴더 열기' });
    openBtn.addEventListener('click', async () => {
      openBtn.disabled = true;
      replace(failure);
      const opened = await settle(call('ledger_open_folder'));
      openBtn.disabled = false;
      if (!opened.ok) replace(failure, shownError(opened.error));
    });
    replace(exportWhere, h('span', { copy: ['파일이 있는 폴더: {0}', where] }), ' ', openBtn, ' ', failure);
  }

  // Date fields tell of one edit twice in some engines (input, then change):
  // the second reads only when the first did not already ask for these dates.
  for (const input of [from, to]) {
    input.addEventListener('input', () => refresh());
    input.addEventListener('change', () => asked !== fields() && refresh());
  }
  exportBtn.addEventListener('click', exportFile);
  const buttons = RANGES.map(([label, days]) => h('button', { type: 'button', class: 'ghost-btn small', dataset: { days: String(days) }, text: label, on: { click: () => pick(days) } }));

  const el = h(
    'div',
    { class: 'ledger' },
    h(
      'section',
      { class: 'card ledger-card' },
      h('div', { class: 'ledger-range' }, h('div', { class: 'ledger-buttons' }, buttons), h('div', { class: 'ledger-dates' }, from, h('span', { class: 'muted', text: '~' }), to)),
      state,
      sums,
      warnings,
    ),
    h('section', { class: 'card ledger-card' }, h('h2', { class: 'card-title', text: '무엇이 팔렸나' }), h('div', { class: 'card-body' }, items)),
    h('section', { class: 'card ledger-card' }, h('h2', { class: 'card-title', text: '한 건씩' }), h('div', { class: 'card-body' }, rows)),
    h(
      'section',
      { class: 'card ledger-card' },
      h('div', { class: 'setting-actions' }, exportBtn),
      exportNote,
      exportWhere,
      h('p', { class: 'muted small ledger-tax', text: '여기 숫자는 가게가 받은 총액(부가세가 들어 있는 금액)입니다. 부가세를 나누고 신고하는 일은 세무 담당자에게 맡기세요. 내보낸 파일을 고치지 않고 그대로 건네시면 됩니다.' }),
    ),
  );

  // The first look shows today.
  function load() {
    if (!from.value && !to.value) return pick(0);
    return refresh();
  }
  return { el, load, refresh, pick };
}

export function mountSales({ root, call }) {
  const view = salesView({ call });
  replace(root.getElementById('page-shop').querySelector('[data-slot="sales"]'), view.el);
  return { load: view.load };
}
