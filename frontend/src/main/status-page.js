// The status page: one card per part of the program, a summary of what the
// shop's orders depend on, this computer's figures and the one-button
// preparation for a long chain download. Parts whose commands do not exist
// yet show their place.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { ago, formatCount, formatDateTime, formatPercent } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { errorState, loadingState, settle } from '../shared/states.js';
import { readStorage, storageFacts } from './ipfs-storage.js';
import { copyText, createNodeCards, fact } from './node-cards.js';
import { describeNode, setBar } from './node-watch.js';
import { onNodeUp } from './node-start.js';
import { phoneParts } from './phone-parts.js';
import { pinCard } from './pin-card.js';
import { extraParts } from './status-extras.js';
import { practiceCard } from './practice-panel.js';
import { healthLevel, healthPartItems, readHealth } from './service-health.js';
import { mapStatusLine } from './map-status.js';

export { copyText };

export function renderNodePart(card, result, retry) {
  const body = card.querySelector('[data-slot="parts-node"]');
  const view = describeNode(result);
  card.querySelector('.part-head .dot').dataset.level = view.level;
  if (!result) return replace(body, loadingState());
  if (!result.ok) {
    return replace(body, errorState(result.error, retry), h('p', { class: 'muted small', text: '노드가 꺼져 있거나 아직 켜지는 중일 수 있어요.' }));
  }
  const s = result.value ?? {};
  const fill = h('span', { class: 'syncbar-fill' });
  setBar(fill, view.progress);
  const rows = [
    ['상태', h('dd', { copy: view.label })],
    ['동기화', raw('dd', formatPercent(s.progress))],
    ['받은 블록', raw('dd', formatCount(s.blocks))],
    ['알려진 블록', raw('dd', formatCount(s.headers))],
    [
      '남은 블록',
      s.behind_honest === false ? h('dd', { text: '아직 셀 수 없어요' }) : raw('dd', formatCount(s.behind)),
    ],
    ['연결된 노드', s.peers === null || s.peers === undefined ? h('dd', { text: '모름' }) : raw('dd', formatCount(s.peers))],
    [
      '마지막 블록',
      Number(s.tip_time) > 0
        ? h('dd', {}, raw('span', formatDateTime(s.tip_time, currentLanguage())), ' · ', h('span', { copy: ago(s.tip_time) }))
        : h('dd', { text: '모름' }),
    ],
  ];
  replace(
    body,
    h('span', { class: ['syncbar', 'wide', view.level === 'warn' ? 'syncing' : ''], 'aria-hidden': 'true' }, fill),
    h('dl', { class: 'facts two' }, rows.map(([name, dd]) => fact(name, dd))),
  );
}

// A card without an answer yet, or whose command failed, shows that in its
// body and dot; answers whether it did, so the caller draws nothing more.
function drewPending(body, dot, result, retry, failLevel) {
  if (result && result.ok) return false;
  dot.dataset.level = result ? failLevel : 'unknown';
  replace(body, result ? errorState(result.error, retry) : loadingState());
  return true;
}

// The summary of `service_health`: one row per part, and for a shop the
// program's sentence about orders.
export function renderSummary(card, result, retry, { shop = false } = {}) {
  const body = card.querySelector('[data-slot="parts-summary"]');
  const dot = card.querySelector('.part-head .dot');
  if (drewPending(body, dot, result, retry, 'bad')) return;
  const v = result.value ?? {};
  const level = healthLevel(v.state);
  dot.dataset.level = level;
  replace(
    body,
    shop && v.why
      ? h('div', { class: 'summary-why' }, h('p', { class: 'ready-why', text: v.why }), v.fix ? h('p', { class: ['ready-fix', level], text: v.fix }) : null)
      : null,
    h('ul', { class: 'summary-rows' }, healthPartItems(v, 'summary-row', 'summary-name', 'summary-state')),
  );
}

