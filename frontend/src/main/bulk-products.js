// The page "상품 한꺼번에 올리기": product lines copied from a spreadsheet or
// typed one a line ("이름, 값, 개수"), checked against the shop's menu, and
// added to it in one save. Lines whose name is already on the menu are left
// as they are: changing an existing entry's price or count stays on the menu
// editor, which knows what the phones have sold meanwhile.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { errorState, loadingState, settle } from '../shared/states.js';
import { withSeenCounts } from './menu-counts.js';

export const MAX_LINES = 500;
export const MAX_NAME = 80;

const HEADER = /^(이름|상품|상품명|품목|name)$/i;

function cells(line) {
  if (line.includes('\t')) return line.split('\t').map((c) => c.trim());
  return line.split(',').map((c) => c.trim());
}

// A price cell: digits with an optional fraction; thousands marks are taken
// out only when the line was split at tabs (a comma there is no separator).
function priceOf(cell, tabbed) {
  const v = tabbed ? cell.replace(/,/g, '') : cell;
  if (!/^\d+(\.\d{1,8})?$/.test(v)) return null;
  const n = Number(v);
  return n >= 0.00000001 ? n : null;
}

// The rows of the pasted text, each { line, name, price, stock, problem }
// (problem empty when the row can be added), and whether lines were cut.
export function parseBulk(text, menuNames = []) {
  const known = new Set(menuNames);
  const seen = new Set();
  const rows = [];
  const lines = String(text ?? '').split(/\r?\n/);
  let cut = false;
  lines.forEach((raw, i) => {
    if (!raw.trim()) return;
    if (rows.length >= MAX_LINES) {
      cut = true;
      return;
    }
    const tabbed = raw.includes('\t');
    const [name = '', price = '', stock = ''] = cells(raw);
    if (rows.length === 0 && HEADER.test(name) && priceOf(price, tabbed) === null) return;
    const row = { line: i + 1, name, price: priceOf(price, tabbed), stock: null, problem: '' };
    if (stock !== '') row.stock = /^\d+$/.test(stock) ? Number(stock) : NaN;
    // "라떼, 4,500" would read as the price 4 and 500 left: a price of up to
    // three digits run into three more after a bare comma is asked about.
    const runTogether = !tabbed && /^\d{1,3}$/.test(price) && /^\d{3}$/.test(stock) && raw.includes(`${price},${stock}`);
    if (!name) row.problem = '이름이 비어 있어요.';
    else if (runTogether) row.problem = '값에 쉼표가 있는 것 같아요. 4500처럼 쉼표 없이 적거나, 칸 사이 쉼표 뒤에 한 칸 띄워 주세요.';
    else if ([...name].length > MAX_NAME) row.problem = '이름은 80자까지예요.';
    else if (row.price === null) row.problem = '값을 숫자로 적어 주세요.';
    else if (Number.isNaN(row.stock)) row.problem = '개수는 0 이상의 정수로 적거나 비워 주세요.';
    else if (seen.has(name)) row.problem = '같은 이름이 위에 있어요.';
    else if (known.has(name)) row.problem = '이미 메뉴에 있어요. 메뉴에서 고쳐 주세요.';
    seen.add(name);
    rows.push(row);
  });
  return { rows, cut };
}

// The menu entry a good row becomes.
export function entryOf(row) {
  const entry = { name: row.name, price: row.price, image: null, kind: row.stock === null ? 'plain' : 'stock' };
  if (row.stock !== null) entry.stock = row.stock;
  return entry;
}

const menuOf = (shop) => (Array.isArray(shop?.menu) ? shop.menu.filter((e) => e && typeof e === 'object') : []);

