// Seller mode: the seller-only pages and buttons show while the page's local
// storage item "sw-seller-mode" is "1". Turning it off while such a page is
// open moves the window to the settings page. The switch itself is the card
// "판매자 기능" of the settings pane "일반".
import { h } from '../shared/dom.js';

export const SELLER_KEY = 'sw-seller-mode';

// The pages the seller features add, in the order the card lists them.
export const SELLER_PAGES = [
  ['market', '장터', '다른 창작자가 올린 상품을 둘러보고 사요.'],
  ['devices', '기기 연결', '가게 폰과 보조 컴퓨터를 등록하고 끊어요.'],
  ['creator', '창작', '파일이나 폴더를 놓아 내 상품으로 올려요.'],
  ['bulk', '대량 상품', '여러 상품을 한 번에 가게 메뉴에 올려요.'],
  ['sales', '판매 대금 받기', '게임에서 판 대금을 받는 번호를 만들고 받은 돈을 봐요.'],
];

export function sellerModeOn(storage = globalThis.localStorage) {
  try {
    return storage?.getItem(SELLER_KEY) === '1';
  } catch {
    return false;
  }
}

// Writes the switch and tells this window at once: the browser sends the
// "storage" event only to the other windows of the same page.
export function setSellerMode(on, { storage = globalThis.localStorage, target = globalThis.window } = {}) {
  try {
    if (on) storage?.setItem(SELLER_KEY, '1');
    else storage?.removeItem(SELLER_KEY);
  } catch {
    return false;
  }
  const event = new Event('storage');
  Object.defineProperty(event, 'key', { value: SELLER_KEY });
  target?.dispatchEvent(event);
  return sellerModeOn(storage) === on;
}

export function applySellerMode({ root = document, router, storage = globalThis.localStorage }) {
  const on = sellerModeOn(storage);
  for (const el of root.querySelectorAll('[data-seller-only]')) {
    el.hidden = !on;
    if (el.classList.contains('page')) el.inert = !on;
  }
  for (const el of root.querySelectorAll('[data-seller-off]')) el.hidden = on;
  if (!on && router?.currentSection()?.hasAttribute('data-seller-only')) router.show('settings');
  return on;
}

export function followSellerMode({ root = document, router, storage = globalThis.localStorage, target = window }) {
  applySellerMode({ root, router, storage });
  target.addEventListener('storage', (event) => {
    if (event.key === null || event.key === SELLER_KEY) applySellerMode({ root, router, storage });
  });
}

// The card of the pane "일반": the switch and, while it is on, a way to each
// seller page. The links are seller-only elements like the pages they open,
// so the same rule shows and hides both.
export function sellerCard({ storage = globalThis.localStorage, target = globalThis.window } = {}) {
  const toggle = h(
    'button',
    { type: 'button', class: 'switch', id: 'seller-mode-switch', attrs: { role: 'switch', 'aria-label': '판매자 기능 켜기' } },
    h('span', { class: 'switch-knob', 'aria-hidden': 'true' }),
  );
  const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const links = h(
    'ul',
    { class: 'seller-links', dataset: { sellerOnly: '' }, hidden: !sellerModeOn(storage) },
    SELLER_PAGES.map(([page, name, text]) =>
      h(
        'li',
        { class: 'seller-link' },
        h('button', { type: 'button', class: 'link-btn', dataset: { goto: page }, text: name }),
        h('span', { class: 'muted small', text }),
      ),
    ),
  );
  const off = h('p', { class: 'muted small', dataset: { sellerOff: '' }, hidden: sellerModeOn(storage), text: '켜면 장터, 기기 연결, 창작, 대량 상품, 판매 대금 받기 화면이 생겨요. 게임 화면에서도 열 수 있어요.' });

  function show() {
    const on = sellerModeOn(storage);
    toggle.classList.toggle('on', on);
    toggle.setAttribute('aria-checked', String(on));
  }

  toggle.addEventListener('click', () => {
    const on = !sellerModeOn(storage);
    note.classList.remove('error');
    if (!setSellerMode(on, { storage, target })) {
      note.classList.add('error');
      note.textContent = '이 화면이 설정을 기억하지 못했어요. 프로그램을 다시 켠 뒤 다시 눌러 주세요.';
    } else note.textContent = on ? '판매자 기능을 켰어요.' : '판매자 기능을 껐어요.';
    show();
  });
  target?.addEventListener?.('storage', (event) => {
    if (event.key === null || event.key === SELLER_KEY) show();
  });
  show();

  const card = h(
    'div',
    { class: 'setting-group seller-card', id: 'seller-mode-card' },
    h('h3', { class: 'setting-title', text: '판매자 기능' }),
    h(
      'div',
      { class: 'switch-row' },
      h('div', { class: 'switch-text' }, h('span', { class: 'switch-name', text: '판매자 기능 켜기' }), h('span', { class: 'muted small', text: '내 상품을 올리고 파는 화면을 보여 줘요. 손님 주문만 받는 가게라면 꺼 두어도 돼요.' })),
      toggle,
    ),
    off,
    links,
    note,
  );
  return { card, show };
}
