// Selling the shop's own assets by hand, on the assets page: the assets the
// owner may offer with the sheet that offers one at a receiving address of
// the wallet, and the sale box that lists the payments reaching those
// addresses and sends the asset for a confirmed one.
//
// The offers live in the page only: each is an asset, a quantity, a price
// and the address customers pay, and they are gone when the window closes.
// Each is also published to the phone server under its own id, so that a
// customer can buy it through its link (sell-link.js). A buyer by link pays an
// address of their own claim, which the box watches beside the offer's: it
// says which paid claims wait to be sent and which were sent, by hand here or
// by automatic delivery.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatRvn } from '../shared/format.js';
import { t } from '../shared/i18n.js';
import { emptyState, loadInto, settle } from '../shared/states.js';
import { createModal, promptPassword, promptText } from './dialog.js';
import { copyText } from './node-cards.js';
import { phonePort, startPhoneServer } from './phone-parts.js';
import { LINK_TEXTS, linkStep } from './sell-link.js';
import { offerId, publishSale } from './sell-offer.js';

export const SALE_TEXTS = {
  sellableTitle: '팔 수 있는 자산',
  sellableNote: '이 지갑이 만든 자산 중 가진 것이에요. 소유권 토큰은 팔 수 없어요.',
  sellableEmpty: '팔 수 있는 자산이 없어요.',
  sellableEmptyDetail: '자산을 만들면 여기서 팔 수 있어요.',
  sell: '팔기',
  sheetTitle: '{0} 팔기',
  held: '보유 {0}',
  qty: '수량',
  price: '가격',
  currency: '통화',
  cap: '하루 최대 (자동 발송)',
  capHint: '비우면 수량의 10배',
  badCap: '하루 최대는 0보다 큰 수로 넣어 주세요.',
  offer: '내놓기',
  cancel: '취소',
  needBoth: '수량과 가격을 넣어 주세요',
  overHeld: '가진 양보다 많이 내놓을 수 없어요.',
  reused: '같은 조건이라 기존 주소를 그대로 씁니다',
  boxTitle: '판매 대기',
  boxNote: '손님이 아래 주소로 RVN을 보내면 여기에 보여요. 확인이 끝난 입금에만 보낼 수 있어요.',
  offers: '내놓은 것',
  reload: '다시 보기',
  noPayments: '내놓은 {0}건. 아직 입금이 없습니다.',
  what: '자산',
  paid: '받은 RVN',
  confirmations: '확인',
  waiting: '{0} 대기',
  send: '보내기',
  whereTitle: '{0} {1}개를 어디로 보낼까요?',
  whereHint: '손님에게 받은 주소를 넣으세요. 돈이 온 주소가 아닙니다.',
  claimWhereHint: '링크로 산 손님이 적은 받을 주소예요. 그대로 보내면 됩니다.',
  claimFrom: '링크로 산 손님 · 받을 곳 {0}',
  claimWaits: '결제됨 · 보내기 대기',
  claimSent: '결제됨 · 보냈어요',
  passTitle: '지갑 암호',
  passNote: '한 번만 열고 바로 잠급니다.',
  noAddress: '받을 주소를 만들지 못했어요.',
  sent: '보냈습니다',
  txid: '트랜잭션',
  makeLink: '링크 만들기',
  showLink: '링크·QR 보기',
};

const T = SALE_TEXTS;
const CURRENCIES = ['KRW', 'RVN', 'USD'];
const DIALOGS = { promptText, promptPassword };
const blank = (v) => v === null || v === undefined || String(v).trim() === '';
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Two offers on the same terms share one receiving address.
export function sameTerms(a, b) {
  return a.asset === b.asset && a.qty === b.qty && a.price === b.price && a.currency === b.currency;
}

// The entries of a sellable_assets answer that can be offered.
export function sellableOf(answer) {
  const list = Array.isArray(answer?.assets) ? answer.assets : [];
  return list.filter((a) => isObject(a) && typeof a.name === 'string' && a.name && Number(a.amount) > 0);
}

