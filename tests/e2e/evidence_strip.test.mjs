// The evidence of the "유출본 확인" view in real Chromium against a real studio in UI mode: a suspect
// made of two buyers' copies shows a strip of its pages, each with the master page it is and the
// copy its marks name, so that the two runs of pages show two buyers; the evidence report is
// downloaded from the view and judged by qpdf, pdffonts and pdftotext; leaving the view drops the
// kept suspect. A copy whose stamp was removed shows the page's own text speaking on every page.
// With ZOR_SCREENSHOT_DIR set, the view is saved there as evidence-1280.png, evidence-390.png and
// evidence-stamp-removed.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { issueThroughPage as issue, studioForTests } from './browser_support.mjs';
import { FIXTURE_PDF_EXE } from './mcp_support.mjs';

const SHOTS = process.env.ZOR_SCREENSHOT_DIR;
const session = studioForTests();

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

test('a suspect of two copies shows both buyers page by page, and its report downloads', async () => {
  const base = `http://127.0.0.1:${session.port}`;
  const context = await session.browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${base}/`);
  const source = join(session.bundle.root, 'book.pdf');
  run(FIXTURE_PDF_EXE, ['--book', source, '12']);
  await issue(page, source, '김민지', 'ORD-A');
  await issue(page, source, 'Lee Jiwon', 'ORD-B');

  // Pages 3-7 of the first copy and 8-12 of the second: master pages 2-6 and 7-11.
  const ledger = await (await fetch(`${base}/api/ledger`)).json();
  const copies = {};
  for (const c of ledger.copies) {
    const file = join(session.bundle.root, `${c.order}.pdf`);
    writeFileSync(file, Buffer.from(await (await fetch(`${base}${c.download}`)).arrayBuffer()));
    copies[c.order] = { file, id: c.copy_id };
  }
  const mixed = join(session.bundle.root, 'mixed.pdf');
  run('qpdf', ['--empty', '--pages', copies['ORD-A'].file, '3-7', copies['ORD-B'].file, '8-12', '--', mixed]);

  await page.click('#tab-identify');
  await page.setInputFiles('#suspect-file', mixed);
  await page.waitForSelector('ol.strip li');
  assert.equal(await page.textContent('.verdict'), '확인됨: 발급한 사본입니다');
  const legend = await page.$$eval('.strip-legend span', (s) => s.map((e) => e.textContent));
  const label = (order) => legend.find((l) => l.includes(order))?.slice(0, 1);
  assert.deepEqual(legend.map((l) => l.slice(3)).sort(), ['Lee Jiwon (주문 ORD-B)', '김민지 (주문 ORD-A)']);
  const items = await page.$$eval('ol.strip li', (lis) => lis.map((li) => [li.querySelector('.page-no').textContent,
    li.querySelector('.who').textContent]));
  const expected = [];
  for (let n = 1; n <= 10; n++) {
    const who = n <= 5 ? label('ORD-A') : label('ORD-B');
    expected.push([`${n}쪽 → 원본 ${n + 1}쪽`, `${who} 워터마크 지문·본문 지문·표식 속 코드`]);
  }
  assert.deepEqual(items, expected);

  // Thumbnails are drawn as they come into sight; a page the suspect lacks is refused.
  assert.equal(await page.$$eval('ol.strip li img[src]', (imgs) => imgs.length), 0, 'nothing is drawn below the fold');
  await page.locator('ol.strip').scrollIntoViewIfNeeded();
  await page.waitForFunction(() => {
    const img = document.querySelector('ol.strip li img');
    return img && img.complete && img.naturalWidth > 0;
  });
  const size = await page.$eval('ol.strip li img', (img) => [img.naturalWidth, img.naturalHeight]);
  assert.ok(Math.max(...size) <= 400, `thumbnail of ${size}`);
  const check = (await page.$eval('ol.strip li img', (img) => img.src)).match(/\/api\/check\/([0-9a-f]+)\//)[1];
  assert.equal((await fetch(`${base}/api/check/${check}/page/11`)).status, 404);
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'evidence-1280.png'), fullPage: true });

  const downloading = page.waitForEvent('download');
  await page.click('.report-links a:first-child');
  const report = join(session.bundle.root, 'report.pdf');
  await (await downloading).saveAs(report);
  run('qpdf', ['--check', report]);
  const fonts = run('pdffonts', [report]).split('\n').slice(2).filter(Boolean);
  assert.ok(fonts.length > 0);
  for (const row of fonts) assert.match(row, / yes yes yes /);
  const text = run('pdftotext', ['-enc', 'UTF-8', report, '-']).replace(/\n/g, '');
  for (const fact of ['유출본 확인 보고서', 'mixed.pdf', '김민지', 'Lee Jiwon', copies['ORD-A'].id, copies['ORD-B'].id,
    `유출본 1-5쪽 = book.pdf 원본 2-6쪽: ${label('ORD-A')}`, `유출본 6-10쪽 = book.pdf 원본 7-11쪽: ${label('ORD-B')}`,
    // The master was uploaded to the studio: its pages are drawn beside the suspect's.
    '원본 2쪽']) assert.ok(text.includes(fact), fact);
  assert.ok(!text.includes('원본 파일 없음'));

  await page.setViewportSize({ width: 390, height: 844 });
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'evidence-390.png'), fullPage: true });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.equal(overflow, 0, 'the strip fits a phone');

  // Leaving the view: the kept suspect and its report go.
  const checks = join(session.bundle.dataDir, 'checks');
  assert.ok(readdirSync(checks).length > 0);
  await page.click('#tab-ledger');
  await page.waitForFunction(async (url) => (await fetch(url)).status === 404, `${base}/api/check/${check}/page/1`);
  assert.deepEqual(readdirSync(checks), []);
  assert.equal(await page.textContent('#identify-result'), '');
  await context.close();
});

test('a copy whose stamp was removed shows the text speaking on each page', async () => {
  const base = `http://127.0.0.1:${session.port}`;
  const context = await session.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${base}/`);
  const source = join(session.bundle.root, 'blanked-book.pdf');
  run(FIXTURE_PDF_EXE, ['--book', source, '12']);
  await issue(page, source, '박서연', 'ORD-C');
  const ledger = await (await fetch(`${base}/api/ledger?q=ORD-C`)).json();
  const copy = join(session.bundle.root, 'ORD-C.pdf');
  writeFileSync(copy, Buffer.from(await (await fetch(`${base}${ledger.copies[0].download}`)).arrayBuffer()));

  // What a "watermark remover" does: every page's drawing of the stamp blanked, the file rebuilt.
  const qdf = join(session.bundle.root, 'ORD-C-qdf.pdf');
  const blanked = join(session.bundle.root, 'ORD-C-blanked.pdf');
  run('qpdf', ['--qdf', '--object-streams=disable', copy, qdf]);
  writeFileSync(qdf, readFileSync(qdf, 'latin1').replace(/\/ZorStamp\S+ Do/g, ''), 'latin1');
  const fixed = spawnSync('fix-qdf', [qdf]);
  assert.equal(fixed.status, 0, String(fixed.stderr));
  writeFileSync(blanked, fixed.stdout);

  await page.click('#tab-identify');
  await page.setInputFiles('#suspect-file', blanked);
  await page.waitForSelector('ol.strip li');
  assert.equal(await page.textContent('.verdict'), '확인됨: 발급한 사본입니다');
  const evidence = await page.$$eval('ul.evidence li', (lis) => lis.map((li) => li.textContent));
  assert.ok(evidence.some((e) => e.startsWith('워터마크가 제거되었습니다: 본문 지문')), evidence.join('\n'));
  const items = await page.$$eval('ol.strip li', (lis) => lis.map((li) => [li.querySelector('.page-no').textContent,
    li.querySelector('.who').textContent]));
  // Pages 2 and 14 are the legal notices, of no master page.
  const expected = [];
  for (let n = 1; n <= 14; n++) {
    if (n === 2 || n === 14) expected.push([`${n}쪽`, '맞는 원본 쪽 없음']);
    else expected.push([`${n}쪽 → 원본 ${n === 1 ? 1 : n - 1}쪽`, 'A 본문 지문']);
  }
  assert.deepEqual(items, expected);
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'evidence-stamp-removed.png'), fullPage: true });
  await context.close();
});
