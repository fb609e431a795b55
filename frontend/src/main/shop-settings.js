// The settings pane "가게", its shop part: what the shop says about itself,
// its opening hours and its menu. Everything edits one copy of "shop.json"
// and the whole copy is saved a moment after the owner stops typing, so there
// is no save button to forget.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatCount } from '../shared/format.js';
import { errorState, loadingState, settle } from '../shared/states.js';
import { showMessage } from './dialog.js';
import { SHOP_OPEN_CHANGED } from './map-status.js';

export const SAVE_DELAY_MS = 600;

// The keys this page owns, in the order it writes them.
export const SHOP_KEYS = [
  'name', 'name_en', 'name_ja', 'name_zh', 'description', 'location', 'phone', 'order_url', 'asset', 'chain_asset',
  'pickup', 'delivery', 'payment_address', 'lat', 'lon', 'icon', 'photos_cid', 'currency', 'hours', 'closed_now',
  'closed_note', 'menu',
];
const TEXT_KEYS = ['name', 'name_en', 'name_ja', 'name_zh', 'description', 'location', 'phone', 'order_url', 'asset', 'chain_asset', 'payment_address', 'closed_note'];

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');
const trimmed = (v) => text(v).trim();

// A typed coordinate or price: a decimal number, or null when the field is empty or not a number.
export function decimal(typed) {
  const t = String(typed ?? '').trim().replace(/,/g, '');
  if (!t) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

// Counts typed into the menu (stock, minutes, periods): whole numbers of at
// least 0, the fraction cut off; an empty field is null.
export function whole(typed) {
  const n = decimal(typed);
  return n === null ? null : Math.max(0, Math.trunc(n));
}

// Weekdays as the hours editor lists them: Monday first, Sunday last.
export const DAYS = [['1', '월'], ['2', '화'], ['3', '수'], ['4', '목'], ['5', '금'], ['6', '토'], ['0', '일']];

// The hours object: only the days whose two times are both filled.
export function hoursDocument(days) {
  const out = {};
  for (const [key] of DAYS) {
    const d = days?.[key];
    if (d && d.open && d.close) out[key] = { open: d.open, close: d.close };
  }
  return out;
}

// What one day's two fields say about that day.
export function dayNote(open, close) {
  if (!open && !close) return '쉬는 날';
  if (!open || !close) return '한쪽만 적혀서 저장되지 않습니다';
  return close <= open ? '자정 넘겨 영업' : '';
}

// The document the page saves: only its own keys, in their order, text
// trimmed. What other parts store (the colour theme, a hand-set ticket cap)
// the program keeps when a save lacks it; sending the copy this page loaded
// would put back an older theme saved in between.
export function shopDocument(state) {
  const s = isObject(state) ? state : {};
  const out = {};
  for (const key of SHOP_KEYS) {
    if (TEXT_KEYS.includes(key)) out[key] = trimmed(s[key]);
    else if (key === 'pickup') out.pickup = typeof s.pickup === 'boolean' ? s.pickup : true;
    else if (key === 'delivery') out.delivery = typeof s.delivery === 'boolean' ? s.delivery : false;
    else if (key === 'lat' || key === 'lon') out[key] = typeof s[key] === 'number' && Number.isFinite(s[key]) ? s[key] : null;
    else if (key === 'icon' || key === 'photos_cid') out[key] = typeof s[key] === 'string' ? s[key].trim() : null;
    else if (key === 'currency') out.currency = trimmed(s.currency) || 'KRW';
    else if (key === 'hours') out.hours = isObject(s.hours) ? s.hours : {};
    else if (key === 'closed_now') out.closed_now = s.closed_now === true;
    else if (key === 'menu') out.menu = Array.isArray(s.menu) ? s.menu : [];
  }
  return out;
}

// Runs `job` once, `ms` after the last poke; a newer poke restarts the wait.
export function debounce(job, ms = SAVE_DELAY_MS) {
  let timer = null;
  return {
    poke() {
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        job();
      }, ms);
    },
    // Runs a waiting job at once (nothing when none waits).
    flush() {
      if (timer === null) return undefined;
      clearTimeout(timer);
      timer = null;
      return job();
    },
  };
}

