// The web wallet in a real browser, opened as the desk's own view of the
// program's phone server: a new wallet is made, its words confirmed, locked
// with a pass phrase and the main screen reached, with the integrity check
// having let the scripts run and nothing breaking the page's policy. From the
// shop network the same address answers the notice instead.
//
//   node browser/wallet.mjs      (after building phone-server-for-tests)
import { DESK, SHOP_NETWORK, artifactPath, startHarness } from './harness.mjs';

const problems = [];
const h = await startHarness();
try {
  const page = await h.page();
  await page.goto(DESK + '/wallet');
  await page.waitForSelector('body[data-screen="welcome"]', { timeout: 30000 });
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
  await page.waitForSelector('body[data-screen="main"] #balance', { timeout: 90000 });
  const vault = await page.evaluate(() => JSON.parse(localStorage.getItem('zulto.vezav.wallet.v1')));
  if (vault?.iter !== 600000) problems.push(`vault rounds ${vault?.iter}`);
  if (await page.evaluate(() => document.body.textContent.includes('무결성'))) problems.push('the integrity check locked the page');
  await page.screenshot({ path: artifactPath('wallet') });
  problems.push(...page.errors.filter((e) => /Content Security Policy|pageerror|TypeError|ReferenceError/.test(e)));

  const phone = await h.page();
  const res = await phone.goto(SHOP_NETWORK + '/wallet');
  if (res.status() !== 403) problems.push(`wallet from the shop network answered ${res.status()}`);
  if (await phone.$('#app')) problems.push('the wallet page reached a phone on plain HTTP');
} finally {
  await h.close();
}
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log('wallet: ok');
