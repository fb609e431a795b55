// The shop directory in a real browser against the program's phone server:
// the page draws its list (or its calm failure) under its own policy, and
// shop texts served to it never turn into markup.
//
//   node browser/shops.mjs      (after building phone-server-for-tests)
import { SHOP_NETWORK, artifactPath, startHarness } from './harness.mjs';

const XSS = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
const problems = [];
const h = await startHarness();
try {
  const page = await h.page();
  await page.goto(SHOP_NETWORK + '/shops');
  await page.waitForFunction(() => document.querySelector('#shop-list')?.childElementCount > 0, null, { timeout: 30000 });
  await page.screenshot({ path: artifactPath('shops-server') });

  // The same page over a directory answer that carries script payloads.
  h.serve('/api/chain/shops', 'application/json', JSON.stringify({
    shops: [
      { asset: 'SW.S.NOODLE', title: `골목 국수 ${XSS}`, description: XSS, location: '서울 마포구', lat: 37.55, lon: 126.92, menu_count: 6, icon: 'javascript:alert(1)' },
      { asset: 'SW.S.BEAN', title: '콩다방', offline: true },
    ],
  }));
  await page.reload();
  await page.waitForSelector('#shop-list article', { timeout: 30000 });
  if (await page.$('#shop-list script, #shop-list img[src="x"]')) problems.push('shop text became markup');
  if (await page.evaluate(() => window.__pwned)) problems.push('a shop text ran a script');
  if ((await page.textContent('#shop-count')) !== '2곳') problems.push('count line');
  await page.screenshot({ path: artifactPath('shops') });
  problems.push(...page.errors.filter((e) => /Content Security Policy|TypeError|ReferenceError/.test(e)));
} finally {
  await h.close();
}
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log('shops: ok');
