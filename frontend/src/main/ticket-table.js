// The desk's table of the pass tickets customers bought with their orders,
// on the page "출입 · 회원": each ticket's code, item, last day, days left
// (or why it cannot be used) and how often it was used, invalid ones greyed
// out, and the total. Item names come from the shop's menu and reach the page
// as plain text only.
import { h, raw, replace } from '../shared/dom.js';
import { errorText } from '../shared/errors.js';
import { settle } from '../shared/states.js';

// 20260131 → "2026.01.31"; empty for anything that is no date number.
export function untilText(ymd) {
  if (!Number.isSafeInteger(ymd) || ymd <= 0) return '';
  const year = Math.floor(ymd / 10000);
  const month = Math.floor(ymd / 100) % 100;
  const day = ymd % 100;
  return `${year}.${String(month).padStart(2, '0')}.${String(day).padStart(2, '0')}`;
}

const text = (v) => (typeof v === 'string' ? v : '');
const whole = (v) => (Number.isSafeInteger(v) ? v : 0);

// What the "남은 날" cell shows: the days left for a valid ticket, else why not.
export function leftCell(ticket) {
  if (ticket?.valid === true) return h('td', { class: 'ticket-left', copy: ['{0}일', whole(ticket.left_days)] });
  return h('td', { class: 'ticket-left ticket-why', text: text(ticket?.why) });
}

function row(ticket) {
  const t = ticket && typeof ticket === 'object' ? ticket : {};
  const visits = Array.isArray(t.visits) ? t.visits.length : 0;
  return h(
    'tr',
    { class: ['ticket-row', t.valid === true ? null : 'is-off'], dataset: { code: text(t.code) } },
    raw('td', text(t.code), 'mono ticket-code'),
    raw('td', text(t.item), 'ticket-item'),
    raw('td', untilText(t.until), 'when'),
    leftCell(t),
    raw('td', String(visits), 'num'),
  );
}

// invoke(cmd, args) reaches the program; now() is the clock in milliseconds.
// The table loads on refresh(), which the page calls when it is shown.
export function mountTicketTable(container, { invoke, now = () => Date.now() } = {}) {
  const body = h('div', { class: 'ticket-body', attrs: { 'aria-live': 'polite' } });
  const el = h('article', { class: 'card ticket-card' }, h('h2', { class: 'card-title', text: '판 이용권' }), body);
  let seq = 0;

  function draw(answer) {
    const tickets = Array.isArray(answer?.tickets) ? answer.tickets : [];
    if (!tickets.length) {
      return replace(body, h('div', { class: 'empty-state ticket-empty' }, h('p', { text: '아직 판 이용권이 없습니다' }), h('p', { class: 'muted small', text: '메뉴판에 「기간 이용권」을 넣고 손님이 사면 여기에 쌓입니다.' })));
    }
    const count = Number.isSafeInteger(answer?.count) ? answer.count : tickets.length;
    replace(
      body,
      h('div', { class: 'ticket-scroll' }, h('table', { class: 'ledger-table ticket-table' }, h('thead', {}, h('tr', {}, h('th', { text: '표 번호' }), h('th', { text: '품목' }), h('th', { text: '언제까지' }), h('th', { text: '남은 날' }), h('th', { class: 'num', text: '들어온 횟수' }))), h('tbody', {}, tickets.map(row)))),
      h('p', { class: 'ticket-total', copy: ['총 {0}장', count] }),
    );
  }

  async function refresh() {
    const mine = ++seq;
    const answer = await settle(invoke('ticket_list', { nowUnix: Math.floor(now() / 1000) }));
    if (mine !== seq) return;
    if (!answer.ok) return replace(body, h('p', { class: 'setting-note error', text: errorText(answer.error) }));
    draw(answer.value);
  }

  replace(container, el);
  return { el, refresh };
}
