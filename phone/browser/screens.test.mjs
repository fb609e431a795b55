// Every tab of the owner's and staff pages and the wallet's own screens, at
// a phone's size over a shop with a name and a menu, kept as pictures in
// artifacts/ for a person to look at. Each screen is shot once what it
// reads from the desk is on it.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { DESK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

const SHOP = {
  name: '봄 카페',
  description: '망원동 골목의 작은 카페',
  location: '서울 마포구 망원로 12',
  currency: 'KRW',
  menu: [
    { name: '아메리카노', price: 4500 },
    { name: '카페 라떼', price: 5000, stock: 5 },
    { name: '유자차', price: 5500 },
  ],
};

let h;
before(async () => {
  h = await startHarness({ prepare: (dir) => writeFileSync(join(dir, 'shop.json'), JSON.stringify(SHOP)) });
});
after(async () => {
  await h?.close();
});

const opened = (role, path) => `${DESK}${path}#${String(h.links[role]).split('#')[1]}`;

function realErrors(page) {
  return page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e));
}

// A shot of the screen, which must fit the phone's width without sideways
// scrolling.
async function shot(page, name) {
  await page.screenshot({ path: artifactPath(name) });
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(wide <= 390, `${name} is ${wide} pixels wide`);
}

// Every picture on the screen has loaded.
async function picturesLoaded(page) {
  await page.waitForFunction(() => [...document.images].filter((i) => i.offsetParent).every((i) => i.complete && i.naturalWidth > 0), null, { timeout: STEP_MS });
}

test('the owner page\'s shop, menu, assistant and computer tabs', async () => {
  const page = await h.page();
  try {
    await page.goto(opened('admin_url', '/admin'));
    const tab = (name) => page.locator('nav [data-tab], [data-tab]').filter({ hasText: name }).first().click();

    // The shop and menu tabs read "/api/admin/shop": the shop's own form
    // once the desk answers it, the calm "준비 중" while the route is not built.
    await tab('장사');
    await page.waitForFunction(() => document.getElementById('f-name')?.value === '봄 카페' || document.querySelector('#shop-out .calm'), null, { timeout: STEP_MS });
    const ready = await page.inputValue('#f-name') === '봄 카페';
    if (ready) assert.equal(await page.inputValue('#f-loc'), '서울 마포구 망원로 12');
    await shot(page, 'admin-shop');

    await tab('메뉴');
    if (ready) {
      await page.locator('#menu-rows input').first().waitFor({ timeout: STEP_MS });
      const names = await page.$$eval('#menu-rows input', (l) => l.map((i) => i.value));
      for (const item of SHOP.menu) assert.ok(names.includes(item.name), `${item.name} is not on the menu tab`);
    } else {
      await page.locator('#menu-out .calm', { hasText: '준비 중' }).waitFor({ timeout: STEP_MS });
    }
    await shot(page, 'admin-menu');

    await tab('지보');
    await page.locator('#tab-ai').waitFor({ state: 'visible', timeout: STEP_MS });
    await picturesLoaded(page);
    await shot(page, 'admin-ai');

    await tab('이 컴퓨터');
    await page.waitForFunction(() => document.getElementById('mc-card')?.textContent !== '불러오는 중…', null, { timeout: STEP_MS });
    await shot(page, 'admin-machine');
    assert.deepEqual(realErrors(page), []);
  } finally {
    await page.close();
  }
});

test('the staff page\'s member, refund and assistant tabs', async () => {
  const page = await h.page();
  try {
    await page.goto(opened('staff_url', '/staff'));
    await page.locator('#timeline', { hasText: /\S/ }).waitFor({ timeout: STEP_MS });
    await page.getByRole('button', { name: '회원', exact: true }).click();
    await page.locator('#mb-results .empty').waitFor({ timeout: STEP_MS });
    await shot(page, 'staff-members');
    await page.getByRole('button', { name: '환불', exact: true }).click();
    await page.locator('#rf-limits', { hasText: '한 번에 최대' }).waitFor({ timeout: STEP_MS });
    await shot(page, 'staff-refund');
    await page.getByRole('button', { name: '지보', exact: true }).click();
    await page.locator('#tab-ask').waitFor({ state: 'visible', timeout: STEP_MS });
    await picturesLoaded(page);
    await shot(page, 'staff-ask');
    assert.deepEqual(realErrors(page), []);
  } finally {
    await page.close();
  }
});

test('the wallet\'s welcome, words, quiz, lock, unlock and sell screens', async () => {
  const page = await h.page();
  try {
    await page.goto(`${DESK}/wallet`);
    await page.waitForSelector('body[data-screen="welcome"]', { timeout: STEP_MS });
    await picturesLoaded(page);
    await shot(page, 'wallet-welcome');
    await page.click('#create');
    const words = await page.$$eval('.words li', (l) => l.map((x) => x.textContent));
    await shot(page, 'wallet-words');
    await page.click('#written');
    for (let i = 0; i < 3; i++) {
      await page.waitForSelector('body[data-screen="quiz"] h2', { timeout: STEP_MS });
      if (i === 0) await shot(page, 'wallet-quiz');
      const pos = Number(/^(\d+)/.exec(await page.textContent('h2'))[1]);
      await page.click(`.choices button:text-is("${words[pos - 1]}")`);
    }
    await page.waitForSelector('body[data-screen="password"]', { timeout: STEP_MS });
    await shot(page, 'wallet-password');
    await page.fill('#pass1', 'correct-horse-42');
    await page.fill('#pass2', 'correct-horse-42');
    await page.click('#lock-go');
    await page.waitForSelector('body[data-screen="main"] #balance', { timeout: 120000 });

    await page.click('#lock');
    await page.waitForSelector('body[data-screen="unlock"] #unlock-pass', { timeout: STEP_MS });
    await shot(page, 'wallet-unlock');
    await page.fill('#unlock-pass', 'correct-horse-42');
    await page.click('#unlock-go');
    await page.waitForSelector('body[data-screen="main"] #balance', { timeout: 120000 });

    await page.evaluate(() => { window.location.hash = '#sell'; });
    await page.waitForSelector('#sell-title', { timeout: STEP_MS });
    await shot(page, 'wallet-sell');
    assert.deepEqual(realErrors(page), []);
  } finally {
    await page.close();
  }
});
