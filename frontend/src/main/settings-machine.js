// The "일반" pane's groups about this computer: settings sized to the
// machine, the quick suggestion, and what happens when the computer starts.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatCount } from '../shared/format.js';
import { TIMED_OUT, errorState, loadingState, withinTime } from '../shared/states.js';
import { nodeLoginStart } from './node-login-start.js';
import { healthLevel } from './service-health.js';

// Below this much free space the whole chain would fill the disk, so the
// shop-only choice (which keeps the whole chain) is not offered.
export const SHOP_ONLY_MIN_GB = 90;
// The suggestion measures the disk itself; a slow disk must not hold the
// pane on a spinner.
export const SUGGEST_WAIT_MS = 8000;

export function shopOnlyOffered(survey) {
  const free = Number(survey?.free_disk_gb);
  return Number.isFinite(free) && free >= SHOP_ONLY_MIN_GB;
}

const one = new Intl.NumberFormat('en-US', { maximumFractionDigits: 1 });
const known = (v) => v !== null && v !== undefined && Number.isFinite(Number(v));
const gbText = (v) => (known(v) ? `${one.format(Number(v))} GB` : null);

function fact(name, value) {
  // value: a figure (shown as is), a Korean pattern array, or null for unknown.
  const dd = value === null ? h('dd', { text: '모름' }) : Array.isArray(value) ? h('dd', { copy: value }) : raw('dd', value);
  return h('div', { class: 'fact' }, h('dt', { text: name }), dd);
}

function surveyBadges(m = {}) {
  return h(
    'div',
    { class: 'badges' },
    m.model ? raw('span', m.model, 'badge') : null,
    h('span', { class: 'badge', text: m.laptop === true ? '노트북' : '데스크톱' }),
    h('span', { class: 'badge', copy: ['프로세서 {0}개', formatCount(m.cores)] }),
    h('span', { class: 'badge', copy: ['메모리 {0} GB', formatCount(m.memory_gb)] }),
    h('span', { class: 'badge', copy: ['빈 공간 {0} GB', formatCount(m.free_disk_gb)] }),
  );
}

const PROFILE = { lowpower: '가볍게', 'default-networking': '보통' };

function pruneText(prune) {
  if (prune === null || prune === undefined) return ['전부'];
  const n = Number(prune);
  return ['최근 것만 ({0} GB)', Number.isFinite(n) ? one.format(n / 1000) : '—'];
}

export function renderAdvice(el, advice, { onApply } = {}) {
  const a = advice ?? {};
  const conf = a.conf ?? {};
  const reasons = Array.isArray(a.reasons) ? a.reasons.filter((r) => typeof r === 'string' && r) : [];
  const apply = h('button', { type: 'button', class: 'primary-btn', text: '이대로 적용' });
  const result = h('div', { class: 'apply-result', attrs: { 'aria-live': 'polite' } });
  apply.addEventListener('click', () => onApply?.({ button: apply, result }));
  replace(
    el,
    h('h4', { class: 'small-title', text: '이렇게 맞출게요' }),
    reasons.length ? h('ul', { class: 'reason-list' }, reasons.map((r) => h('li', { text: r }))) : null,
    h(
      'dl',
      { class: 'facts advice-facts' },
      fact('노드 캐시', known(conf.dbcache) ? `${formatCount(conf.dbcache)} MB` : null),
      fact('연결 수', known(conf.maxconnections) ? formatCount(conf.maxconnections) : null),
      fact('거래 대기열', known(conf.maxmempool) ? `${formatCount(conf.maxmempool)} MB` : null),
      fact('장부 보관', pruneText(conf.prune)),
      fact('IPFS 파일창고', PROFILE[a.ipfs_profile] ? [PROFILE[a.ipfs_profile]] : a.ipfs_profile ? String(a.ipfs_profile) : null),
      fact('쓸 공간', known(a.disk_use_gb) ? `${formatCount(a.disk_use_gb)} GB` : null),
      fact('적용 뒤 남는 공간', known(a.disk_free_after) ? `${formatCount(a.disk_free_after)} GB` : null),
    ),
    a.mining_note ? h('p', { class: 'notice', text: a.mining_note }) : null,
    a.irreversible === true
      ? h('p', { class: 'notice warn irreversible', text: '오래된 블록을 지우면 되돌릴 수 없어요. 나중에 장부를 전부 두려면 체인 전체를 처음부터 다시 받아야 해요.' })
      : null,
    h('div', { class: 'setting-actions' }, apply),
    result,
  );
}

