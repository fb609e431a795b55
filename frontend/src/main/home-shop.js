// The home page's shop cards: whether orders can come in, what is still
// missing before customers can be served, and the money at a glance.
import { h, raw, replace } from '../shared/dom.js';
import { ago, formatCount, formatDateTime, formatRvn } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { errorState, loadingState } from '../shared/states.js';
import { healthLevel, healthPartItems } from './service-health.js';

export function renderHealth(el, result, retry) {
  if (!result) return replace(el, loadingState());
  if (!result.ok) return replace(el, errorState(result.error, retry));
  const v = result.value ?? {};
  const level = healthLevel(v.state);
  replace(
    el,
    h('div', { class: 'ready-head' }, h('span', { class: 'dot', dataset: { level } }), h('p', { class: 'ready-why', text: v.why || '' })),
    v.fix ? h('p', { class: ['ready-fix', level], text: v.fix }) : null,
    h('ul', { class: 'part-chips', attrs: { 'aria-label': '살펴본 것' } }, healthPartItems(v, 'part-chip', 'chip-name', 'chip-state')),
  );
}

const STEP_MARK = {
  done: { mark: '✓', label: '끝났어요' },
  todo: { mark: '', label: '아직 안 했어요' },
  unknown: { mark: '?', label: '확인하지 못했어요' },
};

// "ready" alone would call a shop ready while the node is off: rows that
// could not be checked never count as to-do. Say so instead.
export function setupHeadline(v = {}) {
  const steps = Array.isArray(v.steps) ? v.steps : [];
  if (!v.ready) return { level: 'warn', text: '아직 할 일이 있어요' };
  if (steps.some((s) => s?.state === 'unknown')) return { level: 'unknown', text: '확인하지 못한 단계가 있어요' };
  return { level: 'ok', text: '손님 받을 준비가 끝났어요' };
}

function stepRow(step, next) {
  const state = STEP_MARK[step.state] ? step.state : 'unknown';
  const isNext = next !== '' && step.key === next;
  const open = state !== 'done' && step.go;
  return h(
    'li',
    { class: ['step', `is-${state}`, isNext ? 'next' : ''], dataset: { key: step.key ?? '' } },
    h('span', { class: 'step-mark', dataset: { state }, attrs: { role: 'img', 'aria-label': STEP_MARK[state].label, title: STEP_MARK[state].label } }, STEP_MARK[state].mark),
    h(
      'div',
      { class: 'step-main' },
      h('div', { class: 'step-title-row' }, h('span', { class: 'step-title', text: step.title || '' }), isNext ? h('span', { class: 'badge next-badge', text: '다음 할 일' }) : null),
      step.note ? h('p', { class: 'step-note', text: step.note }) : null,
      state !== 'done' && step.why ? h('p', { class: 'step-why', text: step.why }) : null,
    ),
    open
      ? h('button', { type: 'button', class: ['small', isNext ? 'primary-btn' : 'ghost-btn'], dataset: { goto: step.go }, text: state === 'todo' ? '하러 가기' : '살펴보기' })
      : null,
  );
}

export function renderSetup(el, result, retry) {
  if (!result) return replace(el, loadingState());
  if (!result.ok) return replace(el, errorState(result.error, retry));
  const v = result.value ?? {};
  const steps = Array.isArray(v.steps) ? v.steps.filter((s) => s && typeof s === 'object') : [];
  const headline = setupHeadline(v);
  const next = typeof v.next === 'string' ? v.next : '';
  replace(
    el,
    h('div', { class: 'setup-head' }, h('span', { class: 'dot', dataset: { level: headline.level } }), h('span', { class: 'setup-headline', text: headline.text })),
    h('ol', { class: 'step-list' }, steps.map((s) => stepRow(s, next))),
  );
}

const WALLET = {
  locked: { level: 'ok', label: '잠겨 있어요' },
  unlocked: { level: 'warn', label: '열려 있어요' },
  no_passphrase: { level: 'warn', label: '암호가 걸려 있지 않아요' },
  unknown: { level: 'unknown', label: '확인할 수 없어요' },
};

