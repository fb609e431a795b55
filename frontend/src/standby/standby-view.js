// What the standby screen draws: its own words (by the display settings'
// language), the mini window's words and lines it shares (by the snapshot's language),
// dimming, the burn-in shift and the drawing of one snapshot.

export { HIDDEN, confText, ageText, nodeLine } from '../mini/mini-view.js';
import { HIDDEN, isEnglish, wordsFor, confText, ageText, nodeLine } from '../mini/mini-view.js';
export const DEFAULT_SETTINGS = { dim_from: 22, dim_to: 7, shift: true, locale: 'ko' };


// The page's own words.
const OWN = {
  ko: {
    balance: '잔액',
    hidden: '금액 가림',
    incoming: '들어오는 중 ',
    deposits: '최근 입금',
    noDeposits: '최근 입금이 없어요',
    sales: '오늘 판매',
    salesCount: (n) => `${n}건`,
    depositsLine: (n) => `입금 ${n}건`,
    unconfirmed: (n) => ` · 확인 전 ${n}`,
    hint: '아무 키나 누르면 돌아가요 · 읽기 전용',
  },
  en: {
    balance: 'Balance',
    hidden: 'amounts hidden',
    incoming: 'incoming ',
    deposits: 'Recent deposits',
    noDeposits: 'No recent deposits',
    sales: 'Sales today',
    salesCount: (n) => `${n} sales`,
    depositsLine: (n) => `${n} deposits`,
    unconfirmed: (n) => ` · ${n} unconfirmed`,
    hint: 'Press any key to return · read-only',
  },
};

export const ownWords = (locale) => OWN[isEnglish(locale) ? 'en' : 'ko'];
export const miniWords = wordsFor;

// Equal hours never dim; otherwise the span from dim_from up to dim_to,
// wrapping past midnight.
export function dimmed(hour, from, to) {
  if (from === to) return false;
  if (from < to) return from <= hour && hour < to;
  return hour >= from || hour < to;
}

// The content's offset for a minute: a fixed scramble of the minute index
// over a 49 × 49 grid centred on no offset, in exact integers.
export function shiftFor(minute, on) {
  if (!on) return { x: 0, y: 0 };
  const N = 24n;
  const t = 2n * N + 1n;
  const t2 = t * t;
  const s = (((BigInt(minute) * 2654435761n) % t2) + t2) % t2;
  return { x: Number((s % t) - N), y: Number(s / t - N) };
}

export const clockText = (date) => `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;

export const dateText = (date, locale) =>
  date.toLocaleDateString(isEnglish(locale) ? 'en-US' : 'ko-KR', { month: 'long', day: 'numeric', weekday: 'long' });

const amountOf = (amount, unit) => (amount === null || amount === undefined ? HIDDEN : `${amount} ${unit ?? ''}`.trim());

function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Draws one snapshot into the page (`root` is the document or a container
// holding the page's elements), with the page's words in `settings.locale`.
export function draw(root, snapshot, settings) {
  const own = ownWords(settings?.locale);
  const mini = miniWords(snapshot?.locale);
  const q = (sel) => root.querySelector(sel);
  const page = q('.standby');
  const snap = snapshot ?? {};
  page.dataset.status = typeof snap.status === 'string' ? snap.status : '';

  const label = q('.sb-balance-label');
  label.textContent = snap.masked === true ? `${own.balance} · ${own.hidden}` : own.balance;

  const balance = snap.balance ?? {};
  const amount = q('.sb-balance');
  if (balance.known !== true) amount.textContent = mini.checking;
  else amount.textContent = balance.confirmed === null || balance.confirmed === undefined ? HIDDEN : `${balance.confirmed} RVN`;
  amount.classList.toggle('sb-masked', balance.confirmed === null || balance.confirmed === undefined);

  const pending = q('.sb-pending');
  pending.hidden = balance.has_pending !== true;
  pending.textContent = balance.has_pending === true ? own.incoming + (balance.pending === null || balance.pending === undefined ? HIDDEN : `${balance.pending} RVN`) : '';

  q('.sb-deposits-title').textContent = own.deposits;
  const list = q('.sb-deposits-list');
  list.replaceChildren();
  const rows = (Array.isArray(snap.recent) ? snap.recent : []).filter((r) => r?.dir === 'in').slice(0, 3);
  for (const row of rows) {
    const item = el('li', 'sb-row');
    item.append(
      el('span', 'sb-row-kind', row.sale === true ? mini.sale : mini.in),
      el('span', 'sb-row-amount', amountOf(row.amount, row.unit)),
      el('span', 'sb-row-meta', `${confText(row.conf, snap.need, mini)} · ${ageText(row.ago, mini)}`),
    );
    list.append(item);
  }
  if (rows.length === 0) list.append(el('li', 'sb-empty', own.noDeposits));

  const seller = snap.seller;
  const sales = q('.sb-sales');
  sales.hidden = !(seller && typeof seller === 'object');
  if (!sales.hidden) {
    q('.sb-sales-title').textContent = own.sales;
    let line = own.salesCount(seller.sales ?? 0);
    if (seller.sales_rvn !== null && seller.sales_rvn !== undefined) line += ` · ${seller.sales_rvn} RVN`;
    q('.sb-sales-line').textContent = line;
    let deps = own.depositsLine(seller.deposits ?? 0);
    if (Number(seller.pending) > 0) deps += own.unconfirmed(seller.pending);
    q('.sb-sales-deposits').textContent = deps;
  }

  q('.sb-node').textContent = nodeLine(snap.node, mini);
  q('.sb-hint').textContent = own.hint;
}
