import { afterEach, describe, expect, it, vi } from 'vitest';
import { fieldText, ipfsGroup } from '../src/main/settings-ipfs.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

// The program's table, as `ipfs_options` answers it.
const OPTIONS = [
  { key: 'Datastore.StorageMax', label: '저장 한도', type: 'size', what: 'IPFS 파일창고가 이 컴퓨터에서 쓸 수 있는 최대 용량입니다.', cost: '보존한 자산 파일이 여기 들어갑니다. 꽉 차면 새 파일을 못 받습니다.', warn: '보존(핀)한 것은 한도를 넘어도 지워지지 않습니다. 대신 새로 못 받습니다.' },
  { key: 'Datastore.GCPeriod', label: '정리 주기', type: 'duration', what: '보존하지 않은 파일을 얼마마다 지울지.', cost: '짧게 잡는다고 안전해지지 않습니다. 보존 안 한 것을 더 빨리 잃을 뿐입니다.', warn: '보존한 파일은 이 청소에 걸리지 않습니다.' },
  { key: 'Swarm.ConnMgr.HighWater', label: '최대 연결', type: 'number', what: '다른 IPFS 파일창고 노드와 몇 개까지 연결할지.', cost: '오래된 컴퓨터는 낮추세요 (40 정도). 기본은 96입니다.', warn: '' },
  { key: 'Swarm.ConnMgr.LowWater', label: '최소 연결', type: 'number', what: '이 아래로 떨어지면 다시 연결을 찾습니다.', cost: '최대의 절반쯤이 적당합니다.', warn: '' },
  { key: 'Pubsub.Enabled', label: '서버끼리 대화', type: 'switch', what: '다른 가게와 직접 메시지를 주고받는 기능입니다.', cost: '', warn: '실험 기능입니다. 켜려면 IPFS 파일창고를 다시 시작해야 합니다.' },
];

const SNAPSHOT = {
  values: { 'Datastore.StorageMax': '10GB', 'Swarm.ConnMgr.HighWater': 96, 'Pubsub.Enabled': true },
  repo_size: '1048576',
  storage_max: 10737418240,
  objects: '12345',
};

