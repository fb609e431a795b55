import { readFileSync } from 'node:fs';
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

describe('the seller pages of the main window', () => {
  const load = () => {
    const doc = new DOMParser().parseFromString(readFileSync('index.html', 'utf8'), 'text/html');
    document.body.replaceChildren(...[...doc.body.childNodes].map((n) => document.importNode(n, true)));
  };

  it('hides every way into a seller page with the page itself', () => {
    load();
    const sellerPages = [...document.querySelectorAll('section.page[data-seller-only]')].map((p) => p.dataset.pageId);
    expect(sellerPages).toEqual(expect.arrayContaining(['sales', 'creator', 'market', 'bulk', 'devices']));
    for (const id of sellerPages) {
      for (const way of document.querySelectorAll(`[data-page="${id}"], [data-goto="${id}"]`)) {
        expect(way.closest('[data-seller-only]'), `${id}: ${way.outerHTML}`).not.toBeNull();
      }
    }
  });

  it('keeps 판매 대금 받기 folded under 더 보기, shown only with the seller features on', () => {
    load();
    const link = document.querySelector('.nav [data-page="sales"]');
    expect(link.closest('#nav-more')).not.toBeNull();
    expect(link.hasAttribute('data-more')).toBe(true);
    const storage = memoryStorage();
    const target = new EventTarget();
    followSellerMode({ root: document, router: { show: vi.fn(), currentSection: () => null }, storage, target });
    expect(link.hidden).toBe(true);
    expect(document.getElementById('page-sales').inert).toBe(true);
    storage.setItem('sw-seller-mode', '1');
    target.dispatchEvent(Object.assign(new Event('storage'), { key: 'sw-seller-mode' }));
    expect(link.hidden).toBe(false);
    expect(document.getElementById('page-sales').inert).toBe(false);
  });
});

describe('the seller switch of the pane "일반"', () => {
  it('writes the switch, tells this window at once, and shows the way to each seller page only while on', async () => {
    const { sellerCard } = await import('../src/main/seller-mode.js');
    const storage = memoryStorage();
    const target = new EventTarget();
    const router = page('games');
    followSellerMode({ root: document, router, storage, target });
    const { card } = sellerCard({ storage, target });
    document.body.append(card);
    const toggle = card.querySelector('#seller-mode-switch');
    const links = card.querySelector('.seller-links');
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(links.hidden).toBe(true);
    expect([...links.querySelectorAll('button')].map((b) => [b.textContent, b.dataset.goto])).toEqual([
      ['장터', 'market'],
      ['기기 연결', 'devices'],
      ['창작', 'creator'],
      ['대량 상품', 'bulk'],
      ['판매 대금 받기', 'sales'],
    ]);

    toggle.click();
    expect(storage.getItem('sw-seller-mode')).toBe('1');
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(links.hidden).toBe(false);
    expect(document.getElementById('page-market').hidden).toBe(false);
    expect(card.querySelector('[data-seller-off]').hidden).toBe(true);

    toggle.click();
    expect(storage.getItem('sw-seller-mode')).toBe(null);
    expect(links.hidden).toBe(true);
    expect(document.getElementById('page-market').hidden).toBe(true);
    expect(card.querySelector('.setting-note').textContent).toBe('판매자 기능을 껐어요.');
  });

  it('follows a switch made in another window', async () => {
    const { sellerCard } = await import('../src/main/seller-mode.js');
    const storage = memoryStorage();
    const target = new EventTarget();
    const { card } = sellerCard({ storage, target });
    storage.setItem('sw-seller-mode', '1');
    target.dispatchEvent(Object.assign(new Event('storage'), { key: 'sw-seller-mode' }));
    expect(card.querySelector('#seller-mode-switch').classList.contains('on')).toBe(true);
  });

  it('says so when the page cannot keep the switch', async () => {
    const { sellerCard } = await import('../src/main/seller-mode.js');
    const storage = { getItem: () => null, setItem: () => { throw new Error('quota'); }, removeItem: () => {} };
    const { card } = sellerCard({ storage, target: new EventTarget() });
    card.querySelector('#seller-mode-switch').click();
    expect(card.querySelector('.setting-note').classList.contains('error')).toBe(true);
    expect(card.querySelector('#seller-mode-switch').getAttribute('aria-checked')).toBe('false');
  });
});
