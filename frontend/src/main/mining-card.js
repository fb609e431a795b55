// The mining card on the settings page "이 컴퓨터" and the sidebar's mining row.
// The card estimates what a separate GPU machine earns, hands it a receiving
// address and ready command lines, and starts or stops a miner on this
// computer. The receiving address lives only in the page's memory.
//
// Node and miner texts (the miner's last line, its path, pool names) are
// shown as text, never as markup.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { errorText } from '../shared/errors.js';
import { t } from '../shared/i18n.js';
import { ago } from '../shared/format.js';

export const RUN_EVERY_MS = 4000;
export const COPIED_MS = 1300;
const MINERS = [
  ['trex', 'T-Rex'],
  ['nbminer', 'NBMiner'],
  ['gminer', 'GMiner'],
];

// A command's error as the card shows it: without the "SENT_UNKNOWN: " mark.
export function shownFailure(err) {
  return errorText(err).replace(/^SENT_UNKNOWN: /, '');
}

const number = (text, fallback) => {
  const s = String(text ?? '').trim();
  if (s === '') return fallback;
  const n = Number(s);
  return Number.isFinite(n) ? n : fallback;
};

// The solo time for one block, as a pattern and its value.
export function soloTime(days) {
  if (days === null || days === undefined || typeof days !== 'number' || !Number.isFinite(days)) return ['—'];
  if (days > 36500) return ['100년 넘게'];
  if (days > 365) return ['{0}년', Math.round(days / 365)];
  return ['{0}일', Math.round(days)];
}

// The note line under the slider, by the power level.
export function powerAdvice(e) {
  if (e >= 95) return { text: '마지막 10%를 얻으려고 전력을 30% 더 씁니다. 가게에서는 손해입니다.', tone: 'warn' };
  if (e <= 70) return { text: '와트당 수익이 100%일 때보다 높습니다.', tone: 'ok' };
  return null;
}

const line = (cls, text, ...args) => {
  const p = h('p', { class: cls });
  return args.length ? setCopy(p, text, ...args) : setCopy(p, text);
};

// Builds the card into `slot` and wires it.
// The survey names no chip when it finds no graphics card at all.
const UNKNOWN_CHIP = '알 수 없음';
export const chipText = (chip) => {
  const name = String(chip ?? '').trim();
  return name && name !== UNKNOWN_CHIP ? name : '그래픽카드를 찾지 못했어요';
};

export const NOT_MAC =
  '이 컴퓨터는 맥(macOS)이 아니라서 맥용 채굴기는 보여 드리지 않아요. NVIDIA·AMD 그래픽카드용 채굴기(T-Rex·NBMiner·GMiner)를 만든 곳에서 직접 받아 다운로드 폴더나 PATH 에 두고, 그 실행 파일 이름을 아래 칸에 적어 주세요.';

