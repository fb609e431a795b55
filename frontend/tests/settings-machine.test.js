import { afterEach, describe, expect, it, vi } from 'vitest';
import { SUGGEST_WAIT_MS, fitGroup, shopOnlyOffered, startGroup, suggestGroup } from '../src/main/settings-machine.js';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function program(answers) {
  return vi.fn(async (cmd, args) => {
    const answer = typeof answers[cmd] === 'function' ? answers[cmd](args) : answers[cmd];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
}

const machine = (free) => ({ model: 'Macmini9,1', cores: 8, memory_gb: 16, free_disk_gb: free, laptop: false, gpu: { can_mine: false } });
const advice = (pruned) => ({
  conf: { server: 1, dbcache: 450, maxconnections: 16, maxmempool: 100, prune: pruned ? 5000 : null },
  ipfs_profile: 'lowpower',
  reasons: ['첫째 이유', '둘째 이유'],
  disk_use_gb: pruned ? 6 : 47,
  disk_free_after: 54,
  offer_mining: false,
  mining_note: '',
  irreversible: pruned,
});

describe('settings sized to this computer', () => {
  it.each([
    [89, false],
    [90, true],
    [212, true],
    [undefined, false],
  ])('offers shop only with %s GB free: %s', async (free, offered) => {
    expect(shopOnlyOffered(machine(free))).toBe(offered);
    const call = program({ inspect_machine: machine(free) });
    const fit = fitGroup({ call });
    await fit.load();
    const shopOnly = fit.group.querySelector('[data-shop-only="true"]');
    expect(shopOnly.disabled).toBe(!offered);
    expect(fit.group.querySelector('.fit-question .setting-note').textContent !== '').toBe(!offered);
    shopOnly.click();
    await settle();
    expect(call.mock.calls.some(([cmd]) => cmd === 'recommend_setup_for')).toBe(offered);
  });

  it('shows the advice, warns before old blocks are deleted, and applies what was shown', async () => {
    const call = program({
      inspect_machine: machine(60),
      recommend_setup_for: () => advice(true),
      apply_setup: { conf_written: true, ipfs_applied: false, needs_node_restart: true, note: '노드를 다시 켜야 적용됩니다.' },
    });
    const fit = fitGroup({ call });
    await fit.load();
    fit.group.querySelector('[data-shop-only="false"]').click();
    await settle();
    expect(call).toHaveBeenCalledWith('recommend_setup_for', { shopOnly: false });
    expect([...fit.group.querySelectorAll('.reason-list li')].map((li) => li.textContent)).toEqual(['첫째 이유', '둘째 이유']);
    expect(fit.group.querySelector('.advice-facts').textContent).toContain('최근 것만 (5 GB)');
    expect(fit.group.querySelector('.irreversible')).not.toBeNull();
    fit.group.querySelector('.advice .primary-btn').click();
    await settle();
    expect(call).toHaveBeenCalledWith('apply_setup', { conf: advice(true).conf, ipfsProfile: 'lowpower' });
    const result = fit.group.querySelector('.apply-result').textContent;
    expect(result).toContain('노드를 다시 켜야 적용됩니다.');
    expect(result).toContain('IPFS 파일창고 설정은 바꾸지 못했어요.');
  });

  it('shows a failed apply in place and lets the owner try again', async () => {
    const call = program({ inspect_machine: machine(200), recommend_setup_for: () => advice(false), apply_setup: new Error('설정 파일을 쓰지 못했습니다') });
    const fit = fitGroup({ call });
    await fit.load();
    fit.group.querySelector('[data-shop-only="true"]').click();
    await settle();
    expect(fit.group.querySelector('.irreversible')).toBeNull();
    expect(fit.group.querySelector('.advice-facts').textContent).toContain('전부');
    const apply = fit.group.querySelector('.advice .primary-btn');
    apply.click();
    await settle();
    expect(fit.group.querySelector('.apply-result .error').textContent).toBe('설정 파일을 쓰지 못했습니다');
    expect(apply.disabled).toBe(false);
    expect(call.mock.calls.map(([cmd]) => cmd)).not.toContain('open_shop');
  });

  // After the advice is applied the shop is opened: the parts that are not
  // running start, and the owner reads what happened and whether orders work.
  async function applyAndOpen(opened) {
    const call = program({
      inspect_machine: machine(200),
      recommend_setup_for: () => advice(false),
      apply_setup: { conf_written: true, ipfs_applied: true, needs_node_restart: true, note: '노드를 다시 켜야 적용됩니다. 영업 중이면 마감 뒤에 하세요.' },
      open_shop: opened,
    });
    const fit = fitGroup({ call });
    await fit.load();
    fit.group.querySelector('[data-shop-only="true"]').click();
    await settle();
    fit.group.querySelector('.advice .primary-btn').click();
    await settle();
    await settle();
    return { call, fit, result: fit.group.querySelector('.apply-result') };
  }

  it('opens the shop once the settings are written and says what started and whether orders work', async () => {
    const { call, result } = await applyAndOpen({
      services: {
        started: [{ what: 'IPFS', note: '' }],
        skipped: [{ what: '노드', why: '이미 켜져 있습니다' }],
      },
      health: { state: 'local_only', why: '가게 안에서만 주문을 받습니다.', fix: '바깥 연결을 켜세요.', node: true, behind: 0, ipfs: true, phone: false, tunnel: false },
    });
    const cmds = call.mock.calls.map(([cmd]) => cmd);
    expect(cmds.indexOf('open_shop')).toBeGreaterThan(cmds.indexOf('apply_setup'));
    expect(call).toHaveBeenCalledWith('open_shop');
    // The advice does not mine: a miner running here is stopped.
    expect(call).toHaveBeenCalledWith('miner_stop');
    expect(result.textContent).toContain('노드를 다시 켜야 적용됩니다. 영업 중이면 마감 뒤에 하세요.');
    expect(result.querySelector('.open-node').textContent).toBe('이미 켜져 있습니다');
    expect(result.querySelector('.open-started').textContent).toContain('IPFS');
    expect(result.querySelector('.open-health .ready-why').textContent).toBe('가게 안에서만 주문을 받습니다.');
    expect(result.querySelector('.open-health .ready-fix').textContent).toBe('바깥 연결을 켜세요.');
    expect(result.querySelector('.open-health .dot').dataset.level).toBe('warn');
  });

  it('shows the node note of a fresh start and a failed open in place', async () => {
    const note = '따라잡는 중입니다. 처음이면 며칠 걸릴 수 있습니다 — 남은 시간은 「이 컴퓨터 → RVN 노드」에서 보입니다';
    const started = await applyAndOpen({ services: { started: [{ what: '노드', note, reindexing: false }], skipped: [] }, health: { state: 'catching_up', why: '따라잡는 중입니다.', fix: '' } });
    expect(started.result.querySelector('.open-node').textContent).toBe('필요한 것을 켰어요.');
    expect(started.result.querySelector('.open-started').textContent).toContain(note);
    const failed = await applyAndOpen(new Error('이 창에서는 쓸 수 없는 명령입니다'));
    expect(failed.result.querySelector('.open-result .error').textContent).toBe('이 창에서는 쓸 수 없는 명령입니다');
    expect(failed.fit.group.querySelector('.advice .primary-btn').disabled).toBe(false);
  });
});

describe('the quick suggestion', () => {
  afterEach(() => vi.useRealTimers());

  const suggestion = {
    seen: { cores: null, memory_gb: 7.9, free_gb: null },
    suggest: { full_chain: true, mining: false, miner_threads: null, ipfs_gb: null },
    why: ['빈 공간을 읽지 못했습니다.'],
    must_do: ['가게 이름', '메뉴 한 가지', '돈 받을 주소'],
  };

  it('waits up to eight seconds, then says it could not read and offers a retry', async () => {
    vi.useFakeTimers();
    let answer = new Promise(() => {});
    const call = vi.fn(() => answer);
    const suggest = suggestGroup({ call });
    suggest.load();
    await vi.advanceTimersByTimeAsync(SUGGEST_WAIT_MS - 1);
    expect(suggest.group.querySelector('.state-loading')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(suggest.group.querySelector('.state-text').textContent).toBe('읽지 못했어요');
    expect(suggest.group.querySelector('.state-error')).toBeNull();

    answer = Promise.resolve(suggestion);
    suggest.group.querySelector('.state button').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(call).toHaveBeenCalledTimes(2);
    expect(suggest.group.querySelector('.must-list').textContent).toBe('가게 이름메뉴 한 가지돈 받을 주소');
  });

  it('shows unknown measurements as unknown', async () => {
    const suggest = suggestGroup({ call: async () => suggestion });
    await suggest.load();
    const facts = Object.fromEntries([...suggest.group.querySelectorAll('.fact')].map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent]));
    expect(facts).toMatchObject({ 프로세서: '모름', 메모리: '7.9 GB', '빈 공간': '모름', '장부 보관': '전부', '채굴에 쓸 프로세서': '모름', 'IPFS 파일창고 크기': '모름' });
    expect(suggest.group.querySelector('.primary-btn')).toBeNull();
  });
});

describe('applying the suggestion', () => {
  const advised = (suggest) => ({
    seen: { cores: 4, memory_gb: 8, free_gb: 120 },
    suggest: { full_chain: false, mining: false, miner_threads: null, ipfs_gb: 5, ...suggest },
    why: [],
    must_do: [],
  });
  const mounted = async (call) => {
    const suggest = suggestGroup({ call });
    document.body.append(suggest.group);
    await suggest.load();
    return suggest.group;
  };

  it('sets the IPFS limit to the advised size and stops the miner the advice leaves off', async () => {
    const call = vi.fn(async (cmd) => (cmd === 'suggest_setup' ? advised({}) : cmd === 'ipfs_set_storage_max' ? { storage_max: '5GB', needs_restart: true } : { was_running: false }));
    const group = await mounted(call);
    expect(group.textContent).not.toContain('곧 열려요');
    group.querySelector('.suggest-apply').click();
    await settle();
    expect(call.mock.calls.filter(([c]) => c !== 'suggest_setup')).toEqual([['miner_stop'], ['ipfs_set_storage_max', { gb: 5 }]]);
    expect(group.querySelector('.suggest-applied').textContent).toBe('IPFS 파일창고 크기를 5 GB로 정했어요. IPFS 파일창고를 다시 켜면 적용돼요.장부 보관은 바꾸지 않았어요. 「노드」 설정에서 직접 고를 수 있어요.');
  });

  it('leaves a miner the advice keeps, and shows a refusal with the button ready again', async () => {
    const call = vi.fn(async (cmd) => {
      if (cmd === 'suggest_setup') return advised({ mining: true, ipfs_gb: 7.5 });
      if (cmd === 'ipfs_set_storage_max') throw 'IPFS 파일창고에 닿지 못했습니다: connection refused';
      return null;
    });
    const group = await mounted(call);
    group.querySelector('.suggest-apply').click();
    await settle();
    expect(call.mock.calls.map(([c]) => c)).toEqual(['suggest_setup', 'ipfs_set_storage_max']);
    expect(call.mock.calls[1][1]).toEqual({ gb: 7.5 });
    expect(group.querySelector('.suggest-applied .error').textContent).toBe('IPFS 파일창고에 닿지 못했습니다: connection refused');
    expect(group.querySelector('.suggest-apply').disabled).toBe(false);
  });
});

describe('starting with the computer', () => {
  const base = {
    autostart_get: true,
    autostart_audit: { app: true, node: false, extra: false, why: '' },
    awake_status: { holding: true, mode: 'shop', why: 'shop', note: '이 컴퓨터가 잠들지 않게 하고 있습니다.' },
  };

  it('keeps the switch where it was when the change fails', async () => {
    const call = program({ ...base, autostart_set: new Error('자동 시작을 끄지 못했습니다: Permission denied') });
    const start = startGroup({ call });
    await start.load();
    const toggle = start.group.querySelector('.switch');
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    toggle.click();
    await settle();
    expect(call).toHaveBeenCalledWith('autostart_set', { on: false });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(toggle.disabled).toBe(false);
    expect(start.group.querySelector('.setting-note.error').textContent).toBe('자동 시작을 끄지 못했습니다: Permission denied');
  });

  it('follows what the program says is set after a change', async () => {
    // Turning on answered false: the file is not there, so the switch stays off.
    const call = program({ ...base, autostart_get: false, autostart_set: false });
    const start = startGroup({ call });
    await start.load();
    start.group.querySelector('.switch').click();
    await settle();
    expect(start.group.querySelector('.switch').getAttribute('aria-checked')).toBe('false');
    expect(start.group.querySelector('.setting-note').classList.contains('error')).toBe(true);
  });

  it('offers to tidy a second login item and shows what the program did', async () => {
    let extra = true;
    const call = program({
      ...base,
      autostart_audit: () => (extra ? { app: true, node: true, extra: true, why: '자동 시작에 두 개가 올라가 있습니다.' } : { app: true, node: false, extra: false, why: '' }),
      autostart_tidy: () => ((extra = false), { removed: true, note: '프로그램 하나만 남았습니다.' }),
    });
    const start = startGroup({ call });
    await start.load();
    expect(start.group.querySelector('.audit').textContent).toContain('자동 시작에 두 개가 올라가 있습니다.');
    start.group.querySelector('.audit button').click();
    await settle();
    expect(start.group.querySelector('.audit')).toBeNull();
    expect(start.group.querySelector('.setting-note').textContent).toBe('프로그램 하나만 남았습니다.');
  });

  it.each([
    [{ holding: true, note: '잠들지 않게 하고 있습니다.' }, 'ok', '잠들지 않게 하고 있어요'],
    [{ holding: false, note: '깨워 둘 수 없습니다.' }, 'warn', '깨워 둘 수 없어요'],
    [{ holding: false, note: '' }, 'idle', '따로 깨워 두지 않아요'],
  ])('shows keep-awake %o', async (status, level, headline) => {
    const start = startGroup({ call: program({ ...base, awake_status: status }) });
    await start.load();
    expect(start.group.querySelector('.awake-head .dot').dataset.level).toBe(level);
    expect(start.group.querySelector('.awake-headline').textContent).toBe(headline);
  });
});
