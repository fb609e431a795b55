import { describe, expect, it, vi } from 'vitest';
import { dangerOptions, diskLine, editNumber, editSwitch, nodeConfGroup, presetValues } from '../src/main/settings-node.js';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const opt = (key, type, danger, extra = {}) => ({ key, label: `${key}-이름`, unit: type === 'number' ? 'MB' : '', type, recommended: 1, off: 0, what: `${key} 설명`, cost: '', warn: `${key} 주의`, danger, ...extra });
const OPTIONS = [
  opt('prune', 'number', true, { recommended: 5000 }),
  opt('dbcache', 'number', false),
  opt('maxconnections', 'number', false),
  opt('maxmempool', 'number', false),
  opt('assetindex', 'switch', true, { needs_reindex: true }),
  opt('addressindex', 'switch', true),
  opt('upnp', 'switch', false),
  opt('server', 'switch', true),
];
const TEMPLATES = [
  { id: 'lowspec', name: '오래된 컴퓨터', why: '아낍니다.', values: { prune: 5000, dbcache: 300, maxconnections: 16, maxmempool: 100, server: 1 }, note: '디스크 45 GB → 5 GB.' },
  { id: 'normal', name: '보통', why: '요즘 컴퓨터.', values: { dbcache: 450, maxconnections: 40, server: 1 }, note: '블록을 전부 보관합니다(약 45 GB).' },
];

