import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { miningSheet, mountMiningCard, powerAdvice, showMiningRow, soloTime } from '../src/main/mining-card.js';

const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

const PRESETS = [
  { name: 'RTX 3060', mh: 22, watts: 115 },
  { name: '직접 입력', mh: 0, watts: 0 },
];
const CURVE = {
  50: { hash_ratio: 0.7, noise: '거의 안 들립니다' },
  70: { hash_ratio: 0.9, noise: '조용한 편입니다' },
  75: { hash_ratio: 0.9, noise: '들립니다' },
  95: { hash_ratio: 0.98, noise: '시끄럽습니다' },
  100: { hash_ratio: 1, noise: '시끄럽습니다 — 카운터 옆에 두면 손님이 압니다' },
};

function program(overrides = {}) {
  const calls = [];
  const answers = {
    detect_gpu: { chipset: 'GeForce <b>RTX</b>', can_mine: true, why: '쓸 수 있어요' },
    gpu_presets: PRESETS,
    known_pools: [{ name: '2Miners', url: 'rvn.2miners.com:6060' }, { name: 'Flypool', url: 'stratum-ravencoin.flypool.org:3333' }],
    mac_miners: [{ name: 'kawpowminer-mac', what: '맥용', url: 'https://example.org/mac' }],
    power_curve: ({ power }) => CURVE[power] ?? { hash_ratio: 0.9, noise: '들립니다' },
    mining_reality: { net_krw: 123.4, rvn_per_day: 1.23456, income_krw: 500.2, power_krw: 376.8, share: 0.0000123, contribution: { solo_days_per_block: 400 } },
    mining_status: { network_hps: 5.5e12, blocks: 3000000, difficulty: 123456.7 },
    miner_running: { running: false },
    mining_address: 'RAddr1',
    miner_command: ({ worker }) => ({ trex: `t-rex -u RAddr1.${worker}`, nbminer: 'nbminer x', gminer: 'gminer y', note: '노트', power: 70 }),
    miner_start: { running: true, note: '앱을 끄면 채굴도 함께 멈춥니다.' },
    miner_stop: { running: false, was_running: true },
    open_external: { fail: '이 주소는 열지 않습니다. 우리가 아는 곳만 엽니다.' },
    ...overrides,
  };
  const call = vi.fn(async (cmd, args) => {
    calls.push([cmd, args]);
    let a = answers[cmd];
    if (typeof a === 'function') a = a(args ?? {});
    if (a && typeof a === 'object' && 'fail' in a) throw a.fail;
    return a;
  });
  return { call, calls, answers };
}

const $ = (id) => document.getElementById(id);
const fire = (el, type) => el.dispatchEvent(new Event(type, { bubbles: true }));
let card;

function mount(p, more = {}) {
  document.body.innerHTML = '<div id="slot"></div>';
  card = mountMiningCard({ slot: $('slot'), call: p.call, copy: vi.fn(async () => {}), isHidden: () => false, setTimer: () => {}, ...more });
  return card;
}

afterEach(() => card?.stop());

