// The assistant's question boxes in a real browser against the program's own
// phone server, whose provider is the owner's keyless endpoint on this
// computer (a small double here that answers with script payloads): the
// owner's chat pane with its proposed menu row, its fall-back to the plain
// question, the staff question box, the directory's question sheet and the
// customer order page's question box.
// Every answer must arrive as text: no element, no script run, no policy
// violation.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { DESK, SHOP_NETWORK, artifactPath, startHarness } from './harness.mjs';

const XSS = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';

// An OpenAI-compatible chat endpoint: the setup chat (its user text ends in
// the owner's words) gets a JSON reply, a plain question a plain text; the
// owner's "그냥 물어볼게" turn gets an empty chat reply, so the page asks the
// plain question instead.
function startProvider() {
  const seen = [];
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => {
      let body = {};
      try {
        body = JSON.parse(Buffer.concat(parts).toString('utf8'));
      } catch {
        body = {};
      }
      seen.push({ path: req.url, body });
      const user = String(body.messages?.at(-1)?.content ?? '');
      let content;
      if (user.includes('OWNER SAYS:\n그냥 물어볼게')) content = JSON.stringify({ reply: '', actions: [] });
      else if (user.includes('OWNER SAYS:')) content = JSON.stringify({ reply: `메뉴를 넣었어요 ${XSS}`, actions: [{ type: 'menu_add', name: `라떼${XSS}`, price: 5000 }, { type: 'issue_set', name: 'X' }] });
      else content = `답: ${XSS}`;
      const answer = JSON.stringify({ id: 'chatcmpl-1', object: 'chat.completion', created: 1736467200, model: 'shop-model', choices: [{ index: 0, message: { role: 'assistant', content, refusal: null }, logprobs: null, finish_reason: 'stop' }] });
      res.writeHead(req.method === 'POST' && req.url === '/v1/chat/completions' ? 200 : 404, { 'content-type': 'application/json' });
      res.end(answer);
    });
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done({ server, seen, base: `http://127.0.0.1:${server.address().port}/v1` })));
}

let h;
let provider;
before(async () => {
  provider = await startProvider();
  h = await startHarness({
    prepare: (dir) => writeFileSync(join(dir, 'custom.json'), JSON.stringify({ label: '가게 서버', base_url: provider.base, model: 'shop-model' })),
  });
});
after(async () => {
  await h?.close();
  provider?.server.close();
});

function opened(link, path) {
  const fragment = String(link).split('#')[1];
  return `${DESK}${path}#${fragment}`;
}

async function watched() {
  const page = await h.page();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
  });
  page.on('dialog', (d) => d.dismiss());
  return page;
}

async function noHarm(page, where) {
  assert.equal(await page.$(`${where} script, ${where} img[src="x"]`), null, 'an answer became markup');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await page.evaluate(() => window.violations), []);
  assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
}

test('the owner wakes the assistant, and its chat proposes a menu row shown as text', async () => {
  const page = await watched();
  try {
    await page.goto(opened(h.links.admin_url, '/admin'));
    await page.locator('#st-ai').waitFor();
    // Turning the phones' assistant on, as the desk's publication does.
    const published = await page.evaluate(async () => {
      const token = window.SWShopSeal.connection().token;
      const res = await fetch('/api/admin/publish', { method: 'POST', headers: { 'x-zulto-token': token, 'content-type': 'application/json' }, body: JSON.stringify({ shop: { name: '라벤 카페', menu: [] }, ai_provider: 'custom' }) });
      return res.status;
    });
    assert.equal(published, 200);
    await page.reload();
    await page.locator('#st-ai').waitFor();
    await page.getByRole('button', { name: '지보', exact: true }).click();
    await page.locator('#ai-note').waitFor({ state: 'hidden' });

    await page.locator('#ai-q').fill('라떼 5000원 메뉴에 추가해 줘');
    await page.locator('#ai-go').click();
    await page.locator('#ai-log .msg.done').waitFor();
    assert.equal(await page.locator('#ai-log .msg.assistant').last().textContent(), `메뉴를 넣었어요 ${XSS}`);
    assert.match(await page.locator('#ai-log .msg.done').textContent(), /추가: 라떼/);
    await noHarm(page, '#ai-log');
    await page.getByRole('button', { name: '메뉴', exact: true }).click();
    assert.equal(await page.locator('#menu-rows input.mname').first().inputValue(), `라떼${XSS}`);
    await noHarm(page, '#menu-rows');

    // An empty chat reply: the page asks the plain question and shows that answer.
    await page.getByRole('button', { name: '지보', exact: true }).click();
    await page.locator('#ai-q').fill('그냥 물어볼게');
    await page.locator('#ai-go').click();
    await page.locator('#ai-log .msg.assistant', { hasText: `답: ${XSS}` }).waitFor();
    await noHarm(page, '#ai-log');
    await page.screenshot({ path: artifactPath('assistant-owner') });
    const asked = provider.seen.filter((r) => !String(r.body.messages?.at(-1)?.content ?? '').includes('OWNER SAYS:'));
    assert.equal(asked.at(-1).body.messages.at(-1).content, '그냥 물어볼게');
  } finally {
    await page.close();
  }
});

