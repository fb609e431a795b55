// The owner's remote view of the till: orders with a new-payment alert, the
// balance and machine state, the customer-page settings and menu, and the
// assistant. Nothing here can send money or issue assets.
import { call } from './api.js';
import { mountZibo } from './ask.js';
import { el, put, tr, withBold } from './dom.js';
import { aiState, applyActions } from './owner_ai.js';
import { PaymentWatch, STATES, ago, listedOrders, orderCard, ring, rvnNumber } from './orders.js';

const TABS = ['orders', 'shop', 'menu', 'ai', 'machine'];

// The entry marked with the stock it shows now; an entry without a stock figure has no mark.
function seen(item) {
  if (item.stock === null || item.stock === undefined) delete item.stock_seen;
  else item.stock_seen = item.stock;
  return item;
}
const REFRESH_MS = 3000;
const CURRENCIES = [['KRW', '원'], ['USD', '달러'], ['RVN', 'RVN']];

function $(id) {
  return document.getElementById(id);
}

function calm() {
  return el('div', { class: 'calm', role: 'status' }, el('b', { text: tr('준비 중') }), ' ', tr('이 기능은 아직 준비 중입니다.'));
}

// The three status rows and the balance, from "/api/admin/status".
export function statusView(d, nowSec) {
  const node = d?.node ?? {};
  const bal = d?.balance ?? {};
  const lock = d?.lock ?? {};
  const ai = d?.ai ?? {};
  const v = {};
  v.node = node.synced
    ? `${tr('동기화됨')} · ${ago(nowSec, Number(node.tip_time) || nowSec, { days: true })}`
    : `${tr('따라잡는 중')} · ${Number(node.behind) || 0}${tr(' 블록 남음')}`;
  v.balance = `${rvnNumber(bal.confirmed)} RVN`;
  v.pending = Number(bal.unconfirmed) > 0 ? `${tr('확인 대기 ')}${rvnNumber(bal.unconfirmed)} RVN` : '';
  if (!lock.encrypted) {
    v.lock = tr('암호 없음');
    v.lockNote = tr('이 컴퓨터를 쓸 수 있는 사람은 누구나 돈을 옮길 수 있습니다');
  } else if (lock.unlocked) {
    v.lock = tr('열려 있음');
    v.lockNote = tr('지금은 다른 프로그램도 지갑을 씁니다');
  } else {
    v.lock = tr('잠김');
    v.lockNote = '';
  }
  v.ai = Number(ai.limit) > 0 ? `${tr('오늘 ')}${Number(ai.asked_today) || 0} / ${Number(ai.limit)}${tr('회')}` : tr('꺼져 있음');
  return v;
}

export class AdminPage {
  constructor({ send = call, now = () => Date.now() / 1000, confirm = (m) => window.confirm(m), alarm = ring } = {}) {
    this.send = send;
    this.now = now;
    this.confirm = confirm;
    this.alarm = alarm;
    this.watch = new PaymentWatch();
    this.newCount = 0;
    this.auto = true;
    this.timer = 0;
    this.shop = {};
    this.menu = [];
    this.ai = '';
    this.history = [];
    this.asking = false;
  }