// With the node off the program cannot ask the wallet, and its answer then
// reads like an unprotected wallet with nothing in it. Show it as unknown.
export function walletView(v = {}) {
  const wallet = v.wallet ?? {};
  if (v.node?.ok !== true || !WALLET[wallet.state] || wallet.state === 'unknown') {
    const why = wallet.state === 'unknown' && wallet.why ? wallet.why : '노드가 꺼져 있어 지갑을 확인할 수 없어요.';
    return { ...WALLET.unknown, state: 'unknown', why, known: false };
  }
  return { ...WALLET[wallet.state], state: wallet.state, why: wallet.why || '', known: true };
}

function nodeLine(node = {}) {
  const level = node.ok !== true ? 'bad' : Number(node.behind) >= 21 ? 'warn' : 'ok';
  return h(
    'div',
    { class: 'money-line' },
    h('span', { class: 'dot', dataset: { level } }),
    h('span', { class: 'money-line-name', text: '노드' }),
    h('span', { class: 'money-line-text', text: node.why || '' }),
  );
}

function songName(name) {
  const text = String(name ?? '');
  return text.startsWith('ZULTO/SONG/') ? text.slice('ZULTO/SONG/'.length) : text;
}

function fact(name, dd) {
  return h('div', { class: 'fact' }, h('dt', { text: name }), dd);
}

// `feePay`: the start page's developer-fee send button (feePayButton), shown
// while at least 0.01 RVN is owed.
export function renderMoney(el, result, retry, feePay) {
  if (!result) return replace(el, loadingState());
  if (!result.ok) return replace(el, errorState(result.error, retry));
  const v = result.value ?? {};
  const wallet = walletView(v);
  const share = v.our_share ?? {};
  const songs = Array.isArray(v.songs) ? v.songs.filter((s) => s && typeof s === 'object') : [];
  const lastAt = Number(share.last_at);
  replace(
    el,
    h(
      'div',
      { class: 'money-top' },
      h(
        'div',
        { class: 'money-wallet' },
        h('div', { class: 'money-wallet-head' }, h('span', { class: 'dot', dataset: { level: wallet.level } }), h('span', { class: 'money-wallet-state', text: wallet.label })),
        wallet.why ? h('p', { class: 'money-why', text: wallet.why }) : null,
      ),
      h(
        'div',
        { class: 'money-balance' },
        h('span', { class: 'money-balance-name', text: '지갑 잔액' }),
        h('span', { class: 'money-balance-value' }, raw('span', wallet.known ? formatRvn(v.wallet?.rvn) : '—', 'money-amount'), h('span', { class: 'balance-unit', translate: 'no', text: 'RVN' })),
      ),
    ),
    nodeLine(v.node),
    h(
      'div',
      { class: 'money-share' },
      h('h3', { class: 'money-sub', text: '개발비' }),
      h(
        'dl',
        { class: 'facts' },
        fact('쌓인 개발비', raw('dd', `${formatRvn(share.owed)} RVN`)),
        fact('여태 보낸 것', raw('dd', `${formatRvn(share.sent_total)} RVN`)),
        fact(
          '마지막 기록',
          Number.isFinite(lastAt) && lastAt > 0
            ? h('dd', { copy: ago(lastAt), attrs: { title: formatDateTime(lastAt, currentLanguage()) } })
            : h('dd', { text: '없음' }),
        ),
      ),
      share.why ? h('p', { class: 'money-why', text: share.why }) : null,
      feePay && Number(share.owed) >= 0.01 ? h('div', { class: 'setting-actions' }, feePay.button) : null,
      feePay ? feePay.note : null,
    ),
    songs.length
      ? h(
          'div',
          { class: 'money-songs' },
          h('h3', { class: 'money-sub', copy: ['노래 자산 {0}개', formatCount(songs.length)] }),
          h(
            'ul',
            { class: 'song-list' },
            songs.map((song) =>
              h(
                'li',
                { class: 'song' },
                h('span', { class: 'song-name mono', translate: 'no', text: songName(song.name), attrs: { title: String(song.name ?? '') } }),
                h('span', { class: 'song-left', copy: ['{0}개 남음', formatRvn(song.left)] }),
              ),
            ),
          ),
        )
      : null,
  );
}
