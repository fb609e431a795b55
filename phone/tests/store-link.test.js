// @vitest-environment node
// The tab bar of the wallet and the directory carries the maker's online
// store as an absolute link, its address a build setting.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { JSDOM } from 'jsdom';
import { describe, expect, it, vi } from 'vitest';
import { transformPage } from '../tools/build.mjs';

vi.setConfig({ testTimeout: 120_000 });

const root = join(import.meta.dirname, '..');
async function tabBar(page, settings) {
  const file = join(root, 'pages', page);
  const html = await transformPage(readFileSync(file, 'utf8'), file, undefined, settings);
  const doc = new JSDOM(html).window.document;
  return [...doc.querySelectorAll('nav.tabs a')].map((a) => [a.textContent, a.getAttribute('href')]);
}

describe('store link', () => {
  it.each(['wallet.html', 'shops.html'])('%s links the configured store after the four tabs', async (page) => {
    expect(await tabBar(page, { storeUrl: 'https://shop.example.org/ko/?from=app&x="1"' })).toEqual([
      ['지갑', '/wallet'],
      ['가게', '/shops'],
      ['이야기', '/wallet#rooms'],
      ['장터', '/shops#items'],
      ['상점', 'https://shop.example.org/ko/?from=app&x=%221%22'],
    ]);
  });

  it('links the default store when no address is set', async () => {
    expect((await tabBar('wallet.html', {})).at(-1)).toEqual(['상점', 'https://store.sablewick.app/']);
  });

  it.each(['http://store.example/', 'javascript:alert(1)', 'not an address', 'https://user:pw@store.example/'])(
    'refuses the store address %s', async (storeUrl) => {
      await expect(tabBar('shops.html', { storeUrl })).rejects.toThrow(/phone build: store address/);
    });
});
