// The chain page, loaded the first time it opens. Every figure carries where
// it came from and how old it is: the node's own view of the chain, the
// public 51 % attack-cost listing, and who connects to this node.
import { h, raw, replace } from '../shared/dom.js';
import {
  ago,
  formatBytes,
  formatCount,
  formatDateTime,
  formatDifficulty,
  formatHashrate,
  formatPercent,
  formatUsd,
  nowUnix,
} from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { emptyState, errorState, loadingState, settle } from '../shared/states.js';

const GRADE = {
  ok: { level: 'ok', text: '최신 자료' },
  stale: { level: 'warn', text: '하루 넘게 지난 자료' },
  very_stale: { level: 'bad', text: '사흘 넘게 지난 자료' },
};

function figure(name, value, note) {
  return h('div', { class: 'figure' }, h('div', { class: 'figure-name', text: name }), value, note ? h('div', { class: 'figure-note' }, note) : null);
}

function when(unix) {
  return h('span', { copy: ago(unix), attrs: { title: formatDateTime(unix, currentLanguage()) } });
}

// `from` is an element: our own words get translated, a service's name not.
function source(from, unix, extra = []) {
  return h('p', { class: 'source' }, h('span', { text: '출처' }), ': ', from, ' · ', h('span', { text: '기준 시각' }), ' ', when(unix), ...extra);
}

export function renderOverview(el, result, retry, now = nowUnix()) {
  if (!result) return replace(el, loadingState());
  if (!result.ok) return replace(el, errorState(result.error, retry));
  const o = result.value ?? {};
  // A lagging node's figures describe the past, so they wait for it; a node
  // that has caught up and still gives none (a practice node, or a call that
  // failed) is said to, rather than sent on waiting.
  const waitingNote = o.synced
    ? h('span', { text: '노드가 이 값을 알려 주지 않았어요. 잠시 뒤 새로 고침을 눌러 보세요.' })
    : h('span', { text: '노드가 따라잡은 뒤에 보여요' });
  replace(
    el,
    h(
      'div',
      { class: 'figures' },
      figure('블록 높이', raw('div', formatCount(o.blocks), 'figure-value'), h('span', { copy: ['알려진 블록 {0}', formatCount(o.headers)] })),
      figure(
        '동기화',
        raw('div', formatPercent(o.progress), 'figure-value'),
        o.synced ? h('span', { text: '다 따라잡았어요' }) : h('span', { text: '따라잡는 중' }),
      ),
      figure('연결된 노드', raw('div', o.peers === null || o.peers === undefined ? '—' : formatCount(o.peers), 'figure-value')),
      figure('마지막 블록', Number(o.tip_time) > 0 ? h('div', { class: 'figure-value small' }, when(o.tip_time)) : raw('div', '—', 'figure-value')),
      figure('네트워크 해시레이트', raw('div', o.hashrate_hs ? formatHashrate(o.hashrate_hs) : '—', 'figure-value'), o.hashrate_hs ? null : waitingNote.cloneNode(true)),
      figure('난이도', raw('div', o.difficulty ? formatDifficulty(o.difficulty) : '—', 'figure-value'), o.difficulty ? null : waitingNote.cloneNode(true)),
      figure(
        '대기 거래',
        raw('div', o.mempool_count === null || o.mempool_count === undefined ? '—' : formatCount(o.mempool_count), 'figure-value'),
        o.mempool_bytes === null || o.mempool_bytes === undefined ? null : raw('span', formatBytes(o.mempool_bytes)),
      ),
    ),
    source(h('span', { text: '이 컴퓨터의 노드' }), o.as_of ?? now),
  );
}

