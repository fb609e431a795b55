// The page "출입 · 회원": finding a member at the counter and letting them in
// (through the door relay when one is registered), the member list and the
// member sheet for registering and editing members. The panels for the
// member-data policy, the groups and the doors, and the table of the pass
// tickets sold with orders, are their own modules, mounted here.
import { h, replace, setCopy, clear } from '../shared/dom.js';
import { errorText } from '../shared/errors.js';
import { currentLanguage, t } from '../shared/i18n.js';
import { settle } from '../shared/states.js';

export const SEARCH_DELAY_MS = 200;
const ENDING_DAYS = 7;

// Texts with values, kept apart so the translation tables find the pattern.
const TEXTS = {
  noMatch: '찾지 못했습니다. 이름 일부나 전화 뒷자리로 다시 쳐보세요.',
  welcome: '들어오세요',
  checkedIn: '입장 처리했습니다',
  opened: '입장 · {0} 열렸습니다',
  notOpened: '입장은 됐지만 문이 안 열렸습니다 — {0}',
  door: '문',
  extendAsk: '몇 개월 연장할까요?',
  extendHint: '달력으로 셉니다. 앞에 d를 붙이면 날 수입니다 (d10 = 10일).',
  addAsk: '몇 회 추가할까요?',
  removeAsk: '이 회원의 정보와 출입 기록을 모두 지울까요? 되돌릴 수 없습니다.',
  removeFailed: '회원 정보를 지우지 못했습니다.',
  needName: '이름을 넣어 주세요',
  policyUnread: '회원 정보 설정을 읽지 못했어요 — 설정 → 회원 정보에서 다시 저장한 뒤 새 회원을 등록해 주세요.',
  needConsent: '회원에게 동의를 받았는지 확인해 주세요',
  issueTitle: '회원 이름표 「{0}」 을(를) 공개 장부에 만듭니다',
  issueWarn: '5 RVN 이 타서 없어집니다. 되돌릴 수 없습니다.',
  groupsFailed: '회원은 저장했지만 분류를 붙이지 못했어요: {0}',
  range: '{0} ~ {1} · {2}일',
  ownEnd: '끝나는 날을 직접 정하세요',
  sold: '{0} · 팔린 것',
  spare: '{0} · 여분',
  newNumber: '새로 발급 (5 RVN 소각)',
  existingNumber: '이미 있는 번호를 씁니다 — 소각되는 RVN이 없습니다',
  freshNumber: '공개 장부에 새 번호를 찍습니다. 손님이 번호를 갖고 오셨으면 위에서 고르세요.',
  memoInvalid: '메모는 1~300자 한 줄로 적어 주세요.',
  memoLimit: '메모는 한 회원에 50개까지 적을 수 있습니다.',
  memoChanged: '메모가 바뀌었습니다. 다시 열어 주세요.',
  memoFailed: '메모를 저장하지 못했습니다.',
  saved: '저장했습니다',
  passTitle: '지갑 비밀번호',
  passNote: '회원 번호를 만들려면 지갑을 한 번 엽니다.',
  left: '남은 횟수 {0}회',
  until: '{0}까지 · {1}일 남음',
  untilOver: '{0}까지',
  frozenSince: '{0}부터 정지 중',
};

const BY = { owner: '사장', staff: '직원', scanner: '문 앞' };

// The error sentence without its upper-case code ("CONSENT_REQUIRED: ...").
export function plainError(err) {
  return errorText(err).replace(/^[A-Z][A-Z0-9_]*: /, '');
}

// What the sheet shows for a failed memo change.
export function memoError(err) {
  const text = errorText(err);
  if (text.startsWith('MEMO_INVALID:')) return TEXTS.memoInvalid;
  if (text.startsWith('MEMO_LIMIT:')) return TEXTS.memoLimit;
  if (text === TEXTS.memoChanged) return text;
  return TEXTS.memoFailed;
}

// "2026-03-14" → 20260314; null for anything else.
export function ymdOf(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? '').trim());
  return m ? Number(m[1]) * 10000 + Number(m[2]) * 100 + Number(m[3]) : null;
}

