// The customer page "/": the menu, the cart, the order and its payment, the
// ticket, the customer's own orders, waiting lists, booking times and the
// question box for the shop's assistant. Every
// text from the server (menu names, the shop's sentences) goes in through
// textContent, never as markup.
import { el, put } from '../roles/dom.js';
import { askResult } from '../shared/lib/ask.js';
import {
  Cart,
  PAY_LINK_NOTE,
  PAY_LINK_TEXT,
  Keep,
  POLL_LIST_MS,
  POLL_ORDER_MS,
  afterOrder,
  clock,
  currencyOf,
  linkOptions,
  menuOf,
  money,
  noticesOf,
  orderBody,
  payLink,
  qrSource,
  rvnText,
  secondsLeft,
  slotChoices,
  soldOut,
  statePath,
  themeOf,
  stateView,
} from './logic.js';

// Answers {ok, status, data, offline, error}; never throws. Customer requests
// carry no token: the server refuses role tokens on its public routes.
export async function call(path, body, fetchImpl = window.fetch.bind(window)) {
  const init = body === undefined ? { method: 'GET' } : { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) };
  let res;
  try {
    res = await fetchImpl(path, init);
  } catch (e) {
    return { ok: false, status: 0, data: {}, offline: true, error: String(e?.message ?? e) };
  }
  let data = {};
  try {
    const parsed = await res.json();
    if (parsed && typeof parsed === 'object') data = parsed;
  } catch {
    data = {};
  }
  const error = typeof data.error === 'string' ? data.error : '';
  return { ok: res.status >= 200 && res.status < 300 && !error, status: res.status, data, offline: false, error };
}

const OFFLINE = '인터넷이 끊긴 것 같아요. 가게 와이파이에 붙어 있는지 확인하고 다시 눌러 주세요.';
const NOT_READY = '이 기능은 아직 준비 중이에요. 카운터에서 주문해 주세요.';

export class CustomerPage {
  constructor({ doc = document, send = call, now = () => Date.now() / 1000, storage = window.localStorage, search = window.location.search, timers = window, zibo = window.Zibo } = {}) {
    this.doc = doc;
    this.zibo = zibo;
    this.send = send;
    this.now = now;
    this.timers = timers;
    this.link = linkOptions(search);
    this.keep = new Keep(storage, this.link.kiosk);
    this.cart = new Cart();
    this.menu = [];
    this.shop = {};
    this.currency = 'KRW';
    this.order = null;
    this.at = null;
    this.wait = null;
    this.pollTimer = null;
    this.tickTimer = null;
    this.listTimer = null;
    this.lastState = null;
    this.screen = doc.getElementById('screen');
    this.bar = doc.getElementById('cartbar');
    this.mine = doc.getElementById('mine');
  }

  $(id) {
    return this.doc.getElementById(id);
  }

  async start() {
    if (this.link.kiosk) this.doc.body.classList.add('kiosk');
    const table = this.$('table');
    if (table) {
      table.hidden = !this.link.table;
      table.textContent = this.link.table ? `테이블 ${this.link.table}` : '';
    }
    this.loadNotices();
    this.mountAsk();
    await this.loadShop();
    this.refreshMine();
    this.listTimer = this.timers.setInterval(() => this.refreshMine(), POLL_LIST_MS);
  }

  stopPolling() {
    if (this.pollTimer) this.timers.clearInterval(this.pollTimer);
    if (this.tickTimer) this.timers.clearInterval(this.tickTimer);
    this.pollTimer = null;
    this.tickTimer = null;
  }

  show(state, ...children) {
    this.screen.dataset.state = state;
    put(this.screen, ...children);
  }

  notice(state, title, say, ...actions) {
    this.bar.hidden = true;
    this.show(state, el('div', { class: `notice ${state}` }, el('p', { class: 'ntitle', text: title }), say ? el('p', { class: 'nsay', text: say }) : null, ...actions));
  }

  button(label, fn, cls = 'big') {
    return el('button', { type: 'button', class: cls, text: label, on: { click: fn } });
  }

  // Notices come apart from the menu: a slow list never holds up ordering,
  // and a failed one shows nothing.
  async loadNotices() {
    const box = this.$('notices');
    if (!box) return;
    const got = await this.send('/api/notices');
    const notices = got.ok ? noticesOf(got.data) : [];
    put(box, notices.map((n) => el('div', { class: 'shopnote' }, el('b', { text: n.title }), n.body ? el('p', { text: n.body }) : null)));
  }

