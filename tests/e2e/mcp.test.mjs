// MCP mode against the official MCP TypeScript SDK client: the real executable, real PDFs, a real
// studio child on a free port.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';
import {
  makeBundle, connect, callText, freePort, waitFor, alive, httpOk, FIXTURE_PDF_EXE,
} from './mcp_support.mjs';

const START_DESCRIPTION =
  '\nStart the ZOR Watermark Studio local web UI (dark glassmorphism).\n' +
  'Opens http://127.0.0.1:8765 so the user can drag-and-drop PDFs.\n' +
  'Call this when the user wants the watermark UI or to process PDFs visually.\n';

const WATERMARK_DESCRIPTION = [
  '',
  'Apply ZOR CLASS LICENSE diagonal text watermark to a PDF and insert legal pages',
  '(new page 2 + new last page). Does NOT use image watermarks.',
  '',
  'Args:',
  '    input_path: Absolute path to source PDF',
  '    output_path: Optional output path (default: <stem>_ZOR_watermarked.pdf next to input)',
  '    text: Diagonal watermark phrase',
  '    buyer: Licensee name for legal page',
  '    order: Order / ID for legal page',
  '    opacity: Watermark opacity 0.05\u20130.22',
  '    fontsize: Watermark font size',
  '    step: Tile density (smaller = denser full-page fill)',
  '    legal_lang: ko | en | both',
  '    no_legal: If true, skip legal pages',
  '    no_print: If true, the copy may not be printed',
  '    no_copy: If true, text and images may not be copied from the copy',
  "    (The source's own print and copy restrictions are always kept. A restricted copy is encrypted",
  '    with AES-256 and opens without a password.)',
  '',
].join('\n');

function makePdf(path, pages) {
  execFileSync(FIXTURE_PDF_EXE, [path, String(pages)]);
}

function pageCount(path) {
  const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' });
  return Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
}

// Every copy the server issues is recorded in the data folder's ledger; its ID is the answer's last line.
function withoutCopyLine(text) {
  assert.match(text, /\ncopy: [0-9a-f]{16}$/);
  return text.replace(/\ncopy: [0-9a-f]{16}$/, '');
}