// What the fulfil_sale command takes for one pending-sale row and the
// address the owner typed.
export function saleArgs(row, toAddress, passphrase) {
  const paid = typeof row.paid === 'number' && row.paid !== 0 ? row.paid : null;
  const given = (v) => (v === undefined ? null : v);
  return {
    asset: row.asset,
    qty: row.qty,
    toAddress: toAddress.trim(),
    passphrase,
    paidRvn: paid,
    orderAddr: given(row.address),
    paymentTxid: given(row.txid),
    paymentVout: given(row.vout),
  };
}

// The sheet that offers one asset. Without `publish` it resolves with the
// terms { qty, price, currency, cap? } (cap only when the owner set one), or
// null when the owner closes it. With `publish(terms)` it waits for the offer
// to be listed and published ({ ok, value } as publishSale answers, or { ok:
// false, error } shown in the sheet) and then shows its link step; it
// resolves when the owner closes it.
export function sellSheet(asset, { publish, call, copy = copyText, openOutside } = {}) {
  return new Promise((resolve) => {
    const title = t(T.sheetTitle, asset.name);
    const modal = createModal({ className: 'prompt sell-sheet', label: title });
    const qty = h('input', { type: 'text', class: 'text-input', name: 'qty', inputmode: 'decimal', autocomplete: 'off', 'data-autofocus': true });
    const price = h('input', { type: 'text', class: 'text-input', name: 'price', inputmode: 'decimal', autocomplete: 'off' });
    const currency = h('select', { class: 'select', name: 'currency' }, CURRENCIES.map((c) => h('option', { value: c, translate: 'no', text: c })));
    const cap = h('input', { type: 'text', class: 'text-input', name: 'cap', inputmode: 'decimal', autocomplete: 'off' });
    const problem = h('p', { class: 'notice warn sell-problem', hidden: true, attrs: { role: 'alert' } });
    const offerBtn = h('button', { type: 'submit', class: 'primary-btn', text: T.offer });
    let published = null;
    let busy = false;
    let closed = false;
    const finish = (value) => {
      closed = true;
      modal.destroy();
      resolve(value);
    };
    const say = (why) => {
      problem.hidden = false;
      setCopy(problem, why);
    };
    const field = (label, input, hint) =>
      h('label', { class: 'send-field' }, h('span', { class: 'send-label', text: label }), input, hint ? h('span', { class: 'muted small sell-hint', text: hint }) : null);
    const submit = async (event) => {
      event.preventDefault();
      if (busy) return;
      const q = Number(qty.value.trim());
      const p = Number(price.value.trim());
      const c = Number(cap.value.trim());
      let why = null;
      if (blank(qty.value) || blank(price.value) || !(q > 0) || !(p > 0)) why = T.needBoth;
      else if (q > Number(asset.amount)) why = T.overHeld;
      else if (!blank(cap.value) && !(c > 0)) why = T.badCap;
      if (why) return say(why);
      const terms = { qty: q, price: p, currency: currency.value };
      if (!blank(cap.value)) terms.cap = c;
      if (!publish) return finish(terms);
      busy = true;
      offerBtn.disabled = true;
      problem.hidden = true;
      offerBtn.textContent = t(LINK_TEXTS.publishing);
      const done = await publish(terms);
      // Closed while publishing: the offer is in the sale box, which shows
      // its link or offers to make it.
      if (closed) return;
      busy = false;
      offerBtn.disabled = false;
      offerBtn.textContent = t(T.offer);
      if (!done?.ok) return say(done?.error || T.noAddress);
      published = done.value;
      const outside = openOutside
        ? () => {
            finish(published);
            openOutside();
          }
        : null;
      replace(modal.panel, linkStep({ call, published, copy, openOutside: outside, onClose: () => finish(published) }));
      modal.panel.querySelector('.sell-copy')?.focus();
    };
    modal.panel.append(
      h(
        'form',
        { class: 'prompt-form', on: { submit } },
        h('h2', { class: 'modal-title', text: title }),
        h('p', { class: 'modal-text', copy: [T.held, formatRvn(asset.amount)] }),
        h('div', { class: 'sell-fields' }, field(T.qty, qty), field(T.price, price), field(T.currency, currency), field(T.cap, cap, T.capHint)),
        problem,
        h(
          'div',
          { class: 'modal-actions' },
          h('button', { type: 'button', class: 'ghost-btn', text: T.cancel, on: { click: () => finish(published) } }),
          offerBtn,
        ),
      ),
    );
    modal.escape = () => finish(published);
    modal.open();
  });
}

