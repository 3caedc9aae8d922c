// The page's ledger views in real Chromium against a real studio in UI mode: a copy issued with
// the form is listed under "발급 기록" (searched, downloaded again, exported as CSV), and the same
// copy with its legal pages cut off is named under "유출본 확인", with score and evidence; a file
// never issued is not identified, and one whose mark is gone shows the copy its metadata names,
// unproven. The issued copy chosen as a source is refused, a copy made without a ledger made with
// a warning. With ZOR_SCREENSHOT_DIR set, the views are saved there as
// identify-ledger.png, identify-found.png, identify-not-found.png, identify-unproven.png and
// watermark-warning.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bookIn, issueThroughPage, studioForTests } from './browser_support.mjs';

const SHOTS = process.env.ZOR_SCREENSHOT_DIR;

const session = studioForTests();

function book(name, pages) { return bookIn(session, name, pages); }

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, name), fullPage: true });
}

test('an issued copy is listed, downloaded again, exported, and named from a leaked file', async () => {
  const context = await session.browser.newContext({ acceptDownloads: true, viewport: { width: 1200, height: 900 } });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${session.port}/`);
  const source = book('강의 교재.pdf', 12);
  for (const [buyer, order] of [['김민지 (minji@example.com)', 'ORD-2026-0042'], ['Lee Jiwon', 'ORD-2026-0043']]) {
    await issueThroughPage(page, source, buyer, order);
  }

  await page.click('#tab-ledger');
  await page.waitForSelector('#ledger-rows tr:nth-child(2)');
  assert.equal(await page.isVisible('#view-watermark'), false);
  assert.match(await page.textContent('#view-ledger .notice'), /백업/);
  await page.fill('#ledger-q', 'minji');
  await page.waitForFunction(() => document.querySelectorAll('#ledger-rows tr').length === 1);
  const row = await page.$$eval('#ledger-rows tr td', (tds) => tds.map((td) => td.textContent));
  assert.equal(row[1], '김민지 (minji@example.com)');
  assert.equal(row[2], 'ORD-2026-0042');
  assert.equal(row[3], '강의_교재.pdf');
  assert.match(row[4], /^[0-9a-f]{16}$/);
  const copyId = row[4];
  await shot(page, 'identify-ledger.png');

  const again = page.waitForEvent('download');
  await page.click('#ledger-rows a');
  const copy = join(session.bundle.root, 'again.pdf');
  await (await again).saveAs(copy);
  assert.equal(spawnSync('qpdf', ['--check', copy]).status, 0);

  const exporting = page.waitForEvent('download');
  await page.click('#ledger-csv');
  const csvFile = join(session.bundle.root, 'ledger.csv');
  await (await exporting).saveAs(csvFile);
  const csv = readFileSync(csvFile);
  assert.deepEqual([...csv.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.match(csv.toString('utf8'), new RegExp(`"${copyId}",.*"김민지 \\(minji@example.com\\)","ORD-2026-0042"`));
  assert.doesNotMatch(csv.toString('utf8'), /Lee Jiwon/, 'the export follows the search');

  const leaked = join(session.bundle.root, 'leaked.pdf');
  assert.equal(spawnSync('qpdf', [copy, '--pages', copy, '1,3-r2', '--', leaked]).status, 0);
  await page.click('#tab-identify');
  await page.setInputFiles('#suspect-file', leaked);
  await page.waitForSelector('.verdict');
  assert.equal(await page.textContent('.verdict'), '확인됨: 발급한 사본입니다');
  const facts = await page.$$eval('.copy-found dd', (dds) => dds.map((dd) => dd.textContent));
  assert.equal(facts[0], '김민지 (minji@example.com)');
  assert.equal(facts[1], 'ORD-2026-0042');
  assert.equal(facts[4], copyId);
  assert.match(facts[5], /12쪽 일치/);
  assert.match(await page.textContent('ul.evidence'), /법적 고지 페이지가 제거되었습니다/);
  await shot(page, 'identify-found.png');

  await page.setInputFiles('#suspect-file', source);
  await page.waitForFunction(() => document.querySelector('.verdict.no'));
  assert.equal(await page.$$eval('.copy-found', (boxes) => boxes.length), 0);
  assert.equal(await page.textContent('ul.evidence'), '유출본 12쪽이 원본 12쪽 중 12쪽과 맞습니다');
  await shot(page, 'identify-not-found.png');

  // The copy's pages replaced by the master's, its document ID and metadata kept: not named, the
  // copy they name shown apart.
  const unmarked = join(session.bundle.root, 'unmarked.pdf');
  assert.equal(spawnSync('qpdf', [copy, '--pages', source, '1-z', '--', unmarked]).status, 0);
  await page.evaluate(() => { document.querySelector('#identify-result').textContent = ''; });
  await page.setInputFiles('#suspect-file', unmarked);
  await page.waitForSelector('.copy-unproven');
  assert.equal(await page.textContent('.verdict'), '확인되지 않음: 발급 기록의 어떤 사본으로도 판정할 수 없습니다');
  const unproven = await page.textContent('.copy-unproven');
  assert.match(unproven, new RegExp(`^확인되지 않은 단서문서 ID·문서 정보·XMP에 사본 ${copyId} \\(김민지 \\(minji@example.com\\), 주문 ORD-2026-0042, `));
  assert.match(unproven, /이 사본으로 판정하지 않습니다\.$/);
  await shot(page, 'identify-unproven.png');

  await page.setInputFiles('#suspect-file', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
  await page.waitForSelector('#identify-error.on');
  assert.equal(await page.textContent('#identify-error'), 'PDF 파일만 업로드할 수 있습니다.');

  // The issued copy chosen as the source of another: refused with its buyer. A copy made without
  // a ledger: made, with the warning beside the result.
  await page.click('#tab-watermark');
  await page.setInputFiles('#file', copy);
  await page.fill('#buyer', 'Bob Second');
  await page.click('#submit');
  await page.waitForSelector('#error.on', { timeout: 60000 });
  assert.match(await page.textContent('#error'), /^이 파일은 [0-9-]+에 김민지 \(minji@example.com\)에게 발급된 사본입니다: 원본을 선택하세요$/);
  const plain = join(session.bundle.root, 'plain.pdf');
  assert.equal(spawnSync(process.env.ZOR_WATERMARK_PDF_EXE, [source, '-o', plain], { env: { ...process.env, ZOR_WM_LEDGER: '' } }).status, 0);
  await page.setInputFiles('#file', plain);
  await page.click('#submit');
  await page.waitForSelector('#result.on', { timeout: 60000 });
  assert.equal(await page.textContent('#warning'), '경고: 이 파일은 이미 워터마크를 넣은 사본으로 보입니다. 원본을 골랐는지 확인하세요.');
  assert.equal(await page.isVisible('#warning'), true);
  await shot(page, 'watermark-warning.png');
  await context.close();
});