describe('MCP server through the official SDK client', () => {
  let bundle;
  let session;

  before(async () => {
    bundle = makeBundle();
    session = await connect(bundle, { port: await freePort() });
  });
  after(async () => {
    await session?.client.close();
    bundle?.remove();
  });

  test('initialize names the server and its instructions', () => {
    assert.equal(session.client.getServerVersion().name, 'zor-watermark');
    assert.equal(
      session.client.getInstructions(),
      'ZOR Watermark Studio. Start the local glass UI with start_studio, or watermark a PDF file with ' +
        'watermark_pdf (ZOR CLASS LICENSE diagonal text + legal pages).',
    );
    assert.deepEqual(Object.keys(session.client.getServerCapabilities()), ['tools']);
  });

  test('tools are listed in order with their descriptions and schemas', async () => {
    const { tools } = await session.client.listTools();
    assert.deepEqual(tools.map((t) => t.name),
      ['start_studio', 'studio_status', 'stop_studio', 'watermark_pdf', 'watermark_pdf_batch', 'identify_copy', 'list_issued_copies']);
    const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
    assert.equal(byName.start_studio.description, START_DESCRIPTION);
    assert.equal(byName.studio_status.description, 'Check whether the local Watermark Studio UI is running.');
    assert.equal(byName.stop_studio.description, 'Stop the local Watermark Studio UI server.');
    assert.equal(byName.watermark_pdf.description, WATERMARK_DESCRIPTION);

    assert.deepEqual(byName.start_studio.inputSchema.properties, { open_browser: { type: 'boolean', default: true } });
    assert.deepEqual(byName.studio_status.inputSchema.properties, {});
    assert.deepEqual(byName.stop_studio.inputSchema.properties, {});
    const wm = byName.watermark_pdf.inputSchema;
    assert.deepEqual(Object.keys(wm.properties), [
      'input_path', 'output_path', 'text', 'buyer', 'order', 'opacity', 'fontsize', 'step', 'legal_lang', 'no_legal',
      'no_print', 'no_copy',
    ]);
    assert.deepEqual(wm.required, ['input_path']);
    assert.deepEqual(wm.properties.input_path, { type: 'string' });
    const defaults = Object.fromEntries(Object.entries(wm.properties).slice(1).map(([k, v]) => [k, [v.type, v.default]]));
    assert.deepEqual(defaults, {
      output_path: ['string', ''], text: ['string', 'ZOR CLASS LICENSE'], buyer: ['string', 'LICENSED USER'],
      order: ['string', 'N/A'], opacity: ['number', 0.1], fontsize: ['number', 26], step: ['number', 110],
      legal_lang: ['string', 'ko'], no_legal: ['boolean', false], no_print: ['boolean', false], no_copy: ['boolean', false],
    });

    const ajv = new AjvJsonSchemaValidator();
    const cases = [
      ['start_studio', {}, true], ['start_studio', { open_browser: false }, true], ['start_studio', { open_browser: 'no' }, false],
      ['studio_status', {}, true], ['stop_studio', {}, true],
      ['watermark_pdf', { input_path: '/x.pdf' }, true], ['watermark_pdf', {}, false],
      ['watermark_pdf', { input_path: '/x.pdf', opacity: '0.2' }, false],
      ['watermark_pdf', { input_path: '/x.pdf', no_legal: true, step: 10, legal_lang: 'both' }, true],
      ['watermark_pdf_batch', { input_path: '/x.pdf', buyers: [{ buyer: 'Kim', order: '1' }] }, true],
      ['watermark_pdf_batch', { input_path: '/x.pdf', buyers: [] }, false],
      ['watermark_pdf_batch', { input_path: '/x.pdf', buyers: [{ buyer: 'Kim' }] }, false],
      ['watermark_pdf_batch', { input_path: '/x.pdf', buyers: [{ buyer: 'Kim', order: '1', issued: '2026-01-01', legal_lang: 'en' }] }, true],
    ];
    for (const [name, args, valid] of cases) {
      const check = ajv.getValidator(byName[name].inputSchema);
      assert.equal(check(args).valid, valid, `${name} ${JSON.stringify(args)}`);
    }
  });

  test('watermark_pdf watermarks a real PDF and answers with five lines', async () => {
    const src = join(bundle.root, 'Course Notes.pdf');
    makePdf(src, 10);
    const before = readFileSync(src);
    const { text, isError } = await callText(session.client, 'watermark_pdf', { input_path: src, buyer: 'Kim', order: 'A-1' });
    const out = join(bundle.root, 'Course Notes_ZOR_watermarked.pdf');
    assert.equal(isError, false);
    assert.equal(withoutCopyLine(text), `OK watermarked PDF\noutput: ${out}\npages: 12 (content 10 + legal)\nlegal_pages: [2, 12]\nmark: ZOR CLASS LICENSE`);
    execFileSync('qpdf', ['--check', out]);
    assert.equal(pageCount(out), 12);
    assert.deepEqual(readFileSync(src), before, 'the source is untouched');
    const legal = execFileSync('pdftotext', ['-f', '2', '-l', '2', '-layout', out, '-'], { encoding: 'utf8' });
    assert.match(legal, /Kim/);
  });

  test('watermark_pdf_batch issues one copy per buyer, each naming its own buyer only', async () => {
    const src = join(bundle.root, 'Class Book.pdf');
    makePdf(src, 3);
    const buyers = [
      { buyer: '홍길동', order: 'K-1' }, { buyer: 'Jane Doe', order: 'K-2', legal_lang: 'en' },
      { buyer: '김민수', order: 'K-1', issued: '2026-05-01', legal_lang: 'both' },
    ];
    const outDir = join(bundle.root, 'class copies');
    const result = await session.client.callTool(
      { name: 'watermark_pdf_batch', arguments: { input_path: src, buyers, output_dir: outDir } }, undefined, { timeout: 60000 });
    const names = ['Class_Book_K-1_watermarked.pdf', 'Class_Book_K-2_watermarked.pdf', 'Class_Book_K-1_2_watermarked.pdf']
      .map((n) => n.replace('Class_Book', 'Class Book'));
    assert.equal(result.isError, false);
    assert.equal(result.content[0].text, [...names.map((n) => `OK ${join(outDir, n)}`), 'made: 3, failed: 0'].join('\n'));
    assert.deepEqual(result.structuredContent, {
      total: 3, done: 3, failed: 0,
      copies: buyers.map((b, i) => ({
        buyer: b.buyer, order: b.order, filename: names[i], download: null, output: join(outDir, names[i]), error: null,
      })),
    });
    buyers.forEach((b, i) => {
      const out = join(outDir, names[i]);
      execFileSync('qpdf', ['--check', out]);
      assert.equal(pageCount(out), 5);
      const legal = execFileSync('pdftotext', ['-f', '2', '-l', '2', out, '-'], { encoding: 'utf8' });
      for (const other of buyers) assert.equal(legal.includes(other.buyer), other === b, `${other.buyer} on ${names[i]}`);
    });

    const refused = await callText(session.client, 'watermark_pdf_batch', { input_path: src, buyers: [{ buyer: 'A\nB', order: '1' }] });
    assert.deepEqual(refused, { text: 'ERROR: buyers[0]: buyer holds a line break or another control character', isError: false });
  });

  test('identify_copy names the copy the server issued, and list_issued_copies finds it', async () => {
    const src = join(bundle.root, 'Traced.pdf');
    execFileSync(FIXTURE_PDF_EXE, ['--book', src, '12']);
    const issued = await callText(session.client, 'watermark_pdf', { input_path: src, buyer: '이수진', order: 'T-77' });
    const id = issued.text.match(/\ncopy: ([0-9a-f]{16})$/)[1];
    const leaked = join(bundle.root, 'leaked.pdf');
    execFileSync('qpdf', [join(bundle.root, 'Traced_ZOR_watermarked.pdf'), '--pages', '.', '1,3-r2', '--', leaked]);

    const found = await session.client.callTool({ name: 'identify_copy', arguments: { input_path: leaked } });
    assert.equal(found.isError, false);
    assert.match(found.content[0].text, new RegExp(`^IDENTIFIED\ncopy: ${id}\nbuyer: 이수진\norder: T-77\n`));
    assert.equal(found.structuredContent.identified, true);
    assert.deepEqual(found.structuredContent.copies.map((c) => c.copy_id), [id]);
    assert.equal(found.structuredContent.evidence.legal_pages_missing, true);

    const other = await session.client.callTool({ name: 'identify_copy', arguments: { input_path: src } });
    assert.equal(other.content[0].text, 'NOT IDENTIFIED');
    assert.equal(other.structuredContent.identified, false);

    // Its mark gone, its document ID, Info and XMP kept: not named, but the copy they name is shown.
    const copy = join(bundle.root, 'Traced_ZOR_watermarked.pdf');
    const unmarked = join(bundle.root, 'unmarked.pdf');
    execFileSync('qpdf', [copy, '--pages', src, '1-z', '--', unmarked]);
    const unproven = await session.client.callTool({ name: 'identify_copy', arguments: { input_path: unmarked } });
    assert.match(unproven.content[0].text, new RegExp(`^NOT IDENTIFIED\nunproven: copy ${id} \\(buyer 이수진, order T-77, ` +
      'issued [0-9-]+\\) is named by its document ID, Info, XMP only; no mark proves it$'));
    assert.equal(unproven.structuredContent.identified, false);
    assert.deepEqual(unproven.structuredContent.evidence.unproven_copies.map((c) => c.copy_id), [id]);

    // The copy given as the source of another, alone or as a batch: refused, nothing made.
    const refusal = /^ERROR: 이 파일은 [0-9]{4}-[0-9]{2}-[0-9]{2}에 이수진에게 발급된 사본입니다: 원본을 선택하세요$/;
    const bob = join(bundle.root, 'bob.pdf');
    const again = await callText(session.client, 'watermark_pdf', { input_path: leaked, buyer: 'Bob', output_path: bob });
    assert.match(again.text, refusal);
    assert.equal(existsSync(bob), false);
    const batch = await callText(session.client, 'watermark_pdf_batch',
      { input_path: copy, buyers: [{ buyer: 'Bob', order: 'B-1' }], output_dir: join(bundle.root, 'again') });
    assert.match(batch.text, refusal);
    assert.equal(existsSync(join(bundle.root, 'again')), false);

    const listed = await session.client.callTool({ name: 'list_issued_copies', arguments: { query: 'T-77', limit: 5 } });
    assert.equal(listed.isError, false);
    assert.deepEqual(listed.structuredContent.copies.map((c) => [c.copy_id, c.buyer, c.order]), [[id, '이수진', 'T-77']]);
    assert.match(listed.content[0].text, /^1 issued copies\n/);
  });

  test('a relative input path resolves against the bundle folder, not the client folder', async () => {
    makePdf(join(bundle.bundle, 'beside.pdf'), 1);
    const { text } = await callText(session.client, 'watermark_pdf', { input_path: 'beside.pdf', no_legal: true, text: '  ' });
    const out = join(bundle.bundle, 'beside_ZOR_watermarked.pdf');
    assert.equal(withoutCopyLine(text), `OK watermarked PDF\noutput: ${out}\npages: 1 (content 1 + legal)\nlegal_pages: []\nmark:   `);
    assert.equal(pageCount(out), 1);
  });

  test('no_print and no_copy give a copy that opens without a password and forbids both', async () => {
    const src = join(bundle.root, 'Restricted.pdf');
    makePdf(src, 1);
    const out = join(bundle.root, 'Restricted copy.pdf');
    const { text } = await callText(session.client, 'watermark_pdf',
      { input_path: src, output_path: out, no_legal: true, no_print: true, no_copy: true });
    assert.equal(withoutCopyLine(text), `OK watermarked PDF\noutput: ${out}\npages: 1 (content 1 + legal)\nlegal_pages: []\n` +
      'mark: ZOR CLASS LICENSE\nrestrictions: no print, no copy (encrypted, opens without a password)');
    const shown = execFileSync('qpdf', ['--show-encryption', out], { encoding: 'utf8' });
    assert.match(shown, /^print low resolution: not allowed$/m);
    assert.match(shown, /^extract for any purpose: not allowed$/m);
    const listed = await session.client.callTool({ name: 'list_issued_copies', arguments: { query: 'Restricted', limit: 1 } });
    assert.equal(listed.structuredContent.copies.length, 1);
  });

  test('missing files, other files and bad arguments get their answers', async () => {
    const notPdf = join(bundle.root, 'notes.txt');
    writeFileSync(notPdf, 'plain');
    const cases = [
      [{ input_path: join(bundle.root, 'nope.pdf') }, `ERROR: file not found: ${join(bundle.root, 'nope.pdf')}`, false],
      [{ input_path: 'nope.pdf' }, `ERROR: file not found: ${join(bundle.bundle, 'nope.pdf')}`, false],
      [{ input_path: notPdf }, 'ERROR: only PDF files are supported', false],
      [{ input_path: '' }, 'ERROR: only PDF files are supported', false],
      [{ input_path: notPdf, opacity: '0.2' }, "Invalid argument 'opacity': expected a number, got string", true],
      [{ input_path: 5 }, "Invalid argument 'input_path': expected a string, got integer", true],
      [{}, "Missing required argument 'input_path'", true],
    ];
    for (const [args, expected, isError] of cases) {
      const answer = await callText(session.client, 'watermark_pdf', args);
      assert.deepEqual(answer, { text: expected, isError }, JSON.stringify(args));
    }
    const damaged = join(bundle.root, 'damaged.pdf');
    writeFileSync(damaged, '%PDF-1.7\nthis is not a PDF body\n');
    const { text, isError } = await callText(session.client, 'watermark_pdf', { input_path: damaged });
    assert.equal(isError, false);
    assert.match(text, /^ERROR: ./);
    assert.equal(existsSync(join(bundle.root, 'damaged_ZOR_watermarked.pdf')), false);
  });

  test('an unknown tool is a protocol error and the server keeps serving', async () => {
    await assert.rejects(session.client.callTool({ name: 'no_such_tool', arguments: {} }), (e) => e.code === -32602);
    const { text } = await callText(session.client, 'watermark_pdf', { input_path: '' });
    assert.equal(text, 'ERROR: only PDF files are supported');
  });
});