// Each command answers from `answers` (a value, a function of the arguments,
// or an Error whose message is the refusal sentence).
function program(answers) {
  return vi.fn(async (cmd, args) => {
    const answer = typeof answers[cmd] === 'function' ? answers[cmd](args) : answers[cmd];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
}

async function mounted(call) {
  const view = ipfsGroup({ call });
  document.body.append(view.group);
  await view.load();
  return view;
}

const g = () => document.querySelector('[data-group="ipfs"]');
const rowOf = (key) => g().querySelector(`.ipfs-row[data-key="${key}"]`);
const note = () => g().querySelector('.ipfs-note').textContent;
const written = () => g().querySelector('.ipfs-written');
const commands = (call) => call.mock.calls.map(([cmd]) => cmd);

function change(input, value) {
  if (input.type === 'checkbox') input.checked = value;
  else input.value = value;
  input.dispatchEvent(new Event('change'));
}

describe('the IPFS settings pane', () => {
  it('draws one row per setting with its name, control and explanations', async () => {
    const call = program({ ipfs_options: OPTIONS, ipfs_config_read: SNAPSHOT });
    await mounted(call);
    expect(commands(call)).toEqual(['ipfs_options', 'ipfs_config_read']);
    expect([...g().querySelectorAll('.ipfs-row')].map((r) => r.dataset.key)).toEqual(OPTIONS.map((o) => o.key));

    const size = rowOf('Datastore.StorageMax');
    expect(size.querySelector('.ipfs-label').textContent).toBe('저장 한도');
    // The owner reads the label; the daemon's own key names are not shown beside it.
    expect(size.querySelector('.ipfs-name').textContent).toBe('저장 한도');
    expect(size.querySelector('input').value).toBe('10GB');
    expect(size.querySelector('input').placeholder).toBe('기본값');
    expect(size.querySelector('.ipfs-what').textContent).toBe('IPFS 파일창고가 이 컴퓨터에서 쓸 수 있는 최대 용량입니다.');
    expect(size.querySelector('.ipfs-cost b').textContent).toBe('보존한 자산 파일이 여기 들어갑니다. 꽉 차면 새 파일을 못 받습니다.');
    expect(size.querySelector('.ipfs-warn').textContent).toBe('보존(핀)한 것은 한도를 넘어도 지워지지 않습니다. 대신 새로 못 받습니다.');

    // Unreported: an empty field with the placeholder; no empty warn line.
    expect(rowOf('Datastore.GCPeriod').querySelector('input').value).toBe('');
    expect(rowOf('Swarm.ConnMgr.HighWater').querySelector('input').value).toBe('96');
    expect(rowOf('Swarm.ConnMgr.HighWater').querySelector('.ipfs-warn')).toBeNull();

    const sw = rowOf('Pubsub.Enabled');
    expect(sw.querySelector('input').type).toBe('checkbox');
    expect(sw.querySelector('input').checked).toBe(true);
    expect(sw.querySelector('.ipfs-switch-caption').textContent).toBe('켬');
    expect(sw.querySelector('.ipfs-cost')).toBeNull();
    expect(sw.querySelector('.ipfs-warn').textContent).toBe('실험 기능입니다. 켜려면 IPFS 파일창고를 다시 시작해야 합니다.');

    expect(note()).toBe('저장소 1 MB / 10 GB · 객체 12,345개');
  });

  it.each([
    ['a text', 'true', true],
    ['false', false, false],
    ['absent', undefined, false],
    ['the text false', 'false', false],
  ])('ticks the switch only for a true value (%s)', async (_, value, on) => {
    const values = value === undefined ? {} : { 'Pubsub.Enabled': value };
    await mounted(program({ ipfs_options: OPTIONS, ipfs_config_read: { ...SNAPSHOT, values } }));
    expect(rowOf('Pubsub.Enabled').querySelector('input').checked).toBe(on);
    expect(rowOf('Pubsub.Enabled').querySelector('.ipfs-switch-caption').textContent).toBe(on ? '켬' : '끔');
  });

  it.each([
    ['10GB', '10GB'],
    ['"10GB"', '10GB'],
    [96, '96'],
    [null, ''],
    [['a', 'b'], '["a","b"]'],
  ])('shows %j in a field as %j', (value, shown) => {
    expect(fieldText(value)).toBe(shown);
  });

  it.each([
    ['leaves the figures out', { repo_size: null, storage_max: null, objects: null }, '저장소 0 B / 한도 없음 · 객체 0개'],
    // The figure the daemon gives for no limit, as it reaches the page.
    ['has no limit', { repo_size: 1024 ** 2, storage_max: 2 ** 53, objects: 3 }, '저장소 1 MB / 한도 없음 · 객체 3개'],
  ])('shows sizes sanely when the daemon %s', async (_, figures, shown) => {
    await mounted(program({ ipfs_options: OPTIONS, ipfs_config_read: { values: {}, ...figures } }));
    expect(note()).toBe(shown);
  });

  it.each([
    ['Swarm.ConnMgr.HighWater', ' 40 ', { value: '40', isJson: true }],
    ['Datastore.StorageMax', '20GB', { value: '20GB', isJson: false }],
    ['Datastore.GCPeriod', '1h', { value: '1h', isJson: false }],
    ['Swarm.ConnMgr.LowWater', '-5', { value: '-5', isJson: false }],
    ['Pubsub.Enabled', false, { value: 'false', isJson: true }],
  ])('writes %s as the control gives it', async (key, typed, sent) => {
    const call = program({ ipfs_options: OPTIONS, ipfs_config_read: SNAPSHOT, ipfs_config_write: null });
    await mounted(call);
    change(rowOf(key).querySelector('input'), typed);
    await flush();
    expect(call).toHaveBeenLastCalledWith('ipfs_config_write', { key, ...sent });
    expect(written().textContent).toBe(`${key} → ${sent.value} · IPFS 파일창고를 다시 켜야 적용됩니다`);
    expect(written().classList.contains('error')).toBe(false);
  });

  it('shows the refusal of a write', async () => {
    const call = program({
      ipfs_options: OPTIONS,
      ipfs_config_read: SNAPSHOT,
      ipfs_config_write: new Error('IPFS 파일창고가 거부했습니다: failed to parse'),
    });
    await mounted(call);
    change(rowOf('Datastore.StorageMax').querySelector('input'), 'lots');
    await flush();
    expect(written().textContent).toBe('IPFS 파일창고가 거부했습니다: failed to parse');
    expect(written().classList.contains('error')).toBe(true);
  });

  it('shows a failed reading in the note and still draws the rows', async () => {
    await mounted(program({ ipfs_options: OPTIONS, ipfs_config_read: new Error('IPFS 파일창고에 연결하지 못했습니다: Connection refused') }));
    expect(note()).toBe('IPFS 파일창고에 연결하지 못했습니다: Connection refused');
    expect(g().querySelectorAll('.ipfs-row')).toHaveLength(5);
    expect(rowOf('Datastore.StorageMax').querySelector('input').value).toBe('');
  });

  it('offers the two profiles, applies one and reads the section again', async () => {
    const call = program({ ipfs_options: OPTIONS, ipfs_config_read: SNAPSHOT, ipfs_apply_profile: ({ name }) => ({ applied: name, needs_restart: true }) });
    await mounted(call);
    const tiles = [...g().querySelectorAll('.ipfs-profile')];
    expect(tiles.map((t) => [t.dataset.profile, t.textContent])).toEqual([
      ['lowpower', '오래된 컴퓨터연결과 뒷일을 줄입니다'],
      ['default-networking', '기본으로원래대로'],
    ]);
    tiles[0].click();
    await flush();
    expect(commands(call)).toEqual(['ipfs_options', 'ipfs_config_read', 'ipfs_apply_profile', 'ipfs_options', 'ipfs_config_read']);
    expect(call.mock.calls[2][1]).toEqual({ name: 'lowpower' });
    const applied = g().querySelector('.ipfs-applied');
    expect(applied.textContent).toBe('적용했습니다. 사진 보관함을 다시 켜야 반영됩니다.보존한 파일은 그대로입니다.');
    expect(applied.querySelector('b').textContent).toBe('사진 보관함을 다시 켜야');
  });

  it('shows a refused profile without reading again', async () => {
    const call = program({ ipfs_options: OPTIONS, ipfs_config_read: SNAPSHOT, ipfs_apply_profile: new Error('적용하지 못했습니다: Connection refused') });
    await mounted(call);
    g().querySelector('[data-profile="default-networking"]').click();
    await flush();
    expect(g().querySelector('.ipfs-applied').textContent).toBe('적용하지 못했습니다: Connection refused');
    expect(commands(call)).toEqual(['ipfs_options', 'ipfs_config_read', 'ipfs_apply_profile']);
  });
});