export function renderApplied(el, answer) {
  replace(
    el,
    answer?.note ? h('p', { class: 'notice', text: answer.note }) : h('p', { class: 'setting-note', text: '적용했어요.' }),
    answer?.ipfs_applied === false
      ? h('p', { class: 'notice warn', text: 'IPFS 파일창고 설정은 바꾸지 못했어요. 파일창고가 꺼져 있을 수 있어요. 켠 뒤 다시 적용해 주세요.' })
      : null,
  );
}

const entries = (list) => (Array.isArray(list) ? list.filter((e) => e && typeof e === 'object') : []);

// What opening the shop did: the node's own words when it was not started
// (already running, not installed…), else a plain success line; then what
// was started with the program's note, the other parts left out, and
// whether customers can order now.
export function renderOpened(el, answer) {
  const services = answer?.services ?? {};
  const started = entries(services.started);
  const skipped = entries(services.skipped).filter((s) => typeof s.why === 'string' && s.why);
  const nodeWhy = skipped.filter((s) => s.what === '노드').map((s) => s.why).join(' ');
  const health = answer?.health ?? {};
  const level = healthLevel(health.state);
  replace(
    el,
    h('h4', { class: 'small-title', text: '가게 열기' }),
    h('p', { class: 'setting-note open-node', text: nodeWhy || '필요한 것을 켰어요.' }),
    started.length
      ? h(
          'ul',
          { class: 'open-started' },
          started.map((s) => h('li', {}, h('b', { text: String(s.what ?? '') }), s.note ? [' ', h('span', { text: s.note })] : [' ', h('span', { text: '켰어요.' })])),
        )
      : null,
    skipped
      .filter((s) => s.what !== '노드')
      .map((s) => h('p', { class: 'muted small open-skipped' }, raw('span', `${s.what ?? ''}: `), h('span', { text: s.why }))),
    health.why
      ? h(
          'div',
          { class: 'open-health' },
          h('span', { class: 'dot', dataset: { level } }),
          h('span', { class: 'ready-why', text: health.why }),
          health.fix ? h('p', { class: ['ready-fix', level], text: health.fix }) : null,
        )
      : null,
  );
}

