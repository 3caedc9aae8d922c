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
  assert.equal(await page.textContent('#result-filename'), 'course_book_ZOR_watermarked.pdf');
  assert.equal(await page.textContent('#result-mark'), 'ZOR CLASS LICENSE');

  const [w1, h1] = await previewSize(page, 'preview-1');
  const [w2, h2] = await previewSize(page, 'preview-2');
  assert.ok(w1 > 300 && h1 > w1, `page 1 preview ${w1}x${h1}`);
  assert.ok(w2 > 300 && h2 > w2, `page 2 preview ${w2}x${h2}`);

  const downloading = page.waitForEvent('download');
  await page.click('#download');
  const download = await downloading;
  assert.equal(download.suggestedFilename(), 'course_book_ZOR_watermarked.pdf');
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
