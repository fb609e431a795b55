import { beforeEach, describe, expect, it, vi } from 'vitest';
import { copyText, createStatusPage, prepHeadline, renderBootReport, renderPrepResult, wantsBoost } from '../src/main/status-page.js';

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
    root.innerHTML = ['summary', 'node', 'boot', 'prep', 'machine', 'ipfs']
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

  // A stop from the node card reads the health again outside the page.
  it('redraws the service summary from a health answer read elsewhere', async () => {
    const { view } = page({ service_health: { state: 'ok', why: '', fix: '', node: true, behind: 0, ipfs: true, phone: false, tunnel: false } });
    await view.refresh();
    const nodeRow = () => root.querySelector('.summary-row[data-part="node"]');
    expect(nodeRow().querySelector('.dot').dataset.level).toBe('ok');
    view.showHealth({ state: 'down', why: '', fix: '', node: false, behind: 0, ipfs: true, phone: false, tunnel: false });
    expect(nodeRow().querySelector('.dot').dataset.level).toBe('bad');
    expect(nodeRow().textContent).toBe('노드꺼져 있어요');
  });

  it.each([
    ['a limit', { running: true, peers: 7 }, { used_bytes: 2 * 1024 ** 3, max_bytes: 10 * 1024 ** 3, objects: 9 }, ['7곳과 연결됨', '2.0 GB / 10.0 GB 쓰는 중 (20%)']],
    ['a limit of 0, shown as no figure', { running: true, peers: null }, { used_bytes: 1024 ** 2, max_bytes: 0, objects: 1 }, ['1.0 MB 쓰는 중']],
    ['the daemon\'s figure for no limit, shown as no figure', { running: true, peers: null }, { used_bytes: 1024 ** 2, max_bytes: 2 ** 53, objects: 1 }, ['1.0 MB 쓰는 중']],
    ['unreadable figures', { running: true, peers: 2 }, new Error('Could not read repo stats: x'), ['보관함 용량을 읽지 못했어요.']],
    ['the daemon off', { running: false }, undefined, []],
  ])('shows the file store peers and use in the IPFS part with %s', async (_, ipfsStatus, repo, lines) => {
    const { view, call } = page({ ipfs_status: ipfsStatus, repo_size: repo, boot_report: { pending: true } });
    await view.refresh();
    const slot = root.querySelector('[data-slot="parts-ipfs"]').nextElementSibling;
    expect([...slot.querySelectorAll('p')].map((p) => p.textContent)).toEqual(lines);
    expect(call.mock.calls.some(([cmd]) => cmd === 'repo_size')).toBe(ipfsStatus.running !== false);
  });

  it.each([
    ['runs', true, false],
    ['is off', false, true],
  ])('offers "내 파일 지키기" only while the file store %s', async (_, running, hidden) => {
    const { view, call } = page({
      service_health: { state: 'ok', why: '', fix: '', node: true, behind: 0, ipfs: running, phone: true, tunnel: false },
      pin_my_assets: { pinned: 2, already: 1, missing: 0, declined: 0, note: '' },
    });
    await view.refresh();
    const card = root.querySelector('.pin-card');
    expect(card.querySelector('h3').textContent).toBe('서로 파일 지켜 주기');
    expect(card.hidden).toBe(hidden);
    if (!running) return;
    card.querySelector('button.pin-mine').click();
    await vi.waitFor(() => expect(call.mock.calls.some(([cmd]) => cmd === 'pin_my_assets')).toBe(true), { timeout: 60_000 });
  });

  // The program's own words for a missing program.
  const NODE_INSTALL = '레이븐 노드를 설치해 주세요. 애플 실리콘 맥은 공식 배포가 없어 아직 같이 넣지 못합니다.';
  const IPFS_INSTALL = 'IPFS 파일창고가 없습니다. Sablewick Desktop 을 다시 받아 설치하시면 같이 들어옵니다. (직접 깔려면 brew install ipfs)';
  const status = (nodeInstalled, ipfsInstalled, looked) => ({
    node: { running: false, installed: nodeInstalled, path: nodeInstalled ? '/usr/bin/ravend' : null, ours: false, install: NODE_INSTALL, looked },
    ipfs: { running: false, installed: ipfsInstalled, path: null, ours: false, install: IPFS_INSTALL },
  });

  it('shows the install advice and at most 24 places looked at only for a program that is missing', async () => {
    const looked = Array.from({ length: 30 }, (_, i) => `/place/${i}/ravend`);
    const { view } = page({ services_status: status(false, false, looked), boot_report: { pending: true } });
    await view.refresh();
    const nodeHint = root.querySelector('[data-part="node"] .install-hint');
    expect(nodeHint.querySelector('.install-text').textContent).toBe(NODE_INSTALL);
    expect([...nodeHint.querySelectorAll('.looked-list li')].map((li) => li.textContent)).toEqual(looked.slice(0, 24));
    const ipfsHint = root.querySelector('[data-part="ipfs"] .install-hint');
    expect(ipfsHint.querySelector('.install-text').textContent).toBe(IPFS_INSTALL);
    expect(ipfsHint.querySelector('.looked-list')).toBeNull();
  });

  it('says nothing about installing when both programs are found', async () => {
    const { view } = page({ services_status: status(true, true, ['/usr/bin/ravend']), boot_report: { pending: true } });
    await view.refresh();
    expect(root.querySelector('.install-hint')).toBeNull();
  });

  it('shows the start-up report: notes, what started, what was left out and why, and the mining note', async () => {
    const report = {
      notes: ['노드에 말을 걸 수 있게 열었습니다', '자산·주소 색인을 처음부터 켰습니다 — 지금은 공짜입니다. 나중에 켜면 몇 시간 걸립니다.'],
      started: [{ what: '노드', note: '따라잡는 중입니다.', reindexing: false }],
      skipped: [{ what: 'IPFS', why: 'IPFS 파일창고를 준비하지 못했습니다: 권한이 없습니다' }],
      mining: { ready: false, why: '이 컴퓨터로는 못 캡니다 — 캐는 프로그램(kawpowminer)이 없습니다. 채굴은 그래픽카드가 있는 따로 있는 기계에서 하고, 이 지갑 주소로 받으시면 됩니다.' },
    };
    const { call, view } = page({ services_status: status(true, true, []), boot_report: report });
    await view.refresh();
    expect(call).toHaveBeenCalledWith('boot_report');
    const body = root.querySelector('[data-slot="parts-boot"]');
    expect([...body.querySelectorAll('.boot-notes li')].map((li) => li.textContent)).toEqual(report.notes);
    expect(body.querySelector('.boot-started').textContent).toBe('노드 따라잡는 중입니다.');
    expect(body.querySelector('.boot-skipped').textContent).toBe('IPFS IPFS 파일창고를 준비하지 못했습니다: 권한이 없습니다');
    expect(body.querySelector('.boot-mining').textContent).toBe(report.mining.why);
  });

  it('reads the start-up report again while the start still runs, as its card promises', async () => {
    const reports = [{ pending: true }, { pending: true }, { notes: ['노드에 말을 걸 수 있게 열었습니다'], started: [], skipped: [] }];
    const call = vi.fn(async (cmd) => (cmd === 'boot_report' ? reports.shift() ?? { notes: [], started: [], skipped: [] } : cmd === 'services_status' ? status(true, true, []) : undefined));
    const waits = [];
    const wait = (ms) => (waits.push(ms), Promise.resolve());
    const nodeWatch = { subscribe: () => {}, refresh: () => {}, last: { ok: true, value: { behind: 0, synced: true } } };
    const view = createStatusPage({ root, call, nodeWatch, wait });
    await view.refresh();
    for (let i = 0; i < 10; i++) await settle();
    const body = root.querySelector('[data-slot="parts-boot"]');
    expect(body.querySelector('.boot-pending')).toBeNull();
    expect([...body.querySelectorAll('.boot-notes li')].map((li) => li.textContent)).toEqual(['노드에 말을 걸 수 있게 열었습니다']);
    expect(call.mock.calls.filter(([cmd]) => cmd === 'boot_report')).toHaveLength(3);
    expect(waits.filter((ms) => ms === 3000)).toHaveLength(2);
  });

  it('follows the node once it has caught up: the start-up note on the node and the mining card', async () => {
    root.insertAdjacentHTML('beforeend', '<article class="part" data-part="mining"><div class="part-head"><span class="dot"></span></div><div data-slot="parts-mining"></div></article>');
    const subscribers = new Set();
    const nodeWatch = {
      last: { ok: true, value: { behind: 5000, synced: false } },
      subscribe(fn) {
        subscribers.add(fn);
        fn(this.last);
      },
      refresh: () => {},
    };
    const publish = (value) => {
      nodeWatch.last = { ok: true, value };
      for (const fn of subscribers) fn(nodeWatch.last);
    };
    let hps = 0;
    const answers = {
      boot_report: { notes: [], started: [{ what: '노드', note: '따라잡는 중입니다. 처음이면 며칠 걸릴 수 있습니다', reindexing: false }, { what: 'IPFS', note: '' }], skipped: [], mining: { ready: false, why: '' } },
      miner_running: { running: false },
      mining_status: () => ({ blocks: 10, network_hps: hps }),
    };
    const call = vi.fn(async (cmd) => (typeof answers[cmd] === 'function' ? answers[cmd]() : answers[cmd]));
    const view = createStatusPage({ root, call, nodeWatch });
    await view.refresh();
    await settle();
    const started = () => [...root.querySelectorAll('.boot-started')].map((li) => li.textContent);
    const network = () => [...root.querySelectorAll('[data-slot="parts-mining"] .fact')].find((f) => f.querySelector('dt').textContent === '네트워크 전체').querySelector('dd').textContent;
    expect(started()).toEqual(['노드 따라잡는 중입니다. 처음이면 며칠 걸릴 수 있습니다', 'IPFS 켰어요.']);
    expect(network()).toBe('확인 중');

    publish({ behind: 3, synced: false });
    await settle();
    expect(started()[0]).toBe('노드 따라잡는 중입니다. 처음이면 며칠 걸릴 수 있습니다');

    hps = 5.31e9;
    publish({ behind: 0, synced: true });
    await settle();
    expect(started()).toEqual(['노드 켰어요. 지금은 다 따라잡았어요.', 'IPFS 켰어요.']);
    expect(network()).toBe('5.3 GH/s');

    // Caught up with no rate from the node: not "checking" for ever.
    hps = 0;
    publish({ behind: 1, synced: false });
    publish({ behind: 0, synced: true });
    await settle();
    expect(network()).toBe('노드가 알려 주지 않아요');
  });

  it.each([
    ['still starting', { ok: true, value: { pending: true } }, '아직 켜는 중이에요. 끝나면 여기에 적어 둘게요.'],
    ['with nothing to tell', { ok: true, value: { notes: [], started: [], skipped: [], mining: { ready: true, why: '', path: '/x' } } }, '켜면서 따로 한 일은 없어요.'],
    ['unreadable', { ok: false, error: '읽지 못했습니다' }, '읽지 못했습니다'],
  ])('shows a start-up report that is %s', (_, result, text) => {
    const body = document.createElement('div');
    renderBootReport(body, result, () => {});
    expect(body.textContent).toContain(text);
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