export function fitGroup({ call }) {
  const survey = h('div', { class: 'fit-survey' });
  const choices = h('div', { class: 'mode-options two', attrs: { role: 'radiogroup', 'aria-label': '이 컴퓨터는 가게 전용인가요?' } });
  const why = h('p', { class: 'setting-note muted-note' });
  const advice = h('div', { class: 'advice' });
  const question = h('div', { class: 'fit-question', hidden: true }, h('h4', { class: 'small-title', text: '이 컴퓨터는 가게 전용인가요?' }), choices, why);
  let chosen = null;
  let asked = 0;
  let applying = false;

  function showChoices(machine) {
    const offered = shopOnlyOffered(machine);
    const option = (shopOnly, name, text, enabled) =>
      h(
        'button',
        {
          type: 'button',
          class: ['mode-option', chosen === shopOnly ? 'on' : ''],
          disabled: !enabled,
          attrs: { role: 'radio', 'aria-checked': String(chosen === shopOnly) },
          dataset: { shopOnly: String(shopOnly) },
          on: { click: () => choose(shopOnly, machine) },
        },
        h('span', { class: 'mode-name', text: name }),
        h('span', { class: 'mode-text', text }),
      );
    replace(
      choices,
      option(true, '가게 전용', '장사에만 써요. 장부를 전부 두고 넉넉하게 돌려요.', offered),
      option(false, '다른 일도 함', '다른 프로그램도 써요. 가볍게 돌리고 장부는 최근 것만 둬요.', true),
    );
    if (offered) replace(why);
    else replace(why, h('span', { copy: ['빈 공간이 {0} GB라서 가게 전용은 고를 수 없어요. 장부를 전부 두려면 {1} GB 이상 비어 있어야 해요.', formatCount(machine?.free_disk_gb ?? 0), SHOP_ONLY_MIN_GB] }));
    question.hidden = false;
  }

  async function choose(shopOnly, machine) {
    if (shopOnly && !shopOnlyOffered(machine)) return;
    chosen = shopOnly;
    showChoices(machine);
    const ticket = ++asked;
    replace(advice, loadingState());
    try {
      const answer = await call('recommend_setup_for', { shopOnly });
      if (ticket !== asked) return;
      renderAdvice(advice, answer, { onApply: (parts) => apply(answer, parts) });
    } catch (err) {
      if (ticket === asked) replace(advice, errorState(err, () => choose(shopOnly, machine)));
    }
  }

  async function apply(answer, { button, result }) {
    if (applying) return;
    applying = true;
    button.disabled = true;
    replace(result);
    try {
      try {
        renderApplied(result, await call('apply_setup', { conf: answer?.conf ?? {}, ipfsProfile: answer?.ipfs_profile ?? '' }));
        // A recommendation without mining stops a miner this computer runs.
        if (answer?.offer_mining !== true) call('miner_stop').catch(() => {});
      } catch (err) {
        replace(result, h('p', { class: 'setting-note error', text: shownError(err) }));
        return;
      }
      // With the settings written, the shop is opened: whatever is not
      // running yet starts, and the owner sees whether customers can order.
      const opened = h('div', { class: 'open-result', attrs: { 'aria-live': 'polite' } }, loadingState('가게를 여는 중…'));
      result.append(opened);
      try {
        renderOpened(opened, await call('open_shop'));
      } catch (err) {
        replace(opened, h('p', { class: 'setting-note error', text: shownError(err) }));
      }
    } finally {
      applying = false;
      button.disabled = false;
    }
  }

  async function load() {
    replace(survey, loadingState('이 컴퓨터를 살펴보는 중…'));
    try {
      const machine = await call('inspect_machine');
      replace(survey, surveyBadges(machine ?? {}));
      showChoices(machine ?? {});
    } catch (err) {
      question.hidden = true;
      replace(survey, errorState(err, load));
    }
  }

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'fit' } },
    h('h3', { class: 'setting-title', text: '컴퓨터에 맞춘 설정' }),
    h('p', { class: 'muted', text: '이 컴퓨터를 살펴보고 노드와 IPFS 파일창고에 맞는 값을 골라 드려요.' }),
    survey,
    question,
    advice,
  );
  return { group, load };
}

function timedOutState(retry) {
  return h(
    'div',
    { class: 'state state-empty calm' },
    h('p', { class: 'state-text', text: '읽지 못했어요' }),
    h('p', { class: 'state-detail', text: '이 컴퓨터를 재는 데 시간이 오래 걸려요. 잠시 뒤 다시 해 주세요.' }),
    h('button', { type: 'button', class: 'ghost-btn small', text: '다시 시도', on: { click: retry } }),
  );
}

