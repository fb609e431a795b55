// What the customer page decides, apart from drawing: the table and kiosk
// mode from the link, the cart and the order body, the payment link, and
// which screen each server answer leads to. Everything here is plain data in
// and out, so the page's states can be checked without a browser.

export const POLL_ORDER_MS = 5000;
export const POLL_LIST_MS = 30000;
export const TABLE_MAX = 12;

const text = (v) => (typeof v === 'string' ? v : '');
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// "?table=3&kiosk=1" → {table: "3", kiosk: true}. The label is trimmed and
// cut to 12 characters (not bytes: a Korean label keeps whole letters).
export function linkOptions(search) {
  const q = new URLSearchParams(typeof search === 'string' ? search : '');
  const table = Array.from((q.get('table') ?? '').trim()).slice(0, TABLE_MAX).join('');
  return { table, kiosk: q.get('kiosk') === '1' };
}

// The menu entries the page can sell from the "/api/shop" answer.
export function menuOf(shop) {
  const menu = Array.isArray(shop?.menu) ? shop.menu : [];
  return menu
    .filter((m) => m && typeof m === 'object' && text(m.name).trim() !== '')
    .map((m) => ({
      name: m.name,
      price: num(m.price) ?? 0,
      currency: text(m.currency).toUpperCase(),
      description: text(m.description),
      stock: Number.isInteger(m.stock) ? m.stock : null,
      minutes: num(m.minutes) ?? 0,
    }));
}

// The shop's two colours from the "/api/shop" answer's `theme`. The desk
// stores only readable colours, but this text still comes over the network
// into a style property, so only "#" and six hexadecimal digits pass; anything
// else leaves the page's own colour in place (null).
export function themeOf(data) {
  const theme = data?.theme && typeof data.theme === 'object' ? data.theme : {};
  const colour = (v) => {
    const m = /^#?([0-9a-fA-F]{6})$/.exec(text(v).trim());
    return m ? `#${m[1].toLowerCase()}` : null;
  };
  return { accent: colour(theme.accent), tint: colour(theme.tint) };
}

// The payment link's button and what it does, on the order and buy pages: the
// link opens a Ravencoin wallet app on the phone with the address and amount
// filled in, and nothing at all on a phone without one.
export const PAY_LINK_TEXT = '폰의 RVN 지갑 앱으로 보내기';
export const PAY_LINK_NOTE = 'RVN 지갑 앱이 깔려 있으면 주소와 금액이 채워진 채로 열려요. 열리지 않으면 위 QR을 지갑 앱으로 찍거나 주소를 복사해 보내 주세요.';

export function soldOut(item) {
  return item.stock !== null && item.stock <= 0;
}

export function currencyOf(shop) {
  const c = text(shop?.currency).trim().toUpperCase();
  return /^[A-Z]{3}$/.test(c) ? c : 'KRW';
}

// Amounts in the shop's currency, the way a Korean till writes them.
export function money(amount, currency) {
  const n = Number(amount) || 0;
  if (currency === 'KRW') return `${Math.round(n).toLocaleString('ko-KR')}원`;
  if (currency === 'USD') return `$${n.toFixed(2)}`;
  if (currency === 'RVN') return `${rvnText(n)} RVN`;
  return `${n.toLocaleString('ko-KR')} ${currency}`;
}

// RVN with at most 8 decimals and no trailing zeros or exponent.
export function rvnText(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return '0';
  return n.toFixed(8).replace(/\.?0+$/, '') || '0';
}

// The cart: name → quantity, kept in menu order.
export class Cart {
  constructor() {
    this.qty = new Map();
  }
  add(name) {
    this.qty.set(name, Math.min(999, (this.qty.get(name) ?? 0) + 1));
  }
  remove(name) {
    const q = (this.qty.get(name) ?? 0) - 1;
    if (q > 0) this.qty.set(name, q);
    else this.qty.delete(name);
  }
  count() {
    let n = 0;
    for (const q of this.qty.values()) n += q;
    return n;
  }
  clear() {
    this.qty.clear();
  }
  lines(menu) {
    return menu.filter((m) => this.qty.has(m.name)).map((m) => ({ name: m.name, qty: this.qty.get(m.name), price: m.price }));
  }
  total(menu) {
    const sum = this.lines(menu).reduce((s, l) => s + l.qty * l.price, 0);
    return Math.round(sum * 1e8) / 1e8;
  }
  minutes(menu) {
    return menu.filter((m) => this.qty.has(m.name)).reduce((s, m) => s + m.minutes * this.qty.get(m.name), 0);
  }
}

// The POST "/api/order" body.
export function orderBody({ cart, menu, currency, note, table, at, wait }) {
  return {
    items: cart.lines(menu),
    total: cart.total(menu),
    currency,
    note: text(note).trim() || null,
    table: table || null,
    at: Number.isInteger(at) ? at : null,
    wait: wait && Number.isInteger(wait.id) && typeof wait.key === 'string' ? { id: wait.id, key: wait.key } : null,
  };
}

// The link a wallet app opens to pay: "vezav:R...?amount=1.5".
export function payLink(address, rvn) {
  const amount = rvnText(rvn);
  return `vezav:${address}${Number(rvn) > 0 ? `?amount=${amount}` : ''}`;
}

export function qrSource(textToDraw) {
  return `/api/qr?text=${encodeURIComponent(textToDraw)}`;
}

