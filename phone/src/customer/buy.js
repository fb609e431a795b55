// The buy page "/buy?id=": one asset offer the desk published, the
// customer's receiving address, the payment and the delivery. Texts from the
// server go in through textContent only.
import { el, put } from '../roles/dom.js';
import { PAY_LINK_NOTE, PAY_LINK_TEXT, payLink, qrSource, rvnText } from './logic.js';
import { call } from './page.js';

const OFFLINE = '인터넷이 끊긴 것 같아요. 연결을 확인하고 다시 눌러 주세요.';
export const POLL_PAID_MS = 5000;

export function offerView(offer) {
  const o = offer && typeof offer === 'object' ? offer : {};
  const qty = Number.isInteger(o.qty) && o.qty > 0 ? o.qty : 1;
  const asset = typeof o.asset === 'string' ? o.asset : '';
  const price = typeof o.price === 'number' ? o.price : null;
  const currency = typeof o.currency === 'string' ? o.currency : 'RVN';
  const symbol = typeof o.symbol === 'string' ? o.symbol : '';
  return {
    title: qty > 1 ? `${qty} × ${asset}` : asset,
    shop: typeof o.shop === 'string' ? o.shop : '',
    rvn: typeof o.rvn === 'number' ? o.rvn : 0,
    price: price === null ? '' : currency === 'RVN' ? `${rvnText(price)} RVN` : `${symbol}${price.toLocaleString('ko-KR')}${symbol ? '' : ` ${currency}`}`,
    image: typeof o.image === 'string' && /^Qm[1-9A-HJ-NP-Za-km-z]{44}$/.test(o.image) ? `/ipfs/${o.image}` : '',
  };
}

export class BuyPage {
  constructor({ doc = document, send = call, search = window.location.search, timers = window } = {}) {
    this.doc = doc;
    this.send = send;
    this.timers = timers;
    this.id = new URLSearchParams(search).get('id') ?? '';
    this.screen = doc.getElementById('screen');
    this.timer = null;
  }

  show(state, ...children) {
    this.screen.dataset.state = state;
    put(this.screen, ...children);
  }

  async start() {
    this.show('loading', el('p', { role: 'status', text: '불러오는 중…' }));
    const got = await this.send(`/api/offer?id=${encodeURIComponent(this.id)}`);
    if (got.offline) return this.show('offline', el('p', { class: 'err', text: OFFLINE }));
    if (!got.ok) return this.show('gone', el('p', { class: 'ntitle', text: got.error || '지금은 팔지 않는 물건입니다.' }));
    this.offer = offerView(got.data);
    this.drawOffer();
  }

  drawOffer(say = '') {
    const v = this.offer;
    const to = el('input', { id: 'to', autocomplete: 'off', autocapitalize: 'off', spellcheck: 'false', placeholder: 'R로 시작하는 내 주소' });
    const err = el('p', { class: 'err', role: 'alert', text: say });
    const go = el('button', { type: 'button', class: 'big', text: '사기', on: { click: () => this.claim(to.value.trim(), err, go) } });
    this.show(
      'offer',
      v.image ? el('img', { class: 'pic', src: v.image, alt: '' }) : null,
      el('h1', { text: v.title }),
      v.shop ? el('p', { class: 'muted', text: v.shop }) : null,
      el('p', { class: 'amount' }, el('b', { text: rvnText(v.rvn) }), ' RVN'),
      v.price ? el('p', { class: 'muted small', text: v.price }) : null,
      el('label', { for: 'to', text: '받을 레이븐코인 주소' }),
      to,
      err,
      go,
    );
  }

  async claim(to, err, go) {
    go.disabled = true;
    const check = await this.send(`/api/check-address?a=${encodeURIComponent(to)}`);
    if (check.offline) {
      go.disabled = false;
      return (err.textContent = OFFLINE);
    }
    if (check.ok && check.data.valid !== true) {
      go.disabled = false;
      return (err.textContent = '받을 주소가 올바르지 않습니다.');
    }
    const got = await this.send('/api/claim', { id: this.id, deliver_to: to });
    go.disabled = false;
    if (got.offline) return (err.textContent = OFFLINE);
    if (!got.ok || typeof got.data.address !== 'string') return (err.textContent = got.error || '지금은 살 수 없어요.');
    this.address = got.data.address;
    this.drawPay({ paid: false, confirmations: 0, sent: false });
    this.timer = this.timers.setInterval(() => this.poll(), POLL_PAID_MS);
  }

  async poll() {
    const got = await this.send(`/api/paid?a=${encodeURIComponent(this.address)}`);
    if (got.ok) this.drawPay(got.data);
  }

  drawPay(status) {
    const link = payLink(this.address, this.offer.rvn);
    if (status.sent === true) {
      this.timers.clearInterval(this.timer);
      return this.show('sent', el('p', { class: 'ntitle', text: '보냈어요! 지갑에서 확인해 보세요.' }));
    }
    this.show(
      status.paid === true ? 'paid' : 'pay',
      el('p', { class: 'amount' }, el('b', { text: rvnText(this.offer.rvn) }), ' RVN'),
      el('img', { class: 'qr', src: qrSource(link), alt: '결제 QR', width: '240', height: '240' }),
      el('p', { class: 'addr', text: this.address }),
      el('a', { class: 'paylink', href: link, text: PAY_LINK_TEXT }),
      el('p', { class: 'muted small', text: PAY_LINK_NOTE }),
      el('p', { role: 'status', text: status.paid === true ? `결제 확인됨 (${Number(status.confirmations) || 0} 확인). 곧 보내 드려요.` : '결제를 기다리고 있어요…' }),
    );
  }
}

export function bootBuy() {
  const page = new BuyPage();
  page.start();
}