export function renderIpfsPart(card, result, disk, retry) {
  const body = card.querySelector('[data-slot="parts-ipfs"]');
  const dot = card.querySelector('.part-head .dot');
  if (drewPending(body, dot, result, retry, 'unknown')) return;
  const on = result.value?.ipfs === true;
  dot.dataset.level = on ? 'ok' : 'bad';
  const used = disk?.ok ? Number(disk.value?.ipfs_gb) : NaN;
  replace(
    body,
    h('p', { class: 'part-line', text: on ? '켜져 있어요' : '꺼져 있어요' }),
    h('p', { class: 'muted small', text: on ? '메뉴 사진과 올린 파일을 손님에게 보여 줄 수 있어요.' : '꺼져 있으면 메뉴 사진과 올린 파일이 손님에게 보이지 않아요. 주문은 그대로 받아요.' }),
    Number.isFinite(used) ? h('p', { class: 'muted small', copy: ['이 컴퓨터에서 쓰는 공간 {0} GB', formatCount(used)] }) : null,
  );
}

// At most this many of the places looked at for the node program are listed.
export const LOOKED_SHOWN = 24;

// Where a part's program was not found: the program's install advice and,
// for the node, the places it looked. Nothing while it is installed or the
// status cannot be read.
export function renderInstallHint(el, part, { looked = false } = {}) {
  if (!el) return;
  if (part?.installed !== false) return replace(el);
  const places = looked && Array.isArray(part.looked) ? part.looked.filter((p) => typeof p === 'string').slice(0, LOOKED_SHOWN) : [];
  replace(
    el,
    h(
      'div',
      { class: 'notice warn install-hint' },
      part.install ? h('p', { class: 'install-text', text: part.install }) : null,
      places.length
        ? h('div', { class: 'install-looked' }, h('p', { class: 'small-title', text: '찾아본 곳' }), h('ul', { class: 'looked-list' }, places.map((p) => h('li', {}, raw('code', p, 'mono')))))
        : null,
    ),
  );
}

// What the program did while starting: its notes, what it started and what it
// left out and why, and whether this computer can mine. Until the start has
// finished the program has nothing to tell yet.
// The node's entry (the one that says whether it rebuilds) tells how far
// behind it was at start; once the node has caught up that note is stale.
export const CAUGHT_UP_NOTE = '켰어요. 지금은 다 따라잡았어요.';
export const BOOT_AGAIN_MS = 3000;
export const BOOT_READS_MAX = 1200;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function renderBootReport(body, result, retry, { caughtUp = false } = {}) {
  if (!body) return;
  if (!result) return replace(body, loadingState());
  if (!result.ok) return replace(body, errorState(result.error, retry));
  const r = result.value ?? {};
  if (r.pending === true) return replace(body, h('p', { class: 'muted boot-pending', text: '아직 켜는 중이에요. 끝나면 여기에 적어 둘게요.' }));
  const texts = (list) => (Array.isArray(list) ? list.filter((t) => typeof t === 'string' && t) : []);
  const objects = (list) => (Array.isArray(list) ? list.filter((e) => e && typeof e === 'object') : []);
  const notes = texts(r.notes);
  const started = objects(r.started);
  const skipped = objects(r.skipped).filter((e) => typeof e.why === 'string' && e.why);
  const mining = typeof r.mining?.why === 'string' ? r.mining.why : '';
  const entry = (what, text, cls) => h('li', { class: cls }, h('b', { text: String(what ?? '') }), ' ', h('span', { text }));
  replace(
    body,
    notes.length ? h('ul', { class: 'boot-notes' }, notes.map((n) => h('li', { text: n }))) : null,
    started.length || skipped.length
      ? h(
          'ul',
          { class: 'boot-parts' },
          started.map((e) => entry(e.what, caughtUp && typeof e.reindexing === 'boolean' ? CAUGHT_UP_NOTE : e.note || '켰어요.', 'boot-started')),
          skipped.map((e) => entry(e.what, e.why, 'boot-skipped')),
        )
      : null,
    !notes.length && !started.length && !skipped.length ? h('p', { class: 'muted', text: '켜면서 따로 한 일은 없어요.' }) : null,
    mining ? h('p', { class: 'muted small boot-mining', text: mining }) : null,
  );
}

// The node's block rate needs readings at least 20 seconds apart.
export const SPEED_EVERY_MS = 25000;

const gb = (n) => (Number.isFinite(Number(n)) ? `${formatCount(n)} GB` : '—');