  async loadShop() {
    this.stopPolling();
    this.show('loading', el('p', { class: 'loading', role: 'status', text: '메뉴를 불러오는 중…' }));
    const got = await this.send('/api/shop');
    if (got.offline) return this.notice('offline', '연결이 끊겼어요', OFFLINE, this.button('다시 불러오기', () => this.loadShop()));
    if (!got.ok) {
      const say = got.error || NOT_READY;
      return this.notice(got.status === 503 ? 'notReady' : 'error', '메뉴를 불러오지 못했어요', say, this.button('다시 불러오기', () => this.loadShop()));
    }
    this.shop = got.data.shop && typeof got.data.shop === 'object' ? got.data.shop : {};
    this.paint(themeOf(got.data));
    this.menu = menuOf(this.shop);
    this.currency = currencyOf(this.shop);
    const name = typeof this.shop.name === 'string' ? this.shop.name.trim() : '';
    const head = this.$('shopname');
    if (head) head.textContent = name || '주문하기';
    if (name) this.doc.title = name;
    if (this.shop.closed_now === true) {
      const note = typeof this.shop.closed_note === 'string' && this.shop.closed_note.trim() ? this.shop.closed_note.trim() : '';
      return this.notice('closed', '지금은 주문을 받지 않아요', note || '영업 시간에 다시 찾아 주세요.');
    }
    this.drawMenu();
  }

  // The accent carries the buttons' white text; the tint is the light page's
  // background (a dark page keeps its own, as the tint is made for dark text).
  paint({ accent, tint }) {
    const root = this.doc.documentElement;
    if (accent) root.style.setProperty('--accent', accent);
    if (tint) root.style.setProperty('--tint', tint);
  }

  drawMenu() {
    this.stopPolling();
    this.order = null;
    this.lastState = null;
    if (!this.menu.length) return this.notice('empty', '아직 메뉴가 없어요', '가게에서 메뉴를 올리면 여기에 보여요.');
    const desc = typeof this.shop.description === 'string' ? this.shop.description.trim() : '';
    const list = el('ul', { class: 'menu', id: 'menu' });
    for (const item of this.menu) {
      const qty = this.cart.qty.get(item.name) ?? 0;
      const out = soldOut(item);
      const row = el(
        'li',
        { class: out ? 'item out' : 'item' },
        el('div', { class: 'iname' }, el('b', { text: item.name }), item.description ? el('span', { class: 'muted small', text: item.description }) : null),
        el('div', { class: 'iprice', text: money(item.price, item.currency || this.currency) }),
        out
          ? el('div', { class: 'iact' }, el('span', { class: 'muted small', text: '다 나갔어요' }), this.button('기다리기', () => this.drawWaitForm(item), 'small ghost'))
          : el(
              'div',
              { class: 'iact' },
              qty ? this.button('−', () => this.change(item.name, -1), 'step') : null,
              qty ? el('span', { class: 'qty', text: String(qty) }) : null,
              el('button', { type: 'button', class: 'step add', 'aria-label': `${item.name} 담기`, text: '+', on: { click: () => this.change(item.name, 1) } }),
            ),
      );
      list.append(row);
    }
    this.show('menu', desc ? el('p', { class: 'muted desc', text: desc }) : null, list);
    this.drawBar();
  }

  change(name, delta) {
    if (delta > 0) this.cart.add(name);
    else this.cart.remove(name);
    this.drawMenu();
  }

  drawBar() {
    const n = this.cart.count();
    this.bar.hidden = n === 0;
    if (!n) return;
    put(this.bar, el('span', { class: 'bsum', text: `${n}개 · ${money(this.cart.total(this.menu), this.currency)}` }), this.button('장바구니 보기', () => this.drawCart(), 'go'));
  }

  async drawCart(say = '') {
    this.bar.hidden = true;
    const lines = this.cart.lines(this.menu);
    if (!lines.length) return this.drawMenu();
    const note = el('textarea', { id: 'note', rows: '2', maxlength: '200', placeholder: '요청 사항 (예: 덜 달게)' });
    const err = el('p', { class: 'err', role: 'alert', text: say });
    const slots = el('div', { id: 'slots' });
    const send = this.button('주문하고 결제하기', () => this.placeOrder(note.value, err, send));
    this.show(
      'cart',
      el('h2', { text: '장바구니' }),
      el(
        'ul',
        { class: 'lines' },
        lines.map((l) => el('li', {}, el('span', { text: `${l.name} × ${l.qty}` }), el('span', { text: money(l.qty * l.price, this.currency) }))),
      ),
      el('p', { class: 'total' }, el('span', { text: '합계' }), el('b', { text: money(this.cart.total(this.menu), this.currency) })),
      this.link.table ? el('p', { class: 'muted', text: `테이블 ${this.link.table}에서 주문해요.` }) : null,
      slots,
      el('label', { for: 'note', text: '요청 사항' }),
      note,
      err,
      send,
      this.button('메뉴 더 고르기', () => this.drawMenu(), 'big ghost'),
    );
    if (this.cart.minutes(this.menu) > 0) await this.loadSlots(slots, send);
  }

