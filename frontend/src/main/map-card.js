// The shop page's map card: puts the shop on the public shop map that
// customers' phones read, keeps it there and takes it off again. The program
// signs and sends everything in the background; this card only edits the
// draft, asks the program to check it, and shows what the map status says.
// Names and links come from files and other programs: they go onto the page
// as text only.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';
import { mapStatusLine } from './map-status.js';

export const CHECK_DELAY_MS = 250;
export const STATUS_EVERY_MS = 60000;
export const STATUS_AFTER_PUBLISH_MS = 8000;
export const NAME_MAX = 40;

// The page's own copies of the program's two tables.
export const CATEGORIES = [
  { key: 'food', name: '음식' },
  { key: 'grocery', name: '과일·채소' },
  { key: 'cafe', name: '카페' },
  { key: 'fitness', name: '운동·체육관' },
  { key: 'living', name: '생활' },
  { key: 'repair', name: '수리' },
  { key: 'education', name: '배움' },
  { key: 'other', name: '기타' },
];

export const AREAS = [
  { name: '의왕시', group: '의왕', area: 'wydk3' },
  { name: '의왕 내손동', group: '의왕', area: 'wydk9' },
  { name: '의왕 부곡동', group: '의왕', area: 'wydk2' },
  { name: '안양 만안구', group: '안양·군포·과천', area: 'wydk8' },
  { name: '안양 동안구', group: '안양·군포·과천', area: 'wydk8' },
  { name: '군포시', group: '안양·군포·과천', area: 'wydk8' },
  { name: '과천시', group: '안양·군포·과천', area: 'wydkc' },
  { name: '수원 장안구', group: '수원', area: 'wydk4' },
  { name: '수원 권선구', group: '수원', area: 'wyd7c' },
  { name: '수원 팔달구', group: '수원', area: 'wydk4' },
  { name: '수원 영통구', group: '수원', area: 'wyd7g' },
  { name: '성남 수정구', group: '성남', area: 'wydmj' },
  { name: '성남 중원구', group: '성남', area: 'wydkv' },
  { name: '성남 분당구', group: '성남', area: 'wydks' },
  { name: '서울 강남구', group: '서울', area: 'wydm7' },
  { name: '서울 서초구', group: '서울', area: 'wydm4' },
  { name: '서울 송파구', group: '서울', area: 'wydmk' },
  { name: '서울 관악구', group: '서울', area: 'wydm0' },
  { name: '서울 동작구', group: '서울', area: 'wydm2' },
  { name: '서울 영등포구', group: '서울', area: 'wydjr' },
  { name: '서울 마포구', group: '서울', area: 'wydjx' },
  { name: '서울 종로구', group: '서울', area: 'wydmc' },
  { name: '서울 용산구', group: '서울', area: 'wydm9' },
  { name: '서울 강서구', group: '서울', area: 'wydjw' },
  { name: '서울 노원구', group: '서울', area: 'wydq5' },
];

const NOT_IN_TABLE = '표에 없는 동네예요. 아래 「지역 코드 직접 넣기」를 써 주세요.';
const BAD_CODE = '동네는 5자리 지역 코드만 쓸 수 있어요. 정확한 위치는 받지 않아요.';
const NO_CATEGORY = '업종을 골라 주세요.';

const text = (v) => (typeof v === 'string' ? v : '');
const squeeze = (v) => text(v).replace(/\s+/g, '').toLowerCase();

// Five characters of the geohash alphabet: digits and lower-case letters but a, i, l and o.
export function isAreaCode(code) {
  return /^[0-9b-hjkmnp-z]{5}$/.test(code);
}