export function renderSecurity(el, result, retry) {
  if (!result) return replace(el, loadingState());
  if (!result.ok) return replace(el, errorState(result.error, retry));
  const s = result.value ?? {};
  if (s.status === 'no_data') {
    return replace(el, emptyState('지금은 공격 비용 자료를 읽을 수 없어요.', '공개 자료에 닿지 못했어요. 잠시 뒤 새로 고침을 눌러 주세요.'));
  }
  const grade = GRADE[s.status] ?? GRADE.very_stale;
  replace(
    el,
    h('div', { class: 'grade' }, h('span', { class: 'dot', dataset: { level: grade.level } }), h('span', { text: grade.text })),
    s.status === 'very_stale' ? h('p', { class: 'notice warn', text: '오래된 값이라 지금과 다를 수 있어요.' }) : null,
    s.refresh_failed ? h('p', { class: 'notice', text: '새 자료를 받지 못해 마지막으로 받은 값을 보여 드려요.' }) : null,
    h(
      'div',
      { class: 'figures' },
      figure('한 시간 공격 비용', raw('div', formatUsd(s.attack_cost_usd_hour), 'figure-value'), h('span', { text: '미국 달러 기준' })),
      figure('비싼 순위', h('div', { class: 'figure-value', copy: ['{0}위', formatCount(s.rank)] }), h('span', { copy: ['코인 {0}개 가운데', formatCount(s.coin_count)] })),
      figure('네트워크 해시레이트', raw('div', formatHashrate(s.hashrate_hs), 'figure-value')),
      figure('시가총액', raw('div', s.market_cap_usd === null || s.market_cap_usd === undefined ? '—' : formatUsd(s.market_cap_usd), 'figure-value')),
      s.nicehash_ratio === null || s.nicehash_ratio === undefined
        ? null
        : figure('빌릴 수 있는 해시 대비', h('div', { class: 'figure-value', copy: ['{0}배', formatDifficulty(s.nicehash_ratio)] })),
    ),
    h('p', { class: 'muted small', text: '한 시간 동안 해시를 빌려 51% 공격을 하는 데 드는 비용을 어림한 값이에요. 안전을 보장하는 값이 아니고, 투자 조언도 아니에요.' }),
    source(raw('span', 'crypto51'), s.as_of, [' · ', h('span', { text: '받은 시각' }), ' ', when(s.fetched_at)]),
  );
}

const REACH = {
  receiving: { level: 'ok', text: '다른 노드가 이 컴퓨터로 들어오고 있어요.' },
  not_seen: { level: 'warn', text: '들어오는 연결은 아직 보이지 않아요. 나가는 연결로는 잘 돌아가요.' },
  unknown: { level: 'unknown', text: '알 수 없어요. 노드가 꺼져 있거나 연결된 곳이 없어요.' },
};

export function renderReach(el, result, retry) {
  if (!result) return replace(el, loadingState());
  if (!result.ok) return replace(el, errorState(result.error, retry));
  const r = result.value ?? {};
  const view = REACH[r.state] ?? REACH.unknown;
  replace(
    el,
    h('div', { class: 'grade' }, h('span', { class: 'dot', dataset: { level: view.level } }), h('span', { text: view.text })),
    Number.isFinite(Number(r.total)) && r.state !== 'unknown'
      ? h('p', { class: 'muted', copy: ['들어오는 연결 {0} / 전체 {1}', formatCount(r.inbound ?? 0), formatCount(r.total)] })
      : null,
  );
}

export function mountChain({ root, call, background }) {
  const slot = root.querySelector('[data-slot="chain"]');
  const overview = h('div', { class: 'card-body' });
  const security = h('div', { class: 'card-body' });
  const reach = h('div', { class: 'card-body' });
  replace(
    slot,
    h('article', { class: 'card' }, h('h2', { class: 'card-title', text: '체인 현황' }), overview),
    h('div', { class: 'chain-row' },
      h('article', { class: 'card' }, h('h2', { class: 'card-title', text: '51% 공격 비용' }), security),
      h('article', { class: 'card' }, h('h2', { class: 'card-title', text: '바깥에서 들어오는 연결' }), reach),
    ),
  );

  const cards = [
    [overview, 'chain_overview', renderOverview],
    [security, 'chain_security', renderSecurity],
    [reach, 'node_reachability', renderReach],
  ];

  // A quiet reload keeps the figures on screen until the new ones arrive.
  function loadOne([el, cmd, render], quiet) {
    if (!quiet) render(el, null);
    return settle(call(cmd)).then((result) => render(el, result, () => loadOne([el, cmd, render], false)));
  }

  const load = (quiet = false) => Promise.all(cards.map((card) => loadOne(card, quiet)));
  root.querySelector('[data-chain-refresh]')?.addEventListener('click', () => load(true));
  return { load, refresh: () => background(() => load(true)) };
}