  async loadSlots(box, send) {
    const tz = -new Date().getTimezoneOffset();
    put(box, el('p', { class: 'muted', role: 'status', text: '예약할 수 있는 시간을 찾는 중…' }));
    const got = await this.send('/api/slots', { items: this.cart.lines(this.menu), tz_offset_min: tz });
    if (!got.ok) {
      send.disabled = true;
      return put(box, el('p', { class: 'err', text: got.offline ? OFFLINE : got.error || NOT_READY }));
    }
    if (got.data.needed === false) return put(box);
    const days = slotChoices(got.data, tz);
    if (!days.length) {
      send.disabled = true;
      return put(box, el('p', { class: 'err', text: '이번 주에는 예약할 수 있는 시간이 없어요.' }));
    }
    if (!days.some((d) => d.slots.some((s) => s.at === this.at))) this.at = null;
    send.disabled = this.at === null;
    const pick = (at) => {
      this.at = at;
      send.disabled = false;
      for (const b of box.querySelectorAll('button.slot')) b.classList.toggle('on', Number(b.dataset.at) === at);
    };
    put(
      box,
      el('h3', { text: '시간 고르기' }),
      days.map((d) =>
        el(
          'div',
          { class: 'day' },
          el('p', { class: 'dlabel', text: d.label }),
          el('div', { class: 'chips' }, d.slots.map((s) => el('button', { type: 'button', class: s.at === this.at ? 'slot chip on' : 'slot chip', 'data-at': String(s.at), text: s.label, on: { click: () => pick(s.at) } }))),
        ),
      ),
    );
  }

  async placeOrder(note, err, send) {
    send.disabled = true;
    err.textContent = '';
    const body = orderBody({ cart: this.cart, menu: this.menu, currency: this.currency, note, table: this.link.table, at: this.at, wait: this.wait });
    const answer = await this.send('/api/order', body);
    send.disabled = false;
    const next = afterOrder(answer);
    switch (next.screen) {
      case 'quote':
        this.order = { ...next.order, at: Math.floor(this.now()), items: body.items };
        this.lastState = null;
        this.keep.addOrder({ address: this.order.address, key: this.order.key, rvn: this.order.rvn, created: this.order.created, items: body.items.map((l) => `${l.name} × ${l.qty}`).join(', ') });
        this.cart.clear();
        this.wait = null;
        this.at = null;
        this.drawQuote({ state: 'waiting', ticket: 0 });
        this.pollOrder();
        this.refreshMine();
        return;
      case 'offline':
        err.textContent = OFFLINE;
        return;
      case 'busy':
        return this.notice('busy', '주문이 잠깐 몰렸어요', next.say, this.button('다시 주문하기', () => this.drawCart()));
      case 'closed':
        return this.notice('closed', '지금은 주문을 받지 않아요', next.say, this.button('메뉴로', () => this.drawMenu(), 'big ghost'));
      case 'notReady':
        return this.notice('notReady', '지금은 폰 주문을 받을 수 없어요', next.say || NOT_READY, this.button('장바구니로', () => this.drawCart(), 'big ghost'));
      case 'conflict':
        // A booking taken a moment ago or stock that just ran out: the
        // customer picks again from the cart.
        if (this.cart.minutes(this.menu) > 0) this.at = null;
        return this.drawCart(next.say);
      default:
        err.textContent = next.say || '주문하지 못했어요. 다시 눌러 주세요.';
    }
  }

