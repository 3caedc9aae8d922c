// A real studio in UI mode on a free port, and headless Debian Chromium with a throwaway HOME, for
// the tests of the browser page.
import assert from 'node:assert/strict';
import { before, after } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { FIXTURE_PDF_EXE, makeBundle, freePort, waitFor } from './mcp_support.mjs';

const CHROMIUM = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => existsSync(p));

// { bundle, port, browser, stop() }: stop() closes the browser, ends the studio, removes the bundle.
export async function startStudioAndBrowser() {
  const bundle = makeBundle();
  const port = await freePort();
  let output = '';
  const studio = spawn(bundle.exe, [], {
    env: { PATH: `${bundle.bin}:${process.env.PATH}`, HOME: bundle.home, ZOR_WM_PORT: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  studio.stdout.on('data', (c) => { output += c; });
  studio.stderr.on('data', (c) => { output += c; });
  const answers = async () => {
    try {
      return (await fetch(`http://127.0.0.1:${port}/`)).status === 200;
    } catch {
      return false;
    }
  };
  assert.ok(await waitFor(answers, 30000), `studio did not answer:\n${output}`);
  const home = join(bundle.root, 'browser-home');
  mkdirSync(home);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    env: { ...process.env, HOME: home },
  });
  return {
    bundle, port, browser,
    async stop() {
      await browser.close();
      studio.kill('SIGTERM');
      bundle.remove();
    },
  };
}

// Starts one studio and browser before the file's tests and stops them after: the object returned
// has bundle, port and browser once the tests run.
export function studioForTests() {
  const session = {};
  before(async () => { Object.assign(session, await startStudioAndBrowser()); });
  after(async () => { await session.stop?.(); });
  return session;
}

// A generated book of `pages` pages of body text (tests/support's make_text_book) in the session's
// folder, as a traced copy needs its pages to tell it from others.
export function bookIn(session, name, pages) {
  const out = join(session.bundle.root, name);
  const r = spawnSync(FIXTURE_PDF_EXE, ['--book', out, String(pages)]);
  assert.equal(r.status, 0, String(r.stderr));
  return out;
}

// One copy issued through the page's single-copy form; its result is hidden again afterwards, so
// that the next copy's result is waited for.
export async function issueThroughPage(page, source, buyer, order) {
  await page.click('#tab-watermark');
  await page.setInputFiles('#file', source);
  await page.fill('#buyer', buyer);
  await page.fill('#order', order);
  await page.click('#submit');
  await page.waitForSelector('#result.on', { timeout: 60000 });
  await page.evaluate(() => document.querySelector('#result').classList.remove('on'));
}
