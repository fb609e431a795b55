// The sidebar's folding blocks and its status rows.
import { replace, setCopy } from '../shared/dom.js';
import { describeNode, setBar } from './node-watch.js';
import { mapRowText } from './map-status.js';

const MORE_KEY = 'sablewick-nav-more';
const FOLD_KEY = 'sablewick-status-folded';

const SUMMARY = {
  ok: '잘 돌아가요',
  warn: '살펴볼 것이 있어요',
  bad: '노드에 닿지 못했어요',
  unknown: '확인하는 중…',
};

function remembered(key) {
  try {
    return localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}

function remember(key, on) {
  try {
    localStorage.setItem(key, on ? '1' : '0');
  } catch {
    // Only the folding is lost.
  }
}

function foldable(button, body, key, openWhenStored) {
  const apply = (open) => {
    body.hidden = !open;
    button.setAttribute('aria-expanded', String(open));
    button.classList.toggle('open', open);
  };
  apply(remembered(key) === openWhenStored);
  button.addEventListener('click', () => {
    const open = body.hidden;
    apply(open);
    remember(key, open === openWhenStored);
  });
}

// The connection dots' words while the node cannot be reached: pressing one starts it.
export const DOT_START_LABEL = '노드가 꺼져 있으면 눌러서 켜요';

export function setupSidebar({ root = document, router, nodeWatch, starter = null, version }) {
  foldable(root.querySelector('.nav-more-toggle'), root.querySelector('.nav-more'), MORE_KEY, true);
  foldable(root.querySelector('.status-head'), root.querySelector('.status-rows'), FOLD_KEY, false);

  // The status head folds; the dot and summary stay visible either way.
  // The map's row opens the shop page's map card instead (see showMapRow).
  // The mining row opens its own sheet (see mining-card.js).
  // A stopped node's row starts it, as its words ask (see below).
  for (const row of root.querySelectorAll('.status-row:not([data-row="map"]):not([data-row="mining"])')) {
    row.addEventListener('click', () => {
      if (row.dataset.row === 'node' && down && starter) starter.start();
      else router.show('parts');
    });
  }

  const headDot = root.querySelector('.status-head .dot');
  const summary = root.querySelector('.status-summary');
  const nodeRow = root.querySelector('.status-row[data-row="node"]');
  const nodeDot = nodeRow.querySelector('.dot');
  const nodeState = nodeRow.querySelector('.row-state');
  const nodeFill = nodeRow.querySelector('.syncbar-fill');

  // A node that cannot be reached is started from either dot and from its
  // whole row; the head keeps its own click (the fold) otherwise.
  let down = false;
  for (const dot of [headDot, nodeDot]) {
    dot.addEventListener('click', (event) => {
      if (!down || !starter) return;
      event.stopPropagation();
      event.preventDefault();
      starter.start();
    });
  }
  starter?.subscribe((s) => {
    if (s.busy) setCopy(nodeState, '켜는 중…');
    else if (down && s.text) setCopy(nodeState, s.text);
  });

  nodeWatch.subscribe((result) => {
    const view = describeNode(result);
    down = view.level === 'bad';
    headDot.dataset.level = view.level;
    nodeDot.dataset.level = view.level;
    for (const dot of [headDot, nodeDot]) {
      dot.classList.toggle('dot-start', down && Boolean(starter));
      if (down && starter) dot.title = DOT_START_LABEL;
      else dot.removeAttribute('title');
    }
    replace(summary, SUMMARY[view.level]);
    setCopy(nodeState, ...(down && starter?.state.busy ? ['켜는 중…'] : down && starter ? ['점을 눌러 켜 주세요'] : view.label));
    nodeRow.classList.toggle('syncing', view.level === 'warn' && view.progress !== null && view.progress < 1);
    setBar(nodeFill, view.progress);
  });

  const versionLine = root.querySelector('[data-version]');
  if (versionLine) setCopy(versionLine, '버전 {0}', version);
}

// The "돕는 중" link belongs to the usage mode "help" only.
export function showModeLinks(root, mode) {
  for (const el of root.querySelectorAll('[data-help-only]')) el.hidden = mode !== 'help';
}

// The IPFS, relay and outside-link rows follow the last service health
// answer (home or status page). The relay runs exactly while the phone
// server holds its port, which is what the answer's `phone` tells.
export function showHealthRows(root, health) {
  for (const [row, on] of [
    ['ipfs', health?.ipfs],
    ['relay', health?.phone],
    ['tunnel', health?.tunnel],
  ]) {
    const el = root.querySelector(`.status-row[data-row="${row}"]`);
    if (!el || typeof on !== 'boolean') continue;
    el.classList.remove('soon');
    el.querySelector('.dot').dataset.level = on ? 'ok' : 'bad';
    setCopy(el.querySelector('.row-state'), on ? '켜져 있어요' : '꺼져 있어요');
  }
}

// The shop map's row: on the map or not, from a map_status answer; left as it
// was when the status could not be read.
export function showMapRow(root, status) {
  const el = root.querySelector('.status-row[data-row="map"]');
  if (!el || !status || typeof status !== 'object') return;
  el.classList.remove('soon');
  el.querySelector('.dot').dataset.level = status.registered === true ? 'ok' : 'idle';
  setCopy(el.querySelector('.row-state'), mapRowText(status));
}