// ---- the menu --------------------------------------------------------------

export const KINDS = [
  ['plain', '그냥 파는 것'],
  ['stock', '개수가 정해진 것'],
  ['pass', '기간 이용권'],
  ['book', '예약 받는 것'],
];
const LENGTHS = [[15, '15분'], [30, '30분'], [60, '1시간'], [90, '1시간 30분'], [120, '2시간'], [180, '3시간']];
const PERIODS = [['하루', 0, 1], ['2일', 0, 2], ['1주', 0, 7], ['1개월', 1, 0], ['3개월', 3, 0], ['6개월', 6, 0], ['1년', 12, 0]];
const ITEM_CURRENCIES = ['', 'KRW', 'RVN', 'USD', 'JPY', 'EUR'];

// The day a pass bought on `from` ends, as YYYY-MM-DD.
export function passEnd(from, months, days) {
  const d = new Date(from.getFullYear(), from.getMonth() + (months ?? 0), from.getDate() + (days ?? 0));
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// What a price is worth in the other unit at the day's rate, as the copy to
// show beside it; `rate(c)` is the price of 1 RVN in currency c, null when
// unknown. A price in RVN too small for the chain is said without a rate.
export function priceWorth(price, unit, rate) {
  if (typeof price !== 'number' || !Number.isFinite(price) || price <= 0) return null;
  if (unit === 'RVN') {
    if (price < 0.01) return { warn: true, copy: ['너무 작아 손님이 못 보냅니다 — 제일 작은 값은 0.01 RVN 입니다.'] };
    const krw = rate('KRW');
    return krw ? { copy: ['지금 시세로 {0}원', formatCount(Math.round(price * krw))] } : null;
  }
  const r = rate(unit);
  return r ? { copy: ['지금 시세로 {0} RVN', formatCount(Math.round(price / r))] } : null;
}

// Why the menu cannot go onto the internet yet, as the box to show; null when it can.
export function publishProblem(menu, currency) {
  const named = (list) => list.map((e) => (trimmed(e.name) ? e.name.trim() : '(이름 없음)')).join(', ');
  if (currency === 'RVN') {
    const tiny = menu.filter((e) => typeof e.price === 'number' && e.price > 0 && e.price < 0.01);
    if (tiny.length) return { title: '값이 너무 작습니다', text: [['{0}의 값이 너무 작습니다.', named(tiny)], '레이븐코인으로 옮길 수 있는 가장 작은 값은 0.01 RVN 입니다.'] };
  }
  const open = menu.filter((e) => (e.kind === 'pass' && !e.pass_months && !e.pass_days) || (e.kind === 'book' && !e.minutes));
  if (open.length) return { title: '기간이 비어 있습니다', text: [['{0}의 기간이 비어 있습니다.', named(open)]], first: open[0] };
  if (!menu.length) return { title: '올릴 것이 없습니다', text: ['품목이 없습니다.'] };
  return null;
}

// A template's sample line as a menu entry, with the kind its figures mean.
export function entryFromSample(line) {
  const kind = Number.isInteger(line?.stock) ? 'stock' : Number.isInteger(line?.minutes) ? 'book' : 'plain';
  const entry = { name: text(line?.name), price: typeof line?.price === 'number' ? line.price : null, image: null, kind };
  if (kind === 'stock') entry.stock = line.stock;
  if (kind === 'book') entry.minutes = line.minutes;
  return entry;
}

function field(label, input, cls = 'shop-field') {
  return h('label', { class: cls }, h('span', { class: 'send-label', text: label }), input);
}

function menuEditor({ call, state, changed, dialogs }) {
  const list = h('div', { class: 'menu-rows' });
  const summary = h('div', { class: 'menu-summary', attrs: { 'aria-live': 'polite' } });
  const note = h('div', { class: 'menu-note', attrs: { 'aria-live': 'polite' } });
  const kindBox = h('div', { class: 'menu-kinds', hidden: true });
  const publish = h('button', { type: 'button', class: 'ghost-btn', id: 'menu-publish', text: '인터넷에 메뉴판 남기기' });
  let asked = 0;
  // Each counted entry's "left now" figure, beside its stock field.
  let leftOf = new Map();
  // Each entry's value in the other unit, beside its price.
  let worthOf = new Map();
  // The day's rate per currency, asked once while the page is open.
  let rates = new Map();
  let worthAsked = 0;

  const menu = () => state.menu;
  const edit = () => {
    changed();
    showSummary();
  };

  function numberInput(entry, key, read, placeholder) {
    const input = h('input', { type: 'text', class: 'text-input', inputmode: 'decimal', autocomplete: 'off', attrs: { placeholder } });
    input.value = entry[key] === null || entry[key] === undefined ? '' : String(entry[key]);
    input.dataset.key = key;
    input.addEventListener('input', () => {
      entry[key] = read(input.value);
      edit();
    });
    return input;
  }

  function kindFields(entry) {
    if (entry.kind === 'stock') {
      const left = h('span', { class: 'muted small menu-stock-left', attrs: { 'aria-live': 'polite' } });
      leftOf.set(entry, left);
      return h('div', { class: 'menu-kind-fields' }, field('남은 개수 — 비우면 무제한', numberInput(entry, 'stock', whole, '무제한')), left);
    }
    if (entry.kind === 'book') {
      const minutes = numberInput(entry, 'minutes', whole, '분');
      const pick = h('select', { class: 'select', attrs: { 'aria-label': '걸리는 시간' } }, h('option', { value: '', text: '시간 고르기' }), LENGTHS.map(([m, label]) => h('option', { value: String(m), text: label })));
      pick.value = LENGTHS.some(([m]) => m === entry.minutes) ? String(entry.minutes) : '';
      pick.addEventListener('change', () => {
        if (!pick.value) return;
        entry.minutes = Number(pick.value);
        minutes.value = pick.value;
        edit();
      });
      return h('div', { class: 'menu-kind-fields' }, field('걸리는 시간', pick), field('직접 적기 (분)', minutes));
    }
    if (entry.kind === 'pass') {
      const end = h('span', { class: 'muted small' });
      const showEnd = () =>
        entry.pass_months || entry.pass_days
          ? replace(end, h('span', { copy: ['오늘 사면 {0}까지', passEnd(new Date(), entry.pass_months, entry.pass_days)] }))
          : replace(end, '기간을 골라 주세요');
      const pick = h('select', { class: 'select', attrs: { 'aria-label': '이용 기간' } }, h('option', { value: '', text: '기간 고르기' }), PERIODS.map(([label], i) => h('option', { value: String(i), text: label })));
      const at = PERIODS.findIndex(([, m, d]) => (entry.pass_months ?? 0) === m && (entry.pass_days ?? 0) === d);
      pick.value = at >= 0 ? String(at) : '';
      pick.addEventListener('change', () => {
        const p = PERIODS[Number(pick.value)];
        entry.pass_months = p && p[1] ? p[1] : null;
        entry.pass_days = p && p[2] ? p[2] : null;
        showEnd();
        edit();
      });
      showEnd();
      return h('div', { class: 'menu-kind-fields' }, field('이용 기간', pick), end);
    }
    return null;
  }

  function row(entry) {
    const name = h('input', { type: 'text', class: 'text-input menu-name', autocomplete: 'off', attrs: { placeholder: '이름', 'aria-label': '이름' } });
    name.value = text(entry.name);
    name.addEventListener('input', () => {
      entry.name = name.value;
      edit();
    });
    const currency = h('select', { class: 'select menu-currency', attrs: { 'aria-label': '값의 단위' } }, ITEM_CURRENCIES.map((c) => h('option', { value: c, text: c || '가게 단위' })));
    currency.value = ITEM_CURRENCIES.includes(entry.currency) ? entry.currency : '';
    currency.addEventListener('change', () => {
      entry.currency = currency.value;
      edit();
    });
    const remove = h('button', { type: 'button', class: 'link-btn', text: '빼기', on: { click: () => {
      state.menu = menu().filter((e) => e !== entry);
      draw();
      edit();
    } } });
    const kindName = KINDS.find(([k]) => k === entry.kind)?.[1];
    const worth = h('span', { class: 'muted small menu-worth', attrs: { 'aria-live': 'polite' } });
    worthOf.set(entry, worth);
    const el = h(
      'div',
      { class: 'menu-row' },
      h('div', { class: 'menu-main' }, field('이름', name), field('값', numberInput(entry, 'price', decimal, '비우면 안 팔려요')), field('단위', currency), remove),
      worth,
      kindName ? h('span', { class: 'badge', text: kindName }) : null,
      kindFields(entry),
    );
    el.entry = entry;
    return el;
  }

  const unitOf = (entry) => entry.currency || trimmed(state.currency).toUpperCase() || 'KRW';

  function rateOf(currency) {
    if (!rates.has(currency)) rates.set(currency, settle(call('rvn_rate', { currency })));
    return rates.get(currency);
  }

  async function showWorth() {
    const ticket = ++worthAsked;
    const wanted = new Set();
    for (const [entry] of worthOf) {
      const unit = unitOf(entry);
      if (typeof entry.price === 'number' && entry.price >= (unit === 'RVN' ? 0.01 : 0) && entry.price > 0) wanted.add(unit === 'RVN' ? 'KRW' : unit);
    }
    const got = new Map(await Promise.all([...wanted].map(async (c) => [c, await rateOf(c)])));
    if (ticket !== worthAsked) return;
    const rate = (c) => {
      const a = got.get(c);
      const n = a?.ok ? Number(a.value?.rate) : NaN;
      return Number.isFinite(n) && n > 0 ? n : null;
    };
    for (const [entry, el] of worthOf) {
      const w = priceWorth(entry.price, unitOf(entry), rate);
      if (w) replace(el, h('span', { class: w.warn ? 'warn' : '', copy: w.copy }));
      else replace(el);
    }
  }

  function draw() {
    leftOf = new Map();
    worthOf = new Map();
    replace(list, menu().length ? menu().map(row) : h('p', { class: 'muted', text: '아직 품목이 없어요. 아래에서 더하거나 업종 예시로 채워 보세요.' }));
  }

  async function showSummary() {
    const ticket = ++asked;
    showWorth();
    // What customers can still order: the figures less the units that
    // orders waiting for payment hold.
    const [names, left] = await Promise.all([
      settle(call('unsellable', { menu: menu() })),
      settle(call('stock_left', { menu: menu(), nowUnix: Math.floor(Date.now() / 1000) })),
    ]);
    if (ticket !== asked) return;
    for (const [entry, el] of leftOf) {
      const n = left.ok && left.value && typeof left.value === 'object' ? left.value[text(entry.name)] : null;
      if (Number.isInteger(n)) replace(el, h('span', { copy: ['지금 {0}개 남음', n] }));
      else replace(el);
    }
    const hidden = names.ok && Array.isArray(names.value) ? names.value.filter((n) => typeof n === 'string') : [];
    replace(
      summary,
      h('p', { copy: ['품목 {0}개', menu().length] }),
      hidden.length
        ? h('p', { class: 'notice warn menu-unsellable' }, h('span', { copy: ['값이 없어 손님에게 안 보이는 것 {0}개', hidden.length] }), ': ', raw('span', hidden.slice(0, 4).join(', ') + (hidden.length > 4 ? ' …' : '')))
        : null,
      names.ok ? null : h('p', { class: 'notice warn', text: shownError(names.error) }),
      left.ok || !leftOf.size ? null : h('p', { class: 'notice warn', text: shownError(left.error) }),
      h('p', {
        class: 'muted small',
        text:
          trimmed(state.currency).toUpperCase() === 'RVN'
            ? '값을 RVN 으로 매기고 계십니다 — 코인 수량이 일정하고, 시세가 오르면 손님이 내는 원 값이 같이 오릅니다.'
            : '값을 원으로 매기고 계십니다 — 손님이 내는 원 값이 일정하고, RVN 수량은 그날 시세로 계산됩니다.',
      }),
    );
  }

  function add(kind) {
    kindBox.hidden = true;
    const entry = { name: '', price: null, image: null, kind };
    state.menu = [...menu(), entry];
    draw();
    list.lastElementChild?.querySelector('.menu-name')?.focus();
    edit();
  }

  // The template's lines go after the owner's own, except names already there.
  function addLines(lines) {
    const have = new Set(menu().map((e) => e.name));
    const fresh = (lines ?? []).map(entryFromSample).filter((e) => e.name && !have.has(e.name));
    state.menu = [...menu(), ...fresh];
    draw();
    edit();
    return fresh.length;
  }

  async function publishMenu() {
    replace(note);
    const currency = trimmed(state.currency).toUpperCase() || 'KRW';
    const problem = publishProblem(menu(), currency);
    if (problem) {
      if (problem.first) [...list.children].find((r) => r.entry === problem.first)?.scrollIntoView?.({ block: 'center' });
      return dialogs.showMessage({ title: problem.title, text: problem.text[0], lines: problem.text.slice(1) });
    }
    publish.disabled = true;
    try {
      const doc = await call('build_menu', { items: menu(), currency });
      const added = await call('ipfs_add_bundle', { files: [], metadata: doc });
      await settle(call('shop_refresh'));
      for (const e of menu()) {
        if (e.stock === null || e.stock === undefined) delete e.stock_seen;
        else e.stock_seen = e.stock;
      }
      const cid = typeof added === 'string' ? added : text(added?.cid);
      replace(note, h('div', { class: 'notice' }, h('p', { text: '메뉴판을 올렸습니다' }), cid ? h('p', { class: 'small' }, h('span', { text: '미리 보기' }), ' ', raw('span', `http://127.0.0.1:8080/ipfs/${cid}`, 'mono')) : null));
    } catch (err) {
      replace(note, h('p', { class: 'notice warn', text: shownError(err) }));
    } finally {
      publish.disabled = false;
    }
  }

  publish.addEventListener('click', publishMenu);
  replace(
    kindBox,
    h('p', { class: 'small-title', text: '무엇을 파시나요?' }),
    h('div', { class: 'menu-kind-choices' }, KINDS.map(([kind, label]) => h('button', { type: 'button', class: 'ghost-btn', dataset: { kind }, text: label, on: { click: () => add(kind) } }))),
  );
  const addBtn = h('button', { type: 'button', class: 'ghost-btn', id: 'menu-add', text: '품목 더하기', on: { click: () => (kindBox.hidden = !kindBox.hidden) } });

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'menu' } },
    h('h3', { class: 'setting-title', text: '메뉴판' }),
    h('p', { class: 'muted', text: '고치면 잠시 뒤 저장되고, 매장 안 손님 폰에 바로 보여요.' }),
    list,
    h('div', { class: 'setting-actions' }, addBtn, publish),
    kindBox,
    summary,
    note,
  );
  return { group, draw, showSummary, addLines, forgetRates: () => (rates = new Map()) };
}

