// The road after a pass phrase went on: the node ended itself, and each place
// that shows it off offers to start it; the cards that showed its failure read
// again once it answers.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createHome } from '../src/main/home.js';
import { createNodeCards } from '../src/main/node-cards.js';
import { createNodeStarter } from '../src/main/node-start.js';
import { createNodeWatch } from '../src/main/node-watch.js';
import { setupSidebar } from '../src/main/sidebar.js';
import { lockCard } from '../src/main/wallet-lock.js';

const OFF = '레이븐 노드가 꺼져 있거나 아직 켜지는 중이에요. 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => {
  document.body.innerHTML = '';
});

// A program whose node is off until services_start; `answers` for the rest.
function program(answers = {}) {
  const state = { on: false, encrypted: true };
  const call = vi.fn(async (cmd, args) => {
    if (cmd === 'services_start') {
      state.on = true;
      return { started: [{ what: '노드', note: '따라잡는 중입니다.' }], skipped: [] };
    }
    if (cmd === 'node_status') {
      if (!state.on) throw OFF;
      return { synced: true, peers: 3, progress: 1, blocks: 10, headers: 10, behind: 0, behind_honest: true };
    }
    if (cmd === 'encryption_state') {
      if (!state.on) throw OFF;
      return { encrypted: state.encrypted, unlocked: false, unlocked_until: 0 };
    }
    const answer = answers[cmd];
    if (typeof answer === 'function') return answer(args, state);
    if (answer instanceof Error) throw answer.message;
    return answer ?? null;
  });
  const nodeWatch = createNodeWatch({ call, background: (job) => job() });
  const starter = createNodeStarter({ call, nodeWatch, wait: async () => {} });
  return { call, nodeWatch, starter, state };
}

const starts = (call) => call.mock.calls.filter(([c]) => c === 'services_start');

describe('the sidebar connection dot', () => {
  function sidebar() {
    const root = document.createElement('div');
    root.innerHTML = `
      <button class="nav-more-toggle"></button><div class="nav-more"></div>
      <button class="status-head"><span class="dot"></span><span class="status-summary"></span></button>
      <div class="status-rows">
        <button class="status-row" data-row="node"><span class="dot"></span><span class="row-state"></span><span class="syncbar-fill"></span></button>
      </div>
      <span data-version></span>`;
    document.body.append(root);
    return root;
  }

  it.each([
    ['the head', '.status-head .dot', '.status-head .dot'],
    ["the node row's dot", '.status-row[data-row="node"] .dot', '.status-row[data-row="node"] .dot'],
    // The row's words ask for a press: the whole row starts the node.
    ["the node row's words", '.status-row[data-row="node"] .dot', '.status-row[data-row="node"] .row-state'],
  ])('on %s starts a node that is off, and only then', async (_, selector, pressed) => {
    const { call, nodeWatch, starter } = program();
    const root = sidebar();
    const router = { show: vi.fn() };
    setupSidebar({ root, router, nodeWatch, starter, version: '1' });
    await nodeWatch.refresh();
    const dot = root.querySelector(selector);
    const press = root.querySelector(pressed);
    expect(dot.dataset.level).toBe('bad');
    expect(dot.title).toBe('노드가 꺼져 있으면 눌러서 켜요');
    expect(root.querySelector('.row-state').textContent).toBe('점을 눌러 켜 주세요');
    press.click();
    await flush();
    expect(starts(call)).toEqual([['services_start', { only: 'node' }]]);
    // The press started the node instead of opening the status page or folding.
    expect(router.show).not.toHaveBeenCalled();
    expect(dot.dataset.level).toBe('ok');
    expect(dot.title).toBe('');
    expect(root.querySelector('.row-state').textContent).toBe('동기화 완료');
    // A node that answers is not started again: the row opens the status page.
    press.click();
    await flush();
    expect(starts(call)).toHaveLength(1);
    if (selector.includes('node')) expect(router.show).toHaveBeenCalledWith('parts');
  });
});

describe('the status page node card', () => {
  const PARTS = ['node', 'boost', 'restore', 'reindex', 'broken', 'stalled', 'log'];
  function page() {
    const root = document.createElement('div');
    root.innerHTML = PARTS.map((p) => `<article class="part" data-part="${p}"><div class="part-head"><span class="dot"></span></div><div data-slot="parts-${p}"></div></article>`).join('');
    document.body.append(root);
    return root;
  }
  const shown = (root) => [...root.querySelectorAll('.node-actions button')].filter((b) => !b.hidden).map((b) => b.textContent);

  it('offers a node that is off a start, not a restart or a stop, and the two again once it runs', async () => {
    const { call, nodeWatch, starter } = program({ node_version: { known: false }, reindex_state: {}, reindex_window: { kind: 'always_open' }, chain_broken: { known: true, broken: false } });
    const root = page();
    const confirm = vi.fn(async () => true);
    createNodeCards({ root, call, nodeWatch, starter, confirm, wait: async () => {} });
    await nodeWatch.refresh();
    expect(shown(root)).toEqual(['노드 켜기']);
    root.querySelector('.node-actions .primary-btn').click();
    await flush();
    expect(confirm).not.toHaveBeenCalled();
    expect(starts(call)).toEqual([['services_start', { only: 'node' }]]);
    expect(call.mock.calls.some(([c]) => c === 'services_stop')).toBe(false);
    expect(shown(root)).toEqual(['노드 껐다 켜기', '노드 끄기']);
    expect(root.querySelector('.node-actions-note').textContent).toBe('노드가 켜졌어요.');
  });
});

