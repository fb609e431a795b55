// The web wallet in a real browser, opened as the desk's own view of the
// phone server: a new wallet is made, its words confirmed, locked with a pass
// phrase, and the main screen reached; the integrity check must have let the
// scripts run and nothing may break the page's policy.
//
//   PHONE_BASE_URL=http://127.0.0.1:8790 ARTIFACTS_DIR=<dir> node browser/wallet.mjs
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
  await page.goto(base + '/wallet');
  await page.waitForSelector('body[data-screen="welcome"]', { timeout: 20000 });
  await page.click('#create');
  const words = await page.$$eval('.words li', (l) => l.map((x) => x.textContent));
  if (words.length !== 12) problems.push(`expected 12 words, got ${words.length}`);
  await page.click('#written');
  for (let i = 0; i < 3; i++) {
    const pos = Number(/^(\d+)/.exec(await page.textContent('h2'))[1]);
    await page.click(`.choices button:text-is("${words[pos - 1]}")`);
  }
  await page.fill('#pass1', 'correct-horse-42');
  await page.fill('#pass2', 'correct-horse-42');
  await page.click('#lock-go');
  await page.waitForSelector('body[data-screen="main"] #balance', { timeout: 60000 });
  const vault = await page.evaluate(() => JSON.parse(localStorage.getItem('zulto.vezav.wallet.v1')));
  if (vault?.iter !== 600000) problems.push(`vault rounds ${vault?.iter}`);
  await page.screenshot({ path: join(artifacts, 'phone-wallet.png') });
} finally {
  await browser.close();
}
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