export function mountMiningCard({
  slot,
  call,
  copy = (text) => navigator.clipboard?.writeText(text),
  isHidden = () => document.hidden,
  onServicesChanged = () => {},
  setTimer = (fn, ms) => setTimeout(fn, ms),
}) {
  const memory = { presets: [], address: '', runTimer: null };
  const field = (tag, props) => h(tag, props);
  const detect = h('div', { id: 'mn-detect' });
  const gpu = field('select', { id: 'mn-gpu' });
  const kwh = field('input', { id: 'mn-kwh', type: 'number', value: '150' });
  const mh = field('input', { id: 'mn-mh', type: 'number', value: '30' });
  const watts = field('input', { id: 'mn-watts', type: 'number', value: '150' });
  const custom = h(
    'div',
    { id: 'mn-custom', hidden: true },
    h('label', { for: 'mn-mh', text: '해시레이트 (MH/s)' }),
    mh,
    h('label', { for: 'mn-watts', text: '소비전력 (W)' }),
    watts,
  );
  const calc = h('div', { id: 'mn-calc' });
  const power = field('input', { id: 'mn-power', type: 'range', min: '50', max: '100', step: '5', value: '70' });
  const powerNote = h('div', { id: 'mn-powernote' });
  const pool = field('select', { id: 'mn-pool' });
  const worker = field('input', { id: 'mn-worker', type: 'text', placeholder: 'rig1' });
  const addrBtn = h('button', { id: 'mn-addr', type: 'button', class: 'primary-btn', text: '받을 주소 만들기' });
  const incomeBtn = h('button', { id: 'mn-income', type: 'button', class: 'secondary-btn', text: '들어온 수익' });
  const mineNote = h('span', { id: 'mine-note', class: 'note' });
  const incomeNote = h('span', { id: 'mn-incomenote', class: 'note' });
  const setup = h('div', { id: 'mn-setup' });
  const incomeBox = h('div', { id: 'mn-incomebox' });
  const miners = h('div', { id: 'mn-miners' });
  const bin = field('input', { id: 'mn-bin', type: 'text', placeholder: 'kawpowminer' });
  const run = h('button', { id: 'mn-run', type: 'button', class: 'primary-btn', text: '채굴 켜기' });
  const halt = h('button', { id: 'mn-halt', type: 'button', class: 'secondary-btn', text: '끄기' });
  const runNote = h('span', { id: 'mn-runnote', class: 'note' });
  const runState = h('div', { id: 'mn-runstate' });
  const net = h('div', { id: 'mn-net' });

  const bold = (text) => h('b', { text });
  const card = h(
    'article',
    { class: 'card mining-card', id: 'mining-card' },
    h('h2', { class: 'card-title', text: '채굴' }),
    h('p', { class: 'lede' }, h('span', { text: '이 컴퓨터로 캐지 않습니다.' }), ' ', bold('따로 있는 GPU 기계'), h('span', { text: '가 캐고 수익만 이 지갑으로 옵니다.' })),
    detect,
    h('label', { for: 'mn-gpu', text: '캘 기계의 그래픽카드' }),
    gpu,
    h('label', { for: 'mn-kwh', text: '전기요금 (원/kWh)' }),
    kwh,
    custom,
    calc,
    h('label', { for: 'mn-power', text: 'GPU를 몇 %로 쓸까요' }),
    power,
    powerNote,
    h('label', { for: 'mn-pool', text: '풀' }),
    pool,
    h('label', { for: 'mn-worker', text: '장비 이름' }),
    worker,
    h('div', { class: 'row' }, addrBtn, incomeBtn, mineNote, incomeNote),
    setup,
    incomeBox,
    h('h3', { text: '이 컴퓨터로도 캐기' }),
    h(
      'p',
      {},
      h('span', { text: '계산대 컴퓨터로는 ' }),
      bold('전기값이 더 나갈 수 있습니다.'),
      h('span', { text: ' 그래도 소량이나마' }),
      ' ',
      h('span', { text: '레이븐에 기여하고 싶을 때 켜세요. 채굴기는 우리가 넣어 두지 않았습니다 —' }),
      ' ',
      h('span', { text: '백신이 채굴기를 악성코드로 잡는 일이 흔해서, 넣으면 앱 전체가 격리됩니다.' }),
      ' ',
      h('span', { text: '아래에서 받아 ' }),
      bold('다운로드 폴더'),
      h('span', { text: '에 두시면 찾아서 씁니다.' }),
    ),
    miners,
    h('label', { for: 'mn-bin', text: '채굴기 실행 파일 이름' }),
    bin,
    h('div', { class: 'row' }, run, halt, runNote),
    runState,
    net,
  );
  replace(slot, card);

  const say = (el, text, tone, ...args) => {
    setCopy(el, text, ...args);
    el.dataset.tone = tone ?? '';
  };
  const sayError = (el, err) => {
    el.textContent = t(shownFailure(err));
    el.removeAttribute('data-desktop-copy');
    el.dataset.tone = 'danger';
  };

  // The chosen preset and the figures to use with it; null without presets.
  function chosen() {
    const list = memory.presets;
    if (!list.length) return null;
    const i = Number(gpu.value);
    const valid = Number.isInteger(i) && i >= 0 && i < list.length;
    const preset = valid ? list[i] : list[0];
    const manual = Number(preset.mh) === 0;
    return {
      valid,
      manual,
      mh: manual ? number(mh.value, 30) : Number(preset.mh),
      watts: manual ? number(watts.value, 150) : Number(preset.watts),
    };
  }

  const level = () => {
    const n = Number.parseInt(power.value, 10);
    return Number.isFinite(n) ? n : 70;
  };

  async function estimate() {
    const c = chosen();
    if (!c) return;
    custom.hidden = !c.manual;
    const k = number(kwh.value, 150);
    const a = level();
    let ratio = 1;
    try {
      const curve = await call('power_curve', { power: a });
      if (typeof curve?.hash_ratio === 'number') ratio = curve.hash_ratio;
    } catch {
      ratio = 1;
    }
    let r;
    try {
      r = await call('mining_reality', { hashrateMh: c.mh * ratio, watts: (c.watts * a) / 100, krwPerKwh: k });
    } catch (err) {
      const box = h('div', { class: 'notice warn' });
      sayError(box, err);
      replace(calc, box);
      return;
    }
    const net = Number(r?.net_krw) || 0;
    const head = line(['big', net > 0 ? 'ok' : 'danger'].join(' '), '하루 {0}{1}원', net > 0 ? '+' : '', Math.round(net));
    const parts = [
      head,
      line('', '캐는 것 {0} RVN (약 {1}원) · 전기 {2}원', (Number(r?.rvn_per_day) || 0).toFixed(3), Math.round(Number(r?.income_krw) || 0), Math.round(Number(r?.power_krw) || 0)),
    ];
    const [soloPattern, ...soloArgs] = soloTime(r?.contribution?.solo_days_per_block);
    const solo = t(soloPattern, ...soloArgs.map(String));
    parts.push(line('muted', '네트워크 전체의 {0}% · 혼자 캐면 블록 하나에 평균 {1} 걸립니다 — 그래서 풀에 들어갑니다', ((Number(r?.share) || 0) * 100).toExponential(1), solo));
    if (net <= 0) {
      parts.push(h('div', { class: 'notice warn' }, h('p', { text: '지금 시세·전기료로는 손해입니다.' }), h('p', { text: '시세가 오르거나 전기가 싸면 달라집니다.' })));
    }
    replace(calc, ...parts);
  }

  async function noteOnPower() {
    const e = level();
    let curve;
    try {
      curve = await call('power_curve', { power: e });
    } catch {
      return;
    }
    const c = chosen();
    const known = c && c.valid;
    const ratio = Number(curve?.hash_ratio) || 0;
    const pieces = [bold(`${e}%`), ' '];
    const tail = known ? ` ${t('(약 {0} MH/s)', (c.mh * ratio).toFixed(1))}` : '';
    pieces.push(h('span', { text: t('— 해시 {0}%{1}', String(Math.round(ratio * 100)), tail) }));
    if (known) {
      const w = Math.round((c.watts * e) / 100);
      if (w > 0) pieces.push(` · ${w}W`);
    }
    pieces.push(' · ', h('span', { text: String(curve?.noise ?? '') }));
    const advice = powerAdvice(e);
    const rows = [h('p', { translate: 'no' }, ...pieces)];
    if (advice) rows.push(h('p', { class: advice.tone, text: advice.text }));
    replace(powerNote, ...rows);
  }

  const selectedPool = () => pool.value;

  async function commandLines({ fromAddress = false } = {}) {
    if (!memory.address) return;
    let r;
    try {
      r = await call('miner_command', { pool: selectedPool(), address: memory.address, worker: worker.value, power: level() });
    } catch (err) {
      if (fromAddress) sayError(mineNote, err);
      return;
    }
    const blocks = MINERS.map(([key, label]) => {
      const text = String(r?.[key] ?? '');
      const copyBtn = h('button', { type: 'button', class: 'link-btn', text: '복사' });
      copyBtn.addEventListener('click', async () => {
        try {
          await copy(text);
        } catch {
          return;
        }
        setCopy(copyBtn, '복사됨');
        setTimer(() => setCopy(copyBtn, '복사'), COPIED_MS);
      });
      return h('div', { class: 'miner-line' }, h('span', { translate: 'no', text: label }), h('pre', { translate: 'no', text }), copyBtn);
    });
    replace(
      setup,
      h(
        'div',
        { class: 'card inner' },
        h('p', { text: '받을 주소' }),
        raw('code', memory.address),
        h('p', {}, h('span', { text: 'GPU 기계에서 아래 한 줄을 넣으면 끝입니다. 주소는 손으로 옮겨 적지 마세요 —' }), ' ', h('span', { text: '한 글자만 틀려도 한 달치가 아무도 없는 곳으로 갑니다.' })),
        ...blocks,
        h('p', { class: 'muted', text: String(r?.note ?? '') }),
      ),
    );
    if (fromAddress) say(mineNote, '주소를 만들었습니다', 'ok');
  }

  async function refreshRun() {
    if (isHidden()) return;
    call('mining_status').then(
      (s) => {
        const hps = Number(s?.network_hps) || 0;
        if (hps === 0) {
          replace(net);
          return;
        }
        const fmt = (n) => Math.round(Number(n) || 0).toLocaleString();
        replace(net, h('span', { text: t('네트워크 전체 ') }), bold(`${(hps / 1e9).toFixed(1)} GH/s`), ' ', setCopy(h('span'), '· 블록 {0} · 난이도 {1}', fmt(s?.blocks), fmt(s?.difficulty)));
      },
      () => {},
    );
    let r;
    try {
      r = await call('miner_running');
    } catch {
      return;
    }
    const on = r?.running === true;
    run.disabled = on;
    run.className = on ? 'secondary-btn' : 'primary-btn';
    halt.disabled = !on;
    halt.className = on ? 'primary-btn' : 'secondary-btn';
    if (on) {
      replace(
        runState,
        line('ok', '캐는 중 · {0}분째', Number(r.minutes) || 0),
        raw('div', String(r.binary ?? ''), 'miner-binary'),
        raw('div', String(r.last ?? ''), 'miner-last'),
      );
      if (memory.runTimer === null) {
        memory.runTimer = setInterval(() => {
          if (!isHidden()) refreshRun();
        }, RUN_EVERY_MS);
      }
    } else {
      replace(runState);
      if (memory.runTimer !== null) {
        clearInterval(memory.runTimer);
        memory.runTimer = null;
      }
    }
  }

  const afterService = () => {
    onServicesChanged();
    setTimer(onServicesChanged, 1500);
  };

  addrBtn.addEventListener('click', async () => {
    try {
      const address = await call('mining_address');
      memory.address = String(address ?? '');
    } catch (err) {
      sayError(mineNote, err);
      return;
    }
    await commandLines({ fromAddress: true });
  });

  incomeBtn.addEventListener('click', async () => {
    say(incomeNote, '확인 중…');
    let r;
    try {
      r = await call('mining_income', { days: 30 });
    } catch (err) {
      sayError(incomeNote, err);
      return;
    }
    if (Number(r?.count) !== 0) {
      const krw = Number(r?.total_krw) || 0;
      const lead = krw !== 0 ? `${t('약 {0}원 ·', String(Math.round(krw)))} ` : '';
      const last = r?.last ? ` ${t('· 마지막 {0}', t(...ago(r.last).map(String)))}` : '';
      const total = Number(r?.total_rvn) || 0;
      replace(
        incomeBox,
        h('div', { class: 'card inner' }, raw('strong', `${Number(total.toFixed(4))} RVN`), h('p', { translate: 'no', text: t('{0}최근 30일 · {1}회{2}', lead, String(r.count), last) })),
      );
    } else {
      replace(incomeBox, h('p', { text: '아직 들어온 채굴 수익이 없습니다.' }), h('p', { text: '위에서 만든 주소를 마이너에 넣고 돌리면 여기 뜹니다.' }));
    }
    incomeNote.textContent = '';
    incomeNote.removeAttribute('data-desktop-copy');
  });

  run.addEventListener('click', async () => {
    if (!memory.address) {
      say(runNote, '받을 주소를 먼저 만드세요.', 'danger');
      return;
    }
    say(runNote, '켜는 중…');
    try {
      const r = await call('miner_start', {
        binary: bin.value.trim() || 'kawpowminer',
        pool: selectedPool(),
        address: memory.address,
        worker: worker.value,
        power: level(),
      });
      say(runNote, '켰습니다 — {0}', 'ok', String(r?.note ?? ''));
      await refreshRun();
    } catch (err) {
      sayError(runNote, err);
    }
    afterService();
  });

  halt.addEventListener('click', async () => {
    try {
      const r = await call('miner_stop');
      say(runNote, r?.was_running === true ? '껐습니다.' : '캐고 있지 않았습니다.');
    } catch (err) {
      sayError(runNote, err);
    }
    await refreshRun();
    afterService();
  });

  gpu.addEventListener('change', () => {
    estimate();
    noteOnPower();
  });
  kwh.addEventListener('input', () => estimate());
  for (const el of [mh, watts]) {
    el.addEventListener('input', () => {
      estimate();
      noteOnPower();
    });
  }
  power.addEventListener('input', () => {
    noteOnPower();
    estimate();
    commandLines();
  });
  pool.addEventListener('change', () => commandLines());
  worker.addEventListener('input', () => commandLines());

  // Three jobs at start, none waiting for another.
  const surveyed = (async () => {
    try {
      const g = await call('detect_gpu');
      if (g?.can_mine === true) {
        replace(detect, bold(String(g.chipset ?? '')), ' — ', h('span', { text: String(g.why ?? '') }));
      } else {
        replace(
          detect,
          h('div', { class: 'notice warn' }, setCopy(h('b'), '이 컴퓨터로는 캘 수 없습니다 — {0}', chipText(g?.chipset)), h('br'), h('span', { text: String(g?.why ?? '') })),
        );
      }
    } catch {
      replace(detect);
    }
    try {
      memory.presets = (await call('gpu_presets')) ?? [];
      replace(gpu, ...memory.presets.map((p, i) => setCopy(h('option', { value: String(i) }), '{0} · 약 {1} MH/s', String(p.name), String(p.mh))));
    } catch (err) {
      sayError(mineNote, err);
    }
    try {
      const pools = (await call('known_pools')) ?? [];
      replace(pool, ...pools.map((p) => h('option', { value: String(p.url), translate: 'no', text: `${p.name} — ${p.url}` })));
    } catch (err) {
      sayError(mineNote, err);
    }
    await Promise.all([estimate(), noteOnPower()]);
  })();
  const listed = (async () => {
    try {
      const rows = (await call('mac_miners')) ?? [];
      // The three programs are for macOS: elsewhere they are not offered,
      // and the list says where the owner's miner comes from instead.
      const view = await call('display_mode_get').catch(() => null);
      const otherOs = typeof view?.supports?.os === 'string' && view.supports.os !== 'macos' && view.supports.os !== 'unknown';
      replace(
        miners,
        otherOs ? h('p', { class: 'notice mn-not-mac', text: NOT_MAC }) : null,
        ...(otherOs ? [] : rows).map((m) => {
          const go = h('button', { type: 'button', class: 'secondary-btn', text: '받으러 가기' });
          go.addEventListener('click', () => call('open_external', { url: m.url }).catch(() => {}));
          return h('div', { class: 'mac-miner' }, raw('b', String(m.name ?? '')), ' ', h('span', { text: String(m.what ?? '') }), ' ', go);
        }),
      );
    } catch {
      replace(miners);
    }
  })();
  const refreshed = refreshRun();

  return {
    ready: Promise.all([surveyed, listed, refreshed]),
    refreshRun,
    // The figures that come from the node, read again (once it came up).
    refresh: () => surveyed.then(() => Promise.all([estimate(), refreshRun()])),
    memory,
    stop() {
      if (memory.runTimer !== null) clearInterval(memory.runTimer);
      memory.runTimer = null;
    },
  };
}

