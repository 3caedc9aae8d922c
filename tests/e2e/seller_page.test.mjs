// The page as a seller uses it, in real Chromium against a real studio in UI mode, at a laptop's
// 1280x800 and a phone's 390x844: buyer lists as Korean Excel saves them (files made by iconv),
// warnings before a batch, a batch kept in view and found again after a reload, copies told apart
// by their names, messages without the studio's internals, print and copy restrictions, the
// ledger at phone width in pages and local time, the data folder and its clean-up, and the view
// tabs under the arrow keys. With ZOR_SCREENSHOT_DIR set, each view is saved there (seller-*.png).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { studioForTests } from './browser_support.mjs';
import { FIXTURE_PDF_EXE } from './mcp_support.mjs';

const LAPTOP = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844 };
const SHOTS = process.env.ZOR_SCREENSHOT_DIR;

const session = studioForTests();

function fixturePdf(name, pages) {
  const out = join(session.bundle.root, name);
  execFileSync(FIXTURE_PDF_EXE, [out, String(pages)]);
  return out;
}

// A list file as a spreadsheet saves it: the text written in `encoding` by iconv.
function listFile(name, text, encoding) {
  const path = join(session.bundle.root, name);
  writeFileSync(path, execFileSync('iconv', ['-f', 'UTF-8', '-t', encoding], { input: text }));
  return path;
}