export function renderMachine(el, machine, disk, retry) {
  if (!machine && !disk) return replace(el, loadingState());
  const m = machine?.ok ? (machine.value ?? {}) : null;
  const d = disk?.ok ? (disk.value ?? {}) : null;
  const gpu = m?.gpu ?? {};
  const reclaim = Number(d?.reclaimable_gb);
  replace(
    el,
    !machine
      ? loadingState()
      : !machine.ok
        ? errorState(machine.error, retry)
        : h(
            'div',
            { class: 'machine-part' },
            h(
              'dl',
              { class: 'facts four' },
              fact('모델', m.model ? raw('dd', m.model) : h('dd', { text: '모름' })),
              fact('종류', h('dd', { text: m.laptop === true ? '노트북' : '데스크톱' })),
              fact('프로세서', h('dd', { copy: ['{0}개', formatCount(m.cores)] })),
              fact('메모리', raw('dd', gb(m.memory_gb))),
              fact('빈 공간', raw('dd', gb(m.free_disk_gb))),
              h(
                'div',
                { class: 'fact wide' },
                h('dt', { text: '그래픽 카드' }),
                h(
                  'dd',
                  { class: 'gpu-line' },
                  gpu.chipset ? h('span', { text: gpu.chipset }) : h('span', { text: '모름' }),
                  h('span', { class: ['badge', gpu.can_mine === true ? 'ok' : ''], text: gpu.can_mine === true ? '채굴에 쓸 수 있어요' : '채굴에는 못 써요' }),
                ),
              ),
            ),
            gpu.why ? h('p', { class: 'muted small', text: gpu.why }) : null,
          ),
    h('h3', { class: 'part-sub', text: '자료가 쓰는 공간' }),
    !disk
      ? loadingState()
      : !disk.ok
        ? errorState(disk.error, retry)
        : h(
            'div',
            {},
            h(
              'dl',
              { class: 'facts four' },
              fact('체인 장부', raw('dd', gb(d.chain_gb))),
              fact('IPFS 파일창고', raw('dd', gb(d.ipfs_gb))),
              fact('합계', raw('dd', gb(d.total_gb))),
              fact('장부 보관', h('dd', { text: d.pruned === true ? '최근 것만' : '전부' })),
            ),
            Number.isFinite(reclaim) && reclaim > 0 ? h('p', { class: 'muted small part-note', copy: ['최근 것만 남기면 {0} GB를 비울 수 있어요.', formatCount(reclaim)] }) : null,
          ),
  );
}

// The memory step is asked only while the node still has blocks to fetch;
// an unreadable node gives no reason to change its cache.
export function wantsBoost(nodeResult) {
  if (!nodeResult?.ok) return false;
  const s = nodeResult.value ?? {};
  return Number(s.behind) > 0 || s.synced === false;
}

export function prepHeadline(answer) {
  const failed = Number(answer?.failed);
  return failed === 0 ? { level: 'ok', text: '다 됐습니다' } : { level: 'warn', text: '일부는 못 했습니다 — 아래를 봐 주십시오' };
}


export function renderPrepResult(el, answer, { clipboard } = {}) {
  const steps = Array.isArray(answer?.steps) ? answer.steps.filter((s) => s && typeof s === 'object') : [];
  const head = prepHeadline(answer);
  const folder = typeof answer?.folder === 'string' ? answer.folder : '';
  const copyNote = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const copy = async () => {
    const ok = await copyText(folder, clipboard);
    copyNote.classList.toggle('error', !ok);
    replace(copyNote, ok ? '복사했어요.' : '복사하지 못했어요. 위 주소를 직접 골라 복사해 주세요.');
  };
  replace(
    el,
    h('div', { class: ['prep-head', head.level] }, h('span', { class: 'dot', dataset: { level: head.level } }), h('span', { class: 'prep-headline', text: head.text })),
    steps.length
      ? h(
          'ul',
          { class: 'prep-steps' },
          steps.map((step) =>
            h(
              'li',
              { class: ['prep-step', step.ok === true ? 'ok' : 'failed'] },
              h('span', { class: 'step-mark', dataset: { state: step.ok === true ? 'done' : 'failed' }, attrs: { role: 'img', 'aria-label': step.ok === true ? '됐어요' : '못 했어요' } }, step.ok === true ? '✓' : '!'),
              h('div', { class: 'step-main' }, h('span', { class: 'step-title', text: step.what || '' }), step.say ? h('p', { class: 'step-note', text: step.say }) : null),
            ),
          ),
        )
      : null,
    answer?.manual ? h('p', { class: 'notice prep-manual', text: answer.manual }) : null,
    folder
      ? h(
          'div',
          { class: 'prep-folder' },
          h('h4', { class: 'small-title', text: '노드 자료 폴더' }),
          h('div', { class: 'copy-row' }, raw('span', folder, 'folder-path mono'), h('button', { type: 'button', class: 'ghost-btn small', text: '복사', on: { click: copy } })),
          copyNote,
        )
      : null,
  );
}

