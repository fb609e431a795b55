// @vitest-environment node
// Addresses the wallet and the directory carry as build settings: the tab
// bar's absolute link to the maker's online store, and the link-preview
// picture.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { JSDOM } from 'jsdom';
import { describe, expect, it, vi } from 'vitest';
import { transformPage } from '../tools/build.mjs';

vi.setConfig({ testTimeout: 120_000 });

const root = join(import.meta.dirname, '..');
async function built(page, settings) {
  const file = join(root, 'pages', page);
  const html = await transformPage(readFileSync(file, 'utf8'), file, undefined, settings);
  return new JSDOM(html).window.document;
}
const tabBar = (doc) => [...doc.querySelectorAll('nav.tabs a')].map((a) => [a.textContent, a.getAttribute('href')]);
const preview = (doc) => doc.querySelector('meta[property="og:image"]')?.getAttribute('content');

describe('store link', () => {
  it.each(['wallet.html', 'shops.html'])('%s links the configured store after the four tabs', async (page) => {
    const doc = await built(page, { storeUrl: 'https://shop.example.org/ko/?from=app&x="1"' });
    expect(tabBar(doc)).toEqual([
      ['지갑', '/wallet'],
      ['가게', '/shops'],
      ['이야기', '/wallet#rooms'],
      ['장터', '/shops#items'],
      ['상점', 'https://shop.example.org/ko/?from=app&x=%221%22'],
    ]);
  });

  it('links the default store when no address is set', async () => {
    expect(tabBar(await built('wallet.html', {})).at(-1)).toEqual(['상점', 'https://store.sablewick.app/']);
  });

  it.each(['http://store.example/', 'javascript:alert(1)', 'not an address', 'https://user:pw@store.example/'])(
    'refuses the store address %s', async (storeUrl) => {
      await expect(built('shops.html', { storeUrl })).rejects.toThrow(/phone build: store address/);
    });
});

describe('link preview picture', () => {
  it.each(['wallet.html', 'shops.html'])('%s shows the configured 1200 by 630 picture in a large card', async (page) => {
    const doc = await built(page, { previewImageUrl: 'https://cdn.example.org/share.png' });
    expect(preview(doc)).toBe('https://cdn.example.org/share.png');
    expect(doc.querySelector('meta[property="og:image:width"]').getAttribute('content')).toBe('1200');
    expect(doc.querySelector('meta[property="og:image:height"]').getAttribute('content')).toBe('630');
    expect(doc.querySelector('meta[name="twitter:card"]').getAttribute('content')).toBe('summary_large_image');
  });

  it('refuses a preview picture that is not https', async () => {
    await expect(built('wallet.html', { previewImageUrl: 'http://cdn.example.org/share.png' })).rejects.toThrow(/phone build: preview image address/);
  });
});