function drawSellable(answer, onSell) {
  const list = sellableOf(answer);
  if (!list.length) return emptyState(T.sellableEmpty, T.sellableEmptyDetail);
  return h(
    'ul',
    { class: 'asset-rows sellable-rows' },
    list.map((a) =>
      h(
        'li',
        { class: 'asset-row', dataset: { asset: a.name } },
        raw('span', a.name, 'asset-name mono'),
        h('span', { class: 'asset-amount', copy: [T.held, formatRvn(a.amount)] }),
        h('button', { type: 'button', class: 'ghost-btn small sell-btn', text: T.sell, on: { click: () => onSell(a) } }),
      ),
    ),
  );
}

// The card of assets the owner may offer; `onSell` gets the chosen asset.
export function sellableCard({ call, onSell }) {
  const body = h('div', { class: 'sellable-body' });
  const load = loadInto(body, () => call('sellable_assets'), (answer) => drawSellable(answer, onSell));
  const card = h(
    'article',
    { class: 'card assets-card', dataset: { card: 'sellable' } },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: T.sellableTitle }), h('button', { type: 'button', class: 'ghost-btn small', text: T.reload, on: { click: () => load() } })),
    h('div', { class: 'card-body' }, h('p', { class: 'muted', text: T.sellableNote }), body),
  );
  return { card, load };
}

function confirmationsCell(row) {
  const n = Number.isInteger(row.confirmations) ? row.confirmations : 0;
  if (row.settled === true) return raw('td', String(n), 'num');
  return h('td', { class: 'num' }, h('span', { class: 'warn-text', copy: [T.waiting, n] }));
}

// A row of claim_sales (a payment to a buyer's own claim) rather than of
// pending_sales (a payment to the offer's address).
const isClaim = (row) => typeof row.deliver_to === 'string';

// What a claim row says beside its button: nothing until the payment is
// final, then whether it still waits to be sent.
function claimState(row) {
  if (row.sent === true) return h('span', { class: 'badge ok sale-claim-state', text: T.claimSent });
  if (row.settled === true) return h('span', { class: 'badge warn sale-claim-state', text: T.claimWaits });
  return null;
}

// What pending_sales takes of an offer: the sale terms and its address.
const saleTerms = (o) => ({ asset: o.asset, qty: o.qty, price: o.price, currency: o.currency, address: o.address, daily_cap: o.daily_cap });

// The link step of an offer published before, in a dialog of its own.
export function linkDialog({ call, published, copy = copyText, openOutside }) {
  return new Promise((resolve) => {
    const modal = createModal({ className: 'prompt sell-sheet', label: t(LINK_TEXTS.title) });
    const close = () => {
      modal.destroy();
      resolve();
    };
    const outside = openOutside
      ? () => {
          close();
          openOutside();
        }
      : null;
    modal.panel.append(linkStep({ call, published, copy, openOutside: outside, onClose: close }));
    modal.escape = close;
    modal.open();
  });
}