async function open(viewport, options = {}) {
  const context = await session.browser.newContext({ acceptDownloads: true, viewport, ...options });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${session.port}/`);
  return { context, page };
}

async function shot(page, name, fullPage = false) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `seller-${name}.png`), fullPage });
}

function pdfText(file, pageNo) {
  return execFileSync('pdftotext', ['-f', String(pageNo), '-l', String(pageNo), file, '-'], { encoding: 'utf8' });
}

// Whether the element is inside the visible part of the page, whole.
function inView(page, selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
  });
}

const CLASS = '구매자,주문번호,메모\r\n홍길동,A-1,x\r\n김철수,,\r\n이영희,A-1,\r\n';

test('lists as Excel saves them are read as written, their columns and surprises shown before the batch', async () => {
  const { context, page } = await open(LAPTOP);
  await page.click('#mode-batch');
  await page.setInputFiles('#file', fixturePdf('class book.pdf', 2));
  const cases = [
    { name: 'class.csv', encoding: 'CP949', text: CLASS, read: 'CP949 인코딩으로 읽었습니다 · 쉼표로 나뉜 목록' },
    { name: 'class.txt', encoding: 'UTF-16', text: CLASS.replaceAll(',', '\t'), read: 'UTF-16 인코딩으로 읽었습니다 · 탭으로 나뉜 목록' },
    { name: 'class-utf8.csv', encoding: 'UTF-8', text: CLASS, read: 'UTF-8 인코딩으로 읽었습니다 · 쉼표로 나뉜 목록' },
  ];
  for (const c of cases) {
    await page.setInputFiles('#buyers-file', listFile(c.name, c.text, c.encoding));
    await page.waitForFunction((read) => document.querySelector('#list-read').textContent.startsWith(read), c.read);
    assert.equal(await page.textContent('#list-read'), `${c.read} · 열: 구매자 → 구매자, 주문번호 → 주문 번호, 메모 → 읽지 않음`, c.name);
    const rows = await page.$$eval('#buyer-rows tr:not(.note)', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    assert.deepEqual(rows.map((r) => r[1]), ['홍길동', '김철수', '이영희'], c.name);
    assert.equal(await page.textContent('#list-summary'), '사본 3부를 발급합니다. 확인할 행이 2개 있습니다 (⚠).', c.name);
    assert.deepEqual(rows.map((r) => r[4]), ['✓', '⚠', '⚠'], c.name);
    const warned = await page.$$eval('#buyer-rows tr.note', (trs) => trs.map((tr) => tr.cells[1].textContent));
    assert.deepEqual(warned, [
      '3행 주문번호 열: 주문번호가 비어 있어 N/A(으)로 발급됩니다. 발급 기록에서 이 사본을 주문번호로 찾을 수 없습니다.',
      '4행 주문번호 열: 2행과 주문번호가 같습니다. 두 사본이 같은 주문번호로 기록되고, 이 사본의 파일 이름에는 번호가 붙습니다.',
    ], c.name);
    if (c.encoding === 'CP949') {
      await shot(page, 'list-cp949-1280');
      await page.setViewportSize(PHONE);
      await shot(page, 'list-cp949-390', true);
      await page.setViewportSize(LAPTOP);
    }
  }
  // A list in none of these is refused with the hint, never issued.
  const latin = join(session.bundle.root, 'latin1.csv');
  writeFileSync(latin, Buffer.from('buyer,order\nJos\xe9,A-1\n', 'latin1'));
  await page.setInputFiles('#buyers-file', latin);
  await page.waitForSelector('#buyer-rows tr.bad');
  assert.equal(await page.$eval('#buyer-rows tr.bad', (tr) => tr.cells[1].textContent),
    '2행 buyer 열: UTF-8이 아닌 글자가 있습니다. 목록을 UTF-8로 저장해 주세요 (Excel: CSV UTF-8).');
  await page.click('#submit');
  assert.match(await page.textContent('#error'), /^2행 buyer 열: UTF-8이 아닌/);
  // The mended list takes the old refusal away.
  await page.setInputFiles('#buyers-file', listFile('class.csv', CLASS, 'CP949'));
  await page.waitForFunction(() => document.querySelector('#list-summary').textContent.startsWith('사본 3부'));
  assert.equal(await page.isVisible('#error'), false);

  // Issued from the CP949 file as its bytes are: the legal pages name the buyers as written.
  await page.click('#submit');
  await page.waitForSelector('#zip.on', { timeout: 60000 });
  const downloading = page.waitForEvent('download');
  await page.click('#copies li:nth-child(1) a');
  const saved = join(session.bundle.root, 'hong.pdf');
  await (await downloading).saveAs(saved);
  assert.match(pdfText(saved, 2), /홍길동/);
  await context.close();
});

test('a batch stays in view at 1280x800 while it runs and when it ends, and a reload finds it again', async () => {
  const { context, page } = await open(LAPTOP);
  await page.click('#mode-batch');
  await page.setInputFiles('#file', fixturePdf('course.pdf', 2));
  const rows = ['buyer,order'];
  for (let i = 1; i <= 8; i++) rows.push(`수강생 ${i},C-${i}`);
  await page.fill('#buyers', rows.join('\n'));
  await page.waitForFunction(() => document.querySelector('#list-summary').textContent === '사본 8부를 발급합니다.');
  // The button at the foot of the long form, as a seller reaches it.
  await page.locator('#submit').scrollIntoViewIfNeeded();
  await page.click('#submit');
  await page.waitForSelector('#batch-status:not([hidden])');
  assert.equal(await inView(page, '#batch-status'), true, 'the running batch is in view');
  await shot(page, 'batch-running-1280');
  await page.waitForSelector('#zip.on', { timeout: 60000 });
  assert.equal(await page.textContent('#batch-label'), '발급 완료');
  assert.equal(await page.textContent('#batch-status-text'), '✓ 발급 완료 · 8 / 8');
  assert.equal(await inView(page, '#batch-status'), true, 'the outcome is in view');
  assert.equal(await inView(page, '#batch-status-zip'), true, 'the archive is in view');
  await shot(page, 'batch-done-1280');

  await page.reload();
  await page.waitForSelector('#zip.on', { timeout: 30000 });
  assert.equal(await page.getAttribute('#mode-batch', 'aria-pressed'), 'true');
  assert.equal(await page.$$eval('#copies a', (as) => as.length), 8);
  assert.match(await page.textContent('#recent-list li'), /^course\.pdf · .* · 8\/8부 · 발급 완료/);
  const zipping = page.waitForEvent('download');
  await page.click('#zip');
  assert.match((await zipping).suggestedFilename(), /^course_\d{4}-\d{2}-\d{2}_8부\.zip$/);
  await shot(page, 'batch-after-reload-1280');
  await page.setViewportSize(PHONE);
  await shot(page, 'batch-after-reload-390', true);
  await context.close();
});

test('single copies: named with their order, warned of before, restricted on request, errors in the user\'s words', async () => {
  const { context, page } = await open(PHONE);
  await page.setInputFiles('#file', fixturePdf('R-intro.pdf', 2));
  assert.match(await page.textContent('#buyer-warn'), /LICENSED USER로 발급·기록되어/);
  await page.fill('#buyer', '김민지');
  assert.equal(await page.textContent('#buyer-warn'), '');
  await page.fill('#order', 'ORD-77');
  await page.check('#no_print');
  await page.check('#no_copy');
  await page.click('#submit');
  await page.waitForSelector('#result.on', { timeout: 60000 });
  assert.equal(await page.textContent('#result-restrictions'), '인쇄 금지, 복사 금지 (열 때 암호는 없습니다)');
  await shot(page, 'single-restricted-390', true);
  await page.setViewportSize(LAPTOP);
  await shot(page, 'single-restricted-1280');
  await page.setViewportSize(PHONE);
  const downloading = page.waitForEvent('download');
  await page.click('#download');
  const download = await downloading;
  assert.equal(download.suggestedFilename(), 'R-intro_ORD-77_ZOR_watermarked.pdf');
  const saved = join(session.bundle.root, 'restricted.pdf');
  await download.saveAs(saved);
  const shown = execFileSync('qpdf', ['--show-encryption', saved], { encoding: 'utf8' });
  assert.match(shown, /^print low resolution: not allowed$/m);
  assert.match(shown, /^extract for any purpose: not allowed$/m);
  assert.match(pdfText(saved, 2), /김민지/);

  // Batch mode shows only what belongs to it: the single copy's result is not left there.
  await page.click('#mode-batch');
  assert.equal(await page.isVisible('#result'), false);
  assert.equal(await page.isVisible('#placeholder'), true);
  await page.click('#mode-single');
  assert.equal(await page.isVisible('#result'), true);

  // A file that is no PDF: named as the user named it, in Korean, without the data folder.
  await page.setInputFiles('#file', { name: 'text renamed.pdf', mimeType: 'application/pdf', buffer: Buffer.from('x'.repeat(400)) });
  await page.click('#submit');
  await page.waitForSelector('#error.on', { timeout: 30000 });
  assert.equal(await page.textContent('#error'),
    '처리 실패: PDF를 열 수 없습니다: text renamed.pdf (PDF가 아니거나, PDF의 내용이 남아 있지 않은 파일입니다)');
  await shot(page, 'error-390', true);
  await context.close();
});

test('the ledger at phone width: readable rows, pages of twenty, times in the browser\'s own zone', async () => {
  const form = new FormData();
  const buyers = ['buyer,order'];
  for (let i = 1; i <= 23; i++) buyers.push(`Reader ${i},L-${i}`);
  form.append('buyers', buyers.join('\n'));
  form.append('file', new Blob([readFileSync(fixturePdf('ledger book.pdf', 1))]), 'ledger book.pdf');
  const started = await (await fetch(`http://127.0.0.1:${session.port}/api/batch`, { method: 'POST', body: form })).json();
  for (;;) {
    const p = await (await fetch(`http://127.0.0.1:${session.port}/api/batch/${started.batch}`)).json();
    if (p.finished) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  const newest = (await (await fetch(`http://127.0.0.1:${session.port}/api/ledger?limit=1`)).json()).copies[0];

  const { context, page } = await open(PHONE, { timezoneId: 'Asia/Seoul' });
  await page.click('#tab-ledger');
  await page.waitForFunction(() => document.querySelectorAll('#ledger-rows tr').length === 20);
  const utc = new Date(newest.issued_at);
  const seoul = new Date(utc.getTime() + 9 * 3600 * 1000).toISOString().slice(0, 16).replace('T', ' ');
  assert.equal(await page.textContent('#ledger-rows tr:first-child td.when'), seoul);
  // Each copy's time, ID and link stay on one line each at 390 px.
  // Lines counted as the line boxes of each cell's text (or of its link).
  const lines = await page.$$eval('#ledger-rows tr:first-child td', (tds) => tds.map((td) => {
    const inner = td.querySelector('a, span');
    if (inner) return [td.getAttribute('data-label') || 'link', inner.getClientRects().length];
    const range = document.createRange();
    range.selectNodeContents(td.firstChild);
    return [td.getAttribute('data-label'), range.getClientRects().length];
  }));
  for (const [label, count] of lines) if (label !== '구매자' && label !== '원본') assert.equal(count, 1, `${label} on one line`);
  assert.ok((await page.evaluate(() => document.documentElement.scrollHeight)) < 20 * 260, 'twenty rows, not a page per letter');
  assert.equal(await page.textContent('#ledger-range'), '1–20번째');
  await shot(page, 'ledger-390', true);
  await page.click('#ledger-next');
  await page.waitForFunction(() => document.querySelector('#ledger-range').textContent.startsWith('21–'));
  assert.ok((await page.$$eval('#ledger-rows tr', (trs) => trs.length)) >= 3);
  assert.equal(await page.isDisabled('#ledger-next'), true);
  await page.setViewportSize(LAPTOP);
  await shot(page, 'ledger-1280');
  await context.close();
});

