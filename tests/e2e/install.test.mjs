// Install mode against the real clients: Claude Code's and Codex's own CLIs read the registration
// back, and the MCP Inspector starts the server from the JSON files that Cursor and Claude Desktop
// read. Everything runs offline under a throwaway HOME.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parse as parseToml } from 'smol-toml';

const here = path.dirname(fileURLToPath(import.meta.url));
const bin = path.join(here, 'node_modules', '.bin');
const studio = process.env.ZOR_STUDIO_EXE;
const macDesktop = path.join('Library', 'Application Support', 'Claude', 'claude_desktop_config.json');
const windowsDesktop = path.join('AppData', 'Roaming', 'Claude', 'claude_desktop_config.json');
const expectedTools = ['identify_copy', 'list_issued_copies', 'start_studio', 'stop_studio', 'studio_status', 'watermark_pdf', 'watermark_pdf_batch'];

function tempFolder(t, name) {
  const folder = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), `zor-${name}-`)));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// A home with the folders of every client, and the executable copied into a folder of its own so
// that its data folder lands there.
function setUp(t) {
  const home = tempFolder(t, 'home');
  for (const file of [macDesktop, windowsDesktop]) fs.mkdirSync(path.join(home, path.dirname(file)), { recursive: true });
  fs.mkdirSync(path.join(home, '.codex'));
  const app = tempFolder(t, 'app');
  const exe = path.join(app, 'zor-watermark-studio');
  fs.copyFileSync(studio, exe);
  fs.chmodSync(exe, 0o755);
  return { home, exe };
}

// Only what the peers need: quiet, offline, no settings of the machine's user.
function environment(home, extra = {}) {
  return {
    HOME: home,
    PATH: [bin, path.dirname(process.execPath), '/usr/bin', '/bin'].join(path.delimiter),
    DISABLE_AUTOUPDATER: '1',
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    DISABLE_TELEMETRY: '1',
    DISABLE_ERROR_REPORTING: '1',
    MCP_INSPECTOR_SECRET_STORE: 'memory',
    ...extra,
  };
}

function run(command, args, env) {
  const result = spawnSync(command, args, { env, encoding: 'utf8', timeout: 60_000, stdio: ['ignore', 'pipe', 'pipe'] });
  if (result.error) throw result.error;
  return result;
}

function install(home, exe) {
  const result = run(exe, ['--install'], environment(home, { ZOR_WM_PORT: '9999' }));
  assert.equal(result.status, 0, result.stdout + result.stderr);
  assert.match(result.stdout, /^✓ Claude Code 연결 완료$/m);
  assert.match(result.stdout, /^✓ Codex\(GPT\): /m);
  return result.stdout;
}

test('Claude Code and Codex read back the registration, once after two runs', (t) => {
  const { home, exe } = setUp(t);
  const env = environment(home);
  install(home, exe);
  install(home, exe);

  const get = run(path.join(bin, 'claude'), ['mcp', 'get', 'zor-watermark'], env);
  assert.equal(get.status, 0, get.stdout + get.stderr);
  assert.match(get.stdout, /Type: stdio/);
  assert.ok(get.stdout.includes(`Command: ${exe}\n`), get.stdout);
  assert.match(get.stdout, /Args: --mcp\n/);
  assert.match(get.stdout, /ZOR_WM_PORT=8765\n/);
  const claudeJson = JSON.parse(fs.readFileSync(path.join(home, '.claude.json'), 'utf8'));
  assert.deepEqual(claudeJson.mcpServers, {
    'zor-watermark': { type: 'stdio', command: exe, args: ['--mcp'], env: { ZOR_WM_PORT: '8765' } },
  });

  const codexGet = run(path.join(bin, 'codex'), ['mcp', 'get', 'zor-watermark', '--json'], env);
  assert.equal(codexGet.status, 0, codexGet.stdout + codexGet.stderr);
  const ours = JSON.parse(codexGet.stdout);
  assert.equal(ours.transport.command, exe);
  assert.deepEqual(ours.transport.args, ['--mcp']);
  assert.deepEqual(ours.transport.env, { ZOR_WM_PORT: '8765' });
  const list = run(path.join(bin, 'codex'), ['mcp', 'list', '--json'], env);
  assert.equal(list.status, 0, list.stdout + list.stderr);
  assert.deepEqual(JSON.parse(list.stdout).map((server) => server.name), ['zor-watermark']);

  // Codex's own command writes the same registration.
  const referenceHome = tempFolder(t, 'reference');
  fs.mkdirSync(path.join(referenceHome, '.codex'));
  const referenceEnv = environment(referenceHome);
  const add = run(path.join(bin, 'codex'), ['mcp', 'add', 'zor-watermark', '--env', 'ZOR_WM_PORT=8765', '--', exe, '--mcp'], referenceEnv);
  assert.equal(add.status, 0, add.stdout + add.stderr);
  const reference = run(path.join(bin, 'codex'), ['mcp', 'get', 'zor-watermark', '--json'], referenceEnv);
  assert.deepEqual(ours, JSON.parse(reference.stdout));

  // smol-toml gives objects without a prototype; a JSON round trip makes them comparable.
  const toml = JSON.parse(JSON.stringify(parseToml(fs.readFileSync(path.join(home, '.codex', 'config.toml'), 'utf8'))));
  assert.deepEqual(toml, { mcp_servers: { 'zor-watermark': { command: exe, args: ['--mcp'], env: { ZOR_WM_PORT: '8765' } } } });
});

test('the MCP Inspector starts the server from the Cursor and Claude Desktop files and lists its tools', (t) => {
  const { home, exe } = setUp(t);
  install(home, exe);
  for (const file of [path.join('.cursor', 'mcp.json'), macDesktop, windowsDesktop]) {
    const listed = run(path.join(bin, 'mcp-inspector'),
      ['--cli', '--config', path.join(home, file), '--server', 'zor-watermark', '--method', 'tools/list'], environment(home));
    assert.equal(listed.status, 0, `${file}: ${listed.stdout}${listed.stderr}`);
    const names = JSON.parse(listed.stdout).tools.map((tool) => tool.name).sort();
    assert.deepEqual(names, expectedTools, file);
  }
});