describe('the wallet card after the pass phrase went on', () => {
  it('carries the start in its warning box and then asks for the pass phrase', async () => {
    const { call, nodeWatch, starter } = program();
    const openDialog = async () => ({ mode: 'new', backupSet: true, sure: true });
    const { card, load } = lockCard({ call, root: document, starter, openDialog });
    document.body.append(card);
    await load();
    card.querySelector('.primary-btn').click();
    await flush();
    const box = card.querySelector('.pass-result');
    expect(box.querySelector('.pass-result-head').textContent).toBe('암호를 걸었습니다. 서버가 꺼졌습니다.');
    expect(box.textContent).toContain('레이븐 서버를 다시 켜야 가게가 다시 돕니다.');
    // The node is off: the lock card says so in Korean, with no path in it.
    expect(card.querySelector('.lock-state').textContent).toContain(OFF);
    box.querySelector('.pass-start').click();
    await flush();
    expect(starts(call)).toEqual([['services_start', { only: 'node' }]]);
    expect(nodeWatch.last.ok).toBe(true);
    expect(box.querySelector('.pass-start').hidden).toBe(true);
    expect(box.querySelector('.pass-start-note').textContent).toBe('노드가 다시 켜졌어요. 이제 지갑이 잠겨 있어요 — 보내거나 서명할 때 방금 만든 암호를 넣어 주세요.');
    expect(card.querySelector('.badge').textContent).toBe('잠겨 있어요');
    // The wallet has a pass phrase now: the button changes it.
    expect(card.querySelector('.setting-actions .primary-btn').textContent).toBe('암호 바꾸기');
  });

  it('drops the warning box once the node answers, however it was started', async () => {
    const { call, nodeWatch, starter } = program();
    const { card, load, nodeUp } = lockCard({ call, root: document, starter, openDialog: async () => ({ mode: 'new', backupSet: true, sure: true }) });
    document.body.append(card);
    await load();
    card.querySelector('.primary-btn').click();
    await flush();
    // Started from the sidebar, not from the box.
    await starter.start();
    expect(nodeWatch.last.ok).toBe(true);
    nodeUp();
    await flush();
    expect(card.querySelector('.pass-result-head')).toBe(null);
    expect(card.querySelector('.pass-start')).toBe(null);
    expect(card.querySelector('.notice.warn')).toBe(null);
    expect(card.querySelector('.pass-start-note').textContent).toBe('노드가 다시 켜졌어요. 이제 지갑이 잠겨 있어요 — 보내거나 서명할 때 방금 만든 암호를 넣어 주세요.');
    expect(card.querySelector('.badge').textContent).toBe('잠겨 있어요');
  });

  it('has no start after a change of pass phrase, which leaves the node running', async () => {
    const { call, starter, state } = program();
    state.on = true;
    const { card, load } = lockCard({ call, root: document, starter, openDialog: async () => ({ mode: 'change', backupSet: true, sure: true }) });
    document.body.append(card);
    await load();
    card.querySelector('.primary-btn').click();
    await flush();
    expect(card.querySelector('.pass-result-head').textContent).toBe('바꿨습니다');
    expect(card.querySelector('.pass-start')).toBeNull();
  });
});

describe('the home cards', () => {
  it('read the balance and the recent ones again as soon as the node answers', async () => {
    const { call, nodeWatch, state } = program({
      wallet_balance: (_, s) => {
        if (!s.on) throw OFF;
        return { rvn: 12.5, pending: 0 };
      },
      recent_transactions: (_, s) => {
        if (!s.on) throw OFF;
        return [];
      },
      mode_get: { mode: 'help', chosen: true },
    });
    const root = document.createElement('div');
    root.innerHTML = ['balance', 'node', 'recent', 'network', 'health', 'setup', 'todo', 'money', 'takings'].map((s) => `<div data-slot="${s}"></div>`).join('');
    document.body.append(root);
    const home = createHome({ root, call, background: (job) => job(), nodeWatch });
    await home.load();
    await nodeWatch.refresh();
    const balance = root.querySelector('[data-slot="balance"]');
    const recent = root.querySelector('[data-slot="recent"]');
    expect(balance.textContent).toContain(OFF);
    expect(recent.textContent).toContain(OFF);
    state.on = true;
    await nodeWatch.refresh();
    await flush();
    expect(balance.textContent).not.toContain(OFF);
    expect(recent.textContent).not.toContain(OFF);
    expect(call.mock.calls.filter(([c]) => c === 'wallet_balance')).toHaveLength(2);
  });
});
