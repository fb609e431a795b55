// The order board shared by the owner and staff pages: which paid orders
// are listed, how each is labelled and which button moves it on.
import { el, tr, withBold } from './dom.js';

export const STATES = {
  paid: { label: '새 주문', next: 'making', button: '만들기 시작' },
  making: { label: '만드는 중', next: 'ready', button: '나왔다고 알리기' },
  ready: { label: '나옴', next: 'done', button: '전달 완료' },
  // The desk forgets states when it restarts; such an order still needs a hand.
  unknown: { label: '확인 필요', next: 'making', button: '만들기 시작' },
};

// days: the owner page counts whole days past 24 hours; the staff page keeps counting hours.
export function ago(nowSec, thenSec, { days = false } = {}) {
  const d = Math.max(0, Math.floor(nowSec - thenSec));
  if (d < 60) return tr('방금');
  if (d < 3600) return tr('{0}분 전', Math.floor(d / 60));
  if (d < 86400 || !days) return tr('{0}시간 전', Math.floor(d / 3600));
  return `${Math.floor(d / 86400)}${tr('일 전')}`;
}

// At most 8 decimals, without trailing zeros.
export function rvnNumber(n) {
  const x = Number(n);
  if (!Number.isFinite(x)) return '0';
  return x.toFixed(8).replace(/\.?0+$/, '') || '0';
}

export function paymentKey(p) {
  return p?.txid ? String(p.txid) : String(p?.address ?? '');
}

// Paid (or payable now) orders that are not done, each with its state entry.
export function listedOrders(payments, states) {
  const byAddress = new Map();
  for (const s of Array.isArray(states) ? states : []) if (s && s.address) byAddress.set(s.address, s);
  const out = [];
  for (const p of Array.isArray(payments) ? payments : []) {
    if (!p || !(p.accept_now || p.settled)) continue;
    const s = byAddress.get(p.address) ?? {};
    const state = STATES[s.state] ? s.state : s.state === 'done' ? 'done' : 'unknown';
    if (state === 'done') continue;
    out.push({ payment: p, state, ticket: s.ticket ?? null, table: s.table ?? null });
  }
  return out;
}

function present(v) {
  return v !== undefined && v !== null && v !== '';
}

// Table before number: table-service shops do not call numbers.
export function ticketHead(o) {
  if (present(o.table)) return tr('{0}번 테이블', o.table);
  return present(o.ticket) ? String(o.ticket) : '—';
}

export function orderCard(o, { nowSec, days, onAdvance }) {
  const st = STATES[o.state];
  const button = el('button', { class: 'big act', type: 'button', 'data-next': st.next, text: tr(st.button) });
  button.addEventListener('click', () => onAdvance(o, button));
  return el(
    'div',
    { class: `ticket st-${o.state}`, 'data-address': o.payment.address ?? '' },
    el('div', { class: 'tno', text: ticketHead(o) }),
    present(o.table) && present(o.ticket) ? el('div', { class: 'tsub', text: tr('주문번호 {0}', o.ticket) }) : null,
    el(
      'div',
      { class: 'tmeta' },
      el('span', { class: 'tstate', text: tr(st.label) }),
      ' · ',
      el('span', { class: 'tage', text: ago(nowSec, Number(o.payment.time) || nowSec, { days }) }),
    ),
    el('div', { class: 'tamt', translate: 'no', text: `${rvnNumber(o.payment.amount)} RVN` }),
    button,
  );
}

export function emptyBoard(title, lead) {
  return el(
    'div',
    { class: 'empty' },
    el('img', { src: '/vezav-sleep.webp', alt: '', width: '96', height: '96' }),
    el('div', { class: 'etitle', text: tr(title) }),
    withBold('div', lead, '번호표가 여기 뜹니다.', 'elead'),
  );
}

// New payments since the first look. The first refresh only learns what is
// already there, so opening the page never rings for old orders.
export class PaymentWatch {
  constructor() {
    this.seen = null;
  }

  fresh(payments) {
    const keys = (Array.isArray(payments) ? payments : []).map(paymentKey).filter(Boolean);
    if (this.seen === null) {
      this.seen = new Set(keys);
      return 0;
    }
    let n = 0;
    for (const k of new Set(keys)) {
      if (!this.seen.has(k)) {
        this.seen.add(k);
        n += 1;
      }
    }
    return n;
  }
}

// A generated tone, so the alert needs no sound file and no internet.
export function ring() {
  try {
    navigator.vibrate?.([90, 60, 90]);
  } catch {
    /* a phone without vibration still gets the tone and the badge */
  }
  try {
    const Ctx = window.AudioContext || window.webkitAudioContext;
    if (!Ctx) return;
    const ctx = new Ctx();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.frequency.value = 880;
    const t0 = ctx.currentTime;
    gain.gain.setValueAtTime(0.001, t0);
    gain.gain.exponentialRampToValueAtTime(0.25, t0 + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.001, t0 + 0.35);
    osc.connect(gain).connect(ctx.destination);
    // Browsers keep only a few audio contexts alive; each alert frees its own.
    osc.onended = () => ctx.close?.();
    osc.start(t0);
    osc.stop(t0 + 0.36);
  } catch {
    /* audio blocked until the first touch: the badge stays */
  }
}