// What the order answer ({ok, status, data, offline, error}) leads to.
export function afterOrder(answer) {
  if (answer.offline) return { screen: 'offline' };
  const d = answer.data ?? {};
  if (answer.ok && typeof d.address === 'string' && d.address) {
    return {
      screen: 'quote',
      order: {
        address: d.address,
        rvn: num(d.quote?.rvn) ?? 0,
        expiresAt: Number.isInteger(d.quote?.expires_at) ? d.quote.expires_at : null,
        shop: text(d.shop),
        table: text(d.table),
        created: Number.isInteger(d.created) ? d.created : null,
        key: text(d.key),
      },
    };
  }
  const say = text(d.error) || text(answer.error);
  if (answer.status === 429 || d.busy === true) return { screen: 'busy', say };
  if (d.closed === true) return { screen: 'closed', say };
  if (answer.status === 503) return { screen: 'notReady', say };
  if (answer.status === 409) return { screen: 'conflict', say };
  return { screen: 'refused', say };
}

// The "/api/order-state" request for an order. Its key goes along: the
// address is public once paid, and only the phone holding the key is shown
// the order's pass codes.
export function statePath(order) {
  const key = text(order?.key);
  return `/api/order-state?a=${encodeURIComponent(text(order?.address))}${key ? `&k=${encodeURIComponent(key)}` : ''}`;
}

// The customer-facing word for an order state.
export const STATE_WORDS = {
  waiting: '결제를 기다리고 있어요',
  short: '보낸 금액이 모자라요',
  expired: '결제 시간이 지났어요',
  paid: '결제됐어요',
  making: '만들고 있어요',
  ready: '다 됐어요! 받아 가세요',
  done: '받아 가셨어요',
  unknown: '주문을 찾지 못했어요',
};

export const PAID_LIKE = new Set(['paid', 'making', 'ready', 'done']);

// One "/api/order-state" answer as the page shows it.
export function stateView(data) {
  const state = Object.hasOwn(STATE_WORDS, text(data?.state)) ? data.state : 'unknown';
  const ticket = Number.isInteger(data?.ticket) && data.ticket > 0 ? data.ticket : 0;
  return { state, ticket, word: STATE_WORDS[state], paid: PAID_LIKE.has(state), open: ['waiting', 'short', 'expired'].includes(state) };
}

// Seconds left on a quote, never below 0.
export function secondsLeft(expiresAt, nowSeconds) {
  if (!Number.isInteger(expiresAt)) return null;
  return Math.max(0, expiresAt - Math.floor(nowSeconds));
}

export function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The customer's own orders and waiting entries on this phone. A kiosk is a
// shared tablet, so it keeps nothing between customers.
export class Keep {
  constructor(storage, kiosk) {
    this.storage = kiosk ? null : storage;
  }
  read(key) {
    try {
      const v = JSON.parse(this.storage?.getItem(key) ?? '[]');
      return Array.isArray(v) ? v : [];
    } catch {
      return [];
    }
  }
  write(key, list) {
    try {
      this.storage?.setItem(key, JSON.stringify(list.slice(-20)));
    } catch {
      // a full or blocked storage only loses the list, never the order
    }
  }
  orders() {
    return this.read('sw.customer.orders').filter((o) => o && typeof o.address === 'string');
  }
  addOrder(order) {
    this.write('sw.customer.orders', [...this.orders().filter((o) => o.address !== order.address), order]);
  }
  waits() {
    return this.read('sw.customer.waits').filter((w) => w && Number.isInteger(w.id) && typeof w.key === 'string');
  }
  addWait(wait) {
    this.write('sw.customer.waits', [...this.waits().filter((w) => w.id !== wait.id), wait]);
  }
  dropWait(id) {
    this.write('sw.customer.waits', this.waits().filter((w) => w.id !== id));
  }
}

// Booking days from "/api/slots" as the page lists them.
export function slotChoices(answer, tzOffsetMin) {
  if (!answer || answer.needed === false) return [];
  const days = Array.isArray(answer.days) ? answer.days : [];
  return days
    .filter((d) => Number.isInteger(d?.day) && Array.isArray(d.slots))
    .map((d) => ({
      day: d.day,
      label: dayLabel(d.day, tzOffsetMin),
      slots: d.slots.filter(Number.isInteger).map((s) => ({ at: s, label: timeLabel(s, tzOffsetMin) })),
    }));
}

function shifted(unix, tzOffsetMin) {
  return new Date((unix + tzOffsetMin * 60) * 1000);
}

export function dayLabel(unix, tzOffsetMin) {
  const d = shifted(unix, tzOffsetMin);
  const week = '일월화수목금토'[d.getUTCDay()];
  return `${d.getUTCMonth() + 1}월 ${d.getUTCDate()}일 (${week})`;
}

export function timeLabel(unix, tzOffsetMin) {
  const d = shifted(unix, tzOffsetMin);
  return `${String(d.getUTCHours()).padStart(2, '0')}:${String(d.getUTCMinutes()).padStart(2, '0')}`;
}

// The shop's notices from "/api/notices": title (or "가게 알림") and body;
// nothing for any other answer.
export function noticesOf(data) {
  const list = Array.isArray(data?.notices) ? data.notices : [];
  return list
    .filter((n) => n && typeof n === 'object')
    .map((n) => ({ title: text(n.title).trim() || '가게 알림', body: text(n.body) }))
    .slice(0, 10);
}