// The sale box: hidden while nothing is offered. `publishing` holds what
// publishSale needs beside `call` (the phone server's start and port).
export function saleBox({ call, dialogs = DIALOGS, publishing = { startServer: startPhoneServer, port: phonePort }, openOutside }) {
  const offers = [];
  const offerList = h('ul', { class: 'sale-offers' });
  const rows = h('div', { class: 'sale-rows' });
  const outcome = h('div', { class: 'sale-outcome' });
  const card = h(
    'article',
    { class: 'card assets-card sale-box', dataset: { card: 'sale-box' }, hidden: true },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: T.boxTitle }), h('button', { type: 'button', class: 'ghost-btn small', text: T.reload, on: { click: () => load() } })),
    h('div', { class: 'card-body' }, h('p', { class: 'muted', text: T.boxNote }), h('h3', { class: 'small-title', text: T.offers }), offerList, outcome, rows),
  );
  let loads = 0;
  let sending = false;

  // An offer's link row: its link once published, and the button that
  // shows it again or publishes it (again) when it has none.
  function linkCell(o) {
    const show = async (button) => {
      button.disabled = true;
      try {
        const done = o.link ? { ok: true, value: o.published } : await publish(o);
        if (!done.ok) return replace(outcome, h('p', { class: 'notice warn sale-failed', attrs: { role: 'alert' }, text: done.error }));
        replace(outcome);
        await linkDialog({ call, published: done.value, openOutside });
      } finally {
        button.disabled = false;
      }
    };
    return h(
      'span',
      { class: 'sale-link' },
      o.link ? raw('span', o.link, 'mono sale-link-text') : null,
      h('button', { type: 'button', class: 'link-btn sale-link-btn', text: o.link ? T.showLink : T.makeLink, on: { click: (e) => show(e.currentTarget) } }),
    );
  }

  function drawOffers() {
    card.hidden = offers.length === 0;
    replace(
      offerList,
      offers.map((o) =>
        h(
          'li',
          { class: 'sale-offer', dataset: { offer: o.id } },
          raw('span', `${o.asset} × ${formatRvn(o.qty)}`, 'mono'),
          raw('span', `${formatRvn(o.price)} ${o.currency}`, 'sale-price'),
          raw('span', o.address, 'mono sale-address'),
          linkCell(o),
        ),
      ),
    );
  }

  // Publishes an offer under its id; the link it answers stays with the offer.
  async function publish(o) {
    const done = await publishSale(call, o, publishing);
    if (done.ok) {
      o.link = done.value.link;
      o.published = done.value;
    }
    drawOffers();
    return done;
  }

  function drawRows(sales) {
    if (!sales.length) return emptyState(t(T.noPayments, offers.length));
    const sendable = (row) => row.settled === true && row.sent !== true;
    return h(
      'table',
      { class: 'ledger-table sale-table' },
      h('thead', {}, h('tr', {}, h('th', { text: T.what }), h('th', { class: 'num', text: T.paid }), h('th', { class: 'num', text: T.confirmations }), h('th', {}))),
      h(
        'tbody',
        {},
        sales.map((row) =>
          h(
            'tr',
            { class: [row.settled === true ? 'settled' : 'waiting', isClaim(row) ? 'sale-claim' : ''], dataset: isClaim(row) ? { claim: row.address } : {} },
            isClaim(row)
              ? h('td', {}, raw('span', `${row.asset} × ${formatRvn(row.qty)}`, 'mono'), h('span', { class: 'muted small sale-claim-to', copy: [T.claimFrom, row.deliver_to] }))
              : raw('td', `${row.asset} × ${formatRvn(row.qty)}`, 'mono'),
            raw('td', formatRvn(row.paid), 'num'),
            confirmationsCell(row),
            h(
              'td',
              { class: 'num' },
              isClaim(row) ? claimState(row) : null,
              sendable(row) ? h('button', { type: 'button', class: 'primary-btn small send-sale', text: T.send, on: { click: (e) => deliver(row, e.currentTarget) } }) : null,
            ),
          ),
        ),
      ),
    );
  }

  // The payments to the offers' addresses, then those to their buyers'
  // claims. A failing call leaves the box as it was.
  async function load() {
    drawOffers();
    if (!offers.length) return;
    const ticket = ++loads;
    const [answer, claimed] = await Promise.all([
      settle(call('pending_sales', { offers: offers.map(saleTerms), minConf: 1 })),
      settle(call('claim_sales', { ids: offers.map((o) => o.id), minConf: 1 })),
    ]);
    if (ticket !== loads || !answer.ok || !claimed.ok) return;
    const listOf = (value) => (Array.isArray(value?.sales) ? value.sales.filter(isObject) : []);
    replace(rows, drawRows([...listOf(answer.value), ...listOf(claimed.value).filter(isClaim)]));
  }

  async function deliver(row, button) {
    if (sending) return;
    sending = true;
    if (button) button.disabled = true;
    try {
      // A buyer by link wrote where the asset goes; the owner sees it first.
      const where = isClaim(row) ? { text: T.claimWhereHint, value: row.deliver_to } : { text: T.whereHint };
      const to = await dialogs.promptText({ title: t(T.whereTitle, row.asset, formatRvn(row.qty)), ...where });
      if (blank(to)) return;
      const lock = await settle(call('wallet_lock_state'));
      let passphrase = null;
      if (!(lock.ok && lock.value?.unlocked === true)) {
        passphrase = await dialogs.promptPassword({ title: T.passTitle, note: T.passNote });
        if (blank(passphrase)) return;
      }
      const sent = await settle(call('fulfil_sale', saleArgs(row, to, passphrase)));
      if (!sent.ok) {
        replace(outcome, h('p', { class: 'notice warn sale-failed', attrs: { role: 'alert' }, text: shownError(sent.error) }));
        return;
      }
      // Sent by hand: automatic delivery must not send the claim again, and
      // the buyer's page shows it sent.
      if (isClaim(row)) await settle(call('mark_sent', { addresses: [row.address] }));
      replace(
        outcome,
        h(
          'div',
          { class: 'notice sale-sent', attrs: { role: 'status' } },
          h('h3', { class: 'small-title', text: T.sent }),
          h('p', { class: 'muted small', text: T.txid }),
          raw('p', typeof sent.value === 'string' ? sent.value : '', 'mono sale-txid'),
        ),
      );
      await load();
    } finally {
      sending = false;
      if (button) button.disabled = false;
    }
  }

  // Lists an offer with its terms, reusing the address of one on the same
  // terms: { ok, value: the offer } or { ok: false, error }.
  async function add(asset, terms) {
    const offer = { asset: asset.name, qty: terms.qty, price: terms.price, currency: terms.currency };
    const same = offers.find((o) => sameTerms(o, offer));
    if (same) {
      replace(outcome, h('p', { class: 'notice sale-reused', text: T.reused }));
      await load();
      return { ok: true, value: same };
    }
    const made = await settle(call('new_address', { label: `sell:${asset.name}` }));
    if (!made.ok || typeof made.value !== 'string') return { ok: false, error: made.ok ? T.noAddress : shownError(made.error) };
    // Unattended delivery caps a day's sales of an offer at ten times its
    // quantity unless the owner set a cap.
    const added = {
      ...offer,
      address: made.value,
      daily_cap: terms.cap ?? terms.qty * 10,
      id: offerId(asset.name, terms.price, offers.length + 1),
      image: typeof asset.ipfs_hash === 'string' && asset.ipfs_hash ? asset.ipfs_hash : null,
    };
    offers.push(added);
    replace(outcome);
    await load();
    return { ok: true, value: added };
  }

  // Adds an offer for selling by hand: the offer, or null when the node gave
  // no address (said in the box).
  async function addOffer(asset, terms) {
    const added = await add(asset, terms);
    if (added.ok) return added.value;
    replace(outcome, h('p', { class: 'notice warn sale-failed', attrs: { role: 'alert' }, text: added.error }));
    return null;
  }

  // Adds an offer and publishes it for selling by link; answers as publishSale.
  async function sell(asset, terms) {
    const added = await add(asset, terms);
    return added.ok ? publish(added.value) : added;
  }

  return { card, load, addOffer, sell, publish, offers, deliver };
}

export function mountSelling({ root, call, dialogs = DIALOGS, sheet = sellSheet, openOutside, publishing }) {
  const box = saleBox({ call, dialogs, openOutside, ...(publishing ? { publishing } : {}) });
  // The sheet asks for the terms, then lists and publishes the offer and
  // shows its link.
  const sell = (asset) => sheet(asset, { publish: (terms) => box.sell(asset, terms), call, openOutside });
  const sellable = sellableCard({ call, onSell: sell });
  replace(root.getElementById('page-assets').querySelector('[data-slot="selling"]'), sellable.card, box.card);
  const load = () => Promise.all([sellable.load(), box.load()]);
  return { load, box, sellable, sell };
}
