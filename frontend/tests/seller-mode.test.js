import { afterEach, describe, expect, it, vi } from 'vitest';
import { followSellerMode } from '../src/main/seller-mode.js';
import { memoryStorage } from './harness/market-fixtures.js';

afterEach(() => {
  document.body.innerHTML = '';
});

function page(current) {
  document.body.innerHTML = `
    <section class="page" id="page-games"><button id="open-market" data-seller-only hidden></button></section>
    <section class="page" id="page-market" data-seller-only hidden inert></section>`;
  const router = { show: vi.fn(), currentSection: () => document.getElementById(`page-${current}`) };
  return router;
}

describe('seller mode', () => {
  it('shows the seller pages and buttons only while "sw-seller-mode" is "1"', () => {
    const storage = memoryStorage({ 'sw-seller-mode': '1' });
    const target = new EventTarget();
    followSellerMode({ root: document, router: page('games'), storage, target });
    expect(document.getElementById('open-market').hidden).toBe(false);
    expect(document.getElementById('page-market').inert).toBe(false);
    storage.setItem('sw-seller-mode', '0');
    target.dispatchEvent(Object.assign(new Event('storage'), { key: 'sw-seller-mode' }));
    expect(document.getElementById('open-market').hidden).toBe(true);
    expect(document.getElementById('page-market').hidden).toBe(true);
  });

  it('moves an open seller page to the settings when seller mode goes off', () => {
    const storage = memoryStorage({ 'sw-seller-mode': '1' });
    const target = new EventTarget();
    const router = page('market');
    followSellerMode({ root: document, router, storage, target });
    expect(router.show).not.toHaveBeenCalled();
    storage.setItem('sw-seller-mode', '');
    target.dispatchEvent(Object.assign(new Event('storage'), { key: 'sw-seller-mode' }));
    expect(router.show).toHaveBeenCalledWith('settings');
  });
});
