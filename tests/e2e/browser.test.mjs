// The browser page in real Chromium against a real studio in UI mode: pick a PDF, watch the
// upload and the processing, read the result, download the file, see both previews, and see the
// service's own message for a refused file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { studioForTests } from './browser_support.mjs';
import { FIXTURE_PDF_EXE } from './mcp_support.mjs';

const MANUAL = '/usr/share/R/doc/manual/fullrefman.pdf';

const session = studioForTests();

function fixturePdf(name, pages) {
  const out = join(session.bundle.root, name);
  const r = spawnSync(FIXTURE_PDF_EXE, [out, String(pages)]);
  assert.equal(r.status, 0, String(r.stderr));
  return out;
}

async function openStudio() {
  const context = await session.browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${session.port}/`);
  return { context, page };
}

function pdfText(file, pageNo) {
  const r = spawnSync('pdftotext', ['-layout', '-f', String(pageNo), '-l', String(pageNo), file, '-'], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

async function previewSize(page, id) {
  await page.waitForFunction((sel) => {
    const img = document.querySelector(sel);
    return img && img.complete && img.naturalWidth > 0;
  }, `#${id}`, { timeout: 30000 });
  return page.$eval(`#${id}`, (img) => [img.naturalWidth, img.naturalHeight]);
}

test('a picked PDF is uploaded, watermarked, previewed and downloaded', async () => {
  const { context, page } = await openStudio();
  assert.equal(await page.title(), 'ZOR Watermark Studio');
  await page.setInputFiles('#file', fixturePdf('course book.pdf', 3));
  assert.match(await page.textContent('#chosen'), /course book\.pdf/);
  await page.fill('#buyer', 'Kim Minsu');
  await page.fill('#order', 'ORD-2041');
  await page.click('#submit');

  await page.waitForSelector('#result.on', { timeout: 60000 });
  assert.equal(await page.getAttribute('#upload-bar', 'aria-valuenow'), '100');
  assert.equal(await page.textContent('#upload-label'), '업로드 완료');
  assert.equal(await page.isVisible('#busy'), false);
  assert.equal(await page.isVisible('#error'), false);
  assert.equal(await page.textContent('#result-pages'), '5쪽');
  assert.equal(await page.textContent('#result-legal'), '2, 5쪽');
  // The copy is saved under a name with its order, so that copies for different buyers are told apart.
  assert.equal(await page.textContent('#result-filename'), 'course_book_ORD-2041_ZOR_watermarked.pdf');
  assert.equal(await page.textContent('#result-mark'), 'ZOR CLASS LICENSE');

  const [w1, h1] = await previewSize(page, 'preview-1');
  const [w2, h2] = await previewSize(page, 'preview-2');
  assert.ok(w1 > 300 && h1 > w1, `page 1 preview ${w1}x${h1}`);
  assert.ok(w2 > 300 && h2 > w2, `page 2 preview ${w2}x${h2}`);

  const downloading = page.waitForEvent('download');
  await page.click('#download');
  const download = await downloading;
  assert.equal(download.suggestedFilename(), 'course_book_ORD-2041_ZOR_watermarked.pdf');
  const saved = join(session.bundle.root, 'downloaded.pdf');
  await download.saveAs(saved);

  const info = spawnSync('pdfinfo', [saved], { encoding: 'utf8' });
  assert.equal(info.status, 0, info.stderr);
  assert.match(info.stdout, /^Pages:\s+5$/m);
  const check = spawnSync('qpdf', ['--check', saved], { encoding: 'utf8' });
  assert.equal(check.status, 0, check.stdout + check.stderr);
  // The two legal pages, right after the cover and at the end, name the buyer and the order.
  for (const legal of [2, 5]) {
    const text = pdfText(saved, legal);
    assert.match(text, /Kim Minsu/, `page ${legal}:\n${text}`);
    assert.match(text, /ORD-2041/, `page ${legal}:\n${text}`);
  }
  for (const content of [1, 3, 4]) assert.doesNotMatch(pdfText(saved, content), /ORD-2041/);
  await context.close();
});

