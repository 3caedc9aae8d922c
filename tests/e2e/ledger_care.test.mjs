// The "발급 기록" view's care of the ledger in real Chromium against a real studio in UI mode: where
// the ledger is and its last snapshot in each folder, a second folder chosen on the page (a missing
// one reported there and in studio.log, the issue going through), and a buyer erased behind a
// confirmation, after which the leaked copy is still named, with its buyer shown as erased. With
// ZOR_SCREENSHOT_DIR set, the view is saved there as ledger-care.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { bookIn, issueThroughPage as issue, studioForTests } from './browser_support.mjs';

const SHOTS = process.env.ZOR_SCREENSHOT_DIR;
const session = studioForTests();

function book(name, pages) { return bookIn(session, name, pages); }

async function post(path, body) {
  const r = await fetch(`http://127.0.0.1:${session.port}${path}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  return { status: r.status, body: await r.json() };
}

test('snapshots are shown with their folders, a second folder is chosen, a buyer is erased', async () => {
  const context = await session.browser.newContext({ acceptDownloads: true, viewport: { width: 1200, height: 900 } });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${session.port}/`);
  const source = book('교재.pdf', 12);
  const data = session.bundle.dataDir;
  await issue(page, source, '박서준 (sj@example.com)', 'ORD-77');

  await page.click('#tab-ledger');
  await page.waitForSelector('#backup-folders p');
  assert.equal(await page.textContent('#backup-ledger'), `발급 기록: ${join(data, 'ledger.sqlite3')}`);
  const own = await page.textContent('#backup-folders p');
  assert.match(own, new RegExp(`^백업 폴더 ${literal(join(data, 'backups'))} — 마지막 스냅숏 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC \\(ledger-\\d{4}-\\d\\d-\\d\\d\\.sqlite3\\)$`));
  assert.equal(readdirSync(join(data, 'backups')).filter((n) => /^ledger-\d{4}-\d\d-\d\d\.sqlite3$/.test(n)).length, 1);

  // A second folder that is not there: the next copy is issued all the same, the failure shown.
  const unplugged = join(session.bundle.root, 'unplugged drive');
  await page.fill('#backup-folder', unplugged);
  await page.click('#backup-save');
  await page.waitForFunction(() => document.querySelectorAll('#backup-folders p').length === 2);
  await issue(page, source, 'Lee Jiwon', 'ORD-78');
  await page.click('#tab-ledger');
  await page.waitForSelector('#backup-folders p.failed');
  assert.match(await page.textContent('#backup-folders p.failed'),
    new RegExp(`^스냅숏 실패 \\(\\d{4}-\\d\\d-\\d\\d [0-9:]{8} UTC\\): 백업 폴더가 없습니다: ${literal(unplugged)}$`));
  assert.match(readFileSync(join(data, 'studio.log'), 'utf8'), new RegExp(`ledger snapshot failed: 백업 폴더가 없습니다: ${literal(unplugged)}`));
  await page.waitForSelector('#ledger-rows tr:nth-child(2)');

  // One that is: the next issue fills it.
  const synced = join(session.bundle.root, 'synced');
  mkdirSync(synced);
  await page.fill('#backup-folder', synced);
  await page.click('#backup-save');
  await issue(page, source, 'Third Buyer', 'ORD-79');
  assert.equal(readdirSync(synced).length, 1);
  await page.click('#tab-ledger');
  await page.waitForFunction(() => /두 번째 백업 폴더 .* — 마지막 스냅숏/.test(document.querySelector('#backup-folders').textContent));
  assert.equal(await page.$$eval('#backup-folders p.failed', (ps) => ps.length), 0);

  // Erased behind a confirmation that names the buyer; the row keeps its copy ID.
  await page.fill('#ledger-q', 'sj@example');
  await page.waitForFunction(() => document.querySelectorAll('#ledger-rows tr').length === 1);
  const copyId = (await page.$$eval('#ledger-rows tr td', (tds) => tds.map((td) => td.textContent)))[4];
  const stored = await page.getAttribute('#ledger-rows a', 'href');
  const again = page.waitForEvent('download');
  await page.click('#ledger-rows a');
  const copy = join(session.bundle.root, 'copy.pdf');
  await (await again).saveAs(copy);
  let asked = '';
  page.once('dialog', async (d) => { asked = d.message(); await d.dismiss(); });
  await page.click('#ledger-rows button.erase');
  assert.match(asked, /박서준 \(sj@example.com\)/);
  page.once('dialog', (d) => d.accept());
  await page.click('#ledger-rows button.erase');
  await page.fill('#ledger-q', copyId);
  await page.waitForFunction(() => document.querySelector('#ledger-rows td.erased'));
  const row = await page.$$eval('#ledger-rows tr td', (tds) => tds.map((td) => td.textContent));
  assert.deepEqual([row[1], row[2], row[4]], ['(삭제됨)', '(삭제됨)', copyId]);
  assert.equal(await page.$$eval('#ledger-rows a, #ledger-rows button.erase', (els) => els.length), 0,
    'neither the stored copy nor the erase button is offered any more');
  assert.equal((await fetch(`http://127.0.0.1:${session.port}${stored}`)).status, 404, 'the stored copy names the buyer');
  await page.fill('#ledger-q', '');
  await page.waitForFunction(() => document.querySelectorAll('#ledger-rows tr').length === 3);
  await shot(page);

  // The leaked copy is still that copy; its buyer shows as erased.
  const leaked = join(session.bundle.root, 'leaked.pdf');
  assert.equal(spawnSync('qpdf', [copy, '--pages', copy, '1,3-r2', '--', leaked]).status, 0);
  await page.click('#tab-identify');
  await page.setInputFiles('#suspect-file', leaked);
  await page.waitForSelector('.verdict');
  assert.equal(await page.textContent('.verdict'), '확인됨: 발급한 사본입니다');
  const facts = await page.$$eval('.copy-found dd', (dds) => dds.map((dd) => dd.textContent));
  assert.deepEqual([facts[0], facts[1], facts[4]], ['(삭제됨)', '(삭제됨)', copyId]);
  await context.close();
});

test('the forms of the ledger view refuse what they cannot take', async () => {
  const cases = [
    ['/api/ledger/erase', { copy_id: 'kim' }, 422, '입력 값이 올바르지 않습니다: copy_id'],
    ['/api/ledger/erase', {}, 422, '입력 값이 올바르지 않습니다: copy_id'],
    ['/api/ledger/erase', { copy_id: '0123456789abcdef' }, 404, '발급 기록에 사본 0123456789abcdef이(가) 없습니다: '],
    ['/api/ledger/backup-folder', { folder: 'relative/folder' }, 422, '백업 폴더는 전체 경로로 적어 주세요: relative/folder'],
    ['/api/ledger/backup-folder', { folder: 7 }, 422, '입력 값이 올바르지 않습니다: folder'],
  ];
  for (const [path, body, status, detail] of cases) {
    const r = await post(path, body);
    assert.equal(r.status, status, `${path} ${JSON.stringify(body)}: ${JSON.stringify(r.body)}`);
    assert.ok(r.body.detail.startsWith(detail), r.body.detail);
  }
});

function literal(text) { return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }

async function shot(page) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'ledger-care.png'), fullPage: true });
}