// The sidebar's "채굴" row, refreshed with the other service rows, and its
// detail sheet.
export async function showMiningRow(row, call) {
  if (!row) return false;
  let on = false;
  try {
    on = (await call('miner_running'))?.running === true;
  } catch {
    on = false;
  }
  row.classList.remove('soon');
  row.querySelector('.dot').dataset.level = on ? 'ok' : 'idle';
  setCopy(row.querySelector('.row-state'), on ? '채굴 켜짐' : '채굴 꺼짐');
  row.dataset.running = on ? 'true' : 'false';
  return on;
}

// The detail sheet's content: three rows, the caption and the button.
export async function miningSheet({ call, openSettings }) {
  let on = false;
  try {
    on = (await call('miner_running'))?.running === true;
  } catch {
    on = false;
  }
  let status = null;
  try {
    status = await call('mining_status');
  } catch {
    status = null;
  }
  let caption = '켜려면 두 가지가 필요합니다 — 캐는 프로그램(kawpowminer)과 받을 주소.';
  if (on) {
    caption = '따로 있는 GPU 기계가 캐고 수익만 이 지갑으로 옵니다.';
  } else {
    try {
      const why = (await call('boot_report'))?.mining?.why;
      if (typeof why === 'string' && why) caption = why;
    } catch {
      // The fixed caption stays.
    }
  }
  const hps = Number(status?.network_hps) || 0;
  const row = (label, value, isRaw = false) =>
    h('div', { class: 'sheet-row' }, h('span', { class: 'sheet-label', text: label }), isRaw ? raw('span', value) : h('span', { text: value }));
  const button = h('button', { type: 'button', class: 'primary-btn', text: on ? '채굴 설정 열기' : '채굴 켜는 곳으로' });
  button.addEventListener('click', () => openSettings?.());
  return h(
    'div',
    { class: 'mining-sheet' },
    h('h2', { class: 'modal-title', text: '채굴' }),
    row('지금', on ? '캐는 중' : '꺼져 있습니다'),
    row('네트워크 전체', hps === 0 ? '확인 중' : `${(hps / 1e9).toFixed(1)} GH/s`, hps !== 0),
    row('블록', String(status?.blocks ?? ''), true),
    h('p', { class: 'muted', text: caption }),
    h('div', { class: 'modal-actions' }, button),
  );
}
