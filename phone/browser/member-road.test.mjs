// A sold time pass at the door, in a real browser against the program's own
// phone server: the scanner page checks the ticket and lets its holder in,
// checks it again and registers the holder as a member, and the staff page
// finds that member, opens the card and adds a memo. Every step goes through
// the sealed channel; the ticket store and the member book are read back
// from the data folder.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { DESK, startHarness } from './harness.mjs';

const CODE = 'K7M2QX9A';

// The UTC date `days` from now as yyyymmdd, as the ticket store keeps dates.
function ymd(days) {
  const d = new Date(Date.now() + days * 86400000);
  return d.getUTCFullYear() * 10000 + (d.getUTCMonth() + 1) * 100 + d.getUTCDate();
}

let h;
before(async () => {
  h = await startHarness({
    prepare(dir) {
      const ticket = { code: CODE, item: '한달권', from: ymd(-1), until: ymd(20), visits: [], order: 'Rorder', issued: 1 };
      writeFileSync(join(dir, 'tickets.json'), JSON.stringify({ tickets: [ticket] }));
      writeFileSync(join(dir, 'member_groups.json'), JSON.stringify({ groups: ['PT', '요가'] }));
    },
  });
});
after(async () => {
  await h?.close();
});

const stored = (name) => JSON.parse(readFileSync(join(h.dataDir, name), 'utf8'));

async function open(path, link) {
  const page = await h.page();
  const fragment = String(link).split('#')[1];
  const answer = await page.goto(`${DESK}${path}#${fragment}`);
  assert.equal(answer.status(), 200);
  return page;
}

function noPageErrors(page) {
  const real = page.errors.filter((e) => !/^(error: Failed to load resource|warning:|info:|log:|debug:)/.test(e));
  assert.deepEqual(real, []);
}

test('a ticket is checked and let in at the door, then its holder becomes a member found by staff', async () => {
  const start = h.seen.length;
  const scan = await open('/scan', h.links.scan_url);
  try {
    // Typed in lower case: the desk finds the ticket all the same.
    await scan.locator('#sc-q').fill(CODE.toLowerCase());
    await scan.locator('#sc-verdict.ok', { hasText: '들어오세요' }).waitFor();
    assert.match(await scan.locator('#sc-verdict').textContent(), new RegExp(`한달권 · ${CODE}`));
    await scan.locator('#sc-in').click();
    await scan.locator('#sc-verdict.ok', { hasText: '처리됨' }).waitFor();
    assert.equal(stored('tickets.json').tickets[0].visits.length, 1);

    await scan.locator('#sc-next').click();
    await scan.locator('#sc-q').fill(CODE);
    await scan.locator('#sc-verdict.ok', { hasText: '오늘 2번째' }).waitFor();
    await scan.locator('#sc-reg').click();
    await scan.locator('#sc-name').fill('김하늘');
    await scan.locator('#sc-phone').fill('010-1234-5678');
    await scan.locator('#sc-groups [data-group="요가"]').click();
    await scan.locator('#sc-consent').check();
    await scan.locator('#sc-save').click();
    await scan.locator('#sc-member .card.ok', { hasText: '회원으로 등록했습니다' }).waitFor();
    noPageErrors(scan);
  } finally {
    await scan.close();
  }
  const pass = stored('passes.json').passes.find((p) => p.asset === CODE);
  assert.equal(pass.name, '김하늘');
  assert.equal(pass.phone, '5678');
  assert.deepEqual(pass.groups, ['요가']);
  const ticket = stored('tickets.json').tickets[0];
  assert.equal(ticket.promoted, true);

  const staff = await open('/staff', h.links.staff_url);
  try {
    await staff.getByRole('button', { name: '회원', exact: true }).click();
    await staff.locator('#mb-q').fill('김하');
    await staff.locator(`#mb-results [data-code="${CODE}"]`, { hasText: '김하늘' }).click();
    await staff.locator('#mv-memo').fill('아침반 희망');
    await staff.locator('#mv-memo-send').click();
    await staff.locator('#mv-memos', { hasText: '아침반 희망' }).waitFor();
    noPageErrors(staff);
  } finally {
    await staff.close();
  }
  const memos = stored('passes.json').passes.find((p) => p.asset === CODE).memos;
  assert.deepEqual(
    memos.map((m) => [m.by, m.text]),
    [['staff', '아침반 희망']],
  );
  const api = h.seen.slice(start).filter((r) => r.path.startsWith('/api/') && r.path !== '/api/ai-status');
  assert.ok(api.length > 0);
  assert.deepEqual(
    api.filter((r) => r.path !== '/api/scan/sealed'),
    [],
    'a role request went out unsealed',
  );
});