test('a PDF dropped on the drop zone is taken', async () => {
  const { context, page } = await openStudio();
  const bytes = [...readFileSync(fixturePdf('dropped.pdf', 2))];
  const dataTransfer = await page.evaluateHandle((content) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(content)], '드롭 문서.pdf', { type: 'application/pdf' }));
    return dt;
  }, bytes);
  await page.dispatchEvent('#drop', 'drop', { dataTransfer });
  assert.match(await page.textContent('#chosen'), /드롭 문서\.pdf/);
  await page.click('#submit');
  await page.waitForSelector('#result.on', { timeout: 60000 });
  assert.equal(await page.textContent('#result-filename'), '드롭_문서_ZOR_watermarked.pdf');
  assert.equal(await page.textContent('#result-pages'), '4쪽');
  const downloading = page.waitForEvent('download');
  await page.click('#download');
  assert.equal((await downloading).suggestedFilename(), '드롭_문서_ZOR_watermarked.pdf');
  await context.close();
});

test('a long job shows the upload progress and then the busy indicator', { skip: !existsSync(MANUAL) }, async () => {
  const { context, page } = await openStudio();
  // Record every progress value the bar shows and when the busy indicator comes on.
  await page.evaluate(() => {
    window.seen = { progress: [], busy: false };
    new MutationObserver(() => {
      window.seen.progress.push(Number(document.querySelector('#upload-bar').getAttribute('aria-valuenow')));
      if (document.querySelector('#busy').classList.contains('on')) window.seen.busy = true;
    }).observe(document.body, { attributes: true, subtree: true });
  });
  await page.setInputFiles('#file', MANUAL);
  await page.check('#no_legal');
  await page.click('#submit');
  await page.waitForSelector('#busy.on', { timeout: 60000 });
  assert.equal(await page.isDisabled('#submit'), true);
  await page.waitForSelector('#result.on', { timeout: 300000 });
  const seen = await page.evaluate(() => window.seen);
  assert.equal(seen.busy, true);
  assert.equal(seen.progress.at(-1), 100);
  assert.equal(await page.textContent('#result-pages'), `${2415}쪽`);
  assert.equal(await page.textContent('#result-legal'), '없음');
  assert.equal(await page.isDisabled('#submit'), false);
  await context.close();
});

test('a refused file shows the service\'s own message', async () => {
  const { context, page } = await openStudio();
  const cases = [
    { name: 'notes.txt', buffer: Buffer.from('plain text, not a document'.repeat(10)), detail: 'PDF 파일만 업로드할 수 있습니다.' },
    { name: 'empty.pdf', buffer: Buffer.from('%PDF-1.4\n'), detail: '파일이 비어 있거나 너무 작습니다.' },
    { name: 'broken.pdf', buffer: Buffer.from('%PDF-1.4\n' + 'x'.repeat(400)), detail: /^처리 실패: / },
  ];
  for (const c of cases) {
    await page.setInputFiles('#file', { name: c.name, mimeType: 'application/octet-stream', buffer: c.buffer });
    await page.click('#submit');
    await page.waitForSelector('#error.on', { timeout: 30000 });
    const shown = await page.textContent('#error');
    if (typeof c.detail === 'string') assert.equal(shown, c.detail, c.name);
    else assert.match(shown, c.detail, c.name);
    assert.equal(await page.isVisible('#result'), false, c.name);
  }
  await context.close();
});

// Screenshots of the batch mode go to ZOR_SCREENSHOT_DIR when it is set, for a person to look at.
async function screenshot(page, name) {
  if (process.env.ZOR_SCREENSHOT_DIR) await page.screenshot({ path: join(process.env.ZOR_SCREENSHOT_DIR, name), fullPage: true });
}

