// The staff page: the counter's order board, member desk, refunds within
// limits and questions to the desk's assistant. It shows no wallet and no
// settings.
import { call } from './api.js';
import { mountZibo, wireAsk } from './ask.js';
import { el, put, tr } from './dom.js';
import { MemberDesk } from './member_desk.js';
import { STATES, emptyBoard, listedOrders, orderCard } from './orders.js';
import { loadPending, money, pressRefund } from './refund.js';

const TABS = { orders: '주문', members: '회원', refund: '환불', ask: '지보' };
const REFRESH_MS = 20000;

function $(id) {
  return document.getElementById(id);
}

function notReady(host) {
  put(host, el('div', { class: 'calm', role: 'status' }, el('b', { text: tr('준비 중') }), ' ', tr('이 기능은 아직 준비 중입니다.')));
}

export class StaffPage {
  constructor({ send = call, now = () => Date.now() / 1000, storage = window.sessionStorage } = {}) {
    this.send = send;
    this.now = now;
    this.storage = storage;
    this.tab = 'orders';
    this.limits = null;
    this.members = null;
    this.timer = 0;
  }

  start() {
    for (const b of document.querySelectorAll('[data-tab]')) b.addEventListener('click', () => this.show(b.dataset.tab));
    $('rf-go').addEventListener('click', () => this.refund());
    for (const id of ['rf-krw']) $(id).addEventListener('input', () => this.refundLabel());
    wireAsk($('ask-q'), $('ask-go'), $('ask-out'), { send: this.send });
    // The reason is put in the staff's own language, so the ledger says it that way.
    $('rf-reason').value = tr('주문 취소');
    this.restorePending();
    this.show('orders');
    this.loadOrders();
    this.timer = setInterval(() => this.loadOrders(), REFRESH_MS);
    mountZibo($('ask-body'), 'owner');
  }

  stop() {
    clearInterval(this.timer);
  }

  show(tab) {
    this.tab = tab;
    for (const b of document.querySelectorAll('[data-tab]')) b.classList.toggle('on', b.dataset.tab === tab);
    for (const key of Object.keys(TABS)) $(`tab-${key}`).hidden = key !== tab;
    put($('heading'), tr(TABS[tab]));
    $('timeline').hidden = tab !== 'orders';
    if (tab === 'refund') this.loadLimits();
    if (tab === 'members') {
      this.members ??= new MemberDesk($('members'), { send: this.send });
      this.members.open();
    }
  }

  async loadOrders() {
    const [o, s] = await Promise.all([this.send('/api/admin/orders'), this.send('/api/admin/states')]);
    const list = $('orders');
    if (o.notReady || s.notReady) {
      put($('timeline'));
      return notReady(list);
    }
    if (!o.ok || !s.ok) {
      // The board stays as it was until the next read.
      put($('timeline'), tr('가게 컴퓨터에 닿지 못했어요'));
      return;
    }
    const stamp = new Date(this.now() * 1000).toLocaleTimeString(document.documentElement.lang || 'ko');
    if (o.data.no_address) {
      put($('timeline'), tr('{0} 기준 · {1}건', stamp, 0));
      return put(list, el('div', { class: 'empty', text: tr('가게 주소가 아직 없습니다. 컴퓨터에서 만들어 주세요.') }));
    }
    const orders = listedOrders(o.data.payments, s.data.orders);
    put($('timeline'), tr('{0} 기준 · {1}건', stamp, orders.length));
    if (!orders.length) return put(list, emptyBoard('조용하네요', '손님이 QR로 주문하면'));
    const nowSec = this.now();
    put(
      list,
      orders.map((ord) =>
        orderCard(ord, {
          nowSec,
          days: false,
          onAdvance: async (x, button) => {
            button.disabled = true;
            await this.send('/api/admin/state', { address: x.payment.address, state: STATES[x.state].next });
            await this.loadOrders();
          },
        }),
      ),
    );
  }

  // ---- refunds ----

  async loadLimits() {
    const info = $('rf-limits');
    const res = await this.send('/api/staff/refund/limits');
    if (res.notReady) {
      $('rf-go').disabled = true;
      return notReady(info);
    }
    if (!res.ok) return put(info, el('span', { class: 'err', text: tr('가게 컴퓨터에 닿지 못했어요') }));
    this.limits = res.data;
    const cur = String(res.data.currency ?? '');
    put($('rf-krw-label'), `${tr('금액')} (${cur})`);
    if (!(Number(res.data.once) > 0)) {
      $('rf-go').disabled = true;
      return put(info, tr('환율을 읽지 못해 직원 환불을 잠시 멈췄어요. 사장님께 부탁해 주세요.'));
    }
    $('rf-go').disabled = false;
    const used = Number(res.data.used) > 0 ? ` ${tr('(오늘 {0} 나감)', money(res.data.used, cur))}` : '';
    put(info, `${tr('한 번에 최대')} ${money(res.data.once, cur)} · ${tr('오늘 남은 한도')} ${money(res.data.left, cur)}${used}`);
    this.refundLabel();
  }

  refundLabel() {
    const n = Number($('rf-krw').value);
    const cur = this.limits?.currency ?? '';
    put($('rf-go'), n > 0 ? tr('{0} 환불하기', money(n, cur)) : tr('환불하기'));
  }

  restorePending() {
    if (!window.isSecureContext) return;
    const p = loadPending(this.storage);
    if (!p) return;
    $('rf-order').value = p.order ?? '';
    $('rf-to').value = p.to ?? '';
    $('rf-krw').value = String(p.krw ?? '');
    $('rf-reason').value = p.reason ?? '';
  }

  async refund() {
    const out = $('rf-out');
    const go = $('rf-go');
    if (go.dataset.busy) return;
    const fields = { order: $('rf-order').value, to: $('rf-to').value, krw: $('rf-krw').value, reason: $('rf-reason').value };
    if (!fields.to.trim() || !(Number(fields.krw) > 0)) return put(out, tr('주소와 금액을 넣어 주세요.'));
    put(out, tr('보내는 중…'));
    go.dataset.busy = '1';
    go.disabled = true;
    const r = await pressRefund(fields, { storage: this.storage, currency: this.limits?.currency ?? '', send: this.send });
    delete go.dataset.busy;
    go.disabled = false;
    put(out, r.message);
    out.classList.toggle('err', r.kind !== 'sent');
    if (r.kind === 'sent') {
      for (const id of ['rf-order', 'rf-to', 'rf-krw']) $(id).value = '';
      this.loadLimits();
    }
  }
}