// 20260314 → "2026-03-14".
export function dashed(ymd) {
  if (!Number.isInteger(ymd) || ymd <= 0) return '';
  const s = String(ymd).padStart(8, '0');
  return `${s.slice(0, 4)}-${s.slice(4, 6)}-${s.slice(6, 8)}`;
}

// The answer to "몇 개월 연장할까요?": "d10" is ten days, "3" three months;
// null when it is neither.
export function extension(answer) {
  const text = String(answer ?? '').trim();
  const days = /^d\s*(-?\d+)$/.exec(text);
  if (days) return { days: Number(days[1]), months: 0 };
  if (!/^-?\d+$/.test(text)) return null;
  return { days: 0, months: Number(text) };
}

// The three groups of the member list and its counts.
export function groupMembers(members) {
  const ending = [];
  const going = [];
  const over = [];
  for (const m of Array.isArray(members) ? members : []) {
    if (m?.valid !== true) over.push(m);
    else if (m.kind === 'period' && Number(m.days_left) <= ENDING_DAYS) ending.push(m);
    else going.push(m);
  }
  return { ending, going, over };
}

// The entries of "회원권 번호": the unclaimed numbers, then a new one.
export function numberChoices(answer) {
  const numbers = Array.isArray(answer?.numbers) ? answer.numbers.filter((n) => typeof n?.asset === 'string') : [];
  const entries = numbers.map((n) => ({ value: n.asset, sold: n.sold === true, label: [n.sold === true ? TEXTS.sold : TEXTS.spare, codeOf(n.asset)] }));
  entries.push({ value: '', label: [TEXTS.newNumber] });
  const chosen = entries.find((e) => e.sold) ?? entries[0];
  return { entries, chosen: chosen.value };
}

// The four characters after "/M#".
export function codeOf(asset) {
  const at = String(asset).lastIndexOf('/M#');
  return at < 0 ? String(asset) : String(asset).slice(at + 3);
}

