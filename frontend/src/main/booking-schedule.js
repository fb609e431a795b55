// The booking schedule of the member page ("예약 일정"): the time-slot
// bookings of phone orders from half a day ago on, each with its start,
// length and state, and a cancel that first reminds the owner the customer
// expects to come. Order addresses come from the program's file: text only.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatDateTime } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { loadingState, settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';

export const EMPTY = '잡힌 예약이 없습니다';
export const CANCEL_TITLE = '이 예약을 취소합니다';
export const CANCEL_TEXT = '손님은 이 시간에 오기로 알고 계십니다. 연락하실 방법이 있는지 먼저 확인하세요.';

// How each state reads; anything else is shown as it is stored.
const STATES = {
  paid: ['결제됨', 'paid'],
  hold: ['고르는 중 — 안 올 수 있음', 'hold'],
  // Paid after its hold ran out, while another order holds the time.
  clash: ['결제됐지만 다른 예약과 시간이 겹칩니다 — 손님께 연락하세요', 'clash'],
};

const text = (v) => (typeof v === 'string' ? v : '');
const whole = (v) => (Number.isSafeInteger(v) ? v : null);

// The bookings of a booking_list answer that have an order address.
export function bookingsOf(answer) {
  const list = answer && typeof answer === 'object' && Array.isArray(answer.bookings) ? answer.bookings : [];
  return list.filter((b) => b && typeof b === 'object' && text(b.addr) !== '');
}

export function mountBookingSchedule(container, { invoke, ask = askConfirm, now = () => Date.now(), lang = currentLanguage } = {}) {
  const state = { bookings: [], busy: false, destroyed: false };
  const listBox = h('div', { class: 'booking-list' });
  const answerBox = h('div', { class: 'booking-answer', attrs: { 'aria-live': 'polite' } });
  const refreshButton = h('button', { type: 'button', class: 'ghost-btn small', id: 'booking-refresh', text: '새로 고침', on: { click: () => load() } });

  const sayError = (err) => replace(answerBox, h('p', { class: 'notice warn booking-say', text: shownError(err) }));

  function stateCell(booking) {
    const [label, cls] = STATES[text(booking.state)] ?? [null, 'other'];
    const cell = h('td', { class: ['booking-state', `booking-${cls}`] });
    if (label) cell.append(h('span', { text: label }));
    else cell.append(raw('span', text(booking.state) || '—'));
    return cell;
  }

  function draw() {
    if (!state.bookings.length) return replace(listBox, h('div', { class: 'empty-state booking-empty' }, h('p', { text: EMPTY })));
    const language = lang();
    replace(
      listBox,
      h(
        'table',
        { class: 'ledger-table booking-table' },
        h('thead', {}, h('tr', {}, ['시작', '길이', '상태', '주문', ''].map((c) => h('th', c ? { text: c } : {})))),
        h(
          'tbody',
          {},
          state.bookings.map((b) => {
            const minutes = whole(b.minutes);
            const length = h('td', { class: 'booking-length' });
            if (minutes === null) length.textContent = '—';
            else setCopy(length, '{0}분', minutes);
            const addr = text(b.addr);
            const cancel = h('button', { type: 'button', class: ['ghost-btn', 'small', 'booking-cancel'], text: '취소', on: { click: () => cancelBooking(b) } });
            return h(
              'tr',
              { class: 'booking-row', dataset: { addr } },
              raw('td', formatDateTime(b.at, language), 'booking-when'),
              length,
              stateCell(b),
              h('td', { class: 'booking-order' }, raw('span', addr.length > 14 ? `${addr.slice(0, 6)}…${addr.slice(-6)}` : addr, 'mono small')),
              h('td', { class: 'booking-actions' }, cancel),
            );
          }),
        ),
      ),
    );
  }

  async function load() {
    const answer = await settle(invoke('booking_list', { nowUnix: Math.floor(now() / 1000) }));
    if (state.destroyed) return;
    if (!answer.ok) return sayError(answer.error);
    state.bookings = bookingsOf(answer.value);
    draw();
  }

  async function cancelBooking(booking) {
    if (state.busy) return;
    state.busy = true;
    try {
      const when = formatDateTime(booking.at, lang());
      const sure = await ask({ title: CANCEL_TITLE, text: CANCEL_TEXT, lines: [[raw('span', when, 'booking-when')]], confirm: '예약 취소', cancel: '그대로 둡니다', danger: true });
      if (!sure || state.destroyed) return;
      replace(answerBox);
      const answer = await settle(invoke('booking_cancel', { addr: text(booking.addr) }));
      if (state.destroyed) return;
      if (!answer.ok) sayError(answer.error);
      else replace(answerBox, h('p', { class: 'notice ok booking-say', text: '예약을 취소했습니다.' }));
      await load();
    } finally {
      state.busy = false;
    }
  }

  container.replaceChildren(
    h(
      'section',
      { class: 'card booking-schedule', id: 'booking-schedule' },
      h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '예약 일정' }), refreshButton),
      h('div', { class: 'card-body' }, h('p', { class: 'muted small', text: '휴대폰 주문으로 잡힌 시간입니다. 반나절 전에 시작한 것부터 보입니다.' }), listBox, answerBox),
    ),
  );
  replace(listBox, loadingState());
  const loaded = load();

  return {
    loaded,
    refresh: () => load(),
    bookings: () => state.bookings.map((b) => ({ ...b })),
    destroy() {
      state.destroyed = true;
      container.replaceChildren();
    },
  };
}
