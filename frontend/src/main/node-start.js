// Starting the node from wherever the owner finds it off: the sidebar's
// connection dot, the status page's node card and the wallet card after a
// pass phrase was put on (the node ends itself then). One start at a time for
// the whole window; after it the shared node reading is asked again until
// the node answers, so every card that follows it sees the node come up.
import { settle } from '../shared/states.js';

export const FOLLOW_EVERY_MS = 2000;
export const FOLLOW_FOR_MS = 120000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What the start command's report says about the node: started, or the
// program's reason for leaving it (already on, not installed, a restore
// holding it, a second node on the folder).
export function startOutcome(answer) {
  if (!answer?.ok) return { started: false, text: '노드를 켜지 못했어요. 잠시 뒤 다시 눌러 주세요.' };
  const report = answer.value ?? {};
  const isNode = (e) => e && typeof e === 'object' && e.what === '노드';
  if ((Array.isArray(report.started) ? report.started : []).some(isNode)) return { started: true, text: '노드를 켰어요. 장부를 여는 동안 잠시 기다려 주세요.' };
  const skipped = (Array.isArray(report.skipped) ? report.skipped : []).find(isNode);
  const why = typeof skipped?.why === 'string' ? skipped.why : '';
  if (why === '이미 켜져 있습니다') return { started: true, text: '노드는 이미 켜져 있어요. 장부를 여는 중일 수 있어요.' };
  if (why === '설치되어 있지 않습니다') return { started: false, text: '이 컴퓨터에서 노드 프로그램을 찾지 못했어요. 「상태」 화면의 노드 카드에서 설치할 곳을 확인해 주세요.' };
  return { started: false, text: why || '노드를 켜지 못했어요. 잠시 뒤 다시 눌러 주세요.' };
}

export function createNodeStarter({ call, nodeWatch, wait = sleep, now = () => Date.now() }) {
  const listeners = new Set();
  let running = null;
  let state = { busy: false, text: '' };

  const tell = (next) => {
    state = next;
    for (const fn of listeners) fn(state);
  };

  async function follow() {
    const until = now() + FOLLOW_FOR_MS;
    while (now() < until) {
      await Promise.resolve(nodeWatch?.refresh?.()).catch(() => {});
      if (nodeWatch?.last?.ok) return true;
      await wait(FOLLOW_EVERY_MS);
    }
    return false;
  }

  // Resolves with { started, up, text } once the node answers, the start was
  // refused, or the follow gave up.
  function start() {
    if (running) return running;
    running = (async () => {
      tell({ busy: true, text: '노드를 켜는 중…' });
      const outcome = startOutcome(await settle(call('services_start', { only: 'node' })));
      if (!outcome.started) {
        tell({ busy: false, text: outcome.text });
        return { ...outcome, up: false };
      }
      tell({ busy: true, text: outcome.text });
      const up = await follow();
      const text = up ? '노드가 켜졌어요.' : '노드가 아직 답하지 않아요. 장부를 여는 데 몇 분 걸릴 수 있어요.';
      tell({ busy: false, text });
      return { started: true, up, text };
    })().finally(() => {
      running = null;
    });
    return running;
  }

  return {
    start,
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    get state() {
      return state;
    },
  };
}

// Starts the node through `starter`, handing each step's text to `show` while
// the start lasts; resolves with the start's { started, up, text }.
export async function startShowing(starter, show) {
  const unsubscribe = starter.subscribe(show);
  try {
    return await starter.start();
  } finally {
    unsubscribe();
  }
}

// Calls `fn` each time the shared node reading turns from a failure (or no
// answer yet) to an answer: the cards that showed the node's failure read again.
export function onNodeUp(nodeWatch, fn) {
  let wasUp = null;
  return nodeWatch.subscribe((result) => {
    const up = result?.ok === true;
    if (up && wasUp === false) fn(result);
    wasUp = up;
  });
}
