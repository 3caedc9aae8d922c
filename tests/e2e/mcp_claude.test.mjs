// Claude Code as a second real MCP client: it probes with server/discover, initializes, lists the
// tools and reports the registered server as connected. Offline, with a throwaway HOME.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeBundle, freePort } from './mcp_support.mjs';

const CLAUDE = new URL('./node_modules/.bin/claude', import.meta.url).pathname;

function claude(bundle, cwd, args) {
  const env = {
    ...process.env, HOME: bundle.home, PATH: `${bundle.bin}:${process.env.PATH}`,
    DISABLE_AUTOUPDATER: '1', CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1', DISABLE_TELEMETRY: '1',
    DISABLE_ERROR_REPORTING: '1',
  };
  delete env.CLAUDE_CONFIG_DIR;
  return execFileSync(CLAUDE, args, { cwd, env, encoding: 'utf8', timeout: 60000 });
}

test('claude mcp list reports the server connected', async () => {
  const bundle = makeBundle();
  try {
    const entry = { type: 'stdio', command: bundle.exe, args: ['--mcp'], env: { ZOR_WM_PORT: String(await freePort()) } };
    claude(bundle, bundle.root, ['mcp', 'add-json', '-s', 'user', 'zor-watermark', JSON.stringify(entry)]);
    // Claude Code starts servers only for a folder whose trust dialog was accepted.
    const configPath = join(bundle.home, '.claude.json');
    const config = JSON.parse(readFileSync(configPath, 'utf8'));
    config.projects = { ...config.projects, [bundle.root]: { hasTrustDialogAccepted: true } };
    writeFileSync(configPath, JSON.stringify(config, null, 2));

    const listing = claude(bundle, bundle.root, ['mcp', 'list']);
    const line = listing.split('\n').find((l) => l.startsWith('zor-watermark:'));
    assert.ok(line, listing);
    assert.match(line, / - [✓✔] Connected$/);
  } finally {
    bundle.remove();
  }
});