export function mountBulk({ root, call, openMenu = () => {} }) {
  const slot = root.querySelector('#page-bulk [data-slot="bulk"]');
  const input = h('textarea', {
    class: 'text-input mono bulk-input',
    id: 'bulk-input',
    rows: 8,
    spellcheck: 'false',
    attrs: { 'aria-label': '상품 줄', placeholder: '예: 머그컵, 12000, 30' },
  });
  const check = h('button', { type: 'button', class: 'ghost-btn', id: 'bulk-check', text: '확인하기' });
  const add = h('button', { type: 'button', class: 'primary-btn', id: 'bulk-add', text: '메뉴에 더하기', disabled: true });
  const table = h('div', { class: 'bulk-table' });
  const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const head = h('p', { class: 'muted small bulk-shop' });
  let shop = null;
  let parsed = { rows: [], cut: false };

  function tell(text, bad = false) {
    note.classList.toggle('error', bad);
    replace(note, text);
  }

  function draw() {
    const good = parsed.rows.filter((r) => !r.problem);
    add.disabled = good.length === 0;
    if (!parsed.rows.length) return replace(table);
    replace(
      table,
      h('p', { class: 'bulk-sum', copy: ['{0}줄 중 {1}줄을 더할 수 있어요.', parsed.rows.length, good.length] }),
      parsed.cut ? h('p', { class: 'notice warn', copy: ['한 번에 {0}줄까지예요. 나머지는 다음에 붙여 넣어 주세요.', MAX_LINES] }) : null,
      h(
        'table',
        { class: 'ledger-table bulk-rows' },
        h('thead', {}, h('tr', {}, ['줄', '이름', '값', '개수', '확인'].map((t) => h('th', { text: t })))),
        h(
          'tbody',
          {},
          parsed.rows.map((r) =>
            h(
              'tr',
              { class: r.problem ? 'bad' : 'ok' },
              raw('td', r.line),
              raw('td', r.name || '—'),
              raw('td', r.price === null ? '—' : r.price.toLocaleString('ko-KR', { maximumFractionDigits: 8 })),
              r.stock === null ? h('td', { text: '무제한' }) : raw('td', Number.isNaN(r.stock) ? '—' : r.stock),
              h('td', { class: r.problem ? 'bad' : 'ok', text: r.problem || '좋아요' }),
            ),
          ),
        ),
      ),
    );
  }

  async function readShop() {
    const got = await settle(call('shop_load'));
    if (!got.ok) {
      replace(head, errorState(got.error, readShop));
      return null;
    }
    shop = got.value && typeof got.value === 'object' && !Array.isArray(got.value) ? got.value : {};
    replace(head, h('span', { copy: ['값은 가게 단위({0})로 적어요. 지금 메뉴에 {1}개가 있어요.', typeof shop.currency === 'string' && shop.currency ? shop.currency : 'KRW', menuOf(shop).length] }));
    return shop;
  }

  async function recheck() {
    if (!(await readShop())) return;
    parsed = parseBulk(input.value, menuOf(shop).map((e) => e.name));
    draw();
    tell(parsed.rows.length ? '' : '붙여 넣은 줄이 없어요.', !parsed.rows.length);
  }
  check.addEventListener('click', recheck);

  add.addEventListener('click', async () => {
    add.disabled = true;
    tell('메뉴에 더하는 중…');
    try {
      // Read afresh: the menu may have changed since the check.
      const fresh = await call('shop_load');
      const doc = fresh && typeof fresh === 'object' && !Array.isArray(fresh) ? { ...fresh } : {};
      const menu = menuOf(doc);
      parsed = parseBulk(input.value, menu.map((e) => e.name));
      const good = parsed.rows.filter((r) => !r.problem);
      if (!good.length) {
        draw();
        return tell('더할 줄이 없어요. 빨간 줄을 고쳐 주세요.', true);
      }
      doc.menu = [...withSeenCounts(menu), ...good.map(entryOf)];
      await call('shop_save', { shop: doc });
      input.value = parsed.rows.filter((r) => r.problem).map((r) => [r.name, r.price ?? '', r.stock ?? ''].join(', ')).join('\n');
      tell(h('span', { copy: ['{0}개를 메뉴에 더했어요. 손님 폰에 보이려면 메뉴판을 다시 올려 주세요.', good.length] }));
      parsed = parseBulk(input.value, [...menu, ...good].map((e) => e.name));
      draw();
      await readShop();
    } catch (err) {
      tell(shownError(err), true);
      draw();
    }
  });

  replace(
    slot,
    h(
      'article',
      { class: 'card bulk-card' },
      h('h2', { class: 'card-title', text: '상품 줄 붙여 넣기' }),
      h('p', { class: 'muted', text: '한 줄에 상품 하나씩, 이름, 값, 개수 순서로 적어요. 개수를 비우면 무제한으로 팔아요. 엑셀에서 세 칸을 복사해 붙여 넣어도 돼요.' }),
      head,
      input,
      h('div', { class: 'setting-actions' }, check, add, h('button', { type: 'button', class: 'link-btn', text: '가게 메뉴 열기', on: { click: () => openMenu() } })),
      note,
      table,
    ),
  );
  return {
    load: () => (replace(head, loadingState()), readShop()),
  };
}
