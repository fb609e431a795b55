// Keeping asset files on this computer's IPFS file store: the storage meter,
// the switch for files of the wallet's own assets, the damaged-file notice
// with its reset, and each asset row's keep button with its keep flow.
import { h, replace } from '../shared/dom.js';
import { settle } from '../shared/states.js';
import { readStorage, storageLine } from './ipfs-storage.js';

export { storageFigures } from './ipfs-storage.js';

// Probe times per CID: { cid: { found, at } } in the page's local storage.
export const HEALTH_KEY = 'zulto-raven-health-at';
const REFRESH_MS = 60 * 1000;

export const wellFormedCid = (t) => typeof t === 'string' && /^Qm[A-Za-z0-9]{44}$/.test(t);

export function drawMeter(fig, openSettings) {
  if (fig.state === 'off') return h('p', { class: 'keep-meter-note warn', text: '파일 보관함(IPFS)이 꺼져 있어요. 설정에서 켜세요.' });
  if (fig.state === 'unread') return h('p', { class: 'keep-meter-note warn', text: '보관함 용량을 읽지 못했어요.' });
  const parts = [];
  if (fig.pct === null) {
    parts.push(storageLine(fig, 'keep-meter-line'));
  } else {
    const bar = h('div', { class: 'keep-meter-fill' });
    bar.style.width = `${Math.min(100, fig.pct)}%`;
    parts.push(h('div', { class: ['keep-meter-bar', fig.pct >= 80 ? 'full' : ''], attrs: { role: 'meter', 'aria-valuenow': fig.pct, 'aria-valuemin': 0, 'aria-valuemax': 100 } }, bar));
    parts.push(storageLine(fig, 'keep-meter-line'));
    const warning =
      fig.pct >= 95
        ? '새 파일을 못 받을 수 있어요. 한도를 늘리거나 받은 파일 일부를 해제하세요.'
        : fig.pct >= 80
          ? '보관함이 거의 찼어요. 설정에서 한도를 늘리거나 받은 파일 일부를 해제하세요.'
          : null;
    if (warning) {
      parts.push(
        h(
          'div',
          { class: 'keep-meter-warning' },
          h('p', { class: 'warn', text: warning }),
          h('button', { type: 'button', class: 'ghost-btn small', id: 'keep-raise-limit', text: '한도 늘리기', on: { click: () => openSettings() } }),
        ),
      );
    }
  }
  return parts;
}

// The keep state the commands answer, read defensively.
export function keepState(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const decisions = {};
  if (a.decisions && typeof a.decisions === 'object') {
    for (const [cid, d] of Object.entries(a.decisions)) if (d === 'keep' || d === 'skip') decisions[cid] = d;
  }
  return { auto_mine: a.auto_mine !== false, migrated: a.migrated === true, damaged: a.damaged === true, decisions };
}

// What a row's keep button says, first match wins. `health` is the last
// probe of the CID ({ found, at }) or undefined.
export function keepLabel({ cid, fingerprint, pinned, decision, health, probing }) {
  if (!cid) return { text: '파일 없음', kind: 'none' };
  if (fingerprint) return { text: '원본 지문', kind: 'fingerprint' };
  if (pinned) return { text: '보관 중', kind: 'pinned' };
  if (decision === 'skip') return { text: '보관 안 함', kind: 'skip', lock: true };
  if (health?.found === true) return { text: '보관 안 함', kind: 'found' };
  if (health?.found === false) return decision === 'keep' ? { text: '찾지 못함 · 예약됨', kind: 'reserved' } : { text: '찾지 못함', kind: 'missing' };
  if (probing) return { text: '확인 중…', kind: 'probing' };
  return { text: '확인 안 됨', kind: 'unchecked' };
}

// A name of more than 40 characters shows its first 39 and "…".
export function shortName(name) {
  const chars = [...String(name)];
  return chars.length > 40 ? `${chars.slice(0, 39).join('')}…` : chars.join('');
}

