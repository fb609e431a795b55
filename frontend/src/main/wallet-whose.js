// Two wallet cards about ownership: "주소 확인" says whose a pasted address
// is and what sits at it, "내 소유 토큰" where each owner token of the wallet
// lies.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatCount, formatRvn } from '../shared/format.js';
import { emptyState, loadInto, loadingState, settle } from '../shared/states.js';
import { proveBox } from './wallet-prove.js';

const isIndex = (v) => Number.isInteger(v) && v >= 0;

// The headline for an addr_whose answer, as [pattern, ...values].
export function whoseHeadline(answer) {
  switch (answer?.state) {
    case 'mine':
      switch (answer.kind) {
        case 'receive':
          return isIndex(answer.index) ? ['이 지갑의 받는 주소 #{0}입니다.', answer.index] : ['이 지갑의 받는 주소입니다.'];
        case 'change':
          return isIndex(answer.index) ? ['이 지갑의 거스름돈 주소 #{0}입니다.', answer.index] : ['이 지갑의 거스름돈 주소입니다.'];
        case 'imported':
          return ['이 지갑에 가져온 열쇠의 주소입니다.'];
        default:
          return ['이 지갑의 주소입니다.'];
      }
    case 'watch':
      return ['지켜보기만 하는 주소입니다.'];
    case 'not_mine':
      return ['다른 사람의 주소입니다.'];
    default:
      return ['올바른 주소가 아닙니다.'];
  }
}

const DETAIL = {
  imported: '12단어로는 되살아나지 않는 열쇠예요. 지갑 파일 백업에만 들어 있어요.',
  hd: '12단어에서 나왔지만 받는 주소·거스름돈 주소가 아닌 다른 경로의 주소예요.',
  watch: '이 지갑이 오가는 돈을 지켜볼 뿐, 이 주소에서 보낼 수는 없어요.',
  not_mine: '이 지갑의 열쇠로는 이 주소의 돈을 쓸 수 없어요.',
};

export function whoseDetail(answer) {
  if (answer?.state === 'mine') return DETAIL[answer.kind] ?? null;
  return DETAIL[answer?.state] ?? null;
}

const amountOf = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

function assetRow(a) {
  return h(
    'li',
    { class: ['asset-row', a.owner === true ? 'owner' : ''] },
    raw('span', String(a.name ?? ''), 'asset-name mono'),
    h(
      'span',
      { class: 'asset-tags' },
      a.owner === true ? h('span', { class: 'badge', text: '소유 토큰' }) : null,
      a.unconfirmed === true ? h('span', { class: 'badge warn', text: '확인 전' }) : null,
    ),
    raw('span', formatRvn(a.amount), 'asset-amount'),
  );
}

export function drawHoldings(holdings) {
  if (!holdings || typeof holdings !== 'object') return null;
  const rvn = holdings.rvn ?? {};
  const waiting = amountOf(rvn.unconfirmed);
  const assets = Array.isArray(holdings.assets) ? holdings.assets.filter((a) => a && typeof a === 'object') : [];
  return h(
    'div',
    { class: 'holdings' },
    h(
      'dl',
      { class: 'facts two' },
      h('div', { class: 'fact' }, h('dt', { text: '이 주소의 RVN' }), raw('dd', `${formatRvn(amountOf(rvn.confirmed))} RVN`)),
      h('div', { class: 'fact' }, h('dt', { text: '확인 기다리는 금액' }), raw('dd', waiting !== 0 ? `${formatRvn(waiting)} RVN` : '—')),
    ),
    h('h4', { class: 'small-title', text: '이 주소의 자산' }),
    assets.length ? h('ul', { class: 'asset-rows' }, assets.map(assetRow)) : h('p', { class: 'muted small', text: '이 주소에는 자산이 없어요.' }),
    holdings.partial === true
      ? h('p', { class: 'muted small', copy: ['지갑의 자산 기록 {1}건 가운데 {0}건만 살펴봤어요. 빠진 자산이 있을 수 있어요.', formatCount(holdings.checked), formatCount(holdings.total)] })
      : null,
    holdings.error ? h('p', { class: 'notice warn' }, h('span', { text: '일부를 읽지 못했어요:' }), ' ', h('span', { text: shownError(holdings.error) })) : null,
  );
}

