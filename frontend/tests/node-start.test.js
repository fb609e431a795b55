// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createNodeStarter, onNodeUp, startOutcome } from '../src/main/node-start.js';
import { createNodeWatch } from '../src/main/node-watch.js';

const STARTED = { ok: true, value: { started: [{ what: '노드', note: '따라잡는 중입니다.' }], skipped: [] } };
const skipped = (why) => ({ ok: true, value: { started: [], skipped: [{ what: '노드', why }] } });

describe('the start command as the owner reads it', () => {
  it.each([
    ['a started node', STARTED, true, '노드를 켰어요. 장부를 여는 동안 잠시 기다려 주세요.'],
    ['a node already on', skipped('이미 켜져 있습니다'), true, '노드는 이미 켜져 있어요. 장부를 여는 중일 수 있어요.'],
    ['no node program', skipped('설치되어 있지 않습니다'), false, '이 컴퓨터에서 노드 프로그램을 찾지 못했어요. 「상태」 화면의 노드 카드에서 설치할 곳을 확인해 주세요.'],
    ['a restore holding the node', skipped('복구가 끝날 때까지 노드를 켜지 않아요.'), false, '복구가 끝날 때까지 노드를 켜지 않아요.'],
    ['a failed command', { ok: false, error: 'x' }, false, '노드를 켜지 못했어요. 잠시 뒤 다시 눌러 주세요.'],
    ['a report without the node', { ok: true, value: { started: [{ what: 'IPFS' }], skipped: [] } }, false, '노드를 켜지 못했어요. 잠시 뒤 다시 눌러 주세요.'],
  ])('%s', (_, answer, started, text) => {
    expect(startOutcome(answer)).toEqual({ started, text });
  });
});

// A node that answers only after it was started and `after` more readings.
function node({ after = 1, start = STARTED } = {}) {
  let on = false;
  let readings = 0;
  const call = vi.fn(async (cmd) => {
    if (cmd === 'services_start') {
      if (start.ok === false) throw start.error;
      on = true;
      return start.value;
    }
    if (cmd === 'node_status') {
      if (on && ++readings > after) return { synced: true, peers: 3, progress: 1 };
      throw '레이븐 노드가 꺼져 있거나 아직 켜지는 중이에요. 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.';
    }
    return null;
  });
  const nodeWatch = createNodeWatch({ call, background: (job) => job() });
  return { call, nodeWatch };
}

describe('starting the node', () => {
  it('starts the node only and follows the reading until the node answers', async () => {
    const { call, nodeWatch } = node({ after: 2 });
    const waits = [];
    const starter = createNodeStarter({ call, nodeWatch, wait: async (ms) => waits.push(ms) });
    const said = [];
    starter.subscribe((s) => said.push(s.text));
    const done = await starter.start();
    expect(done).toEqual({ started: true, up: true, text: '노드가 켜졌어요.' });
    expect(call.mock.calls.filter(([c]) => c === 'services_start')).toEqual([['services_start', { only: 'node' }]]);
    expect(nodeWatch.last.ok).toBe(true);
    expect(waits).toEqual([2000, 2000]);
    expect(said).toEqual(['노드를 켜는 중…', '노드를 켰어요. 장부를 여는 동안 잠시 기다려 주세요.', '노드가 켜졌어요.']);
    expect(starter.state.busy).toBe(false);
  });

  it('starts once for presses that come while a start runs', async () => {
    const { call, nodeWatch } = node({ after: 0 });
    const starter = createNodeStarter({ call, nodeWatch, wait: async () => {} });
    const [a, b] = await Promise.all([starter.start(), starter.start()]);
    expect(a).toBe(b);
    expect(call.mock.calls.filter(([c]) => c === 'services_start')).toHaveLength(1);
    await starter.start();
    expect(call.mock.calls.filter(([c]) => c === 'services_start')).toHaveLength(2);
  });

  it('gives up following after two minutes and says the node has not answered yet', async () => {
    const { call, nodeWatch } = node({ after: Infinity });
    let clock = 0;
    const starter = createNodeStarter({ call, nodeWatch, now: () => clock, wait: async (ms) => (clock += ms) });
    const done = await starter.start();
    expect(done).toEqual({ started: true, up: false, text: '노드가 아직 답하지 않아요. 장부를 여는 데 몇 분 걸릴 수 있어요.' });
    expect(clock).toBe(120000);
  });

  it('does not follow a start the program refused', async () => {
    const { call, nodeWatch } = node({ start: skipped('설치되어 있지 않습니다') });
    const starter = createNodeStarter({ call, nodeWatch, wait: async () => {} });
    const done = await starter.start();
    expect(done.up).toBe(false);
    expect(call.mock.calls.some(([c]) => c === 'node_status')).toBe(false);
  });
});

describe('cards that follow the node coming up', () => {
  it('hear only a change from a failure to an answer', async () => {
    const { call, nodeWatch } = node({ after: 0 });
    const up = vi.fn();
    onNodeUp(nodeWatch, up);
    await nodeWatch.refresh();
    expect(up).not.toHaveBeenCalled();
    await call('services_start');
    await nodeWatch.refresh();
    await nodeWatch.refresh();
    expect(up).toHaveBeenCalledTimes(1);
  });
});