test('the data folder is shown and old uploads and outputs go only when the seller asks', async () => {
  const { context, page } = await open(LAPTOP);
  await page.waitForFunction(() => document.querySelector('#storage-where').textContent.length > 0);
  assert.equal(await page.textContent('#storage-where'), session.bundle.dataDir);
  assert.match(await page.textContent('#storage-usage'), /^올린 PDF \d+개 \(.+\) · 만든 사본 \d+개 \(.+\)$/);
  // Every file so far made ten days old; the clean-up of "7일" removes them all.
  const tenDaysAgo = new Date(Date.now() - 10 * 24 * 3600 * 1000);
  let files = 0;
  for (const folder of ['uploads', 'outputs']) {
    for (const name of readdirSync(join(session.bundle.dataDir, folder))) {
      const path = join(session.bundle.dataDir, folder, name);
      if (statSync(path).isFile()) { utimesSync(path, tenDaysAgo, tenDaysAgo); files += 1; }
    }
  }
  page.once('dialog', (dialog) => dialog.accept());
  await page.selectOption('#storage-age', '7');
  await page.click('#storage-clean');
  await page.waitForFunction(() => document.querySelector('#storage-result').textContent.length > 0);
  assert.match(await page.textContent('#storage-result'), new RegExp(`^파일 ${files}개 \\(`));
  assert.match(await page.textContent('#storage-usage'), /^올린 PDF 0개 \(0 B\) · 만든 사본 0개 \(0 B\)$/);
  await shot(page, 'storage-1280', true);
  await page.setViewportSize(PHONE);
  await shot(page, 'storage-390', true);
  await page.setViewportSize(LAPTOP);
  await page.click('#tab-ledger');
  await page.waitForSelector('#ledger-rows tr');
  assert.equal(await page.textContent('#ledger-rows tr:first-child .gone'), '파일 삭제됨');
  assert.equal(await page.$$eval('#ledger-rows a', (as) => as.length), 0);
  await context.close();
});

test('the view tabs follow the arrow keys', async () => {
  const { context, page } = await open(LAPTOP);
  await page.focus('#tab-watermark');
  const selected = () => page.$eval('[role=tab][aria-selected=true]', (t) => [t.id, document.activeElement.id]);
  const steps = [['ArrowRight', 'tab-ledger'], ['ArrowRight', 'tab-identify'], ['ArrowRight', 'tab-watermark'],
                 ['ArrowLeft', 'tab-identify'], ['Home', 'tab-watermark'], ['End', 'tab-identify']];
  for (const [key, tab] of steps) {
    await page.keyboard.press(key);
    assert.deepEqual(await selected(), [tab, tab], key);
    assert.equal(await page.isVisible(`#view-${tab.slice(4)}`), true, key);
  }
  assert.deepEqual(await page.$$eval('[role=tab]', (ts) => ts.map((t) => t.tabIndex)), [-1, -1, 0]);
  await context.close();
});
