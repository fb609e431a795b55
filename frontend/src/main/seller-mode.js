// Seller mode: the seller-only pages and buttons show while the page's local
// storage item "sw-seller-mode" is "1". Turning it off while such a page is
// open moves the window to the settings page.
export const SELLER_KEY = 'sw-seller-mode';

export function sellerModeOn(storage = globalThis.localStorage) {
  try {
    return storage?.getItem(SELLER_KEY) === '1';
  } catch {
    return false;
  }
}

export function applySellerMode({ root = document, router, storage = globalThis.localStorage }) {
  const on = sellerModeOn(storage);
  for (const el of root.querySelectorAll('[data-seller-only]')) {
    el.hidden = !on;
    if (el.classList.contains('page')) el.inert = !on;
  }
  if (!on && router?.currentSection()?.hasAttribute('data-seller-only')) router.show('settings');
  return on;
}

export function followSellerMode({ root = document, router, storage = globalThis.localStorage, target = window }) {
  applySellerMode({ root, router, storage });
  target.addEventListener('storage', (event) => {
    if (event.key === null || event.key === SELLER_KEY) applySellerMode({ root, router, storage });
  });
}