  drawQuote(view) {
    const o = this.order;
    if (!o) return;
    this.bar.hidden = true;
    const v = stateView(view);
    if (v.paid) return this.drawTicket(v);
    if (v.state === 'expired') {
      this.stopPolling();
      return this.notice('expired', '결제 시간이 지났어요', '이 주소로는 더 보내지 마세요. 이미 보냈다면 가게에 말씀해 주세요.', this.button('새로 주문하기', () => this.drawMenu()));
    }
    if (v.state === 'unknown') {
      this.stopPolling();
      return this.notice('unknown', '주문을 찾지 못했어요', '가게 컴퓨터가 다시 켜졌을 수 있어요. 카운터에 말씀해 주세요.', this.button('메뉴로', () => this.drawMenu(), 'big ghost'));
    }
    // A short payment adds up with what follows to the same address, but the
    // server does not say how much arrived: the link then carries no amount,
    // so a wallet never offers to send the whole order again.
    const short = v.state === 'short';
    const link = payLink(o.address, short ? 0 : o.rvn);
    const left = secondsLeft(o.expiresAt, this.now());
    if (this.lastState !== v.state) {
      this.lastState = v.state;
      this.refreshMine();
    }
    this.show(
      short ? 'short' : 'quote',
      short
        ? el('div', { class: 'notice short' }, el('p', { class: 'ntitle', text: '보낸 금액이 모자라요' }), el('p', { class: 'nsay', text: '모자란 만큼을 같은 주소로 더 보내 주세요. 합쳐서 계산해요.' }))
        : null,
      el('p', { class: 'muted', text: o.shop || '' }),
      el('p', { class: 'amount' }, el('b', { id: 'rvn', text: rvnText(o.rvn) }), ' RVN'),
      el('p', { class: 'muted small', text: short ? '주문 금액이에요. 이미 보낸 것과 합쳐 이만큼이 되게 나머지를 보내 주세요.' : '아래 주소로 정확히 이만큼 보내 주세요.' }),
      el('img', { class: 'qr', src: qrSource(link), alt: '결제 QR', width: '240', height: '240' }),
      el('p', { class: 'addr', id: 'address', text: o.address }),
      el('a', { class: 'paylink', href: link, text: PAY_LINK_TEXT }),
      el('p', { class: 'muted small', text: PAY_LINK_NOTE }),
      this.button('주소 복사', () => this.copy(o.address), 'big ghost'),
      el('p', { class: 'wait', role: 'status' }, el('span', { class: 'spin' }), ' ', v.word),
      left === null ? null : el('p', { class: 'muted small' }, '남은 시간 ', el('b', { id: 'left', text: clock(left) })),
    );
  }

  async copy(textToCopy) {
    try {
      await window.navigator.clipboard.writeText(textToCopy);
    } catch {
      // plain-HTTP pages may have no clipboard; the address stays selectable
    }
  }

  drawTicket(v) {
    if (this.lastState !== v.state) {
      this.lastState = v.state;
      this.refreshMine();
    }
    const words = { paid: '결제됐어요. 곧 만들기 시작해요.', making: '만들고 있어요.', ready: '다 됐어요! 카운터에서 받아 가세요.', done: '받아 가셨어요. 고맙습니다.' };
    if (v.state === 'done') this.stopPolling();
    this.show(
      v.state,
      el('div', { class: 'ticket' }, el('p', { class: 'tlabel', text: '번호표' }), el('p', { class: 'tno', id: 'ticket', text: v.ticket ? String(v.ticket) : '—' }), el('p', { class: 'tstate', text: words[v.state] })),
      this.order?.table ? el('p', { class: 'muted', text: `테이블 ${this.order.table}` }) : null,
      el('p', { class: 'muted small', text: '이 화면을 닫아도 아래 "내 주문"에서 다시 볼 수 있어요.' }),
      this.button(this.link.kiosk ? '처음으로' : '더 주문하기', () => this.drawMenu(), 'big ghost'),
    );
  }

  pollOrder() {
    this.stopPolling();
    const o = this.order;
    const ask = async () => {
      if (this.order !== o) return;
      const got = await this.send(statePath(o));
      if (this.order !== o) return;
      if (got.offline || !got.ok) return; // keep showing the quote; the next poll asks again
      this.drawQuote(got.data);
    };
    this.pollTimer = this.timers.setInterval(ask, POLL_ORDER_MS);
    this.tickTimer = this.timers.setInterval(() => {
      const left = this.doc.getElementById('left');
      const s = secondsLeft(o.expiresAt, this.now());
      if (left && s !== null) left.textContent = clock(s);
    }, 1000);
  }

