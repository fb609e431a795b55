// What a sale offer published for selling by link is: its id, its link, the
// offer the phone server serves to the buy page, and the steps that publish
// it. Kept apart from the pages' drawing so that the phone pages' browser
// test publishes through this same code against the program's commands.
import { shownError } from '../shared/errors.js';
import { formatRvn, nowUnix } from '../shared/format.js';

export const OFFER_TEXTS = {
  noQuote: 'RVN 가격을 정하지 못해 링크를 만들지 못했어요. 인터넷 연결을 확인하고 다시 해 주세요.',
  noBase: '링크 주소를 정하지 못했어요. 잠시 뒤 다시 해 주세요.',
};

// A command's outcome as { ok, value } or { ok: false, error }.
const settle = (promise) => Promise.resolve(promise).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));

const T = OFFER_TEXTS;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const SYMBOLS = { USD: '$', KRW: '₩' };

// The percent-encoding the program's links use: letters, digits and "-._~"
// stay, every other UTF-8 byte becomes %XX.
export function urlencode(text) {
  return Array.from(new TextEncoder().encode(String(text)), (b) => {
    const c = String.fromCharCode(b);
    return /[A-Za-z0-9\-._~]/.test(c) ? c : `%${b.toString(16).toUpperCase().padStart(2, '0')}`;
  }).join('');
}

// The asset, the price rounded to a whole number and the count of offers on
// the sheet, kept to characters that need no escaping in a link.
export function offerId(asset, price, entries) {
  return `${asset}-${Math.round(Number(price))}-${entries}`.replace(/[^A-Za-z0-9._-]/g, '');
}

export const currencySymbol = (currency) => SYMBOLS[currency] ?? '';

export const buyLink = (base, id) => `${base}/buy?id=${urlencode(id)}`;

// What a post says about the offer: "5 × BAKERY · 50 RVN".
export function shareText({ qty, asset, rvn }) {
  return `${Number(qty) > 1 ? `${formatRvn(qty)} × ` : ''}${asset} · ${formatRvn(rvn)} RVN`;
}

// The offer as the phone server keeps and serves it to the buy page.
export function offerFor(entry, { rvn, shop, gateway }) {
  return {
    asset: entry.asset,
    qty: entry.qty,
    price: entry.price,
    currency: entry.currency,
    rvn,
    symbol: currencySymbol(entry.currency),
    shop,
    image: typeof entry.image === 'string' && entry.image ? entry.image : null,
    gateway,
    daily_cap: entry.daily_cap,
  };
}

// The RVN a customer pays: the price itself in RVN, else its quote now.
async function rvnOf(call, entry, now) {
  if (entry.currency === 'RVN') return { ok: true, value: entry.price };
  const quote = await settle(call('quote_price', { amount: entry.price, currency: entry.currency, nowUnix: now() }));
  const rvn = quote.ok && isObject(quote.value) ? quote.value.rvn : null;
  if (typeof rvn === 'number' && Number.isFinite(rvn) && rvn > 0) return { ok: true, value: rvn };
  return { ok: false, error: quote.ok ? T.noQuote : `${T.noQuote} (${shownError(quote.error)})` };
}

// Publishes one offer of the sale box under `entry.id`: { ok, value: {id,
// link, public, offer} }, or { ok: false, error } with the sentence to show.
// `startServer(call)` makes sure the phone server runs and answers like
// startPhoneServer; `port()` is the port it listens on.
export async function publishSale(call, entry, { startServer, port, now = nowUnix }) {
  const rvn = await rvnOf(call, entry, now);
  if (!rvn.ok) return rvn;
  const started = await startServer(call);
  if (!started.ok) return { ok: false, error: started.error };
  const [ip, shop] = await Promise.all([settle(call('now_ip')), settle(call('shop_load'))]);
  const localIp = ip.ok && typeof ip.value === 'string' && ip.value ? ip.value : '127.0.0.1';
  const shopName = shop.ok && isObject(shop.value) && typeof shop.value.name === 'string' ? shop.value.name : '';
  const base = await settle(call('public_base', { localIp, port: port() }));
  if (!base.ok || typeof base.value?.base !== 'string' || !base.value.base) return { ok: false, error: base.ok ? T.noBase : shownError(base.error) };
  const offer = offerFor(entry, { rvn: rvn.value, shop: shopName, gateway: `http://${localIp}:${port()}` });
  const published = await settle(call('publish_offer', { id: entry.id, offer }));
  if (!published.ok) return { ok: false, error: shownError(published.error) };
  return { ok: true, value: { id: entry.id, link: buyLink(base.value.base, entry.id), public: base.value.public === true, offer } };
}