export function drawWhose(answer) {
  const state = answer?.state;
  const detail = whoseDetail(answer);
  const address = typeof answer?.address === 'string' ? answer.address : '';
  return h(
    'div',
    { class: 'whose-answer', dataset: { state: String(state ?? 'invalid') } },
    h('p', { class: 'whose-head' }, h('span', { class: 'dot', dataset: { level: state === 'mine' ? 'ok' : state === 'invalid' || !state ? 'bad' : 'idle' } }), h('span', { copy: whoseHeadline(answer) })),
    address ? raw('p', address, 'whose-address mono') : null,
    detail ? h('p', { class: 'muted small', text: detail }) : null,
    state === 'mine' ? drawHoldings(answer.holdings) : null,
  );
}

export function whoseCard({ call, prompt }) {
  const input = h('input', { type: 'text', class: 'text-input mono', spellcheck: 'false', autocomplete: 'off', attrs: { placeholder: '주소를 붙여 넣어 주세요', 'aria-label': '확인할 주소' } });
  const button = h('button', { type: 'submit', class: 'primary-btn', text: '확인하기' });
  const out = h('div', { class: 'whose-out', attrs: { 'aria-live': 'polite' } });
  let asks = 0;

  async function ask(text) {
    if (!String(text ?? '').trim()) return replace(out);
    const ticket = ++asks;
    button.disabled = true;
    replace(out, loadingState('살펴보는 중…'));
    const answer = await settle(call('addr_whose', { address: text }));
    if (ticket !== asks) return;
    button.disabled = false;
    if (!answer.ok) return replace(out, h('p', { class: 'notice warn', text: shownError(answer.error) }));
    const own = answer.value?.state === 'mine' && typeof answer.value.address === 'string' && answer.value.address;
    replace(out, drawWhose(answer.value), own ? proveBox({ call, address: answer.value.address, prompt }) : null);
  }

  const card = h(
    'article',
    { class: 'card wallet-card', dataset: { card: 'whose' } },
    h('h2', { class: 'card-title', text: '주소 확인' }),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted', text: '주소를 붙여 넣으면 누구의 주소인지, 이 지갑의 주소라면 거기에 무엇이 있는지 보여 드려요.' }),
      h('form', { class: 'whose-form', on: { submit: (e) => (e.preventDefault(), ask(input.value)) } }, input, button),
      out,
    ),
  );
  return { card, ask, input };
}

export function drawOwnerTokens(answer) {
  const rows = Array.isArray(answer?.tokens) ? answer.tokens.filter((r) => r && typeof r === 'object') : [];
  if (!rows.length) return emptyState('이 지갑에는 소유 토큰이 없어요.', '자산을 만들면 그 이름에 「!」가 붙은 소유 토큰이 함께 생겨요.');
  return [
    h(
      'ul',
      { class: 'token-rows' },
      rows.map((r) => {
        const addresses = Array.isArray(r.addresses) ? r.addresses.filter((a) => typeof a === 'string') : [];
        const unknown = Number(r.unknown) || 0;
        return h(
          'li',
          { class: 'token-row' },
          h(
            'div',
            { class: 'token-top' },
            raw('span', String(r.name ?? ''), 'asset-name mono'),
            r.unconfirmed === true ? h('span', { class: 'badge warn', text: '확인 전' }) : null,
            raw('span', formatRvn(r.amount), 'asset-amount'),
          ),
          addresses.length ? h('ul', { class: 'token-addresses' }, addresses.map((a) => h('li', {}, raw('span', a, 'mono')))) : null,
          addresses.length > 1 ? h('p', { class: 'muted small', text: '여러 주소에 나뉘어 있어요.' }) : null,
          unknown > 0 ? h('p', { class: 'muted small', copy: ['{0}건은 어느 주소에 있는지 확인하지 못했어요.', formatCount(unknown)] }) : null,
        );
      }),
    ),
    answer?.partial === true ? h('p', { class: 'muted small', text: '소유 토큰 기록이 너무 많아 앞의 200건만 살펴봤어요. 빠진 토큰이 있을 수 있어요.' }) : null,
  ];
}

export function ownerTokensCard({ call }) {
  const body = h('div', { class: 'token-body' });
  const reload = h('button', { type: 'button', class: 'ghost-btn small', text: '다시 보기' });
  const load = loadInto(body, () => call('owner_tokens_where'), drawOwnerTokens);
  reload.addEventListener('click', () => load());

  const card = h(
    'article',
    { class: 'card wallet-card wide', dataset: { card: 'owner-tokens' } },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '내 소유 토큰' }), reload),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted', text: '자산을 더 찍거나 고칠 때 쓰는 소유 토큰이 어느 주소에 있는지 보여 드려요.' }),
      body,
    ),
  );
  return { card, load };
}
