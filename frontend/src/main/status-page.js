// The status page: one card per part of the program. Only the node reads
// live figures so far; the other parts show their place until their
// commands exist.
import { h, raw, replace } from '../shared/dom.js';
import { ago, formatCount, formatDateTime, formatPercent } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { errorState, loadingState } from '../shared/states.js';
import { describeNode, setBar } from './node-watch.js';

export function renderNodePart(card, result, retry) {
  const body = card.querySelector('[data-slot="parts-node"]');
  const view = describeNode(result);
  card.querySelector('.part-head .dot').dataset.level = view.level;
  if (!result) return replace(body, loadingState());
  if (!result.ok) {
    return replace(body, errorState(result.error, retry), h('p', { class: 'muted small', text: '노드가 꺼져 있거나 아직 켜지는 중일 수 있어요.' }));
  }
  const s = result.value ?? {};
  const fill = h('span', { class: 'syncbar-fill' });
  setBar(fill, view.progress);
  const rows = [
    ['상태', h('dd', { copy: view.label })],
    ['동기화', raw('dd', formatPercent(s.progress))],
    ['받은 블록', raw('dd', formatCount(s.blocks))],
    ['알려진 블록', raw('dd', formatCount(s.headers))],
    [
      '남은 블록',
      s.behind_honest === false ? h('dd', { text: '아직 셀 수 없어요' }) : raw('dd', formatCount(s.behind)),
    ],
    ['연결된 노드', s.peers === null || s.peers === undefined ? h('dd', { text: '모름' }) : raw('dd', formatCount(s.peers))],
    [
      '마지막 블록',
      Number(s.tip_time) > 0
        ? h('dd', {}, raw('span', formatDateTime(s.tip_time, currentLanguage())), ' · ', h('span', { copy: ago(s.tip_time) }))
        : h('dd', { text: '모름' }),
    ],
  ];
  replace(
    body,
    h('span', { class: ['syncbar', 'wide', view.level === 'warn' ? 'syncing' : ''], 'aria-hidden': 'true' }, fill),
    h('dl', { class: 'facts two' }, rows.map(([name, dd]) => h('div', { class: 'fact' }, h('dt', { text: name }), dd))),
  );
}

export function createStatusPage({ root, nodeWatch }) {
  const card = root.querySelector('.part[data-part="node"]');
  renderNodePart(card, null);
  nodeWatch.subscribe((result) => renderNodePart(card, result, () => nodeWatch.refresh()));
}