describe('mining card', () => {
  it('estimates the income and shows the card survey as text', async () => {
    const p = program();
    await mount(p).ready;
    await settle();
    expect($('mn-detect').querySelector('b').textContent).toBe('GeForce <b>RTX</b>');
    expect([...$('mn-gpu').options].map((o) => o.textContent)).toEqual(['RTX 3060 · 약 22 MH/s', '직접 입력 · 약 0 MH/s']);
    expect(p.calls).toContainEqual(['mining_reality', { hashrateMh: 22 * 0.9, watts: (115 * 70) / 100, krwPerKwh: 150 }]);
    const lines = [...$('mn-calc').querySelectorAll('p')].map((x) => x.textContent);
    expect(lines[0]).toBe('하루 +123원');
    expect(lines[1]).toBe('캐는 것 1.235 RVN (약 500원) · 전기 377원');
    expect(lines[2]).toBe('네트워크 전체의 1.2e-3% · 혼자 캐면 블록 하나에 평균 1년 걸립니다 — 그래서 풀에 들어갑니다');
    expect($('mn-calc').textContent).not.toContain('손해');
    expect($('mn-powernote').textContent).toContain('70% — 해시 90% (약 19.8 MH/s) · 81W · 조용한 편입니다');
    expect($('mn-powernote').textContent).toContain('와트당 수익이 100%일 때보다 높습니다.');
  });

  it('on a computer with no graphics card and no macOS, says both in words', async () => {
    const p = program({
      detect_gpu: { chipset: '알 수 없음', can_mine: false, why: '레이븐 채굴에는 NVIDIA나 AMD 그래픽카드가 필요합니다.' },
      display_mode_get: { settings: {}, supports: { os: 'linux' } },
    });
    await mount(p).ready;
    await settle();
    expect($('mn-detect').querySelector('b').textContent).toBe('이 컴퓨터로는 캘 수 없습니다 — 그래픽카드를 찾지 못했어요');
    expect($('mn-miners').querySelector('.mn-not-mac').textContent).toBe(
      '이 컴퓨터는 맥(macOS)이 아니라서 맥용 채굴기는 보여 드리지 않아요. NVIDIA·AMD 그래픽카드용 채굴기(T-Rex·NBMiner·GMiner)를 만든 곳에서 직접 받아 다운로드 폴더나 PATH 에 두고, 그 실행 파일 이름을 아래 칸에 적어 주세요.',
    );
    // Programs for macOS are not offered on another system.
    expect($('mn-miners').querySelector('.mac-miner')).toBeNull();
  });

  it('names the card it found that cannot mine, and says nothing of macOS where the system is not known', async () => {
    const p = program({ detect_gpu: { chipset: 'Intel UHD 630', can_mine: false, why: '내장 그래픽' } });
    await mount(p).ready;
    await settle();
    expect($('mn-detect').querySelector('b').textContent).toBe('이 컴퓨터로는 캘 수 없습니다 — Intel UHD 630');
    expect($('mn-miners').querySelector('.mn-not-mac')).toBeNull();
    expect($('mn-miners').querySelector('.mac-miner b').textContent).toBe('kawpowminer-mac');
  });

  it('uses the manual fields for the manual preset, 30 MH/s and 150 W when emptied, and warns at a loss', async () => {
    const p = program({ mining_reality: { net_krw: -5, rvn_per_day: 0, income_krw: 0, power_krw: 5, share: 0, contribution: { solo_days_per_block: null } } });
    await mount(p).ready;
    $('mn-gpu').value = '1';
    fire($('mn-gpu'), 'change');
    await settle();
    expect($('mn-custom').hidden).toBe(false);
    $('mn-mh').value = '';
    $('mn-watts').value = '';
    fire($('mn-mh'), 'input');
    await settle();
    expect(p.calls.at(-1)).toEqual(['mining_reality', { hashrateMh: 30 * 0.9, watts: 105, krwPerKwh: 150 }]);
    expect($('mn-calc').textContent).toContain('하루 -5원');
    expect($('mn-calc').textContent).toContain('평균 — 걸립니다');
    expect($('mn-calc').textContent).toContain('지금 시세·전기료로는 손해입니다.');
  });

  it.each([
    [70, 'ok'],
    [75, null],
    [90, null],
    [95, 'warn'],
    [100, 'warn'],
  ])('gives the power level %i its advice', (e, tone) => {
    expect(powerAdvice(e)?.tone ?? null).toBe(tone);
  });

  it.each([
    [null, '—'],
    [Number.NaN, '—'],
    [40000, '100년 넘게'],
    [730, '{0}년'],
    [12.4, '{0}일'],
  ])('reads the solo time %s', (days, pattern) => {
    expect(soloTime(days)[0]).toBe(pattern);
  });

  it('builds command lines only once an address exists, and sends nothing to start before it', async () => {
    const p = program();
    await mount(p).ready;
    $('mn-power').value = '80';
    fire($('mn-power'), 'input');
    $('mn-run').click();
    await settle();
    expect(p.calls.map(([c]) => c)).not.toContain('miner_command');
    expect(p.calls.map(([c]) => c)).not.toContain('miner_start');
    expect($('mn-runnote').textContent).toBe('받을 주소를 먼저 만드세요.');

    $('mn-addr').click();
    await settle();
    expect($('mine-note').textContent).toBe('주소를 만들었습니다');
    expect([...$('mn-setup').querySelectorAll('pre')].map((x) => x.textContent)).toEqual(['t-rex -u RAddr1.', 'nbminer x', 'gminer y']);
    expect(p.calls).toContainEqual(['miner_command', { pool: 'rvn.2miners.com:6060', address: 'RAddr1', worker: '', power: 80 }]);

    $('mn-run').click();
    await settle();
    expect(p.calls).toContainEqual(['miner_start', { binary: 'kawpowminer', pool: 'rvn.2miners.com:6060', address: 'RAddr1', worker: '', power: 80 }]);
    expect($('mn-runnote').textContent).toBe('켰습니다 — 앱을 끄면 채굴도 함께 멈춥니다.');
  });

  it('shows a running miner with its last line as text and repeats only while the window shows', async () => {
    vi.useFakeTimers();
    try {
      let hidden = false;
      const p = program({ miner_running: { running: true, minutes: 3, binary: '/home/o/Downloads/kawpowminer', last: '<img src=x onerror=alert(1)>' } });
      mount(p, { isHidden: () => hidden });
      await vi.advanceTimersByTimeAsync(0);
      expect($('mn-runstate').textContent).toContain('캐는 중 · 3분째');
      expect($('mn-runstate').querySelector('img')).toBeNull();
      expect($('mn-runstate').textContent).toContain('<img src=x onerror=alert(1)>');
      expect($('mn-run').disabled).toBe(true);
      expect($('mn-halt').disabled).toBe(false);
      const count = () => p.calls.filter(([c]) => c === 'miner_running').length;
      const before = count();
      await vi.advanceTimersByTimeAsync(4000);
      expect(count()).toBe(before + 1);
      hidden = true;
      await vi.advanceTimersByTimeAsync(8000);
      expect(count()).toBe(before + 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('stops and says whether a miner was running; the link opener refusal is ignored', async () => {
    const p = program({ miner_running: { running: true, minutes: 0, binary: 'k', last: '켜는 중…' }, miner_stop: { running: false, was_running: false } });
    await mount(p).ready;
    $('mn-halt').click();
    await settle();
    expect($('mn-runnote').textContent).toBe('캐고 있지 않았습니다.');
    $('mn-miners').querySelector('button').click();
    await settle();
    expect(p.calls).toContainEqual(['open_external', { url: 'https://example.org/mac' }]);
  });

  it('shows an error without its unknown-outcome mark', async () => {
    const p = program({ mining_address: { fail: 'SENT_UNKNOWN: 노드에 닿지 못했습니다.' } });
    await mount(p).ready;
    $('mn-addr').click();
    await settle();
    expect($('mine-note').textContent).toBe('노드에 닿지 못했습니다.');
    expect($('mine-note').dataset.tone).toBe('danger');
  });

  it('shows the mined income of 30 days', async () => {
    const p = program({ mining_income: { days: 30, total_rvn: 1.234567, total_krw: 90.4, count: 2, last: null, recent: [] } });
    await mount(p).ready;
    $('mn-income').click();
    await settle();
    expect($('mn-incomebox').textContent).toBe('1.2346 RVN약 90원 · 최근 30일 · 2회');
    expect($('mn-incomenote').textContent).toBe('');
  });
});

describe('mining row and sheet', () => {
  beforeEach(() => {
    document.body.innerHTML =
      '<button class="status-row soon" data-row="mining"><span class="dot"></span><span class="row-name">채굴</span><span class="row-state">준비 중</span></button>';
  });

  it.each([
    [{ running: true }, '채굴 켜짐'],
    [{ running: false }, '채굴 꺼짐'],
    [{ fail: 'x' }, '채굴 꺼짐'],
  ])('reads %j as %s', async (answer, text) => {
    const p = program({ miner_running: answer });
    await showMiningRow(document.querySelector('.status-row'), p.call);
    expect(document.querySelector('.row-state').textContent).toBe(text);
    expect(document.querySelector('.status-row').classList.contains('soon')).toBe(false);
  });

  it('captions the sheet with the start-up note while nothing runs', async () => {
    const p = program({ boot_report: { mining: { why: '이 컴퓨터로는 못 캡니다 — 캐는 프로그램(kawpowminer)이 없습니다.' } }, mining_status: { network_hps: 0, blocks: 7 } });
    const open = vi.fn();
    const sheet = await miningSheet({ call: p.call, openSettings: open });
    expect(sheet.textContent).toContain('지금꺼져 있습니다');
    expect(sheet.textContent).toContain('네트워크 전체확인 중');
    expect(sheet.textContent).toContain('블록7');
    expect(sheet.textContent).toContain('이 컴퓨터로는 못 캡니다 — 캐는 프로그램(kawpowminer)이 없습니다.');
    const button = sheet.querySelector('button');
    expect(button.textContent).toBe('채굴 켜는 곳으로');
    button.click();
    expect(open).toHaveBeenCalled();
  });

  it('captions a running miner and leads to its settings', async () => {
    const p = program({ miner_running: { running: true } });
    const sheet = await miningSheet({ call: p.call });
    expect(sheet.textContent).toContain('따로 있는 GPU 기계가 캐고 수익만 이 지갑으로 옵니다.');
    expect(sheet.textContent).toContain('5500.0 GH/s');
    expect(sheet.querySelector('button').textContent).toBe('채굴 설정 열기');
    expect(p.calls.map(([c]) => c)).not.toContain('boot_report');
  });
});

describe('the mining card after the node comes up', () => {
  it('reads its figures again instead of keeping the failure it showed', async () => {
    const off = '레이븐 노드가 꺼져 있거나 아직 켜지는 중이에요. 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.';
    let up = false;
    const p = program({
      mining_reality: () => (up ? { net_krw: 123.4, rvn_per_day: 1.23456, income_krw: 500.2, power_krw: 376.8, share: 0.0000123, contribution: { solo_days_per_block: 400 } } : { fail: off }),
    });
    const view = mount(p);
    await view.ready;
    await settle();
    expect($('mn-calc').textContent).toBe(off);
    up = true;
    await view.refresh();
    await settle();
    expect($('mn-calc').textContent).not.toContain(off);
    expect($('mn-calc').textContent).toContain('하루 +123원');
  });
});