function program(overrides = {}) {
  const answers = {
    conf_options: OPTIONS,
    conf_templates: TEMPLATES,
    conf_read: { path: '/d/vezav.conf', exists: true, values: { prune: 5000, dbcache: 450, assetindex: 1, upnp: 1, server: 1 }, others: ['rpcport=8766'] },
    disk_now: { chain_gb: 41, ipfs_gb: 3, total_gb: 44, pruned: false, reclaimable_gb: 35 },
    conf_write: (args) => ({
      wrote: Object.entries(args.values).filter(([, v]) => v !== null).map(([key, value]) => ({ key, value })),
      backup: '/d/vezav.conf.bak',
      needs_restart: true,
    }),
    ...overrides,
  };
  return vi.fn(async (cmd, args) => {
    const answer = typeof answers[cmd] === 'function' ? answers[cmd](args) : answers[cmd];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
}

async function card(overrides, confirm = vi.fn(async () => true)) {
  const call = program(overrides);
  const conf = nodeConfGroup({ call, confirm });
  await conf.load();
  return { call, confirm, conf, el: conf.group };
}

const row = (el, key) => el.querySelector(`.conf-row[data-key="${key}"]`);
const writes = (call) => call.mock.calls.filter(([cmd]) => cmd === 'conf_write').map(([, args]) => args.values);

describe('the node settings card', () => {
  it.each([
    [{ prune: 5000, server: 1, dbcache: 450 }, ['prune', 'server']],
    [{ prune: 0, server: null, assetindex: 0 }, []],
    [{ addressindex: 1, upnp: 1, dbcache: 9000 }, ['addressindex']],
    [{}, []],
  ])('asks before saving dangerous options that are set: %o', (values, keys) => {
    expect(dangerOptions(OPTIONS, values).map((o) => o.key)).toEqual(keys);
  });

  it.each([
    ['', null],
    ['  ', null],
    ['300', 300],
    ['1.7', 1],
    ['-5', 0],
  ])('reads the number field %j as %j', (text, value) => {
    expect(editNumber({ dbcache: 450 }, 'dbcache', text)).toEqual({ dbcache: value });
  });

  it('turns a switch off as a removed key and on as 1', () => {
    expect(editSwitch({ server: 1 }, 'server', false)).toEqual({ server: null });
    expect(editSwitch({}, 'upnp', true)).toEqual({ upnp: 1 });
  });

  it.each([
    ['a pruning node', { pruned: true, chain_gb: 5.24, ipfs_gb: 3, reclaimable_gb: 0 }, OPTIONS, '장부를 아껴 쓰는 중입니다 — 지금 5.2 GB'],
    ['much to give back', { pruned: false, chain_gb: 41, ipfs_gb: 3, reclaimable_gb: 35 }, OPTIONS, '체인 장부 41 GB · IPFS 파일창고 3 GB블록 정리를 5,000 MB로 켜면 35 GB를 비울 수 있어요. 잔액·자산·주문은 그대로입니다.'],
    ['exactly 3 GB to give back', { pruned: false, chain_gb: 8, ipfs_gb: 1, reclaimable_gb: 3 }, OPTIONS, '체인 장부 8 GB · IPFS 파일창고 1 GB'],
    ['a little over 3 GB, no prune option', { pruned: false, chain_gb: 8, ipfs_gb: 1, reclaimable_gb: 3.4 }, [], '체인 장부 8 GB · IPFS 파일창고 1 GB블록 정리를 5,000 MB로 켜면 3.4 GB를 비울 수 있어요. 잔액·자산·주문은 그대로입니다.'],
  ])('words the disk line for %s', async (_, disk, options, text) => {
    const { el } = await card({ disk_now: disk, conf_options: options });
    expect(el.querySelector('.conf-disk').textContent).toBe(text);
    expect(diskLine(null, OPTIONS)).toBeNull();
  });

  it('opens by naming the switch that sets these values, and says the card is for changing them by hand', () => {
    const { group } = nodeConfGroup({ call: program() });
    const intro = group.querySelector('.setting-title + p').textContent;
    expect(intro).toContain('「오래된 컴퓨터로 아끼기」');
    expect(intro).toContain('손으로');
    expect(group.querySelector('.setting-title').textContent).toBe('세부 설정');
  });

  it('leaves the disk line empty when the disk summary fails', async () => {
    const { el } = await card({ disk_now: new Error('못 읽었습니다') });
    expect(el.querySelector('.conf-disk').textContent).toBe('');
    expect(el.querySelector('.setting-note').textContent).toBe('');
    expect(el.querySelectorAll('.conf-row')).toHaveLength(8);
  });

  it('draws the working values and lists the lines it leaves alone', async () => {
    const { el } = await card();
    expect(row(el, 'prune').querySelector('input').value).toBe('5000');
    expect(row(el, 'maxmempool').querySelector('input').value).toBe('');
    expect(row(el, 'maxmempool').querySelector('input').getAttribute('placeholder')).toBe('기본값');
    expect(row(el, 'assetindex').querySelector('input').checked).toBe(true);
    expect(row(el, 'addressindex').querySelector('input').checked).toBe(false);
    expect(row(el, 'addressindex').textContent).toContain('끔');
    expect(el.querySelector('.conf-others').textContent).toBe(
      '이 앱이 관리하지 않는 줄 1개는 그대로 둡니다:rpcport=8766노드 설정 파일에 사장님이나 다른 프로그램이 직접 적어 둔 줄이에요. 이 앱은 읽기만 하고 고치지 않아요. 무슨 뜻인지 모르면 그대로 두세요.',
    );
  });

  it('replaces the whole working set with a preset and saves exactly that after confirming', async () => {
    const { el, call, confirm } = await card();
    el.querySelector('[data-preset="normal"]').click();
    expect(el.querySelector('.setting-note').textContent).toBe('보통 값을 채웠습니다. 블록을 전부 보관합니다(약 45 GB).');
    expect(row(el, 'prune').querySelector('input').value).toBe('');
    expect(row(el, 'assetindex').querySelector('input').checked).toBe(false);
    expect(call).not.toHaveBeenCalledWith('conf_write', expect.anything());

    el.querySelector('.setting-actions .primary-btn').click();
    await settle();
    // Only the app link is dangerous and set in this preset.
    const lines = confirm.mock.calls[0][0].lines.map((parts) => parts.map((p) => (typeof p === 'string' ? p : p.textContent)).join(''));
    expect(confirm.mock.calls[0][0]).toMatchObject({ title: '되돌리기 어려운 설정이 있습니다', confirm: '저장합니다' });
    expect(lines).toEqual(['· server-이름 — server 주의']);
    expect(writes(call)).toEqual([{ dbcache: 450, maxconnections: 40, server: 1 }]);
    const result = el.querySelector('.conf-result').textContent;
    expect(result).toContain('저장했습니다');
    expect(result).toContain('서버를 다시 켜야 적용됩니다.');
    expect(result).toContain('vezav.conf.bak');
    // Each saved line says what the setting is, with the file's key beside it.
    expect([...el.querySelectorAll('.conf-wrote .fact')].map((f) => f.textContent)).toEqual(['dbcache-이름 dbcache450 MB', 'maxconnections-이름 maxconnections40 MB', 'server-이름 server켬']);
  });

  it('writes nothing when the owner refuses the confirmation', async () => {
    const { el, call, confirm } = await card({}, vi.fn(async () => false));
    el.querySelector('.setting-actions .primary-btn').click();
    await settle();
    expect(confirm.mock.calls[0][0].lines).toHaveLength(3); // prune, assetindex, server
    expect(writes(call)).toEqual([]);
  });

  it('saves emptied fields and unticked switches as removed keys without asking', async () => {
    const { el, call, confirm } = await card();
    const prune = row(el, 'prune').querySelector('input');
    prune.value = '';
    prune.dispatchEvent(new Event('input'));
    for (const key of ['assetindex', 'server']) {
      const box = row(el, key).querySelector('input');
      box.checked = false;
      box.dispatchEvent(new Event('change'));
    }
    expect(row(el, 'server').textContent).toContain('끔');
    el.querySelector('.setting-actions .primary-btn').click();
    await settle();
    expect(confirm).not.toHaveBeenCalled();
    expect(writes(call)).toEqual([{ prune: null, dbcache: 450, assetindex: null, upnp: 1, server: null }]);
  });

  it('shows a failed write in a warning box', async () => {
    const { el } = await card({ conf_write: new Error('쓰지 못했습니다: Permission denied') }, vi.fn(async () => true));
    el.querySelector('.setting-actions .primary-btn').click();
    await settle();
    expect(el.querySelector('.conf-result .notice.warn').textContent).toBe('쓰지 못했습니다: Permission denied');
    expect(el.querySelector('.setting-actions .primary-btn').disabled).toBe(false);
  });

  it('shows a failed read in the note area and does not offer to save', async () => {
    const { el } = await card({ conf_read: new Error('노드 폴더를 읽지 못했습니다') });
    expect(el.querySelector('.setting-note.error').textContent).toBe('노드 폴더를 읽지 못했습니다');
    expect(el.querySelectorAll('.conf-row')).toHaveLength(0);
    expect(el.querySelector('.setting-actions .primary-btn').disabled).toBe(true);
  });

  it('copies preset values so that editing never changes the preset', () => {
    const values = presetValues(TEMPLATES[0]);
    values.prune = null;
    expect(TEMPLATES[0].values.prune).toBe(5000);
    expect(presetValues({ values: null })).toEqual({});
  });
});
