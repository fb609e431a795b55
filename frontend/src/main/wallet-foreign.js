// The wallet card that watches for money leaving the wallet behind the
// program's back: the spends of the last 24 hours that this program did not
// send itself. A spend the owner made elsewhere is fine; anything else means
// someone else can move the shop's money, and the owner should stop automatic
// sales and switch the computer off. Addresses and asset names come from the
// chain: they go into the page as text only.
import { h, raw, replace } from '../shared/dom.js';
import { formatRvn } from '../shared/format.js';
import { settle } from '../shared/states.js';

export const SINCE_HOURS = 24;
export const SHOWN = 5;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// How long ago a spend left, as [pattern, value]; null when its time is unknown.
export function spendAge(time, nowSec) {
  if (typeof time !== 'number' || !Number.isFinite(time) || time === 0) return null;
  const seconds = Math.max(0, nowSec - time);
  if (seconds < 60) return ['방금'];
  if (seconds < 3600) return ['{0}분 전', Math.floor(seconds / 60)];
  if (seconds < 86400) return ['{0}시간 전', Math.floor(seconds / 3600)];
  return ['{0}일 전', Math.floor(seconds / 86400)];
}

export function spendsOf(answer) {
  return Array.isArray(answer?.spends) ? answer.spends.filter(isObject) : [];
}

function spendLine(spend, nowSec) {
  const age = spendAge(spend.time, nowSec);
  const asset = typeof spend.asset === 'string' && spend.asset ? spend.asset : 'RVN';
  const amount = typeof spend.amount === 'number' && Number.isFinite(spend.amount) ? formatRvn(spend.amount) : '';
  const address = typeof spend.address === 'string' ? spend.address.slice(0, 12) : '';
  return h(
    'li',
    { class: 'foreign-spend' },
    age ? h('span', { class: 'foreign-age', copy: age }) : null,
    raw('span', ` · ${asset} ${amount} → ${address}…`, 'mono'),
  );
}

// The box's content for one answer: nothing for no spends.
export function drawSpends(answer, nowSec) {
  const spends = spendsOf(answer);
  if (!spends.length) return [];
  const owner = spends.some((s) => s.is_owner_token === true);
  const note = typeof answer?.note === 'string' ? answer.note : '';
  return [
    h('p', { class: 'foreign-head', copy: ['이 앱이 보내지 않은 출금이 {0}건 있습니다.', spends.length] }),
    owner ? h('p', { class: 'foreign-owner' }, h('span', { class: 'danger', text: '소유권 토큰이 나갔습니다.' }), ' ', h('span', { text: '그 자산의 발행권이 넘어갔습니다.' })) : null,
    h('ul', { class: 'foreign-list' }, spends.slice(0, SHOWN).map((s) => spendLine(s, nowSec))),
    h('p', { class: 'foreign-advice' }, h('span', { text: '직접 보내신 것이면 괜찮습니다. 아니라면' }), ' ', h('strong', { text: '자동 판매를 끄고 이 컴퓨터를 끄세요.' })),
    note ? h('p', { class: 'foreign-note small muted', text: note }) : null,
  ].filter(Boolean);
}

export function foreignCard({ call, now = () => Date.now() }) {
  const box = h('div', { class: 'foreign-box', attrs: { role: 'alert' } });
  const refreshBtn = h('button', { type: 'button', class: 'ghost-btn small foreign-refresh', text: '새로고침', on: { click: () => load() } });
  let loads = 0;

  async function load() {
    const ticket = ++loads;
    refreshBtn.disabled = true;
    const answer = await settle(call('foreign_spends', { sinceHours: SINCE_HOURS }));
    if (ticket !== loads) return;
    refreshBtn.disabled = false;
    // A failed look leaves the last warning standing: it may still be true.
    if (!answer.ok) return;
    const parts = drawSpends(answer.value, Math.floor(now() / 1000));
    replace(box, ...parts);
    card.classList.toggle('foreign-warning', parts.length > 0);
  }

  const card = h(
    'article',
    { class: 'card wallet-card wide foreign-card', dataset: { card: 'foreign' } },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '낯선 출금' }), refreshBtn),
    h('div', { class: 'card-body' }, h('p', { class: 'muted small', text: '지난 하루 동안 이 지갑에서 나간 돈 가운데 이 앱이 보내지 않은 것을 보여 줍니다.' }), box),
  );
  return { card, load };
}