function prepPanel(card, { call, nodeWatch }) {
  const body = card.querySelector('[data-slot="parts-prep"]');
  const button = h('button', { type: 'button', class: 'primary-btn' }, h('span', { text: '이 컴퓨터 준비하기' }));
  const result = h('div', { class: 'prep-result', attrs: { 'aria-live': 'polite' } });
  let running = false;

  async function run() {
    if (running) return;
    running = true;
    button.disabled = true;
    replace(button, h('span', { class: 'spinner', 'aria-hidden': 'true' }), h('span', { text: '준비하는 중…' }));
    try {
      renderPrepResult(result, await call('pc_prepare', { boost: wantsBoost(nodeWatch.last) }));
    } catch (err) {
      replace(result, h('p', { class: 'setting-note error', text: shownError(err) }));
    } finally {
      running = false;
      button.disabled = false;
      replace(button, h('span', { text: '이 컴퓨터 준비하기' }));
    }
  }
  button.addEventListener('click', run);

  replace(
    body,
    h('p', { class: 'muted', text: '체인을 오래 받아야 할 때 한 번 눌러 두세요. 노드가 따라잡는 중이면 메모리를 넉넉히 주고, 컴퓨터를 켤 때 이 프로그램도 같이 켜지게 해요.' }),
    h('div', { class: 'prep-actions' }, button),
    result,
  );
  return { run };
}

// The shop map's part: its status line and the way to its card.
export function renderMapPart(part, result) {
  const body = part?.querySelector('[data-slot="parts-map"]');
  if (!body) return;
  if (!result) return replace(body, loadingState());
  if (!result.ok) {
    part.querySelector('.dot').dataset.level = 'unknown';
    return replace(body, errorState(result.error));
  }
  const line = mapStatusLine(result.value);
  part.querySelector('.dot').dataset.level = line.level;
  replace(
    body,
    h('p', { class: 'map-status', dataset: { level: line.level }, copy: line.copy }),
    h('div', { class: 'setting-actions' }, h('button', { type: 'button', class: 'ghost-btn small', dataset: { goto: 'shop', shopTab: 'info' }, text: '지도 카드 열기' })),
  );
}

