// The owner's "지금 백업하기" in a real browser, against the program's phone
// server and our stand-in node: the desk makes its locked zip backup with the
// node's wallet in the documents folder of the shop computer, and the phone
// shows the file, its size and where it went; a second press while the first
// is still running is refused with the busy sentence.
//
//   SABLEWICK_BINARY_DIR=$PWD/../build/h node --test browser/owner-backup.test.mjs
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startNode } from './doubles.mjs';
import { DESK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

let node;
let h;
let home;
before(async () => {
  node = await startNode();
  home = mkdtempSync(join(tmpdir(), 'sw-owner-home-'));
  h = await startHarness({
    env: { HOME: home },
    prepare: (dir) => {
      writeFileSync(join(dir, 'shop.json'), JSON.stringify({ name: '백업 카페', currency: 'RVN', menu: [] }));
      writeFileSync(join(dir, 'vezav-datadir.txt'), node.datadir);
    },
  });
});
after(async () => {
  await h?.close();
  await node?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

async function openAdmin() {
  const page = await h.page();
  const fragment = String(h.links.admin_url).split('#')[1];
  const answer = await page.goto(`${DESK}/admin#${fragment}`);
  assert.equal(answer.status(), 200);
  await page.getByRole('button', { name: '이 컴퓨터', exact: true }).click();
  return page;
}

test('the owner backs the shop computer up from the phone and reads where the file went', async () => {
  const page = await openAdmin();
  try {
    await page.locator('#bk-go').click();
    await page.locator('#bk-out', { hasText: 'Sablewick.zip.ztlock' }).waitFor({ timeout: STEP_MS });
    const lines = await page.locator('#bk-out > div').allTextContents();
    const archive = join(home, 'Documents', 'Sablewick-Backup', 'Sablewick.zip.ztlock');
    assert.ok(existsSync(archive), 'the archive is in the documents folder');
    const mib = (statSync(archive).size / 1048576).toFixed(1);
    assert.equal(lines[0], `Sablewick.zip.ztlock · ${mib} MB`);
    assert.equal(lines[1], '가게 컴퓨터의 내 서류함/Sablewick-Backup에 있습니다.');
    assert.equal(lines.length, 2, 'a locked backup carries no warning');
    assert.ok(!(await page.locator('#bk-out').textContent()).includes('바탕화면'));
    await page.screenshot({ path: artifactPath('owner-backup') });

    // The desk recorded the wallet backup.
    const last = JSON.parse(readFileSync(join(h.dataDir, 'backup-last.json'), 'utf8'));
    assert.equal(last.dest, archive);
    assert.equal(last.count, 2);
  } finally {
    await page.close();
  }
});

test('a second press while the node is still copying the wallet is refused at once', async () => {
  await node.rpc('standin_requests_clear');
  await node.rpc('standin_hold', [{ method: 'backupwallet' }]);
  const first = await openAdmin();
  const second = await openAdmin();
  try {
    await first.locator('#bk-go').click();
    await first.locator('#bk-out', { hasText: '만드는 중…' }).waitFor();
    // The first holds the gate until the node answers.
    const held = async () => (await node.rpc('standin_requests')).some((r) => r.method === 'backupwallet');
    for (let i = 0; i < 600 && !(await held()); i += 1) await new Promise((done) => setTimeout(done, 50));
    await second.locator('#bk-go').click();
    await second.locator('#bk-out', { hasText: '다른 백업이 진행 중입니다. 끝난 뒤 다시 눌러 주세요.' }).waitFor();
    await node.rpc('standin_release', [{ method: 'backupwallet' }]);
    await first.locator('#bk-out', { hasText: 'Sablewick.zip.ztlock' }).waitFor({ timeout: STEP_MS });
    assert.ok(existsSync(join(home, 'Documents', 'Sablewick-Backup', 'Sablewick-previous.zip.ztlock')));
  } finally {
    await first.close();
    await second.close();
  }
});