describe('studio control through the official SDK client', () => {
  let bundle;
  let port;
  let url;
  let studioPid;

  before(async () => {
    bundle = makeBundle();
    port = await freePort();
    url = `http://127.0.0.1:${port}`;
  });
  after(async () => {
    if (studioPid && alive(studioPid)) process.kill(studioPid, 'SIGKILL');
    bundle?.remove();
  });

  const pidFile = () => join(bundle.dataDir, '.studio.pid');

  test('with nothing running: status says so, stop says stopped', async () => {
    const { client } = await connect(bundle, { port });
    try {
      assert.equal((await callText(client, 'studio_status')).text,
        `url=${url}\nhttp_ok=False\nport_open=False\npid_file=None\nhint=Call start_studio`);
      assert.equal((await callText(client, 'stop_studio')).text, 'Studio stopped.');
    } finally {
      await client.close();
    }
  });

  test('start_studio starts a detached studio that outlives the server', async () => {
    const { client } = await connect(bundle, { port });
    try {
      const { text, isError } = await callText(client, 'start_studio', { open_browser: false }, 30000);
      assert.equal(isError, false, text);
      const match = /^ZOR Watermark Studio started\.\nURL: (.*)\nDrag & drop a PDF, set buyer\/order, generate watermarked PDF\.\npid=(\d+)$/.exec(text);
      assert.ok(match, text);
      assert.equal(match[1], url);
      studioPid = Number(match[2]);
      assert.equal(readFileSync(pidFile(), 'utf8'), String(studioPid));
      assert.ok(existsSync(join(bundle.dataDir, 'studio.log')));

      assert.equal((await callText(client, 'studio_status')).text,
        `url=${url}\nhttp_ok=True\nport_open=True\npid_file=${studioPid}\nhint=Open browser to ${url}`);

      // The studio opens the browser itself; the tool adds the bare URL only when asked.
      assert.ok(await waitFor(() => bundle.opened().includes(`${url}/`), 10000), bundle.opened().join('|'));
      assert.ok(!bundle.opened().includes(url));
      assert.equal((await callText(client, 'start_studio', { open_browser: true })).text, `Studio already running at ${url}`);
      assert.ok(await waitFor(() => bundle.opened().includes(url), 5000));
      assert.equal(readFileSync(pidFile(), 'utf8'), String(studioPid), 'PID file unchanged');
    } finally {
      await client.close();
    }
    assert.ok(alive(studioPid), 'the studio outlives the server');
    assert.ok(await httpOk(port));
  });

  test('a later server finds the studio and stops it', async () => {
    assert.ok(studioPid, 'needs the studio of the previous test');
    // A client holding a connection to the studio, like the user's browser, must not be signalled.
    const browser = spawn(process.execPath, ['-e', `
      const s = require('net').connect(${port}, '127.0.0.1', () => console.log('connected'));
      s.on('error', () => {}); setInterval(() => {}, 1000);`], { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((resolve) => browser.stdout.once('data', resolve));
    const { client } = await connect(bundle, { port });
    try {
      assert.match((await callText(client, 'studio_status')).text, new RegExp(`^url=${url}\nhttp_ok=True\n`));
      assert.equal((await callText(client, 'stop_studio')).text, 'Studio stopped.');
      assert.equal(existsSync(pidFile()), false);
      assert.ok(await waitFor(async () => !(await httpOk(port)), 10000), 'the studio stops answering');
    } finally {
      await client.close();
    }
    assert.ok(await waitFor(() => !alive(studioPid), 10000), 'the studio process ends');
    assert.equal(browser.exitCode, null, 'the connected client was left alone');
    assert.equal(browser.signalCode, null);
    browser.kill('SIGKILL');
  });

  test('a studio that answers only with an error status is reported not ready and keeps its PID file', async () => {
    // Without its page file the studio serves, but GET / answers 500.
    const broken = makeBundle();
    const brokenPort = await freePort();
    let pid;
    try {
      rmSync(join(broken.bundle, 'web', 'static', 'index.html'));
      const { client } = await connect(broken, { port: brokenPort });
      try {
        const { text } = await callText(client, 'start_studio', { open_browser: false }, 60000);
        const match = /^Studio process started \(pid=(\d+)\) but not ready yet\. Open (.*) manually\.$/.exec(text);
        assert.ok(match, text);
        pid = Number(match[1]);
        assert.equal(match[2], `http://127.0.0.1:${brokenPort}`);
        assert.equal(readFileSync(join(broken.dataDir, '.studio.pid'), 'utf8'), String(pid));
        assert.ok(alive(pid));
        assert.equal((await callText(client, 'studio_status')).text,
          `url=http://127.0.0.1:${brokenPort}\nhttp_ok=False\nport_open=True\npid_file=${pid}\nhint=Call start_studio`);
        assert.equal((await callText(client, 'stop_studio')).text, 'Studio stopped.');
        assert.ok(await waitFor(() => !alive(pid), 10000));
      } finally {
        await client.close();
      }
    } finally {
      if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
      broken.remove();
    }
  });

  test('a studio child that cannot come up is reported and leaves no PID file', async () => {
    // Without the page's files UI mode fails to load and ends with status 1.
    const bare = makeBundle();
    try {
      rmSync(join(bare.bundle, 'web'), { recursive: true, force: true });
      const { client } = await connect(bare, { port: await freePort() });
      try {
        const { text } = await callText(client, 'start_studio', { open_browser: false }, 30000);
        assert.equal(text, 'Failed to start studio (exit 1). See studio.log');
        assert.equal(existsSync(join(bare.dataDir, '.studio.pid')), false);
        assert.ok(readFileSync(join(bare.dataDir, 'studio.log'), 'utf8').length > 0);
      } finally {
        await client.close();
      }
    } finally {
      bare.remove();
    }
  });
});
