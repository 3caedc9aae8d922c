// Reads PDF files with pdf.js, the PDF reader of Firefox, for tests written in other languages:
//   node pdfjs_read.mjs FILE [PAGE ...]
// prints one JSON object: {"pages": N, "text": {"PAGE": "text of that 1-based page", ...},
// "permissions": the permission flags of an encrypted file (pdf.js's PermissionFlag numbers: 4
// print, 8 modify, 16 copy, ...) or null},
// or {"error": "what pdf.js said"} with exit status 1 when it cannot open the file or a page.
// Warnings pdf.js gives while reading are listed under "warnings".
import { readFile } from 'node:fs/promises';

// pdf.js 6 expects Promise.withResolvers, which Node has from version 22 on.
Promise.withResolvers ??= function withResolvers() {
  let resolve, reject;
  const promise = new this((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
};
const { getDocument, VerbosityLevel } = await import('pdfjs-dist/legacy/build/pdf.mjs');

const [file, ...pageArgs] = process.argv.slice(2);
const warnings = [];
const log = console.log;
// pdf.js reports warnings through the console ("Warning: ..."); they are collected, not printed.
console.log = console.warn = (...args) => warnings.push(args.join(' '));
// The metrics of the 14 standard fonts (Helvetica and the like) ship with pdf.js.
const standardFontDataUrl = new URL('node_modules/pdfjs-dist/standard_fonts/', import.meta.url).pathname;

try {
  const data = new Uint8Array(await readFile(file));
  const task = getDocument({ data, verbosity: VerbosityLevel.WARNINGS, isEvalSupported: false,
                             useSystemFonts: false, disableFontFace: true, standardFontDataUrl });
  const doc = await task.promise;
  const text = {};
  for (const arg of pageArgs) {
    const page = await doc.getPage(Number(arg));
    const content = await page.getTextContent();
    text[arg] = content.items.map((item) => item.str ?? '').join(' ');
  }
  const flags = await doc.getPermissions();
  const permissions = flags ? [...flags].sort((a, b) => a - b) : null;
  log(JSON.stringify({ pages: doc.numPages, text, permissions, warnings }));
  await task.destroy();
} catch (e) {
  log(JSON.stringify({ error: String(e?.message ?? e), warnings }));
  process.exitCode = 1;
}