// The suggestion's button: the miner stopped when the advice is to mine
// nothing, and the IPFS file store's limit set to the advised size. The
// chain choice is only shown: it changes the node's files and has its own
// place in the node settings.
function applyRow(call, s) {
  const out = h('div', { class: 'suggest-applied', attrs: { 'aria-live': 'polite' } });
  const button = h('button', { type: 'button', class: 'primary-btn suggest-apply', text: '이 제안 적용하기' });
  button.addEventListener('click', async () => {
    button.disabled = true;
    replace(out, loadingState('적용하는 중…'));
    if (s.mining !== true) await Promise.resolve(call('miner_stop')).catch(() => {});
    try {
      const set = await call('ipfs_set_storage_max', { gb: Number(s.ipfs_gb) });
      replace(
        out,
        h('p', { class: 'setting-note', copy: ['IPFS 파일창고 크기를 {0}로 정했어요. IPFS 파일창고를 다시 켜면 적용돼요.', String(set?.storage_max ?? gbText(s.ipfs_gb)).replace(/GB$/, ' GB')] }),
        h('p', { class: 'muted small', text: '장부 보관은 바꾸지 않았어요. 「노드」 설정에서 직접 고를 수 있어요.' }),
      );
    } catch (err) {
      replace(out, h('p', { class: 'setting-note error', text: shownError(err) }));
    } finally {
      button.disabled = false;
    }
  });
  return [h('div', { class: 'setting-actions' }, button), out];
}

export function renderSuggestion(el, answer, { call } = {}) {
  const seen = answer?.seen ?? {};
  const s = answer?.suggest ?? {};
  const why = Array.isArray(answer?.why) ? answer.why.filter((r) => typeof r === 'string' && r) : [];
  const must = Array.isArray(answer?.must_do) ? answer.must_do.filter((r) => typeof r === 'string' && r) : [];
  replace(
    el,
    h('h4', { class: 'small-title', text: '살펴본 것' }),
    h(
      'dl',
      { class: 'facts' },
      fact('프로세서', known(seen.cores) ? ['{0}개', formatCount(seen.cores)] : null),
      fact('메모리', gbText(seen.memory_gb)),
      fact('빈 공간', gbText(seen.free_gb)),
    ),
    h('h4', { class: 'small-title', text: '제안' }),
    h(
      'dl',
      { class: 'facts four' },
      fact('장부 보관', s.full_chain === true ? ['전부'] : ['최근 것만']),
      fact('채굴', s.mining === true ? ['켜기'] : ['끄기']),
      fact('채굴에 쓸 프로세서', known(s.miner_threads) ? ['{0}개', formatCount(s.miner_threads)] : null),
      fact('IPFS 파일창고 크기', gbText(s.ipfs_gb)),
    ),
    why.length ? h('ul', { class: 'reason-list' }, why.map((r) => h('li', { text: r }))) : null,
    must.length
      ? h(
          'div',
          { class: 'must-do' },
          h('h4', { class: 'small-title', text: '꼭 할 일' }),
          h('ul', { class: 'must-list' }, must.map((r) => h('li', {}, h('span', { class: 'must-box', 'aria-hidden': 'true' }), h('span', { text: r })))),
        )
      : null,
    call && known(s.ipfs_gb) ? applyRow(call, s) : null,
  );
}

export function suggestGroup({ call, waitMs = SUGGEST_WAIT_MS }) {
  const body = h('div', { class: 'suggest-body' });
  let asked = 0;

  async function load() {
    const ticket = ++asked;
    replace(body, loadingState('이 컴퓨터를 재 보는 중…'));
    try {
      const answer = await withinTime(call('suggest_setup'), waitMs);
      if (ticket === asked) renderSuggestion(body, answer, { call });
    } catch (err) {
      if (ticket !== asked) return;
      replace(body, err === TIMED_OUT ? timedOutState(load) : errorState(err, load));
    }
  }

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'suggest' } },
    h('h3', { class: 'setting-title', text: '쉬운 설정 제안' }),
    h('p', { class: 'muted', text: '이 컴퓨터의 공간과 메모리를 직접 재 보고, 가볍게 시작할 값을 알려 드려요.' }),
    body,
  );
  return { group, load };
}