test('the staff question box and the directory sheet show the answers as text', async () => {
  const staff = await watched();
  try {
    await staff.goto(opened(h.links.staff_url, '/staff'));
    await staff.getByRole('button', { name: '지보', exact: true }).click();
    await staff.locator('#ask-q').fill('환불은 어떻게 해요?');
    await staff.locator('#ask-go').click();
    await staff.locator('#ask-out', { hasText: `답: ${XSS}` }).waitFor();
    await noHarm(staff, '#ask-out');
    await staff.screenshot({ path: artifactPath('assistant-staff') });
  } finally {
    await staff.close();
  }

  const guest = await watched();
  try {
    await guest.goto(`${SHOP_NETWORK}/shops`);
    await guest.locator('#ask').waitFor({ state: 'visible' });
    await guest.locator('#ask').click();
    await guest.locator('#sheet textarea').fill('  배달돼요?  ');
    await guest.getByRole('button', { name: '묻기', exact: true }).click();
    await guest.locator('#sheet p[role="status"]', { hasText: `답: ${XSS}` }).waitFor();
    await noHarm(guest, '#sheet');
    const last = provider.seen.at(-1).body.messages.at(-1).content;
    assert.ok(last.endsWith('CUSTOMER QUESTION:\n배달돼요?'), last);
    // A second question within 3 s: the shop-wide spacing refuses it, and the sheet says so as it came.
    await guest.getByRole('button', { name: '묻기', exact: true }).click();
    await guest.locator('#sheet p[role="status"]', { hasText: '[AI_LIMIT]' }).waitFor();
    await guest.screenshot({ path: artifactPath('assistant-directory') });
  } finally {
    await guest.close();
  }
});

test('the customer order page shows the answer beside the face as text', async () => {
  const page = await watched();
  try {
    await page.goto(`${SHOP_NETWORK}/?table=3`);
    await page.locator('#askbox').waitFor({ state: 'visible' });
    await page.locator('#ask-q').fill('  우유 들어가요?  ');
    // The shop-wide spacing may still hold the directory's question: the box
    // shows that refusal as it came, and the customer simply asks again.
    for (let tries = 0; ; tries++) {
      assert.ok(tries < 30, 'the spacing never let the question through');
      await page.locator('#ask-go').click();
      await page.locator('#ask-out .bubble, #ask-out .err').waitFor();
      // Looked up without waiting: once the answer shows there is no refusal,
      // and a locator would wait out its whole timeout for one.
      const err = await page.$('#ask-out .err');
      const refused = err ? await err.textContent() : null;
      if (refused === null) break;
      assert.match(refused, /^\[AI_LIMIT\] 잠시 후 다시 물어봐 주세요\./);
      assert.equal(await page.$('#ask-out img'), null);
      await page.waitForTimeout(1000);
    }
    assert.equal(await page.locator('#ask-out .bubble').textContent(), `답: ${XSS}`);
    assert.equal(await page.locator('#ask-out .ask-answer img').getAttribute('src'), '/vezav-face.webp');
    assert.ok(await page.locator('#ask-out .ask-answer img').evaluate((img) => img.complete && img.naturalWidth > 0), 'the face did not load');
    await noHarm(page, '#askbox');
    const last = provider.seen.at(-1).body.messages.at(-1).content;
    assert.ok(last.endsWith('CUSTOMER QUESTION:\n우유 들어가요?'), last);
    await page.locator('#askbox').scrollIntoViewIfNeeded();
    await page.screenshot({ path: artifactPath('assistant-customer'), fullPage: true });
  } finally {
    await page.close();
  }
});