// ---- opening hours ---------------------------------------------------------

function hoursEditor({ state, changed, dialogs }) {
  const rows = h('div', { class: 'hours-rows' });
  const inputs = {};

  function read() {
    const days = {};
    for (const [key] of DAYS) days[key] = { open: inputs[key].open.value, close: inputs[key].close.value };
    return days;
  }

  function update() {
    const days = read();
    for (const [key] of DAYS) replace(inputs[key].note, dayNote(days[key].open, days[key].close));
    state.hours = hoursDocument(days);
    changed();
  }

  for (const [key, name] of DAYS) {
    const stored = isObject(state.hours) && isObject(state.hours[key]) ? state.hours[key] : {};
    const open = h('input', { type: 'time', class: 'text-input', dataset: { day: key, side: 'open' }, attrs: { 'aria-label': `${name}요일 여는 시각` } });
    const close = h('input', { type: 'time', class: 'text-input', dataset: { day: key, side: 'close' }, attrs: { 'aria-label': `${name}요일 닫는 시각` } });
    open.value = text(stored.open);
    close.value = text(stored.close);
    const note = h('span', { class: 'muted small hours-note', text: dayNote(open.value, close.value) });
    for (const input of [open, close]) input.addEventListener('input', update);
    inputs[key] = { open, close, note };
    rows.append(h('div', { class: 'hours-row' }, h('span', { class: 'hours-day', text: name }), open, h('span', { class: 'muted', text: '~' }), close, note));
  }

  const copy = h('button', { type: 'button', class: 'ghost-btn', id: 'hours-copy', text: '월요일 시간을 모든 요일에', on: { click: () => {
    const mon = inputs['1'];
    if (!mon.open.value || !mon.close.value)
      return dialogs.showMessage({ title: '월요일부터 채워 주세요', text: '여는 시각과 닫는 시각을 둘 다 넣으셔야 나머지 요일에 옮길 수 있습니다.' });
    for (const [key] of DAYS) {
      inputs[key].open.value = mon.open.value;
      inputs[key].close.value = mon.close.value;
    }
    update();
  } } });
  return h('div', { class: 'hours' }, rows, h('div', { class: 'setting-actions' }, copy));
}