export function startGroup({ call }) {
  const toggle = h('button', { type: 'button', class: 'switch', disabled: true, attrs: { role: 'switch', 'aria-checked': 'false', 'aria-label': '컴퓨터를 켜면 이 프로그램도 켜기' } }, h('span', { class: 'switch-knob', 'aria-hidden': 'true' }));
  const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const audit = h('div', { class: 'audit-body' });
  const awake = h('div', { class: 'awake-body' });
  let on = null;
  let busy = false;
  // Tidying removes the server's own login start, so both read again after it.
  const nodeStart = nodeLoginStart({ call, onChange: () => loadAudit() });

  function show(value) {
    on = value === true;
    toggle.setAttribute('aria-checked', String(on));
    toggle.classList.toggle('on', on);
    toggle.disabled = false;
  }

  async function flip() {
    if (busy || on === null) return;
    busy = true;
    toggle.disabled = true;
    note.classList.remove('error');
    replace(note);
    const wanted = !on;
    try {
      const now = await call('autostart_set', { on: wanted });
      show(now === true);
      if ((now === true) !== wanted) {
        note.classList.add('error');
        replace(note, '바꾸지 못했어요. 잠시 뒤 다시 해 주세요.');
      } else replace(note, now === true ? '다음에 컴퓨터를 켜면 이 프로그램도 같이 켜져요.' : '컴퓨터를 켜도 이 프로그램은 켜지지 않아요.');
      loadAudit();
    } catch (err) {
      // The switch keeps showing what is actually set.
      show(on);
      note.classList.add('error');
      replace(note, shownError(err));
    } finally {
      busy = false;
    }
  }
  toggle.addEventListener('click', flip);

  async function tidy(button, auditNote) {
    button.disabled = true;
    auditNote.classList.remove('error');
    try {
      const answer = await call('autostart_tidy');
      await Promise.all([loadAudit(), nodeStart.load()]);
      replace(note, answer?.removed ? answer.note || '정리했어요.' : '정리할 것이 없었어요.');
    } catch (err) {
      button.disabled = false;
      auditNote.classList.add('error');
      replace(auditNote, shownError(err));
    }
  }

  async function loadAudit() {
    try {
      const a = await call('autostart_audit');
      if (!a?.why) return replace(audit);
      const auditNote = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
      const button = h('button', { type: 'button', class: 'ghost-btn small', text: '정리하기' });
      button.addEventListener('click', () => tidy(button, auditNote));
      replace(audit, h('div', { class: 'notice warn audit' }, h('p', { text: a.why }), h('div', { class: 'setting-actions' }, button)), auditNote);
    } catch (err) {
      replace(audit, errorState(err, loadAudit));
    }
  }

  async function loadAwake() {
    try {
      const s = (await call('awake_status')) ?? {};
      const holding = s.holding === true;
      const level = holding ? 'ok' : s.note ? 'warn' : 'idle';
      const headline = holding ? '잠들지 않게 하고 있어요' : s.note ? '깨워 둘 수 없어요' : '따로 깨워 두지 않아요';
      replace(
        awake,
        h('div', { class: 'awake-head' }, h('span', { class: 'dot', dataset: { level } }), h('span', { class: 'awake-headline', text: headline })),
        s.note ? h('p', { class: 'muted small', text: s.note }) : h('p', { class: 'muted small', text: '장사 모드이거나 노드가 다시 훑는 동안에만 잠들지 않게 해요.' }),
      );
    } catch (err) {
      replace(awake, errorState(err, loadAwake));
    }
  }

  async function loadToggle() {
    toggle.disabled = true;
    try {
      show(await call('autostart_get'));
    } catch (err) {
      on = null;
      note.classList.add('error');
      replace(note, shownError(err));
    }
  }

  function load() {
    return Promise.all([loadToggle(), loadAudit(), loadAwake(), nodeStart.load()]);
  }

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'start' } },
    h('h3', { class: 'setting-title', text: '컴퓨터 켤 때' }),
    h(
      'div',
      { class: 'switch-row' },
      h('div', { class: 'switch-text' }, h('span', { class: 'switch-name', text: '컴퓨터를 켜면 이 프로그램도 켜기' }), h('span', { class: 'muted small', text: '켜 두면 프로그램이 노드와 필요한 것을 알아서 켜요.' })),
      toggle,
    ),
    note,
    audit,
    h('h4', { class: 'small-title', text: '잠들지 않게 하기' }),
    awake,
    nodeStart.box,
  );
  return { group, load, flip };
}