export function createStatusPage({ root, call, background = (job) => job(), nodeWatch, starter = null, onHealth = () => {}, onMapStatus = () => {}, confirm, openSettings, openPhoneSettings, openPairing, openMining, wait }) {
  const card = root.querySelector('.part[data-part="node"]');
  renderNodePart(card, null);
  nodeWatch.subscribe((result) => renderNodePart(card, result, () => nodeWatch.refresh()));

  const summary = root.querySelector('.part[data-part="summary"]');
  const ipfs = root.querySelector('.part[data-part="ipfs"]');
  const machine = root.querySelector('.part[data-part="machine"] [data-slot="parts-machine"]');
  const prep = root.querySelector('.part[data-part="prep"]');
  const boot = root.querySelector('.part[data-part="boot"] [data-slot="parts-boot"]');
  const data = { health: null, machine: null, disk: null, shop: false, boot: null, extrasRead: false };
  const hintAfter = (slot) => {
    const el = h('div', { class: 'install-slot' });
    root.querySelector(`[data-slot="${slot}"]`)?.after(el);
    return el;
  };
  const nodeHint = hintAfter('parts-node');
  const ipfsHint = hintAfter('parts-ipfs');
  const ipfsStore = hintAfter('parts-ipfs');
  // Keeping the shop's own files, offered while the file store runs.
  const pins = pinCard({ call });
  pins.card.hidden = true;
  ipfsStore.after(pins.card);

  const showHealth = () => {
    renderSummary(summary, data.health, retryHealth, { shop: data.shop });
    renderIpfsPart(ipfs, data.health, data.disk, retryHealth);
    pins.card.hidden = !(data.health?.ok && data.health.value?.ipfs === true);
  };
  async function loadHealth() {
    const [health, mode] = await Promise.all([settle(readHealth(call)), settle(call('mode_get'))]);
    data.health = health;
    if (mode.ok) data.shop = mode.value?.mode === 'shop';
    showHealth();
    if (health.ok) onHealth(health.value);
  }
  async function loadMachine() {
    const [m, d] = await Promise.all([settle(call('inspect_machine')), settle(call('disk_now'))]);
    data.machine = m;
    data.disk = d;
    renderMachine(machine, data.machine, data.disk, retryMachine);
    showHealth();
  }
  async function loadServices() {
    const status = await settle(call('services_status'));
    renderInstallHint(nodeHint, status.ok ? status.value?.node : null, { looked: true });
    renderInstallHint(ipfsHint, status.ok ? status.value?.ipfs : null);
  }
  async function loadIpfsStore() {
    replace(ipfsStore, storageFacts(await readStorage(call)));
  }
  const mapPart = root.querySelector('.part[data-part="map"]');
  async function loadMap() {
    const status = await settle(call('map_status'));
    renderMapPart(mapPart, status);
    if (status.ok) onMapStatus(status.value);
  }
  const caughtUp = () => nodeWatch.last?.ok === true && nodeWatch.last.value?.synced === true;
  // The card promises the report once the start has finished: while the
  // start still runs it is read again (for at most an hour).
  let bootAgain = false;
  let bootReads = 0;
  async function loadBoot() {
    data.boot = await settle(call('boot_report'));
    renderBootReport(boot, data.boot, loadBoot, { caughtUp: caughtUp() });
    if (data.boot.ok && data.boot.value?.pending === true && !bootAgain && bootReads < BOOT_READS_MAX) {
      bootAgain = true;
      bootReads += 1;
      (wait ?? sleep)(BOOT_AGAIN_MS).then(() => {
        bootAgain = false;
        loadBoot();
      });
    }
  }
  const retryHealth = () => ((data.health = null), showHealth(), loadHealth());
  const retryMachine = () => ((data.machine = data.disk = null), renderMachine(machine, null, null), loadMachine());

  showHealth();
  renderMachine(machine, null, null);
  renderBootReport(boot, null);
  renderMapPart(mapPart, null);
  prepPanel(prep, { call, nodeWatch });
  const nodeCards = createNodeCards({ root, call, background, nodeWatch, starter, confirm, openSettings, wait });
  // The node's other cards read again once it answers.
  onNodeUp(nodeWatch, () => nodeCards.refresh());
  const practice = practiceCard(root.querySelector('.part[data-part="practice"]'), { call, confirm });
  const phone = phoneParts(root, { call, openSettings: openPhoneSettings });
  const extras = extraParts(root, { call, openPairing, openMining, caughtUp });
  // What the start-up report and the mining card said of a node still catching
  // up is read again once it has caught up, while the page shows them.
  let wasCaughtUp = null;
  nodeWatch.subscribe(() => {
    const now = caughtUp();
    if (now && wasCaughtUp === false) {
      if (data.boot) renderBootReport(boot, data.boot, loadBoot, { caughtUp: true });
      if (data.extrasRead) background(() => extras.mining());
    }
    wasCaughtUp = now;
  });

  // The assistant picks the newest model of each company from the model
  // lists; they are read again with the dashboard, and nobody waits for it.
  const refreshModels = () => Promise.resolve(call('ai_models_refresh')).catch(() => {});

  // Read when the page opens, not at start: the home page already asks for
  // the health of a shop, and the machine survey holds the bridge meanwhile.
  return {
    refresh: () =>
      Promise.all([
        background(() => Promise.all([loadHealth(), loadMachine(), loadServices(), loadIpfsStore(), loadBoot(), loadMap(), practice.status(), phone.load(), extras.load().then(() => (data.extrasRead = true))])),
        nodeCards.refresh(),
        background(refreshModels),
      ]),
    tick: () => nodeCards.tick(),
    // A health answer read elsewhere (after a service started or stopped).
    showHealth: (value) => {
      data.health = { ok: true, value };
      showHealth();
    },
  };
}
