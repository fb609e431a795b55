// The shop directory in a real browser: the page draws its list (or its calm
// failure) under its own policy, and no shop text turns into markup.
//
//   PHONE_BASE_URL=http://127.0.0.1:8790 ARTIFACTS_DIR=<dir> node browser/shops.mjs
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const base = process.env.PHONE_BASE_URL ?? 'http://127.0.0.1:8790';
const artifacts = process.env.ARTIFACTS_DIR ?? 'artifacts';
mkdirSync(artifacts, { recursive: true });

const problems = [];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 390, height: 844 } });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (/Content Security Policy/.test(m.text()) && !/frame-ancestors/.test(m.text())) problems.push(m.text()); });
  page.on('dialog', (d) => { problems.push(`dialog: ${d.message()}`); d.dismiss(); });
  await page.goto(base + '/shops');
  await page.waitForFunction(() => document.querySelector('#shop-list')?.childElementCount > 0, null, { timeout: 20000 });
  if (await page.$('#shop-list script')) problems.push('a script element inside the shop list');
  await page.screenshot({ path: join(artifacts, 'phone-shops.png') });
} finally {
  await browser.close();
}
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
