// One reading of the node for the whole window: the sidebar rows, the home
// card and the status page all show the same answer, refreshed on a timer
// and right after a service starts or stops.
import { formatCount } from '../shared/format.js';

export const NODE_EVERY_MS = 15000;

export function createNodeWatch({ call, background }) {
  const subscribers = new Set();
  let last = null; // { ok: true, value } | { ok: false, error }
  let running = null;

  function publish(result) {
    last = result;
    for (const fn of subscribers) fn(result);
  }

  function refresh() {
    if (running) return running;
    running = background(() => call('node_status'))
      .then(
        (value) => publish({ ok: true, value }),
        (error) => publish({ ok: false, error }),
      )
      .finally(() => {
        running = null;
      });
    return running;
  }

  function subscribe(fn) {
    subscribers.add(fn);
    if (last) fn(last);
    return () => subscribers.delete(fn);
  }

  return {
    refresh,
    subscribe,
    get last() {
      return last;
    },
  };
}

// How the node reads at a glance: a level for the dot, a short label (a
// Korean pattern with its values) and the sync progress for the bar.
export function describeNode(result) {
  if (!result) return { level: 'unknown', label: ['확인하는 중…'], progress: null };
  if (!result.ok) return { level: 'bad', label: ['노드에 닿지 못했어요'], progress: null };
  const s = result.value ?? {};
  const progress = Number.isFinite(Number(s.progress)) ? Math.max(0, Math.min(1, Number(s.progress))) : null;
  if (s.synced === true) {
    if (s.peers === 0) return { level: 'warn', label: ['연결된 곳이 없어요'], progress };
    return { level: 'ok', label: ['동기화 완료'], progress };
  }
  // Early in a sync the header count is still growing, so "blocks left" is
  // not worth showing until the node says it can be trusted.
  if (s.behind_honest === true && Number(s.behind) > 0) {
    return { level: 'warn', label: ['{0}블록 남음', formatCount(s.behind)], progress };
  }
  return { level: 'warn', label: ['따라잡는 중'], progress };
}

export function setBar(fill, progress) {
  fill.style.width = progress === null ? '0%' : `${(progress * 100).toFixed(2)}%`;
}