// ---- the form --------------------------------------------------------------

// ---- the coordinates -------------------------------------------------------

const openOutside = (url) => window.open(url, '_blank', 'noopener');
const NO_COORDS = '좌표를 붙여 넣으면 지도에서 맞는지 확인할 수 있어요.';

// One field for the shop's point: a pasted pair, a map address or a geo link,
// read by the program. A point it accepts is stored; text it refuses changes
// nothing; an emptied field clears the point.
function coordsField({ call, state, changed, openLink }) {
  const input = h('input', { type: 'text', class: 'text-input', id: 'shop-coords', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: '예: 37.5665, 126.9780 · 지도 주소 붙여넣기' } });
  const out = h('div', { class: 'shop-coords-answer', attrs: { 'aria-live': 'polite' } });
  let asked = 0;
  const has = () => typeof state.lat === 'number' && typeof state.lon === 'number';
  input.value = has() ? `${state.lat}, ${state.lon}` : '';

  async function read(edited) {
    const ticket = ++asked;
    const answer = await settle(call('parse_coords', { input: input.value }));
    if (ticket !== asked) return;
    if (!answer.ok) return replace(out, h('p', { class: 'notice warn', text: shownError(answer.error) }));
    const a = answer.value ?? {};
    if (a.ok === true && typeof a.lat === 'number' && typeof a.lon === 'number') {
      if (edited && (state.lat !== a.lat || state.lon !== a.lon)) {
        state.lat = a.lat;
        state.lon = a.lon;
        changed();
      }
      const url = typeof a.check_url === 'string' ? a.check_url : '';
      return replace(
        out,
        h('p', { class: 'shop-coords-point' }, h('span', { copy: ['위도 {0} · 경도 {1}', a.lat, a.lon] })),
        url ? h('button', { type: 'button', class: 'link-btn', id: 'shop-coords-check', text: '지도에서 맞는지 보기', on: { click: () => openLink(url) } }) : null,
      );
    }
    if (typeof a.why === 'string' && a.why) return replace(out, h('p', { class: 'notice warn', text: a.why }));
    if (edited && has()) {
      state.lat = null;
      state.lon = null;
      changed();
    }
    replace(out, h('p', { class: 'muted small', text: NO_COORDS }));
  }

  input.addEventListener('input', () => read(true));
  read(false);
  return h('div', { class: 'shop-field shop-coords' }, h('label', { class: 'send-label', for: 'shop-coords', text: '좌표' }), input, out);
}