function healthStore(storage) {
  const read = () => {
    try {
      const v = JSON.parse(storage?.getItem(HEALTH_KEY) ?? '{}');
      return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
    } catch {
      return {};
    }
  };
  return {
    get: (cid) => {
      const v = read()[cid];
      return v && typeof v === 'object' && typeof v.found === 'boolean' ? v : undefined;
    },
    put: (cid, found, at) => {
      const all = read();
      all[cid] = { found, at };
      try {
        storage?.setItem(HEALTH_KEY, JSON.stringify(all));
      } catch {
        // A full or refused store only loses the probe memory.
      }
    },
  };
}

// The keep card and the row buttons share one state. `now` and `storage`
// are seams for tests; `openSettings` opens the file store's settings.
export function keepControls({ call, openSettings = () => {}, onVerify = () => {}, storage = globalThis.localStorage, now = () => Date.now() }) {
  let state = keepState({});
  let pins = new Set();
  let fingerprints = new Set();
  const probing = new Set();
  const buttons = new Map(); // cid -> [{ button, asset }]
  const health = healthStore(storage);

  const meter = h('div', { class: 'keep-meter' });
  const message = h('p', { class: 'keep-message', attrs: { role: 'status' } });
  const autoBox = h('input', { type: 'checkbox', id: 'keep-auto-mine' });
  const autoRow = h('label', { class: 'keep-auto', for: 'keep-auto-mine' }, autoBox, h('span', { text: '내가 만든 파일은 자동으로 보관' }));
  const resetButton = h('button', { type: 'button', class: 'primary-btn small', id: 'keep-reset', text: '자동 보관 다시 켜기' });
  const damaged = h(
    'div',
    { class: 'keep-damaged', hidden: true, attrs: { role: 'alert' } },
    h('p', { class: 'warn', text: '보관 설정 파일이 손상되어 자동 보관을 멈췄어요. 이미 보관 중인 파일은 그대로예요.' }),
    resetButton,
  );
  const card = h(
    'article',
    { class: 'card assets-card keep-card', dataset: { card: 'asset-keep' } },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '파일 보관' })),
    h('div', { class: 'card-body' }, meter, autoRow, damaged, message),
  );

  const say = (text, ...args) => replace(message, h('span', args.length ? { copy: [text, ...args] } : { text }));

  function paintButton(button, asset) {
    const cid = wellFormedCid(asset.ipfs_hash) ? asset.ipfs_hash : '';
    const label = keepLabel({
      cid,
      fingerprint: fingerprints.has(asset.ipfs_hash),
      pinned: pins.has(cid),
      decision: state.decisions[cid],
      health: cid ? health.get(cid) : undefined,
      probing: probing.has(cid),
    });
    button.dataset.keep = label.kind;
    replace(button, h('span', { text: label.text }), label.lock ? h('span', { class: 'keep-lock', attrs: { 'aria-hidden': 'true' }, text: '🔒' }) : null);
    button.disabled = label.kind === 'none' || label.kind === 'fingerprint';
  }

  function paint() {
    autoBox.checked = state.auto_mine;
    autoBox.disabled = state.damaged;
    damaged.hidden = !state.damaged;
    for (const list of buttons.values()) for (const { button, asset } of list) paintButton(button, asset);
  }

  const adopt = (answer) => {
    state = keepState(answer);
    paint();
  };

  async function probe(cid, seconds) {
    probing.add(cid);
    paint();
    try {
      const found = (await call('cid_alive', { cid, timeoutSecs: seconds })) === true;
      health.put(cid, found, now());
      return found;
    } finally {
      probing.delete(cid);
      paint();
    }
  }

  // Step by step: note the keep decision, find the file unless it is known
  // to be there, then pin it; any failure puts the old decision back.
  async function keep(asset) {
    const cid = asset.ipfs_hash;
    if (!wellFormedCid(cid) || fingerprints.has(cid)) return;
    if (pins.has(cid)) {
      say('보관 중이에요. 보관을 풀려면 길게 누르거나 Delete 키를 누르세요.');
      return;
    }
    const before = state.decisions[cid];
    try {
      adopt(await call('asset_keep_set', { cids: [cid], decision: 'keep' }));
      const last = health.get(cid);
      if (last?.found !== true) {
        const found = await probe(cid, last?.found === false ? 30 : 20);
        if (!found) {
          say('파일을 찾지 못했어요. 보관을 예약했어요 — 그 파일이 다시 나타나면 자동으로 보관해요.');
          return;
        }
      }
      if (!pins.has(cid)) await call('pin_add', { cid });
      pins.add(cid);
      paint();
      say('보관 중: {0}', shortName(asset.name));
    } catch {
      const back = await settle(call('asset_keep_set', { cids: [cid], decision: before ?? 'clear' }));
      if (back.ok) adopt(back.value);
      say('보관하지 못했어요. 다시 눌러 보세요.');
    }
  }

  async function recheck(asset) {
    const cid = asset.ipfs_hash;
    if (!wellFormedCid(cid) || pins.has(cid) || fingerprints.has(cid)) return;
    const found = await settle(probe(cid, 30));
    say(found.ok && found.value ? '파일을 찾았어요.' : '파일을 찾지 못했어요.');
  }

  // The keep button of one asset row.
  function rowButton(asset) {
    const button = h('button', { type: 'button', class: 'keep-btn ghost-btn small' });
    button.addEventListener('click', (e) => {
      e.stopPropagation();
      keep(asset);
    });
    button.addEventListener('keydown', (e) => {
      if (e.key === 'r' || e.key === 'R') {
        e.preventDefault();
        e.stopPropagation();
        recheck(asset);
      } else if (e.key === 'v' || e.key === 'V') {
        e.preventDefault();
        e.stopPropagation();
        onVerify(asset);
      }
    });
    const cid = typeof asset.ipfs_hash === 'string' ? asset.ipfs_hash : '';
    if (!buttons.has(cid)) buttons.set(cid, []);
    buttons.get(cid).push({ button, asset });
    paintButton(button, asset);
    return button;
  }

  autoBox.addEventListener('change', async () => {
    const on = autoBox.checked;
    const answer = await settle(call('asset_keep_auto_mine', { on }));
    if (answer.ok) {
      adopt(answer.value);
      say(on ? '내가 만든 파일은 자동으로 보관해요.' : '내가 만든 파일을 자동으로 보관하지 않아요.');
    } else {
      say(String(answer.error));
      paint();
    }
  });

  resetButton.addEventListener('click', async () => {
    if (resetButton.disabled) return;
    resetButton.disabled = true;
    const answer = await settle(call('asset_keep_reset'));
    resetButton.disabled = false;
    if (answer.ok) {
      adopt(answer.value);
      say('자동 보관을 다시 켰어요.');
    } else say(String(answer.error));
  });

  async function refreshFigures() {
    const [list, fig] = await Promise.all([settle(call('pin_list')), readStorage(call)]);
    if (list.ok && Array.isArray(list.value)) pins = new Set(list.value.filter((c) => typeof c === 'string'));
    replace(meter, drawMeter(fig, openSettings));
    paint();
  }

  // Rows are drawn again on each list load: forget the old buttons first.
  async function load() {
    buttons.clear();
    const answer = await settle(call('asset_keep_state'));
    if (answer.ok) state = keepState(answer.value);
    await refreshFigures();
  }

  let timer = null;
  // Every 60 s while the page shows, the pins and the figures are read again.
  function watch(visible) {
    if (timer) clearInterval(timer);
    timer = setInterval(() => {
      if (visible()) refreshFigures();
    }, REFRESH_MS);
    return () => clearInterval(timer);
  }

  return {
    card,
    load,
    rowButton,
    keep,
    recheck,
    watch,
    refreshFigures,
    useFingerprints: (list) => {
      fingerprints = new Set(Array.isArray(list) ? list.filter((c) => typeof c === 'string') : []);
      paint();
    },
    get state() {
      return state;
    },
  };
}
