// Keeping asset files on this computer's IPFS file store: the storage meter,
// the switch for files of the wallet's own assets, the damaged-file notice
// with its reset, each asset row's keep button with its keep and release
// flows, the keep-them-all run and the bar that asks about newly received
// files.
import { h, raw, replace } from '../shared/dom.js';
import { settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';
import { readStorage, storageLine } from './ipfs-storage.js';

export { storageFigures } from './ipfs-storage.js';

// Probe times per CID: { cid: { found, at } } in the page's local storage.
export const HEALTH_KEY = 'zulto-raven-health-at';
const REFRESH_MS = 60 * 1000;
// How long a press on a kept row's button must last to release it, and how
// long a release can be taken back.
export const HOLD_MS = 600;
export const UNDO_MS = 5 * 1000;
// The window's short-lived memory of the received-files count the owner
// already answered "하나씩" or closed the bar for.
export const ASK_DISMISSED_KEY = 'zulto-raven-keep-ask-dismissed';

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

// The end line of a keep-them-all run: what was kept, then the reserved and
// failed counts when not zero, "중지했어요." in front when it was stopped.
// Each part is [Korean pattern, ...values].
export function bulkSentences({ kept, reserved, failed, stopped }) {
  const parts = [['{0}개 보관', kept]];
  if (reserved > 0) parts.push(['{0}개 못 찾아 예약', reserved]);
  if (failed > 0) parts.push(['{0}개 실패', failed]);
  return stopped ? [['중지했어요.'], ...parts] : parts;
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
// `session` is the window's short-lived storage.
export function keepControls({
  call,
  openSettings = () => {},
  onVerify = () => {},
  storage = globalThis.localStorage,
  session = globalThis.sessionStorage,
  now = () => Date.now(),
}) {
  let state = keepState({});
  let pins = new Set();
  let fingerprints = new Set();
  const probing = new Set();
  const buttons = new Map(); // cid -> [{ button, asset }]
  const health = healthStore(storage);
  let bulk = null; // the keep-them-all run while it goes: { stopped }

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
  const receivedBox = h('input', { type: 'checkbox', id: 'keep-all-received' });
  const bulkButton = h('button', { type: 'button', class: 'ghost-btn small', id: 'keep-all' });
  const bulkProgress = h('span', { class: 'keep-all-progress muted small', attrs: { 'aria-live': 'polite' } });
  const bulkRow = h(
    'div',
    { class: 'keep-all' },
    bulkButton,
    h('label', { class: 'keep-all-received', for: 'keep-all-received' }, receivedBox, h('span', { text: '받은 것도 포함' })),
    bulkProgress,
  );
  const askCount = h('span', { class: 'keep-ask-text' });
  const askAll = h('button', { type: 'button', class: 'primary-btn small', id: 'keep-ask-all', text: '모두 보관' });
  const askEach = h('button', { type: 'button', class: 'ghost-btn small', id: 'keep-ask-each', text: '하나씩' });
  const askNone = h('button', { type: 'button', class: 'ghost-btn small', id: 'keep-ask-none', text: '모두 안 함' });
  const askClose = h('button', { type: 'button', class: 'keep-ask-close', id: 'keep-ask-close', attrs: { 'aria-label': '닫기' }, text: '×' });
  const askBar = h(
    'div',
    { class: 'keep-ask', hidden: true, attrs: { role: 'region', 'aria-label': '새로 받은 파일' } },
    askCount,
    h('div', { class: 'keep-ask-actions' }, askAll, askEach, askNone),
    askClose,
  );
  const card = h(
    'article',
    { class: 'card assets-card keep-card', dataset: { card: 'asset-keep' } },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '파일 보관' })),
    h('div', { class: 'card-body' }, askBar, meter, autoRow, damaged, bulkRow, message),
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

  // Every asset row drawn, with its file when it has a well-formed one.
  const rows = () => [...buttons.values()].flat().map(({ asset }) => asset);
  const fileOf = (asset) => (wellFormedCid(asset.ipfs_hash) && !fingerprints.has(asset.ipfs_hash) ? asset.ipfs_hash : '');

  // The files a keep-them-all run would take, each once: the wallet's own
  // issue first, then received ones when asked.
  function bulkCids({ received }) {
    const own = [];
    const others = [];
    for (const asset of rows()) {
      const cid = fileOf(asset);
      if (!cid || pins.has(cid) || state.decisions[cid] === 'skip') continue;
      (asset.mine === true ? own : others).push(cid);
    }
    return [...new Set([...own, ...(received ? others : [])])];
  }

  // Received files not pinned and not decided yet, each once. A file one of
  // the wallet's own assets also uses is the wallet's own: the bar's "모두 안
  // 함" must not stop its automatic keeping.
  function newlyReceived() {
    if (state.damaged) return [];
    const own = new Set(rows().filter((a) => a.mine === true).map(fileOf));
    const found = new Set();
    for (const asset of rows()) {
      const cid = fileOf(asset);
      if (cid && !own.has(cid) && !pins.has(cid) && !(cid in state.decisions)) found.add(cid);
    }
    return [...found];
  }

  const dismissedCount = () => {
    try {
      return session?.getItem(ASK_DISMISSED_KEY) ?? null;
    } catch {
      return null;
    }
  };
  const dismiss = (count) => {
    try {
      session?.setItem(ASK_DISMISSED_KEY, String(count));
    } catch {
      // Without the window's storage the bar only comes back sooner.
    }
  };

  function paintBulk() {
    const n = bulkCids({ received: receivedBox.checked }).length;
    if (bulk) {
      replace(bulkButton, h('span', { text: '중지' }));
      bulkButton.disabled = false;
    } else {
      replace(bulkButton, h('span', { copy: ['파일 있는 {0}개 모두 보관', n] }));
      bulkButton.disabled = n === 0;
    }
    const fresh = newlyReceived().length;
    askBar.hidden = fresh === 0 || dismissedCount() === String(fresh);
    replace(askCount, h('span', { copy: ['새로 받은 파일 {0}개 · 보관할까요?', fresh] }));
    askAll.disabled = askNone.disabled = bulk !== null;
  }

  function paint() {
    autoBox.checked = state.auto_mine;
    autoBox.disabled = state.damaged;
    damaged.hidden = !state.damaged;
    for (const list of buttons.values()) for (const { button, asset } of list) paintButton(button, asset);
    paintBulk();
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
  // Answers how it ended: 'pinned', 'reserved', 'failed', or 'already' for a
  // file already kept. `quiet` leaves the message line to the caller.
  async function keep(asset, { quiet = false } = {}) {
    const tell = quiet ? () => {} : say;
    const cid = asset.ipfs_hash;
    if (!wellFormedCid(cid) || fingerprints.has(cid)) return 'none';
    if (pins.has(cid)) {
      tell('보관 중이에요. 보관을 풀려면 길게 누르거나 Delete 키를 누르세요.');
      return 'already';
    }
    const before = state.decisions[cid];
    try {
      adopt(await call('asset_keep_set', { cids: [cid], decision: 'keep' }));
      const last = health.get(cid);
      if (last?.found !== true) {
        const found = await probe(cid, last?.found === false ? 30 : 20);
        if (!found) {
          tell('파일을 찾지 못했어요. 보관을 예약했어요 — 그 파일이 다시 나타나면 자동으로 보관해요.');
          return 'reserved';
        }
      }
      if (!pins.has(cid)) await call('pin_add', { cid });
      pins.add(cid);
      paint();
      tell('보관 중: {0}', shortName(asset.name));
      return 'pinned';
    } catch {
      const back = await settle(call('asset_keep_set', { cids: [cid], decision: before ?? 'clear' }));
      if (back.ok) adopt(back.value);
      tell('보관하지 못했어요. 다시 눌러 보세요.');
      return 'failed';
    }
  }

  let undoTimer = null;
  function offerUndo(asset) {
    clearTimeout(undoTimer);
    const undo = h('button', { type: 'button', class: 'ghost-btn small keep-undo', text: '되돌리기' });
    replace(message, h('span', { text: '보관을 풀었어요. 5초 안에 되돌릴 수 있어요.' }), ' ', undo);
    undoTimer = setTimeout(() => undo.remove(), UNDO_MS);
    undo.addEventListener('click', async () => {
      clearTimeout(undoTimer);
      undo.remove();
      const done = await keep(asset, { quiet: true });
      say(done === 'pinned' || done === 'already' ? '되돌렸어요. 다시 보관 중이에요.' : '되돌리지 못했어요. 「보관」을 다시 눌러 보세요.');
    });
  }

  // Releasing a kept file: asks first unless a hold released a received
  // file only one row uses, and asks for the tick when the file is one of
  // the wallet's own; then notes "skip" and unpins, with a short undo.
  async function release(asset, { hold = false } = {}) {
    const cid = asset.ipfs_hash;
    if (!wellFormedCid(cid) || fingerprints.has(cid)) return;
    if (!pins.has(cid)) {
      say('보관 중인 파일만 풀 수 있어요.');
      return;
    }
    const users = rows().filter((a) => a.ipfs_hash === cid);
    const own = users.some((a) => a.mine === true);
    if (own || users.length > 1 || !hold) {
      const asked = await askConfirm({
        title: '보관을 풀까요?',
        text: own
          ? '내가 만든 자산의 파일이에요. 다른 곳에 사본이 없으면 손님 화면에서 이 파일이 사라져요.'
          : '이 컴퓨터가 더 이상 이 파일을 들고 있지 않게 돼요.',
        lines: users.length > 1 ? [h('span', { copy: ['이 파일을 쓰는 자산 {0}개 모두 보관이 풀려요.', users.length] })] : [],
        confirm: '보관 풀기',
        danger: true,
        tick: own ? '마지막 사본일 수 있음을 이해했어요' : '',
      });
      if (!asked) return;
    }
    const before = state.decisions[cid];
    try {
      adopt(await call('asset_keep_set', { cids: [cid], decision: 'skip' }));
      await call('pin_remove', { cid });
      pins.delete(cid);
      paint();
      offerUndo(asset);
    } catch {
      const back = await settle(call('asset_keep_set', { cids: [cid], decision: before ?? 'clear' }));
      if (back.ok) adopt(back.value);
      say('보관을 풀지 못했어요.');
    }
  }

  // Keeps the given files one after another until done or stopped: reads
  // the storage figures first, refuses while the file store is off and asks
  // when it is nearly full.
  async function keepAll(cids) {
    if (bulk || cids.length === 0) return;
    const fig = await readStorage(call);
    replace(meter, drawMeter(fig, openSettings));
    if (fig.state === 'off') {
      say('파일 보관함(IPFS)이 꺼져 있어서 보관할 수 없어요. 설정에서 켜세요.');
      return;
    }
    if (fig.pct !== null && fig.pct >= 80) {
      const go = await askConfirm({
        title: '보관함이 거의 찼어요',
        lines: [storageLine(fig, 'modal-text')],
        confirm: '계속 보관',
      });
      if (!go) return;
    }
    const run = { stopped: false };
    bulk = run;
    const counts = { kept: 0, reserved: 0, failed: 0 };
    paint();
    try {
      for (const [i, cid] of cids.entries()) {
        if (run.stopped) break;
        replace(bulkProgress, raw('span', `${i + 1} / ${cids.length}`));
        if (state.decisions[cid] === 'skip' || pins.has(cid)) continue;
        const asset = rows().find((a) => a.ipfs_hash === cid) ?? { name: cid, ipfs_hash: cid };
        const done = await keep(asset, { quiet: true });
        if (done === 'pinned') counts.kept += 1;
        else if (done === 'reserved') counts.reserved += 1;
        else if (done === 'failed') counts.failed += 1;
      }
    } finally {
      bulk = null;
      replace(bulkProgress);
      paint();
    }
    // "중지했어요." stands in front of the counts with a space; the counts are joined with " · ".
    const parts = bulkSentences({ ...counts, stopped: run.stopped });
    replace(
      message,
      parts.map((part, i) => [i === 0 ? null : i === 1 && run.stopped ? ' ' : ' · ', h('span', part.length > 1 ? { copy: part } : { text: part[0] })]),
    );
  }

  async function recheck(asset) {
    const cid = asset.ipfs_hash;
    if (!wellFormedCid(cid) || pins.has(cid) || fingerprints.has(cid)) return;
    const found = await settle(probe(cid, 30));
    say(found.ok && found.value ? '파일을 찾았어요.' : '파일을 찾지 못했어요.');
  }

  // The row's menu: one entry, the release.
  let menu = null;
  const closeMenu = () => {
    menu?.remove();
    menu = null;
  };
  function openMenu(asset, x, y) {
    closeMenu();
    const item = h('button', { type: 'button', class: 'keep-menu-item', attrs: { role: 'menuitem' }, text: '보관 풀기' });
    item.addEventListener('click', (e) => {
      e.stopPropagation();
      closeMenu();
      release(asset);
    });
    menu = h('div', { class: 'keep-menu', attrs: { role: 'menu' } }, item);
    menu.style.left = `${x}px`;
    menu.style.top = `${y}px`;
    document.body.append(menu);
    item.focus();
  }
  document.addEventListener('click', closeMenu);
  document.addEventListener('keydown', (e) => e.key === 'Escape' && closeMenu());

  let paintQueued = false;
  const paintSoon = () => {
    if (paintQueued) return;
    paintQueued = true;
    queueMicrotask(() => {
      paintQueued = false;
      paintBulk();
    });
  };

  // The keep button of one asset row: a press keeps, a 600 ms hold on a
  // kept file releases it, and so do the Delete key and the row's menu.
  function rowButton(asset) {
    const button = h('button', { type: 'button', class: 'keep-btn ghost-btn small', attrs: { 'aria-haspopup': 'menu' } });
    let holdTimer = null;
    let held = false;
    const endHold = () => {
      clearTimeout(holdTimer);
      holdTimer = null;
    };
    button.addEventListener('pointerdown', (e) => {
      held = false;
      endHold();
      if (e.button !== 0 || !pins.has(asset.ipfs_hash)) return;
      holdTimer = setTimeout(() => {
        holdTimer = null;
        held = true;
        release(asset, { hold: true });
      }, HOLD_MS);
    });
    for (const name of ['pointerup', 'pointerleave', 'pointercancel']) button.addEventListener(name, endHold);
    button.addEventListener('click', (e) => {
      e.stopPropagation();
      // The click that ends a hold is not a press.
      if (held) {
        held = false;
        return;
      }
      keep(asset);
    });
    button.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      e.stopPropagation();
      openMenu(asset, e.clientX, e.clientY);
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
      } else if (e.key === 'Delete') {
        e.preventDefault();
        e.stopPropagation();
        release(asset);
      } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
        e.preventDefault();
        e.stopPropagation();
        const box = button.getBoundingClientRect();
        openMenu(asset, box.left, box.bottom);
      }
    });
    const cid = typeof asset.ipfs_hash === 'string' ? asset.ipfs_hash : '';
    if (!buttons.has(cid)) buttons.set(cid, []);
    buttons.get(cid).push({ button, asset });
    paintButton(button, asset);
    paintSoon();
    return button;
  }

  bulkButton.addEventListener('click', () => {
    if (bulk) bulk.stopped = true;
    else keepAll(bulkCids({ received: receivedBox.checked }));
  });
  receivedBox.addEventListener('change', paintBulk);

  askAll.addEventListener('click', () => keepAll(newlyReceived()));
  askEach.addEventListener('click', () => {
    dismiss(newlyReceived().length);
    paintBulk();
    // The received rows still to decide, the first one in view.
    const first = [...buttons.values()].flat().find(({ asset }) => asset.mine !== true && newlyReceived().includes(fileOf(asset)));
    first?.button.scrollIntoView?.({ block: 'center' });
    first?.button.focus();
  });
  askClose.addEventListener('click', () => {
    dismiss(newlyReceived().length);
    paintBulk();
  });
  askNone.addEventListener('click', async () => {
    const cids = newlyReceived();
    if (cids.length === 0) return;
    askNone.disabled = true;
    const answer = await settle(call('asset_keep_set', { cids, decision: 'skip' }));
    askNone.disabled = false;
    if (answer.ok) {
      adopt(answer.value);
      say('{0}개는 보관하지 않아요. 언제든 줄에서 「보관」을 누를 수 있어요.', cids.length);
    } else say(String(answer.error));
  });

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
    release,
    keepAll,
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