// 16 random bytes as hex, for the relay's Digest answer.
export function cnonce(random = (bytes) => crypto.getRandomValues(bytes)) {
  const bytes = random(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function localToday(now) {
  const d = new Date(now());
  return d.getFullYear() * 10000 + (d.getMonth() + 1) * 100 + d.getDate();
}

// The local wall clock in Unix seconds, so that a day counted from it is the
// owner's today and not London's (Seoul is nine hours ahead of it).
export function wallClockUnix(now) {
  const ms = now();
  return Math.floor(ms / 1000) - new Date(ms).getTimezoneOffset() * 60;
}

function say(line, text, error = false, ...args) {
  line.classList.toggle('error', error);
  setCopy(line, text, ...args);
}

// Shows a sentence from the program as it came.
function sayRaw(line, text, error = true) {
  line.classList.toggle('error', error);
  line.removeAttribute('data-desktop-copy');
  line.removeAttribute('data-desktop-args');
  line.textContent = text;
}

function field(label, input) {
  return h('label', { class: 'member-field' }, h('span', { class: 'send-label', text: label }), input);
}

function option(value, label, ...args) {
  const o = h('option', { value });
  setCopy(o, label, ...args);
  return o;
}

// ask: { confirm({title, text, confirm, danger}), prompt({title, text, value}),
// hold({title, text}), password({title, note}) }.
// doors: { mount(container, onChange) } mounts the door panel; panels:
// { privacy(container), groups(container, onChange), tickets(container) → { refresh } };
// chips(container, opts).
export function memberPage({ call, ask, panels = {}, chips, now = () => Date.now(), lang = currentLanguage }) {
  const nowUnix = () => Math.floor(now() / 1000);
  let door = null; // the first door the door list last gave
  let searchTimer = null;
  let searchSeq = 0;
  let lastQuery = '';

  // --- Check-in -----------------------------------------------------------
  const search = h('input', { type: 'search', class: 'text-input member-search', spellcheck: 'false', autocomplete: 'off', attrs: { placeholder: '홍길동 · 5678 · A7K2', 'aria-label': '회원 찾기' } });
  const results = h('div', { class: 'member-results', attrs: { 'aria-live': 'polite' } });
  const line = h('p', { class: 'setting-note member-line', attrs: { 'aria-live': 'polite' } });
  const checkCard = h('article', { class: 'card member-checkin' }, h('h2', { class: 'card-title', text: '입장' }), search, line, results);

  search.addEventListener('input', () => {
    clearTimeout(searchTimer);
    const query = search.value.trim();
    if (!query) {
      searchSeq += 1;
      lastQuery = '';
      clear(results);
      return;
    }
    searchTimer = setTimeout(() => lookUp(query), SEARCH_DELAY_MS);
  });

  async function lookUp(query) {
    const seq = ++searchSeq;
    lastQuery = query;
    const answer = await settle(call('check_in_lookup', { query, nowUnix: nowUnix() }));
    if (seq !== searchSeq) return;
    if (!answer.ok) return replace(results, h('p', { class: 'setting-note error', text: plainError(answer.error) }));
    const matches = Array.isArray(answer.value?.matches) ? answer.value.matches : [];
    if (!matches.length) return replace(results, h('p', { class: 'empty-line', text: TEXTS.noMatch }));
    replace(results, ...matches.map(memberCard));
  }

  function passLine(m) {
    const el = h('span', { class: 'member-pass' });
    if (Number(m.frozen_at) > 0) setCopy(el, TEXTS.frozenSince, dashed(m.frozen_at));
    else if (m.kind === 'punch') setCopy(el, TEXTS.left, Number(m.left) || 0);
    else if (m.valid) setCopy(el, TEXTS.until, dashed(m.expires), m.days_left ?? 0);
    else setCopy(el, TEXTS.untilOver, dashed(m.expires));
    return el;
  }

  function memberCard(m) {
    const punch = m.kind === 'punch';
    const frozen = Number(m.frozen_at) > 0;
    const verdict = h('p', { class: ['member-verdict', m.valid ? 'ok' : 'no'] });
    if (m.valid) setCopy(verdict, TEXTS.welcome);
    else verdict.textContent = String(m.why || '');
    const buttons = [];
    if (m.valid) buttons.push(h('button', { type: 'button', class: 'primary-btn', dataset: { act: 'enter' }, text: punch ? '1회 차감' : '입장', on: { click: () => enter(m) } }));
    buttons.push(h('button', { type: 'button', class: 'ghost-btn', dataset: { act: 'freeze' }, text: frozen ? '정지 풀기' : '정지', on: { click: () => change('set_frozen', { asset: m.asset, frozen: !frozen }) } }));
    buttons.push(h('button', { type: 'button', class: 'ghost-btn', dataset: { act: 'more' }, text: punch ? '횟수 추가' : '기간 연장', on: { click: () => (punch ? addVisits(m) : extend(m)) } }));
    buttons.push(h('button', { type: 'button', class: 'ghost-btn', dataset: { act: 'edit' }, text: '고치기', on: { click: () => openSheet(m) } }));
    return h(
      'div',
      { class: 'member-card', dataset: { asset: String(m.asset ?? '') } },
      h('div', { class: 'member-card-head' }, h('strong', { class: 'member-name', text: String(m.name ?? '') }), h('span', { class: 'member-code', text: codeOf(m.asset ?? '') })),
      verdict,
      passLine(m),
      h('div', { class: 'member-actions' }, buttons),
    );
  }

  async function enter(m) {
    const at = nowUnix();
    if (door) {
      // The pass book checks the member in itself before the door opens.
      const answer = await settle(call('open_for_member', { asset: m.asset, doorId: door.id, nowUnix: at, cnonce: cnonce() }));
      if (!answer.ok) sayRaw(line, plainError(answer.error));
      else if (answer.value?.opened === true) say(line, TEXTS.opened, false, t(TEXTS.door));
      else if (answer.value?.member) say(line, TEXTS.notOpened, true, String(answer.value.why ?? ''));
      else sayRaw(line, String(answer.value?.why ?? ''));
    } else {
      const answer = await settle(call('check_in', { asset: m.asset, nowUnix: at }));
      if (!answer.ok) sayRaw(line, plainError(answer.error));
      else say(line, TEXTS.checkedIn);
    }
    line.scrollIntoView?.({ block: 'nearest' });
    await reload();
  }

  async function change(cmd, args) {
    const answer = await settle(call(cmd, { ...args, nowUnix: nowUnix() }));
    if (!answer.ok) sayRaw(line, plainError(answer.error));
    await reload();
  }

  async function extend(m) {
    const typed = await ask.prompt({ title: TEXTS.extendAsk, text: TEXTS.extendHint, value: '1' });
    const how = typed === null ? null : extension(typed);
    if (how) await change('extend', { asset: m.asset, days: how.days, months: how.months });
  }

  async function addVisits(m) {
    const typed = await ask.prompt({ title: TEXTS.addAsk, value: '10' });
    const text = String(typed ?? '').trim();
    if (typed === null || !/^-?\d+$/.test(text)) return;
    await change('add_visits', { asset: m.asset, count: Number(text) });
  }

  // --- Member list --------------------------------------------------------
  const counts = h('div', { class: 'member-counts' });
  const list = h('div', { class: 'member-list' });
  const listCard = h(
    'article',
    { class: 'card member-roster' },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '전체 명단' }), h('button', { type: 'button', class: 'primary-btn', dataset: { act: 'new-member' }, text: '회원 등록', on: { click: () => openSheet(null) } })),
    counts,
    list,
  );

  function stat(n, label) {
    return h('span', { class: 'member-count' }, h('strong', { text: String(n) }), h('span', { text: label }));
  }

  function row(m) {
    return h(
      'button',
      { type: 'button', class: 'member-row', dataset: { asset: String(m.asset ?? '') }, on: { click: () => openSheet(m) } },
      h('span', { class: 'member-name', text: String(m.name ?? '') }),
      h('span', { class: 'member-code', text: codeOf(m.asset ?? '') }),
      passLine(m),
    );
  }

  async function loadList() {
    const answer = await settle(call('list_members', { nowUnix: nowUnix() }));
    if (!answer.ok) return replace(list, h('p', { class: 'setting-note error', text: plainError(answer.error) }));
    const members = Array.isArray(answer.value?.members) ? answer.value.members : [];
    const { ending, going, over } = groupMembers(members);
    replace(counts, stat(ending.length + going.length, '다니는 중'), stat(members.length, '명'), stat(over.length, '끝남'));
    const section = (title, rows) => (rows.length ? h('section', { class: 'member-group' }, h('h3', { class: 'member-group-title', text: title }), rows.map(row)) : null);
    replace(list, section('곧 끝납니다', ending), section('다니는 중', going), section('끝난 회원', over));
    return members;
  }

  async function reload() {
    const jobs = [loadList()];
    if (lastQuery) jobs.push(lookUp(lastQuery));
    return Promise.all(jobs);
  }

  // --- Member sheet -------------------------------------------------------
  const sheetBox = h('div', { class: 'member-sheet-box' });
  let sheet = null;

  async function openSheet(member) {
    sheet = createSheet(member);
    replace(sheetBox, sheet.el);
    await sheet.ready;
    sheet.el.scrollIntoView?.({ block: 'start' });
    return sheet;
  }

  function createSheet(existing) {
    let member = existing;
    const title = h('h2', { class: 'card-title', text: member ? '회원 고치기' : '회원 등록' });
    const name = h('input', { type: 'text', class: 'text-input', dataset: { f: 'name' }, attrs: { autocomplete: 'off' } });
    const phone = h('input', { type: 'tel', class: 'text-input', dataset: { f: 'phone' }, attrs: { autocomplete: 'off' } });
    const kind = h('select', { class: 'select', dataset: { f: 'kind' } }, option('period', '기간권'), option('punch', '횟수권'));
    const start = h('input', { type: 'date', class: 'text-input', dataset: { f: 'start' } });
    const months = h('select', { class: 'select', dataset: { f: 'months' } }, option('1', '1개월'), option('3', '3개월'), option('6', '6개월'), option('12', '12개월'), option('0', '직접 입력'));
    const end = h('input', { type: 'date', class: 'text-input', dataset: { f: 'end' } });
    const range = h('p', { class: 'setting-note member-range', attrs: { 'aria-live': 'polite' } });
    const visits = h('input', { type: 'number', class: 'text-input', dataset: { f: 'visits' }, attrs: { min: '0', step: '1' } });
    const note = h('input', { type: 'text', class: 'text-input', dataset: { f: 'note' }, attrs: { autocomplete: 'off' } });
    const birth = h('input', { type: 'text', class: 'text-input', dataset: { f: 'birth_year' }, attrs: { inputmode: 'numeric', placeholder: '1990' } });
    const gender = h('input', { type: 'text', class: 'text-input', dataset: { f: 'gender' }, attrs: { autocomplete: 'off' } });
    const emergency = h('input', { type: 'text', class: 'text-input', dataset: { f: 'emergency' }, attrs: { autocomplete: 'off' } });
    const number = h('select', { class: 'select', dataset: { f: 'number' } });
    const numberNote = h('p', { class: 'setting-note member-number-note' });
    const numberRow = h('div', { class: 'member-number', hidden: true }, field('회원권 번호', number), numberNote);
    const groupBox = h('div', { class: 'member-sheet-groups' });
    const consentBox = h('input', { type: 'checkbox', dataset: { f: 'consent' } });
    const consentText = h('p', { class: 'member-consent-text' });
    const memoList = h('ul', { class: 'member-memos' });
    const memoInput = h('input', { type: 'text', class: 'text-input', dataset: { f: 'memo' }, attrs: { maxlength: '300', autocomplete: 'off' } });
    const memoLine = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
    const memoRow = h(
      'div',
      { class: 'member-memo-box', hidden: true },
      h('h3', { class: 'member-group-title', text: '직원 메모' }),
      memoList,
      h('div', { class: 'member-memo-add' }, memoInput, h('button', { type: 'button', class: 'ghost-btn', dataset: { act: 'memo-add' }, text: '메모 추가', on: { click: () => addMemo() } })),
      memoLine,
    );
    const message = h('p', { class: 'setting-note member-sheet-line', attrs: { 'aria-live': 'polite' } });
    const saveBtn = h('button', { type: 'button', class: 'primary-btn', dataset: { act: 'save' }, text: '저장', on: { click: () => save() } });
    const removeBtn = h('button', { type: 'button', class: 'danger-btn', dataset: { act: 'remove' }, text: '회원 지우기', hidden: !member, on: { click: () => remove() } });
    const closeBtn = h('button', { type: 'button', class: 'ghost-btn', dataset: { act: 'close' }, text: '닫기', on: { click: () => close() } });
    const periodPart = h('div', { class: 'member-period' }, h('div', { class: 'member-grid' }, field('시작일', start), field('기간', months), field('끝나는 날', end)), range);
    const punchPart = h('div', { class: 'member-punch', hidden: true }, field('횟수', visits));

    const el = h(
      'article',
      { class: 'card member-sheet' },
      title,
      h('div', { class: 'member-grid' }, field('이름', name), field('전화번호', phone), field('회원권 종류', kind)),
      periodPart,
      punchPart,
      numberRow,
      h('div', { class: 'member-grid' }, field('비고', note), field('생년', birth), field('성별', gender), field('비상 연락처', emergency)),
      groupBox,
      h('label', { class: 'member-consent' }, consentBox, h('span', { text: '회원에게 아래 내용을 알리고 동의를 받았습니다' })),
      consentText,
      memoRow,
      message,
      h('div', { class: 'member-sheet-actions' }, removeBtn, closeBtn, saveBtn),
    );

    let privacy = null;
    let groupPick = null;
    let catalogue = [];

    function showKind() {
      periodPart.hidden = kind.value === 'punch';
      punchPart.hidden = kind.value !== 'punch';
    }
    kind.addEventListener('change', showKind);

    let rangeSeq = 0;
    async function preview() {
      const seq = ++rangeSeq;
      const from = ymdOf(start.value);
      const m = Number(months.value);
      if (m === 0) return say(range, TEXTS.ownEnd);
      if (from === null) return clear(range);
      const answer = await settle(call('period_end', { fromYmd: from, months: m, extraDays: 0 }));
      if (seq !== rangeSeq || !answer.ok) return;
      const { start: s, end: e, days } = answer.value ?? {};
      say(range, TEXTS.range, false, dashed(s), dashed(e), days);
      end.value = dashed(e);
    }
    start.addEventListener('change', preview);
    months.addEventListener('change', preview);

    function showNumberNote() {
      say(numberNote, number.value ? TEXTS.existingNumber : TEXTS.freshNumber);
    }
    number.addEventListener('change', showNumberNote);

    function fill(m) {
      name.value = String(m?.name ?? '');
      phone.value = String(m?.phone ?? '');
      kind.value = m?.kind === 'punch' ? 'punch' : 'period';
      note.value = String(m?.note ?? '');
      const extra = m?.extra && typeof m.extra === 'object' ? m.extra : {};
      birth.value = extra.birth_year === undefined || extra.birth_year === null ? '' : String(extra.birth_year);
      gender.value = String(extra.gender ?? '');
      emergency.value = String(extra.emergency ?? '');
      visits.value = String(Number.isInteger(m?.visits_total) ? m.visits_total : 10);
      if (m) {
        months.value = '0';
        end.value = dashed(m.expires);
        start.value = '';
        say(range, TEXTS.ownEnd);
      } else {
        start.value = dashed(localToday(now));
        months.value = '1';
      }
      showKind();
    }

    function showMemos(memos) {
      const rows = (Array.isArray(memos) ? memos : []).map((memo, index) => ({ memo, index })).reverse();
      replace(
        memoList,
        ...rows.map(({ memo, index }) =>
          h(
            'li',
            { class: 'member-memo' },
            h('span', { class: 'member-memo-by', text: BY[memo?.by] ?? String(memo?.by ?? '') }),
            h('span', { class: 'member-memo-at', text: Number.isInteger(memo?.at) ? new Date(memo.at * 1000).toLocaleString() : '' }),
            h('span', { class: 'member-memo-text', text: String(memo?.text ?? '') }),
            h('button', { type: 'button', class: 'link-btn', dataset: { act: 'memo-delete' }, text: '지우기', on: { click: () => deleteMemo(memo, index) } }),
          ),
        ),
      );
    }

    function asEdit(m) {
      member = m;
      title.textContent = '회원 고치기';
      numberRow.hidden = true;
      removeBtn.hidden = false;
      memoRow.hidden = false;
      showMemos(m.memos);
    }

    async function loadNumbers(root) {
      const answer = await settle(call('unclaimed_numbers', { root }));
      const { entries, chosen } = numberChoices(answer.ok ? answer.value : null);
      replace(number, ...entries.map((e) => option(e.value, ...e.label)));
      number.value = chosen;
      showNumberNote();
    }

    let rootName = 'GYM';
    const ready = (async () => {
      fill(member);
      if (member) {
        memoRow.hidden = false;
        showMemos(member.memos);
      } else numberRow.hidden = false;
      const [state, groups, shop, today] = await Promise.all([
        settle(call('member_privacy_state')),
        settle(call('member_groups_get')),
        member ? null : settle(call('shop_load')),
        member ? null : settle(call('today_ymd', { nowUnix: wallClockUnix(now) })),
      ]);
      // The program's calendar names today; the page's own guess stays when
      // it cannot answer, or once the owner picked another start.
      if (!member && today?.ok && Number.isInteger(today.value) && start.value === dashed(localToday(now))) start.value = dashed(today.value);
      privacy = state.ok ? state.value : null;
      const texts = privacy?.consent_text;
      consentText.textContent = texts ? String(texts[lang()] ?? texts.ko ?? '') : '';
      catalogue = groups.ok && Array.isArray(groups.value) ? groups.value.filter((g) => typeof g === 'string') : [];
      if (chips) groupPick = chips(groupBox, { catalogue, selected: Array.isArray(member?.groups) ? member.groups : [] });
      if (!member) {
        const asset = shop?.ok ? String(shop.value?.asset ?? '').trim() : '';
        rootName = asset || 'GYM';
        await Promise.all([loadNumbers(rootName), preview()]);
      }
    })();

    function extra() {
      const out = {};
      const by = String(birth.value).trim();
      if (by) out.birth_year = /^\d+$/.test(by) ? Number(by) : by;
      if (gender.value.trim()) out.gender = gender.value.trim();
      if (emergency.value.trim()) out.emergency = emergency.value.trim();
      return Object.keys(out).length ? out : null;
    }

    let saving = false;
    async function save() {
      if (saving) return;
      saving = true;
      saveBtn.disabled = true;
      try {
        await saveOnce();
      } finally {
        saving = false;
        saveBtn.disabled = false;
      }
    }

    async function saveOnce() {
      const fresh = !member;
      const who = name.value.trim();
      if (!who) return say(message, TEXTS.needName, true);
      const version = typeof privacy?.consent_version === 'string' ? privacy.consent_version : null;
      if (fresh && (!privacy?.policy || !version)) return say(message, TEXTS.policyUnread, true);
      if (fresh && !consentBox.checked) return say(message, TEXTS.needConsent, true);
      const fields = { name: name.value, phone: phone.value, extra: extra(), consent: consentBox.checked, consentVersion: consentBox.checked ? version : null };
      if (fresh) {
        const checked = await settle(call('member_save_precheck', fields));
        if (!checked.ok) return sayRaw(message, plainError(checked.error));
      }
      let code = member?.asset;
      if (fresh) {
        code = number.value;
        if (!code) {
          const made = await settle(call('member_number', { root: rootName, seed: `${now()}-${Math.random()}-${who}` }));
          if (!made.ok) return sayRaw(message, plainError(made.error));
          code = String(made.value);
          if (!(await ask.hold({ title: t(TEXTS.issueTitle, code), text: TEXTS.issueWarn }))) return;
          let passphrase = null;
          const lock = await settle(call('wallet_lock_state'));
          if (!lock.ok) return sayRaw(message, plainError(lock.error));
          if (lock.value?.encrypted === true && lock.value?.unlocked !== true) {
            passphrase = await ask.password({ title: TEXTS.passTitle, note: TEXTS.passNote });
            if (!passphrase) return;
          }
          const issued = await settle(call('issue_asset', { name: code, qty: 1, units: 0, reissuable: false, passphrase }));
          passphrase = null;
          if (!issued.ok) return sayRaw(message, plainError(issued.error));
        }
      }
      const punch = kind.value === 'punch';
      const expires = punch ? (Number.isInteger(member?.expires) ? member.expires : 0) : (ymdOf(end.value) ?? 0);
      const total = punch ? Math.trunc(Number(visits.value) || 0) : Number.isInteger(member?.visits_total) ? member.visits_total : 0;
      const saved = await settle(call('member_save', { asset: code, kind: kind.value, expires, visitsTotal: total, note: note.value, nowUnix: nowUnix(), ...fields }));
      if (!saved.ok) return sayRaw(message, plainError(saved.error));
      const picked = groupPick?.selected?.() ?? [];
      const stored = { ...(member ?? {}), asset: code, name: who, phone: phone.value, kind: kind.value, expires, visits_total: total, memos: member?.memos ?? [] };
      if (fresh && picked.length) {
        const grouped = await settle(call('member_groups_assign', { asset: code, groups: picked, nowUnix: nowUnix() }));
        if (!grouped.ok) {
          asEdit(stored);
          await reload();
          return say(message, TEXTS.groupsFailed, true, plainError(grouped.error));
        }
      } else if (!fresh && groupPick) {
        const before = JSON.stringify(Array.isArray(member.groups) ? member.groups : []);
        if (JSON.stringify(picked) !== before) {
          const grouped = await settle(call('member_groups_assign', { asset: code, groups: picked, nowUnix: nowUnix() }));
          if (!grouped.ok) {
            await reload();
            return sayRaw(message, plainError(grouped.error));
          }
        }
      }
      asEdit({ ...stored, groups: picked });
      say(message, TEXTS.saved);
      // The book may keep less than was typed (only the phone's last digits,
      // say): the sheet shows what it kept.
      const [members] = await reload();
      const kept = Array.isArray(members) ? members.find((m) => m?.asset === code) : null;
      if (kept) {
        asEdit(kept);
        fill(kept);
        consentBox.checked = false;
      }
    }

    async function remove() {
      if (!member) return;
      const sure = await ask.confirm({ title: TEXTS.removeAsk, confirm: '지웁니다', danger: true });
      if (!sure) return;
      const answer = await settle(call('remove_member', { asset: member.asset }));
      if (!answer.ok) return say(message, TEXTS.removeFailed, true);
      close();
      await reload();
    }

    async function addMemo() {
      if (!member) return;
      const answer = await settle(call('member_memo_add', { asset: member.asset, text: memoInput.value, nowUnix: nowUnix() }));
      if (!answer.ok) return say(memoLine, memoError(answer.error), true);
      memoInput.value = '';
      clear(memoLine);
      member.memos = answer.value?.memos ?? [];
      showMemos(member.memos);
    }

    async function deleteMemo(memo, index) {
      const answer = await settle(call('member_memo_delete', { asset: member.asset, at: memo?.at, index }));
      if (!answer.ok) return say(memoLine, memoError(answer.error), true);
      clear(memoLine);
      member.memos = answer.value?.memos ?? [];
      showMemos(member.memos);
    }

    function close() {
      if (sheet?.el === el) sheet = null;
      el.remove();
    }

    // The group catalogue changed in the panel.
    function takeCatalogue(names) {
      if (Array.isArray(names)) groupPick?.update?.({ catalogue: names });
    }

    return { el, ready, save, close, catalogue: takeCatalogue, get member() { return member; } };
  }

  // --- Panels -------------------------------------------------------------
  const panelBox = h('div', { class: 'member-panels' });
  const tabs = {};
  let openPanel = null;
  function panelButton(id, label, mount) {
    const box = h('div', { class: 'member-panel', hidden: true, dataset: { panel: id } });
    panelBox.append(box);
    let mounted = null;
    const button = h('button', {
      type: 'button',
      class: 'ghost-btn',
      dataset: { act: `panel-${id}` },
      text: label,
      on: {
        click: () => {
          const showing = openPanel === id;
          for (const b of panelBox.children) b.hidden = true;
          openPanel = showing ? null : id;
          box.hidden = showing;
          if (!showing) {
            if (!mounted) mounted = mount?.(box) ?? null;
            else mounted.refresh?.();
          }
        },
      },
    });
    tabs[id] = button;
    return button;
  }

  // The door panel tells of each list it loads; check-in then uses its first door.
  function learnDoors(answer) {
    const doors = Array.isArray(answer) ? answer : Array.isArray(answer?.doors) ? answer.doors : null;
    // "__probe__" is the door panel's short-lived door for a connection check.
    if (doors) door = doors.find((d) => typeof d?.id === 'string' && d.id !== '__probe__') ?? null;
  }

  const bar = h(
    'div',
    { class: 'member-bar' },
    panelButton('privacy', '회원 정보 설정', (box) => panels.privacy?.(box)),
    panelButton('groups', '분류', (box) =>
      panels.groups?.(box, (catalogue) => {
        sheet?.catalogue(catalogue);
        reload();
      }),
    ),
    panelButton('doors', '문 설정', (box) => panels.doors?.(box, learnDoors)),
    panelButton('bookings', '예약 일정', (box) => panels.bookings?.(box)),
  );

  // The tickets customers bought with their orders, below the members.
  const ticketBox = h('div', { class: 'member-tickets' });
  const tickets = panels.tickets?.(ticketBox) ?? null;

  const el = h('div', { class: 'member-page' }, bar, panelBox, checkCard, sheetBox, listCard, ticketBox);

  async function load() {
    const [doors] = await Promise.all([settle(call('door_list')), loadList(), tickets?.refresh?.()]);
    if (doors.ok) learnDoors(doors.value);
  }

  return {
    el,
    load,
    refresh: () => Promise.all([reload(), tickets?.refresh?.()]),
    openSheet,
    get door() {
      return door;
    },
    get sheet() {
      return sheet;
    },
  };
}

export function mountMembers({ root, call, ask, panels, chips }) {
  const page = memberPage({ call, ask, panels, chips });
  replace(root.querySelector('#page-door [data-slot="door"]'), page.el);
  return page;
}