  start() {
    for (const b of document.querySelectorAll('[data-tab]')) b.addEventListener('click', () => this.show(b.dataset.tab));
    $('refresh').addEventListener('click', () => this.refresh());
    $('auto').addEventListener('click', () => this.setAuto(!this.auto));
    $('menu-add').addEventListener('click', () => {
      this.menu.push({ name: '', price: null, image: null });
      this.drawMenu();
    });
    for (const id of ['shop-save', 'menu-save']) $(id).addEventListener('click', () => this.save($(id)));
    $('ai-go').addEventListener('click', () => this.ask());
    $('ai-q').addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey) {
        e.preventDefault();
        this.ask();
      }
    });
    $('mc-start').addEventListener('click', () => this.startServices());
    $('bk-go').addEventListener('click', () => this.backup());
    this.show('orders');
    this.refresh();
    this.loadShop();
    this.setAuto(true);
    mountZibo($('ai-body'), 'owner');
  }

  stop() {
    clearInterval(this.timer);
  }

  setAuto(on) {
    this.auto = on;
    clearInterval(this.timer);
    if (on) this.timer = setInterval(() => this.refresh(), REFRESH_MS);
    put($('auto'), tr(on ? '자동 켜짐' : '자동 꺼짐'));
    $('auto').setAttribute('aria-pressed', on ? 'true' : 'false');
  }

  show(tab) {
    for (const b of document.querySelectorAll('[data-tab]')) b.classList.toggle('on', b.dataset.tab === tab);
    for (const t of TABS) $(`tab-${t}`).hidden = t !== tab;
    if (tab === 'machine') this.loadMachine();
  }

  problem(res) {
    put($('errline'), `${tr('일부를 불러오지 못했습니다 — ')}${res.error || (res.offline ? tr('가게 컴퓨터에 닿지 못했습니다.') : String(res.status))}`);
  }

  // Each read that fails leaves its part of the page as it was.
  async refresh() {
    const nowSec = this.now();
    let failed = false;
    const st = await this.send('/api/admin/status');
    if (st.notReady) put($('status-rows'), calm());
    else if (!st.ok) {
      failed = true;
      this.problem(st);
    } else this.drawStatus(st.data, nowSec);

    const [o, s] = await Promise.all([this.send('/api/admin/orders'), this.send('/api/admin/states')]);
    if (o.notReady || s.notReady) put($('orders'), calm());
    else if (!o.ok || !s.ok) {
      failed = true;
      this.problem(o.ok ? s : o);
    } else this.drawOrders(o.data, s.data, nowSec);
    if (!failed) put($('errline'));
    put($('timeline'), tr('{0} 기준', new Date(nowSec * 1000).toLocaleTimeString(document.documentElement.lang || 'ko')));
  }

  drawStatus(d, nowSec) {
    const v = statusView(d, nowSec);
    put($('balance'), v.balance);
    put($('balance-pending'), v.pending);
    put(
      $('status-rows'),
      el('div', { class: 'srow' }, el('span', { text: tr('서버') }), el('b', { id: 'st-node', text: v.node })),
      el('div', { class: 'srow' }, el('span', { text: tr('지갑 잠금') }), el('b', { id: 'st-lock', text: v.lock })),
      v.lockNote ? el('div', { class: 'warn small', id: 'st-lock-note', text: v.lockNote }) : null,
      el('div', { class: 'srow' }, el('span', { text: tr('자동 응대') }), el('b', { id: 'st-ai', text: v.ai })),
    );
  }

  drawOrders(od, sd, nowSec) {
    const fresh = this.watch.fresh(od.payments);
    if (fresh > 0) {
      this.newCount += fresh;
      this.alarm();
      const badge = $('badge');
      put(badge, tr('새 주문 {0}건', this.newCount));
      badge.hidden = false;
    }
    if (od.no_address) return put($('orders'), el('div', { class: 'empty', text: tr('가게 주소가 아직 없습니다. 컴퓨터에서 만들어 주세요.') }));
    const list = listedOrders(od.payments, sd.orders);
    if (!list.length) {
      return put(
        $('orders'),
        el('div', { class: 'empty' }, el('img', { src: '/vezav-sleep.webp', alt: '', width: '96', height: '96' }),
          el('div', { class: 'etitle', text: tr('아직 주문이 없습니다') }), withBold('div', '손님이 QR을 찍으면', '번호표가 여기 뜹니다.', 'elead')),
      );
    }
    put(
      $('orders'),
      list.map((o) =>
        orderCard(o, {
          nowSec,
          days: true,
          onAdvance: async (x, button) => {
            button.disabled = true;
            const r = await this.send('/api/admin/state', { address: x.payment.address, state: STATES[x.state].next });
            if (!r.ok) {
              put($('errline'), r.notReady ? tr('준비 중') : r.error || tr('가게 컴퓨터에 닿지 못했습니다.'));
              button.disabled = false;
              return;
            }
            this.refresh();
          },
        }),
      ),
    );
  }

  // ---- shop and menu ----

  async loadShop() {
    const res = await this.send('/api/admin/shop');
    if (res.notReady) {
      put($('shop-out'), calm());
      put($('menu-out'), calm());
      return;
    }
    if (!res.ok) return this.problem(res);
    this.shop = res.data.shop && typeof res.data.shop === 'object' ? res.data.shop : {};
    this.ai = typeof res.data.ai === 'string' ? res.data.ai : '';
    const s = this.shop;
    put($('heading'), String(s.name || '') || tr('내 서버'));
    // The shop's own name is never translated.
    if (s.name) $('heading').setAttribute('translate', 'no');
    $('f-name').value = String(s.name ?? '');
    $('f-name-en').value = String(s.name_en ?? '');
    $('f-desc').value = String(s.description ?? '');
    $('f-loc').value = String(s.location ?? '');
    $('f-phone').value = String(s.phone ?? '');
    $('f-pickup').checked = s.pickup !== false;
    $('f-delivery').checked = s.delivery === true;
    const cur = String(s.currency ?? 'KRW').toUpperCase();
    $('f-currency').value = CURRENCIES.some(([c]) => c === cur) ? cur : 'KRW';
    // Each counted entry remembers the stock it showed ("stock_seen"), so a
    // save made later does not give back what was sold in between.
    this.menu = Array.isArray(s.menu) ? s.menu.map((m) => (m && typeof m === 'object' ? seen({ ...m }) : { name: String(m ?? '') })) : [];
    this.drawMenu();
    // A sleeping assistant's notice may have taken the tab's place, note and all.
    const note = $('ai-note');
    if (note) note.hidden = Boolean(this.ai);
  }

  drawMenu() {
    put(
      $('menu-rows'),
      this.menu.map((item, i) => {
        const name = el('input', { class: 'mname', 'aria-label': tr('이름'), value: String(item.name ?? '') });
        name.addEventListener('input', () => {
          item.name = name.value;
        });
        const price = el('input', { class: 'mprice', type: 'number', inputmode: 'decimal', min: '0', step: 'any', 'aria-label': tr('가격') });
        price.value = item.price === null || item.price === undefined ? '' : String(item.price);
        price.addEventListener('input', () => {
          item.price = price.value === '' ? null : Number(price.value);
        });
        const del = el('button', { type: 'button', class: 'small ghost', text: tr('삭제'), on: { click: () => { this.menu.splice(i, 1); this.drawMenu(); } } });
        return el('div', { class: 'mrow' }, name, price, del);
      }),
    );
  }

  setShopField(field, value) {
    const map = { name_ko: 'f-name', name_en: 'f-name-en', description: 'f-desc', location: 'f-loc', phone: 'f-phone' };
    if (map[field]) $(map[field]).value = value;
  }

  // The stored shop is read again and sent whole, so what only the desk
  // edits (photos, addresses and the like) is never erased by a phone.
  async save(button) {
    const out = button.id === 'menu-save' ? $('menu-out') : $('shop-out');
    button.disabled = true;
    const cur = await this.send('/api/admin/shop');
    if (!cur.ok) {
      button.disabled = false;
      return put(out, cur.notReady ? tr('준비 중') : cur.error || tr('가게 컴퓨터에 닿지 못했습니다.'));
    }
    const stored = cur.data.shop && typeof cur.data.shop === 'object' ? cur.data.shop : {};
    const shop = {
      ...stored,
      name: $('f-name').value.trim(),
      name_en: $('f-name-en').value.trim(),
      description: $('f-desc').value.trim(),
      location: $('f-loc').value.trim(),
      phone: $('f-phone').value.trim(),
      pickup: $('f-pickup').checked,
      delivery: $('f-delivery').checked,
      currency: $('f-currency').value,
      menu: this.menu,
    };
    const res = await this.send('/api/admin/publish', { shop, ai_provider: typeof cur.data.ai === 'string' ? cur.data.ai : this.ai });
    button.disabled = false;
    if (!res.ok) return put(out, res.notReady ? tr('준비 중') : res.error || tr('가게 컴퓨터에 닿지 못했습니다.'));
    this.shop = shop;
    put(out, tr('손님 화면에 반영했습니다.'));
  }

  // ---- assistant ----

  say(role, text) {
    $('ai-log').append(el('div', { class: `msg ${role}`, text }));
  }

  async ask() {
    const field = $('ai-q');
    const message = field.value.trim();
    if (!message || this.asking) return;
    field.value = '';
    this.say('user', message);
    if (!this.ai) {
      this.say('assistant', `${tr('지보가 아직 자고 있어요. 가게 컴퓨터의 Sablewick Desktop → 설정 → AI 에서 ')}${tr('한 번만 넣어 주시면 이 폰에서도 깨어납니다. (폰에는 넣지 않으셔도 됩니다)')}`);
      return;
    }
    this.asking = true;
    $('ai-go').disabled = true;
    const shopNow = { name: $('f-name').value, description: $('f-desc').value };
    const res = await this.send('/api/admin/ai', { provider: this.ai, message, state: aiState(shopNow, this.menu), history: this.history.slice(-6) });
    if (!res.ok) {
      // A refusal or a failed turn is shown as it came and ends the turn.
      this.say('assistant', res.offline ? tr('가게 컴퓨터에 닿지 못했습니다. 같은 와이파이인지 확인해 주세요.') : res.notReady ? tr('준비 중') : res.error || tr('답을 받지 못했습니다.'));
      this.asking = false;
      $('ai-go').disabled = false;
      return;
    }
    let reply = typeof res.data.reply === 'string' ? res.data.reply.trim() : '';
    if (reply) this.say('assistant', reply);
    const done = applyActions(this.menu, res.data.actions, { setShopField: (f, v) => this.setShopField(f, v), confirm: this.confirm });
    if (done.length) this.drawMenu();
    if (!done.length && !reply) {
      const a = await this.send('/api/owner-ask', { question: message });
      reply = a.ok && typeof a.data.answer === 'string' && a.data.answer.trim() ? a.data.answer.trim() : '';
      this.say('assistant', reply || (a.offline ? tr('가게 컴퓨터에 닿지 못했습니다. 같은 와이파이인지 확인해 주세요.') : a.notReady ? tr('준비 중') : a.error || tr('답을 받지 못했습니다.')));
    }
    if (done.length) this.say('done', `✓ ${done.join(' · ')}`);
    this.history.push({ role: 'user', text: message }, { role: 'assistant', text: reply });
    this.asking = false;
    $('ai-go').disabled = false;
  }

  // ---- this computer ----

  async loadMachine() {
    const res = await this.send('/api/admin/machine');
    const card = $('mc-card');
    if (res.notReady) {
      $('mc-start').hidden = true;
      return put(card, calm());
    }
    if (!res.ok) return this.problem(res);
    const d = res.data;
    const on = (x) => tr(x ? '켜짐' : '꺼짐');
    const nodeOn = Boolean(d.services?.node?.running);
    const ipfsOn = Boolean(d.services?.ipfs?.running);
    const disk = d.disk ?? {};
    put(
      card,
      el('h2', { class: 'mname', translate: d.node_name ? 'no' : null, text: String(d.node_name || '') || tr('이름 없는 서버') }),
      el('div', { class: 'srow' }, el('span', { text: tr('레이븐 서버') }), el('b', { text: on(nodeOn) })),
      el('div', { class: 'srow' }, el('span', { text: tr('사진 창고(사진 보관함)') }), el('b', { text: on(ipfsOn) })),
      el('div', { class: 'srow' }, el('span', { text: tr('바깥 연결') }), el('b', { text: String(d.network?.headline ?? '') })),
      el('div', { class: 'srow' }, el('span', { text: tr('장부') }), el('b', { text: `${Number(disk.chain_gb) || 0} GB${disk.pruned ? tr(' (아껴 쓰는 중)') : ''}` })),
      d.network && d.network.online === false
        ? el('div', { class: 'warn' }, el('b', { text: tr('인터넷이 끊겼습니다.') }), ' ', String(d.network.advice ?? ''))
        : null,
      nodeOn && ipfsOn ? el('div', { class: 'muted', text: tr('전부 돌고 있습니다.') }) : null,
    );
    $('mc-start').hidden = nodeOn && ipfsOn;
    $('mc-start').disabled = false;
    const last = d.backup?.last?.at;
    put($('bk-last'), last ? `${tr('마지막')} ${ago(this.now(), Number(last), { days: true })}` : tr('아직 한 번도 안 했습니다.'));
  }

  async startServices() {
    const b = $('mc-start');
    b.disabled = true;
    put(b, tr('켜는 중…'));
    await this.send('/api/admin/machine/start', { what: 'all' });
    setTimeout(() => {
      put(b, tr('지금 켜기'));
      this.loadMachine();
    }, 2500);
  }

  async backup() {
    const b = $('bk-go');
    const out = $('bk-out');
    b.disabled = true;
    put(out, tr('만드는 중…'));
    const res = await this.send('/api/admin/backup', { reason: 'phone' });
    b.disabled = false;
    if (!res.ok) return put(out, res.notReady ? tr('준비 중') : res.error || tr('가게 컴퓨터에 닿지 못했습니다.'));
    const d = res.data;
    put(
      out,
      el('div', { class: 'mono', translate: 'no', text: `${String(d.name ?? '')} · ${String(d.size_text ?? '')}` }),
      // Where the computer really put it (its documents folder), in the owner's words.
      el('div', { text: tr('가게 컴퓨터의 {0}에 있습니다.', String(d.pretty ?? '')) }),
      d.warning ? el('div', { class: 'warn', text: String(d.warning) }) : null,
    );
  }
}