// Thirty students, Korean and English names alternating, each with an order number.
function classList(bad = false) {
  const rows = ['buyer,order,legal_lang'];
  for (let i = 1; i <= 30; i++) {
    const buyer = i % 2 ? `수강생 ${String(i).padStart(2, '0')}` : `Student ${String(i).padStart(2, '0')}`;
    rows.push(`${bad && i === 4 ? ' ' : buyer},ORD-${1000 + i},${bad && i === 9 ? 'fr' : i % 2 ? 'ko' : 'en'}`);
  }
  return rows.join('\n') + '\n';
}

test('thirty buyers: the list is shown as a table, bad rows marked, then every copy and one ZIP', async () => {
  const { context, page } = await openStudio();
  await page.setViewportSize({ width: 1200, height: 900 });
  await page.click('#mode-batch');
  assert.equal(await page.isVisible('#buyer'), false);
  assert.equal(await page.textContent('#submit'), '발급 시작');
  await page.setInputFiles('#file', fixturePdf('class book.pdf', 3));

  await page.fill('#buyers', classList(true));
  await page.waitForSelector('#buyer-rows tr.bad');
  await page.waitForFunction(() => document.querySelectorAll('#buyer-rows tr').length === 30);
  const bad = await page.$$eval('#buyer-rows tr.bad', (rows) => rows.map((r) => r.textContent));
  assert.deepEqual(bad, ['5' + '5행 buyer 열: 구매자가 비어 있습니다.', '10' + bad[1].slice(2)]);
  assert.match(bad[1], /^1010행 legal_lang/);
  assert.equal(await page.textContent('#list-summary'), '고칠 행이 2개 있습니다. 목록을 고친 뒤 발급하세요.');
  await screenshot(page, 'batch-list-bad-rows.png');
  await page.click('#submit');
  assert.equal(await page.textContent('#error'), '5행 buyer 열: 구매자가 비어 있습니다.');

  await page.fill('#buyers', classList());
  await page.waitForFunction(() => document.querySelector('#list-summary').textContent === '사본 30부를 발급합니다.');
  assert.equal(await page.$$eval('#buyer-rows tr.bad', (rows) => rows.length), 0);
  await screenshot(page, 'batch-list.png');
  await page.click('#submit');
  await page.waitForSelector('#zip.on', { timeout: 120000 });
  assert.equal(await page.textContent('#batch-count'), '30 / 30');
  assert.equal(await page.textContent('#batch-label'), '발급 완료');
  const links = await page.$$eval('#copies a', (as) => as.map((a) => a.textContent));
  assert.equal(links.length, 30);
  assert.equal(links[0], 'class_book_ORD-1001_watermarked.pdf');
  await screenshot(page, 'batch-done.png');

  const zipping = page.waitForEvent('download');
  await page.click('#zip');
  const zip = await zipping;
  // Named with the date and the count, so that two batches' archives are told apart.
  assert.match(zip.suggestedFilename(), /^class_book_\d{4}-\d{2}-\d{2}_30부\.zip$/);
  const savedZip = join(session.bundle.root, 'class.zip');
  await zip.saveAs(savedZip);
  const listing = spawnSync('unzip', ['-Z1', savedZip], { encoding: 'utf8' });
  assert.equal(listing.stdout.trim().split('\n').length, 30);

  const downloading = page.waitForEvent('download');
  await page.click('#copies li:nth-child(2) a');
  const saved = join(session.bundle.root, 'student02.pdf');
  await (await downloading).saveAs(saved);
  const check = spawnSync('qpdf', ['--check', saved], { encoding: 'utf8' });
  assert.equal(check.status, 0, check.stdout + check.stderr);
  const legal = pdfText(saved, 2);
  assert.match(legal, /Student 02/);
  assert.doesNotMatch(legal, /수강생 01|Student 04/);
  await context.close();
});
