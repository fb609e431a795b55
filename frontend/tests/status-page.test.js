import { beforeEach, describe, expect, it, vi } from 'vitest';
import { copyText, createStatusPage, prepHeadline, renderPrepResult, wantsBoost } from '../src/main/status-page.js';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('computer preparation', () => {
  it.each([
    [0, '다 됐습니다', 'ok'],
    [1, '일부는 못 했습니다 — 아래를 봐 주십시오', 'warn'],
    [2, '일부는 못 했습니다 — 아래를 봐 주십시오', 'warn'],
    [undefined, '일부는 못 했습니다 — 아래를 봐 주십시오', 'warn'],
  ])('with %s failed rows says "%s"', (failed, text, level) => {
    expect(prepHeadline({ failed })).toEqual({ text, level });
  });

  it.each([
    ['catching up', { ok: true, value: { behind: 1200, synced: false } }, true],
    ['not synced, nothing counted yet', { ok: true, value: { behind: 0, synced: false } }, true],
    ['in step', { ok: true, value: { behind: 0, synced: true } }, false],
    ['unreachable', { ok: false, error: '노드에 닿지 못했습니다' }, false],
    ['not read yet', null, false],
  ])('asks for more node memory when the node is %s: %s', (_, result, boost) => {
    expect(wantsBoost(result)).toBe(boost);
  });

  it('shows every row, the manual step and the folder with a copy button', async () => {
    const el = document.createElement('div');
    const clipboard = { writeText: vi.fn(async () => {}) };
    renderPrepResult(
      el,
      { steps: [{ what: '메모리 넉넉히 주기', ok: false, say: '쓰지 못했습니다' }, { what: '컴퓨터 켤 때 같이 켜기', ok: true, say: '이미 켜져 있습니다.' }], failed: 1, manual: '건너뜁니다.', folder: '/Users/a/Dirad' },
      { clipboard },
    );
    expect([...el.querySelectorAll('.prep-step')].map((r) => r.classList.contains('ok'))).toEqual([false, true]);
    expect(el.querySelector('.prep-manual').textContent).toBe('건너뜁니다.');
    el.querySelector('.copy-row button').click();
    await settle();
    expect(clipboard.writeText).toHaveBeenCalledWith('/Users/a/Dirad');
    expect(el.querySelector('.prep-folder .setting-note').textContent).toBe('복사했어요.');
  });

  it.each([
    ['refused', { writeText: async () => Promise.reject(new Error('NotAllowedError')) }],
    ['missing', undefined],
  ])('tells the owner to copy by hand when the clipboard is %s', async (_, clipboard) => {
    expect(await copyText('x', clipboard)).toBe(false);
    const el = document.createElement('div');
    renderPrepResult(el, { steps: [], failed: 0, manual: '', folder: '/f' }, { clipboard: clipboard ?? null });
    el.querySelector('.copy-row button').click();
    await settle();
    const note = el.querySelector('.prep-folder .setting-note');
    expect(note.textContent).toBe('복사하지 못했어요. 위 주소를 직접 골라 복사해 주세요.');
    expect(note.classList.contains('error')).toBe(true);
  });
});

describe('the status page', () => {
  let root;
  beforeEach(() => {
    root = document.createElement('div');
    root.innerHTML = ['summary', 'node', 'prep', 'machine', 'ipfs']
      .map((part) => `<article class="part" data-part="${part}"><div class="part-head"><span class="dot"></span></div><div data-slot="parts-${part}"></div></article>`)
      .join('');
  });

  function page(answers) {
    const call = vi.fn(async (cmd, args) => {
      const answer = typeof answers[cmd] === 'function' ? answers[cmd](args) : answers[cmd];
      if (answer instanceof Error) throw answer.message;
      return answer;
    });
    const nodeWatch = { subscribe: () => {}, refresh: () => {}, last: { ok: true, value: { behind: 50, synced: false } } };
    return { call, view: createStatusPage({ root, call, nodeWatch }) };
  }

  it('disables the button while preparing, sends the boost and shows the answer', async () => {
    let finish;
    const { call } = page({ pc_prepare: () => new Promise((resolve) => (finish = resolve)) });
    const button = root.querySelector('[data-part="prep"] .primary-btn');
    button.click();
    button.click();
    expect(button.disabled).toBe(true);
    expect(call.mock.calls.filter(([cmd]) => cmd === 'pc_prepare')).toEqual([['pc_prepare', { boost: true }]]);
    finish({ steps: [{ what: '컴퓨터 켤 때 같이 켜기', ok: true, say: '이미 켜져 있습니다.' }], failed: 0, manual: '', folder: '/f' });
    await settle();
    expect(button.disabled).toBe(false);
    expect(root.querySelector('.prep-headline').textContent).toBe('다 됐습니다');
  });

  it('shows the IPFS part live and the health rows, with the order sentence for a shop', async () => {
    const { view } = page({
      tunnel_status: { running: false },
      mode_get: { mode: 'shop', chosen: true },
      service_health: { state: 'no_photos', why: '사진이 안 보입니다.', fix: '켜세요.', node: true, behind: 0, ipfs: false, phone: true, tunnel: false },
      inspect_machine: { model: 'Macmini9,1', cores: 8, memory_gb: 16, free_disk_gb: 200, laptop: false, gpu: { chipset: 'Apple M1', can_mine: false, why: '' } },
      disk_now: { chain_gb: 41, ipfs_gb: 3, total_gb: 44, pruned: false, reclaimable_gb: 35 },
    });
    await view.refresh();
    expect(root.querySelector('[data-part="ipfs"] .part-head .dot').dataset.level).toBe('bad');
    expect(root.querySelector('[data-part="summary"] .part-head .dot').dataset.level).toBe('bad');
    expect([...root.querySelectorAll('.summary-row')].map((r) => r.dataset.part)).toEqual(['node', 'ipfs', 'phone', 'tunnel']);
    expect(root.querySelector('.summary-why').textContent).toContain('사진이 안 보입니다.');
    expect(root.querySelector('[data-slot="parts-machine"]').textContent).toContain('Macmini9,1');
  });

  it('keeps the machine card apart from a failing disk report', async () => {
    const { view } = page({
      tunnel_status: { running: false },
      mode_get: { mode: 'wallet', chosen: true },
      service_health: { state: 'no_orders', why: '폰 연결이 꺼져 있습니다.', fix: '', node: true, behind: 0, ipfs: true, phone: false, tunnel: false },
      inspect_machine: { model: '', cores: 4, memory_gb: 8, free_disk_gb: 0, laptop: true, gpu: {} },
      disk_now: new Error('읽지 못했습니다'),
    });
    await view.refresh();
    const machine = root.querySelector('[data-slot="parts-machine"]');
    expect(machine.querySelector('.machine-part').textContent).toContain('노트북');
    expect(machine.querySelector('.state-error').textContent).toContain('읽지 못했습니다');
    expect(root.querySelector('.summary-why')).toBeNull();
  });
});