// The area chips for a search: { rows, note }. A code shows the rows of
// that cell, or one chip of the code itself; other text finds names.
export function searchAreas(query) {
  const q = squeeze(query);
  if (!q) return { rows: AREAS, note: null };
  if (isAreaCode(q)) {
    const rows = AREAS.filter((r) => r.area === q);
    return { rows: rows.length ? rows : [{ name: q, group: '', area: q, code: true }], note: null };
  }
  const rows = AREAS.filter((r) => squeeze(r.name).includes(q));
  return { rows, note: rows.length ? null : NOT_IN_TABLE };
}

// The problems to show while the owner is still filling the form: nothing
// about a field that is not filled yet.
export function shownProblems(problems, draft) {
  return (Array.isArray(problems) ? problems : []).filter((p) => {
    if (typeof p !== 'string') return false;
    if (p === NO_CATEGORY && !draft.category) return false;
    if (/^동네는/.test(p) && !draft.area) return false;
    if (p.startsWith('가게 이름') && !draft.name.trim()) return false;
    return true;
  });
}

// The names of the table rows in an area cell, or none for a code of its own.
export function areaNames(code) {
  return AREAS.filter((r) => r.area === code).map((r) => r.name);
}

function categoryName(key) {
  return CATEGORIES.find((c) => c.key === key)?.name ?? null;
}