  drawWaitForm(item) {
    this.bar.hidden = true;
    const name = el('input', { id: 'w-name', maxlength: '40', autocomplete: 'name' });
    const contact = el('input', { id: 'w-contact', maxlength: '60', inputmode: 'tel' });
    const err = el('p', { class: 'err', role: 'alert' });
    const go = this.button('대기 신청', async () => {
      go.disabled = true;
      const got = await this.send('/api/wait', { item: item.name, qty: 1, name: name.value.trim(), contact: contact.value.trim() });
      go.disabled = false;
      if (got.offline) return (err.textContent = OFFLINE);
      if (!got.ok) return (err.textContent = got.error || NOT_READY);
      if (Number.isInteger(got.data.id) && typeof got.data.key === 'string') this.keep.addWait({ id: got.data.id, key: got.data.key, item: item.name });
      this.drawMenu();
      this.refreshMine();
    });
    this.show(
      'waitform',
      el('h2', { text: `${item.name} 기다리기` }),
      el('p', { class: 'muted', text: '다시 들어오면 차례대로 알려 드려요.' }),
      el('label', { for: 'w-name', text: '이름' }),
      name,
      el('label', { for: 'w-contact', text: '연락처' }),
      contact,
      err,
      go,
      this.button('메뉴로', () => this.drawMenu(), 'big ghost'),
    );
  }

  // The box stays hidden unless the desk's assistant is awake, so a customer
  // never meets a button that can only fail; "/zibo.js" decides that.
  async mountAsk() {
    const box = this.$('askbox');
    if (!box || typeof this.zibo?.mount !== 'function') return;
    try {
      await this.zibo.mount(box, 'guest', () => this.wireAsk());
    } catch {
      box.hidden = true;
    }
  }

  // One question at a time: the shop-wide budget spaces questions anyway,
  // and a second tap must not spend another of the day's answers.
  wireAsk() {
    const field = this.$('ask-q');
    const go = this.$('ask-go');
    const out = this.$('ask-out');
    if (!field || !go || !out) return;
    go.addEventListener('click', async () => {
      const question = field.value.trim();
      if (!question || go.disabled) return;
      go.disabled = true;
      put(out, el('p', { class: 'ask-wait', role: 'status', text: '…' }));
      const got = await this.send('/api/ask', { question });
      go.disabled = false;
      const r = askResult({ ok: got.ok, status: got.offline ? 0 : got.status, body: got.data });
      if (r.answer) put(out, el('div', { class: 'ask-answer' }, el('img', { src: '/vezav-face.webp', alt: '지보', width: '40', height: '40' }), el('p', { class: 'bubble', text: r.text })));
      else put(out, el('p', { class: 'err', role: 'alert', text: r.text }));
    });
  }

  // The customer's own orders and waiting entries, asked again every 30 s.
  async refreshMine() {
    if (!this.mine) return;
    const orders = this.keep.orders().slice(-5).reverse();
    const waits = this.keep.waits();
    if (!orders.length && !waits.length) return put(this.mine);
    const rows = await Promise.all(
      orders.map(async (o) => {
        const got = await this.send(statePath(o));
        const v = got.ok ? stateView(got.data) : null;
        return el(
          'li',
          { class: 'mrow' },
          el('span', { text: typeof o.items === 'string' ? o.items : '' }),
          el('b', { text: v ? (v.ticket ? `${v.ticket}번 · ${v.word}` : v.word) : got.offline ? '연결 끊김' : '확인 못 함' }),
        );
      }),
    );
    const waitRows = await Promise.all(
      waits.map(async (w) => {
        const got = await this.send(`/api/wait?id=${w.id}&k=${encodeURIComponent(w.key)}`);
        if (got.status === 404) {
          this.keep.dropWait(w.id);
          return null;
        }
        const pos = got.ok && Number.isInteger(got.data.position) ? `${got.data.position}번째` : got.ok ? String(got.data.state ?? '') : '확인 못 함';
        const cancel = this.button('취소', async () => {
          const done = await this.send('/api/wait/cancel', { id: w.id, k: w.key });
          if (done.ok) this.keep.dropWait(w.id);
          this.refreshMine();
        }, 'small ghost');
        const pay = got.ok && got.data.state === 'offered' ? this.button('지금 주문하기', () => this.orderForWait(w), 'small') : null;
        return el('li', { class: 'mrow' }, el('span', { text: `${w.item} 대기` }), el('b', { text: pos }), pay, cancel);
      }),
    );
    put(this.mine, el('h2', { text: '내 주문' }), el('ul', { class: 'mine' }, rows, waitRows.filter(Boolean)));
  }

  orderForWait(w) {
    this.wait = { id: w.id, key: w.key };
    this.cart.clear();
    this.cart.add(w.item);
    this.drawCart();
  }
}

export function boot() {
  const page = new CustomerPage();
  window.swCustomer = page;
  page.start();
}