export function shopGroups({ call, dialogs = { showMessage }, openLink = openOutside }) {
  const state = { menu: [] };
  // The open switch as last saved, to tell the map when a save changed it.
  let savedClosed = null;
  const status = h('p', { class: 'setting-note shop-save-status', attrs: { 'aria-live': 'polite' } });
  const openNow = h('p', { class: 'shop-open-now muted', attrs: { 'aria-live': 'polite' } });
  const assetFound = h('p', { class: 'setting-note shop-asset-found', attrs: { 'aria-live': 'polite' } });
  const formBox = h('div', { class: 'shop-form' });
  const hoursBox = h('div', { class: 'shop-hours' });
  let saving = Promise.resolve();

  async function saveNow() {
    replace(status, '저장하는 중…');
    const doc = shopDocument(state);
    const saved = await settle(call('shop_save', { shop: doc }));
    if (!saved.ok) {
      status.classList.add('error');
      return replace(status, shownError(saved.error));
    }
    // The phones are handed the same settings at once.
    const published = await settle(call('publish_shop', { shop: doc }));
    status.classList.remove('error');
    replace(status, '저장했어요.', published.ok ? null : h('span', { class: 'warn shop-publish-error', text: ` ${shownError(published.error)}` }));
    if (savedClosed !== null && savedClosed !== doc.closed_now) document.dispatchEvent(new CustomEvent(SHOP_OPEN_CHANGED));
    savedClosed = doc.closed_now;
    previewOpen();
  }
  const saver = debounce(() => (saving = saveNow()));
  const changed = () => {
    status.classList.remove('error');
    replace(status, '고친 것을 곧 저장해요…');
    saver.poke();
  };
  const menu = menuEditor({ call, state, changed, dialogs });

  async function previewOpen() {
    const answer = await settle(call('shop_open_now', { nowUnix: Math.floor(Date.now() / 1000), tzOffsetMin: -new Date().getTimezoneOffset() }));
    if (!answer.ok) return replace(openNow, shownError(answer.error));
    const a = answer.value ?? {};
    replace(openNow, h('span', { text: a.open ? '지금 손님에게는 「영업 중」으로 보입니다.' : '지금 손님에게는 「주문 받지 않음」으로 보입니다.' }), a.say ? ' ' : null, a.say ? raw('span', a.say) : null);
  }

  function input(key, label, attrs = {}) {
    const el = h('input', { type: 'text', class: 'text-input', id: `shop-${key}`, autocomplete: 'off', attrs });
    el.value = text(state[key]);
    el.addEventListener('input', () => {
      state[key] = el.value;
      if (key === 'currency') menu.showSummary();
      changed();
    });
    return field(label, el);
  }

  function check(key, label) {
    const el = h('input', { type: 'checkbox', id: `shop-${key}` });
    el.checked = key === 'pickup' ? state.pickup !== false : state[key] === true;
    el.addEventListener('change', () => {
      state[key] = el.checked;
      changed();
    });
    return h('label', { class: 'check-row' }, el, h('span', { text: label }));
  }

  function drawForm() {
    const currency = h('select', { class: 'select', id: 'shop-currency' }, ['KRW', 'USD', 'RVN'].map((c) => h('option', { value: c, text: c })));
    currency.value = ['KRW', 'USD', 'RVN'].includes(trimmed(state.currency).toUpperCase()) ? trimmed(state.currency).toUpperCase() : 'KRW';
    currency.addEventListener('change', () => {
      state.currency = currency.value;
      menu.showSummary();
      changed();
    });
    const registered = trimmed(state.chain_asset);
    const asset = input('asset', '가게 자산 이름', { placeholder: 'SW.S.MY_CAFE', spellcheck: 'false' });
    if (registered) asset.querySelector('input').disabled = true;
    assetFound.removeAttribute('data-desktop-copy');
    replace(assetFound);
    replace(
      formBox,
      h('div', { class: 'shop-grid-2' }, input('name', '가게 이름', { placeholder: '예: 소나무 카페' }), input('name_en', '영어 이름'), input('name_ja', '일본어 이름'), input('name_zh', '중국어 이름')),
      input('description', '가게 소개 한 줄'),
      h('div', { class: 'shop-grid-2' }, input('location', '주소'), input('phone', '전화번호')),
      coordsField({ call, state, changed, openLink }),
      input('order_url', '밖에서 주문받는 주소', { placeholder: 'https://', spellcheck: 'false' }),
      input('payment_address', '받는 주소 (RVN)', { spellcheck: 'false' }),
      h('div', { class: 'shop-grid-2' }, asset, field('값의 단위', currency)),
      assetFound,
      registered ? h('p', { class: 'muted small' }, h('span', { text: '공개 장부에 등록된 이름' }), ' ', raw('span', registered, 'mono')) : null,
      h('div', { class: 'shop-checks' }, check('pickup', '매장·포장 주문 받기'), check('delivery', '배달하기')),
    );
    replace(
      hoursBox,
      h('p', { class: 'muted', text: '여는 시각과 닫는 시각을 둘 다 적은 요일만 저장돼요. 닫는 시각이 여는 시각보다 이르면 자정을 넘겨 영업하는 것으로 봐요.' }),
      hoursEditor({ state, changed, dialogs }),
      check('closed_now', '지금은 주문 받지 않기'),
      input('closed_note', '닫았을 때 손님에게 보일 말', { placeholder: '지금은 주문을 받지 않습니다' }),
      openNow,
    );
  }

  async function load() {
    // An edit still waiting for its save is stored before the file is read
    // again, or the fresh copy would undo it.
    await saver.flush();
    await saving;
    replace(formBox, loadingState());
    replace(hoursBox);
    const stored = await settle(call('shop_load'));
    if (!stored.ok) return replace(formBox, errorState(stored.error, load));
    for (const key of Object.keys(state)) delete state[key];
    Object.assign(state, isObject(stored.value) ? stored.value : {});
    savedClosed = state.closed_now === true;
    state.menu = (Array.isArray(state.menu) ? state.menu : []).filter(isObject);
    // The stock the owner saw, so that sales counted meanwhile are not undone by this copy.
    for (const e of state.menu) if (e.stock !== null && e.stock !== undefined) e.stock_seen = e.stock;
    drawForm();
    menu.forgetRates();
    menu.draw();
    menu.showSummary();
    previewOpen();
    if (!trimmed(state.asset) && !trimmed(state.chain_asset)) await findAsset();
  }

  // An empty shop asset is looked for in the wallet: a shop registered from
  // this wallet holds its ownership token, so the owner need not type it.
  async function findAsset() {
    const found = await settle(call('shop_detect_asset'));
    const field = formBox.querySelector('#shop-asset');
    if (!found.ok || !field || field.value.trim() || trimmed(state.asset)) return;
    const name = trimmed(found.value?.asset);
    const candidates = Array.isArray(found.value?.candidates) ? found.value.candidates.filter((c) => typeof c === 'string' && c) : [];
    if (name) {
      state.asset = name;
      field.value = name;
      changed();
      return setCopy(assetFound, '지갑에서 찾았습니다 — {0}. 이제 손님에게 알릴 수 있습니다.', name);
    }
    if (candidates.length > 1) setCopy(assetFound, '지갑에 가게 자산이 {0}개 있습니다 — {1}. 이 가게에 쓸 이름을 적어 주세요.', candidates.length, candidates.join(', '));
  }

  const info = h('div', { class: 'setting-group', dataset: { group: 'shop-info' } }, h('h3', { class: 'setting-title', text: '가게 정보' }), formBox, status);
  const hours = h('div', { class: 'setting-group', dataset: { group: 'hours' } }, h('h3', { class: 'setting-title', text: '여는 시간' }), hoursBox);
  return {
    info,
    hours,
    menu: menu.group,
    load,
    state,
    addLines: menu.addLines,
    keepKey: (key, value) => (state[key] = value),
    saved: () => saving,
  };
}
