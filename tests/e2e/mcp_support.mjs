// Shared set-up for the MCP end-to-end tests: the real executable copied into a throwaway bundle
// folder (its data folder lands beside it), the browser page's files beside it so that UI mode can
// start, a fake xdg-open first on PATH that records its arguments, and free loopback ports.
import { mkdtempSync, mkdirSync, copyFileSync, cpSync, writeFileSync, existsSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const STUDIO_EXE = process.env.ZOR_STUDIO_EXE;
export const FIXTURE_PDF_EXE = process.env.ZOR_FIXTURE_PDF_EXE;
export const SOURCE_DIR = process.env.ZOR_SOURCE_DIR;

export function makeBundle() {
  const root = mkdtempSync(join(tmpdir(), 'zor-mcp-e2e-'));
  const bundle = join(root, 'bundle');
  mkdirSync(bundle);
  const exe = join(bundle, 'zor-watermark-studio');
  copyFileSync(STUDIO_EXE, exe);
  const staticDir = join(SOURCE_DIR, 'web', 'static');
  if (existsSync(staticDir)) cpSync(staticDir, join(bundle, 'web', 'static'), { recursive: true });
  const bin = join(root, 'bin');
  mkdirSync(bin);
  const openLog = join(root, 'xdg-open.log');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${openLog}'\n`, { mode: 0o755 });
  const home = join(root, 'home');
  mkdirSync(home);
  return {
    root, bundle, exe, bin, home, openLog,
    dataDir: join(bundle, 'ZOR-Watermark-Data'),
    opened: () => (existsSync(openLog) ? readFileSync(openLog, 'utf8').split('\n').filter(Boolean) : []),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => (port === 8765 ? resolve(freePort()) : resolve(port)));
    });
  });
}

// Starts the executable in MCP mode and connects the official SDK client to it. stderr is always
// drained (a chatty server would block otherwise) and kept for failure messages.
export async function connect(bundle, { port, cwd } = {}) {
  const env = { PATH: `${bundle.bin}:${process.env.PATH}`, HOME: bundle.home };
  if (port !== undefined) env.ZOR_WM_PORT = String(port);
  const transport = new StdioClientTransport({
    command: bundle.exe, args: ['--mcp'], env, cwd: cwd ?? bundle.root, stderr: 'pipe',
  });
  const stderr = [];
  transport.stderr.on('data', (chunk) => stderr.push(chunk.toString()));
  const client = new Client({ name: 'zor-e2e', version: '1.0.0' });
  await client.connect(transport, { timeout: 20000 });
  return { client, transport, stderr: () => stderr.join('') };
}

export async function callText(client, name, args = {}, timeout = 60000) {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout });
  assert_one_text(result);
  return { text: result.content[0].text, isError: result.isError === true };
}

function assert_one_text(result) {
  if (!Array.isArray(result.content) || result.content.length !== 1 || result.content[0].type !== 'text')
    throw new Error(`expected exactly one text item, got ${JSON.stringify(result)}`);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until check() is true, polling every 100 ms; false after the time-out.
export async function waitFor(check, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await check()) return true;
    await sleep(100);
  }
  return check();
}

// True while the process runs (a zombie counts as ended).
export function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

export async function httpOk(port) {
  try {
    const res = await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(1500) });
    return res.ok;
  } catch {
    return false;
  }
}