export function mapCard({ call, ask = askConfirm, visible = () => true, now = () => Math.floor(Date.now() / 1000), onStatus = () => {} }) {
  const draft = { name: '', category: '', area: '', shop_url: '' };
  const state = { registered: false, tunnel: null, checks: 0, statuses: 0, answer: null, busy: false, loaded: false };

  const name = h('input', { type: 'text', class: 'text-input', id: 'map-name', autocomplete: 'off', maxlength: String(NAME_MAX), attrs: { 'aria-label': '가게 이름' } });
  const categories = h('div', { class: 'map-chips', attrs: { role: 'group', 'aria-label': '업종' } });
  const search = h('input', { type: 'search', class: 'text-input', id: 'map-area-search', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: '동네 이름이나 지역 코드로 찾기', 'aria-label': '동네 찾기' } });
  const areas = h('div', { class: 'map-areas', attrs: { 'aria-live': 'polite' } });
  const code = h('input', { type: 'text', class: 'text-input mono', id: 'map-area-code', autocomplete: 'off', spellcheck: 'false', maxlength: '5', attrs: { placeholder: 'wydk8', 'aria-label': '지역 코드' } });
  const codeNote = h('p', { class: 'notice warn map-code-note', hidden: true, attrs: { 'aria-live': 'polite' } });
  const link = h('input', { type: 'text', class: 'text-input', id: 'map-link', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: 'https://', 'aria-label': '가게 링크' } });
  const useTunnel = h('button', { type: 'button', class: 'ghost-btn small', id: 'map-use-tunnel', text: '지금 바깥 연결 주소 넣기', hidden: true });
  const linkNote = h('div', { class: 'map-link-note', attrs: { 'aria-live': 'polite' } });
  const problems = h('ul', { class: 'map-problems', attrs: { 'aria-live': 'polite' } });
  const preview = h('dl', { class: 'map-preview' });
  const issuer = h('div', { class: 'map-issuer', hidden: true });
  const publish = h('button', { type: 'button', class: 'primary-btn', id: 'map-publish', text: '올리기', disabled: true });
  const withdraw = h('button', { type: 'button', class: 'ghost-btn', id: 'map-withdraw', text: '내리기', hidden: true });
  const result = h('div', { class: 'map-result', attrs: { 'aria-live': 'polite' } });
  const statusLine = h('p', { class: 'map-status', attrs: { 'aria-live': 'polite' } });
  const statusWhy = h('p', { class: 'muted small map-status-why', hidden: true });
  let checkTimer = null;
  let laterTimer = null;

  // ---- the form ----------------------------------------------------------

  function drawCategories() {
    replace(
      categories,
      CATEGORIES.map((c) =>
        h('button', {
          type: 'button',
          class: ['chip-btn', draft.category === c.key ? 'on' : ''],
          dataset: { category: c.key },
          attrs: { 'aria-pressed': String(draft.category === c.key) },
          text: c.name,
          on: { click: () => ((draft.category = c.key), drawCategories(), changed()) },
        }),
      ),
    );
  }

  function areaChip(row) {
    const on = draft.area === row.area;
    return h(
      'button',
      {
        type: 'button',
        class: ['chip-btn', on ? 'on' : ''],
        dataset: { area: row.area },
        attrs: { 'aria-pressed': String(on), title: row.area },
        on: { click: () => pickArea(row.area) },
      },
      row.code ? raw('span', row.name, 'mono') : h('span', { text: row.name }),
    );
  }

  function drawAreas() {
    const found = searchAreas(search.value);
    const groups = [];
    for (const row of found.rows) {
      const last = groups[groups.length - 1];
      if (last && last.group === row.group) last.rows.push(row);
      else groups.push({ group: row.group, rows: [row] });
    }
    replace(
      areas,
      groups.map((g) => h('div', { class: 'map-area-group' }, g.group ? h('span', { class: 'muted small map-area-group-name', text: g.group }) : null, h('div', { class: 'map-chips' }, g.rows.map(areaChip)))),
      found.note ? h('p', { class: 'notice warn map-area-note', text: found.note }) : null,
    );
  }

  function pickArea(area) {
    draft.area = area;
    drawAreas();
    changed();
  }

  function typedCode() {
    const typed = code.value.trim().toLowerCase();
    codeNote.hidden = !typed || isAreaCode(typed);
    if (!codeNote.hidden) return replace(codeNote, BAD_CODE);
    if (typed) pickArea(typed);
  }

  function showTunnelButton() {
    useTunnel.hidden = !(typeof state.tunnel === 'string' && state.tunnel && state.tunnel !== link.value.trim());
  }

  name.addEventListener('input', () => ((draft.name = name.value), changed()));
  search.addEventListener('input', drawAreas);
  code.addEventListener('input', typedCode);
  link.addEventListener('input', () => ((draft.shop_url = link.value), showTunnelButton(), changed()));
  useTunnel.addEventListener('click', () => {
    link.value = state.tunnel;
    draft.shop_url = state.tunnel;
    showTunnelButton();
    changed();
  });

  // ---- the check ---------------------------------------------------------

  function changed() {
    publish.disabled = true;
    clearTimeout(checkTimer);
    checkTimer = setTimeout(check, CHECK_DELAY_MS);
  }

  async function check() {
    checkTimer = null;
    const ticket = ++state.checks;
    const sent = { ...draft };
    const answer = await settle(call('map_check', { draft: sent }));
    if (ticket !== state.checks) return;
    if (!answer.ok) {
      state.answer = null;
      replace(problems, h('li', { class: 'notice warn', text: shownError(answer.error) }));
      replace(linkNote);
      replace(preview);
      return showButtons();
    }
    state.answer = answer.value ?? {};
    drawCheck(state.answer, sent);
    showButtons();
  }

  function drawCheck(a, sent) {
    const all = Array.isArray(a.problems) ? a.problems : [];
    replace(problems, shownProblems(all, sent).map((p) => h('li', { class: 'notice warn', text: p })));
    const p = a.preview ?? {};
    const areaCode = text(p.area);
    const names = areaNames(areaCode);
    const category = categoryName(text(p.category));
    const fact = (label, ...value) => [h('dt', { class: 'muted small', text: label }), h('dd', {}, ...value)];
    replace(
      preview,
      fact('가게 이름', text(p.name) ? raw('span', p.name) : h('span', { class: 'muted', text: '없음' })),
      fact('업종', category ? h('span', { text: category }) : h('span', { class: 'muted', text: '없음' })),
      fact(
        '동네',
        areaCode ? [...names.flatMap((n, i) => [i ? ' · ' : null, h('span', { text: n })]), names.length ? ' ' : null, raw('span', `(${areaCode})`, 'mono'), ' ', h('span', { class: 'muted', text: '약 5km 칸' })] : h('span', { class: 'muted', text: '없음' }),
      ),
      fact('가게 링크', typeof p.shopUrl === 'string' ? raw('span', p.shopUrl, 'mono map-preview-link') : h('span', { class: 'muted', text: '없음' })),
      fact('영업 신호', h('span', { text: '이 컴퓨터가 켜져 있는 동안 5분마다' })),
    );
    const badLink = all.some((x) => typeof x === 'string' && x.startsWith('가게 링크'));
    if (a.no_url === true) replace(linkNote, h('p', { class: 'notice warn', text: '가게 링크가 없으면 지도에는 보이지만 손님이 가게를 열 수 없어요. 「바깥 연결」을 켜거나 고정 주소를 넣어 주세요.' }));
    else if (a.temporary_url === true) replace(linkNote, h('p', { class: 'notice warn', text: '임시 주소예요 — 재시작마다 바뀌어 지도에서 열리지 않아요. 켜져 있는 동안은 바뀐 주소로 다시 올리지만, 그 사이 손님은 헛걸음해요. 고정 이름 터널(내 도메인)을 쓰세요.' }), tunnelHelp());
    else if (!badLink) replace(linkNote, h('p', { class: 'notice ok', text: '고정 주소예요. 손님 지도의 [가게 열기]가 이 주소를 엽니다.' }));
    else replace(linkNote);
  }

  function tunnelHelp() {
    return h(
      'details',
      { class: 'map-tunnel-help' },
      h('summary', { text: '고정 이름 터널 만드는 법' }),
      h(
        'ol',
        { class: 'small' },
        h('li', { text: 'Cloudflare 계정에 내 도메인을 연결하고, 이름 있는 터널을 하나 만듭니다.' }),
        h('li', { text: '그 터널이 이 컴퓨터의 8790 포트(http://localhost:8790)로 가게 합니다.' }),
        h('li', { text: '터널에 붙인 주소(예: https://shop.내도메인)를 위 가게 링크에 넣고 다시 올립니다.' }),
      ),
    );
  }

  function showButtons() {
    const clean = state.answer && Array.isArray(state.answer.problems) && state.answer.problems.length === 0;
    publish.disabled = state.busy || checkTimer !== null || !clean;
    replace(publish, state.registered ? '고친 내용 다시 올리기' : '올리기');
    withdraw.hidden = !state.registered;
    withdraw.disabled = state.busy;
  }

  // ---- publishing and withdrawing -----------------------------------------

  async function doPublish() {
    if (publish.disabled) return;
    state.busy = true;
    showButtons();
    replace(result);
    const answer = await settle(call('map_publish', { draft: { ...draft } }));
    state.busy = false;
    if (!answer.ok) {
      replace(result, h('p', { class: 'notice warn', text: shownError(answer.error) }));
      return showButtons();
    }
    state.registered = true;
    showButtons();
    replace(result, h('p', { class: 'notice ok', text: '올렸어요. 손님 지도에 곧 보입니다 — 이 컴퓨터가 켜져 있는 동안 「영업 중」으로 떠요.' }));
    await readStatus();
    statusLater(STATUS_AFTER_PUBLISH_MS);
  }

  async function doWithdraw() {
    const sure = await ask({ title: '지도에서 내릴까요?', text: '손님 지도에서 가게와 「영업 중」 표시가 사라집니다.', confirm: '내리기', danger: true });
    if (!sure) return;
    state.busy = true;
    showButtons();
    replace(result);
    const answer = await settle(call('map_unpublish'));
    state.busy = false;
    if (!answer.ok) {
      replace(result, h('p', { class: 'notice warn', text: shownError(answer.error) }));
      return showButtons();
    }
    state.registered = false;
    showButtons();
    replace(result, h('p', { class: 'notice ok', text: '지도에서 내렸어요.' }));
    await readStatus();
  }

  publish.addEventListener('click', doPublish);
  withdraw.addEventListener('click', doWithdraw);

  // ---- the status ---------------------------------------------------------

  async function readStatus() {
    const ticket = ++state.statuses;
    const answer = await settle(call('map_status'));
    if (ticket !== state.statuses || !answer.ok) return;
    const s = answer.value ?? {};
    onStatus(s);
    const line = mapStatusLine(s, now());
    setCopy(statusLine, ...line.copy);
    statusLine.dataset.level = line.level;
    const why = line.level === 'warn' ? text(s.last_error) : '';
    statusWhy.hidden = !why;
    replace(statusWhy, why ? raw('span', why) : null);
    if (state.registered !== (s.registered === true)) {
      state.registered = s.registered === true;
      showButtons();
    }
  }

  function statusLater(ms) {
    clearTimeout(laterTimer);
    laterTimer = setTimeout(readStatus, ms);
  }

  setInterval(() => {
    if (state.loaded && visible()) readStatus();
  }, STATUS_EVERY_MS);

  // ---- opening ------------------------------------------------------------

  async function load() {
    const answer = await settle(call('map_load'));
    const a = answer.ok && answer.value && typeof answer.value === 'object' ? answer.value : {};
    state.registered = a.registered === true;
    state.tunnel = typeof a.tunnel_url === 'string' ? a.tunnel_url : null;
    const fill = (input, key, value) => {
      if (input.value || typeof value !== 'string' || !value) return;
      input.value = value;
      draft[key] = value;
    };
    fill(name, 'name', text(a.name).slice(0, NAME_MAX));
    if (!draft.category && CATEGORIES.some((c) => c.key === a.category)) draft.category = a.category;
    if (!draft.area && typeof a.area === 'string') draft.area = a.area;
    fill(link, 'shop_url', a.shop_url);
    if (draft.area && !AREAS.some((r) => r.area === draft.area)) search.value = draft.area;
    if (typeof a.issuer === 'string' && a.issuer) {
      issuer.hidden = false;
      replace(issuer, h('p', { class: 'muted small', text: '지도 서명 주소 — 이 컴퓨터의 가게 열쇠에서 나온 주소입니다. 손님 지도는 이 주소의 서명만 이 가게로 믿습니다.' }), raw('p', a.issuer, 'mono map-issuer-address'));
    } else issuer.hidden = true;
    if (!answer.ok) replace(result, h('p', { class: 'notice warn', text: shownError(answer.error) }));
    drawCategories();
    drawAreas();
    showTunnelButton();
    showButtons();
    state.loaded = true;
    await Promise.all([check(), readStatus()]);
  }

  const field = (label, ...body) => h('div', { class: 'map-field' }, h('span', { class: 'send-label', text: label }), ...body);
  const card = h(
    'section',
    { class: 'card shop-card map-card', dataset: { card: 'map' }, id: 'map-card' },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '지도에 올리기' })),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted', text: '지도에 올라가는 것은 가게 이름·업종·동네(약 5km 칸)·가게 링크·영업 중 신호뿐입니다. 정확한 주소와 좌표는 보내지 않습니다.' }),
      statusLine,
      statusWhy,
      h('div', { class: 'map-form' },
        field('가게 이름', name),
        field('업종', categories),
        field('동네', search, areas, h('details', { class: 'map-code-fold' }, h('summary', { text: '지역 코드 직접 넣기' }), code, codeNote)),
        field('가게 링크', link, h('div', { class: 'setting-actions' }, useTunnel), linkNote),
      ),
      problems,
      h('div', { class: 'map-preview-box' }, h('p', { class: 'small-title', text: '지도에 보일 모습' }), preview),
      issuer,
      h('div', { class: 'setting-actions' }, publish, withdraw),
      result,
    ),
  );

  return {
    card,
    load,
    refresh: readStatus,
    statusLater,
  };
}
