// Builds the phone pages into one folder of exactly the files the phone
// server answers (the program embeds that folder):
//
//   node tools/build.mjs [--outDir <dir>]
//
// Scripts are built one by one with Vite into self-contained classic scripts;
// pages get their inline code bundled in and the hashes of their inline
// scripts written into their content-security policy; the pictures and the
// web-app manifest under art/ are copied as they are; and the wallet's
// integrity manifest is computed last from the bytes written.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { pages, scripts, target, walletScripts } from '../vite.config.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

function argValue(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
}
// The public Nostr relays the directory page reads listings from directly;
// the program's build setting of the same list is passed in by CMake.
const DEFAULT_RELAYS = ['wss://relay.damus.io', 'wss://nos.lol', 'wss://relay.primal.net'];

// Addresses the pages carry as build settings: the maker's online store,
// linked from the wallet's and the directory's tab bar (the program's setting
// SABLEWICK_STORE_URL), and the picture that link previews of the pages show
// (SABLEWICK_PREVIEW_IMAGE_URL). CMake passes them as VITE_SW_STORE_URL and
// VITE_SW_PREVIEW_IMAGE_URL; pages write them as %VITE_SW_STORE_URL% and
// %VITE_SW_PREVIEW_IMAGE_URL%.
export const DEFAULT_STORE_URL = 'https://store.sablewick.app/';
export const DEFAULT_PREVIEW_IMAGE_URL = 'https://sablewick.app/preview-1200x630.png';

// A plain https address, escaped for an attribute.
export function pageAddress(what, text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    fail(`${what} address ${text}`);
  }
  if (url.protocol !== 'https:' || url.username || url.password) fail(`${what} address ${text} must be a plain https address`);
  return url.href.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function relayList(text) {
  const relays = text.split(',').map((r) => r.trim()).filter(Boolean);
  for (const r of relays) if (!/^wss:\/\/[a-z0-9.-]+(:\d+)?\/?$/i.test(r)) fail(`relay address ${r}`);
  return relays;
}

function fail(message) {
  throw new Error(`phone build: ${message}`);
}

// One source file into one classic script's text.
export async function bundle(source) {
  const result = await build({
    configFile: false,
    root,
    logLevel: 'warn',
    publicDir: false,
    build: {
      write: false,
      target,
      minify: true,
      assetsInlineLimit: 0,
      copyPublicDir: false,
      modulePreload: { polyfill: false },
      rollupOptions: {
        input: source,
        output: { format: 'iife', inlineDynamicImports: true },
      },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  const chunks = outputs.filter((o) => o.type === 'chunk');
  if (chunks.length !== 1 || outputs.length !== 1)
    fail(`${relative(root, source)} must build into one script and nothing else`);
  return chunks[0].code;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();

const CSP_META = /<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)"\s*\/?>/gi;
const SCRIPT = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;

function attr(attrs, name) {
  const m = new RegExp(`\\b${name}\\s*=\\s*"([^"]*)"`, 'i').exec(attrs);
  return m ? m[1] : null;
}

function executable(attrs) {
  const type = (attr(attrs, 'type') ?? '').trim().toLowerCase();
  return type === '' || type === 'text/javascript' || type === 'module' || type === 'application/javascript';
}

// Inline code may not end its own element early.
function inlineSafe(code) {
  return code.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
}

// A page's text as served: inline code bundled in, its hashes and the relay
// addresses written into its policy. `file` is where the page lies, for the
// paths of its data-inline sources and for messages.
export async function transformPage(html, file, relays = DEFAULT_RELAYS, settings = {}) {
  const sourcePath = relative(root, file);
  const { storeUrl = DEFAULT_STORE_URL, previewImageUrl = DEFAULT_PREVIEW_IMAGE_URL } = settings;
  html = html
    .replace(/%VITE_SW_STORE_URL%/g, () => pageAddress('store', storeUrl))
    .replace(/%VITE_SW_PREVIEW_IMAGE_URL%/g, () => pageAddress('preview image', previewImageUrl));

  // Event-handler attributes and javascript: addresses would need
  // 'unsafe-inline' or 'unsafe-hashes'; the pages never use them.
  const markup = html.replace(SCRIPT, '<script></script>');
  const handler = /<[a-z][^>]*\son[a-z]+\s*=/i.exec(markup);
  if (handler) fail(`${sourcePath}: event-handler attribute in ${handler[0]}`);
  if (/\bjavascript:/i.test(markup)) fail(`${sourcePath}: javascript: address`);

  const parts = [];
  let last = 0;
  for (const m of html.matchAll(SCRIPT)) {
    parts.push(html.slice(last, m.index));
    last = m.index + m[0].length;
    const attrs = m[1];
    if (!/\bdata-inline\b/i.test(attrs)) {
      parts.push(m[0]);
      continue;
    }
    const src = attr(attrs, 'src');
    if (!src) fail(`${sourcePath}: data-inline script without src`);
    const code = await bundle(resolve(dirname(file), src));
    parts.push(`<script>${inlineSafe(code)}</script>`);
  }
  parts.push(html.slice(last));
  html = parts.join('');

  const hashes = [];
  for (const m of html.matchAll(SCRIPT)) {
    if (attr(m[1], 'src') !== null || !executable(m[1])) continue;
    hashes.push(`'sha256-${sha256(Buffer.from(m[2], 'utf8')).toString('base64')}'`);
  }

  const metas = [...html.matchAll(CSP_META)];
  if (metas.length !== 1) fail(`${sourcePath}: needs exactly one Content-Security-Policy meta element`);
  const policy = metas[0][1];
  const scriptSrc = /(?:^|;)\s*script-src([^;]*)/.exec(policy);
  if (scriptSrc && /'unsafe-inline'|'unsafe-eval'/.test(scriptSrc[1]))
    fail(`${sourcePath}: script-src may not allow unsafe inline code`);
  if (hashes.length && !policy.includes("'inline-hashes'"))
    fail(`${sourcePath}: inline scripts need 'inline-hashes' in script-src`);
  const written = policy
    .replace(/\s*'inline-hashes'/g, hashes.length ? ` ${hashes.join(' ')}` : '')
    .replace(/'public-relays'/g, relays.join(' '));
  return html.replace(metas[0][0], metas[0][0].replace(policy, written));
}

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true })
    .map((f) => join(dir, f))
    .filter((f) => statSync(f).isFile())
    .sort();
}

// Recorded in the integrity manifest so a built program can be traced to
// the sources it came from.
function sourceDigest() {
  const hash = createHash('sha256');
  const files = [
    ...filesUnder(join(root, 'src')),
    ...filesUnder(join(root, 'pages')),
    ...filesUnder(join(root, 'art')),
    join(root, 'package-lock.json'),
    join(root, 'vite.config.js'),
    join(root, 'tools', 'build.mjs'),
  ];
  for (const f of files) {
    hash.update(relative(root, f).split('\\').join('/'));
    hash.update('\0');
    hash.update(readFileSync(f));
    hash.update('\0');
  }
  return hash.digest('hex');
}

async function main() {
  const outDir = resolve(argValue('--outDir', join(root, 'dist')));
  const relays = relayList(argValue('--relays', DEFAULT_RELAYS.join(',')));
  const settings = {
    storeUrl: process.env.VITE_SW_STORE_URL || DEFAULT_STORE_URL,
    previewImageUrl: process.env.VITE_SW_PREVIEW_IMAGE_URL || DEFAULT_PREVIEW_IMAGE_URL,
  };
  pageAddress('store', settings.storeUrl);
  pageAddress('preview image', settings.previewImageUrl);
  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir, { recursive: true });

  for (const [name, source] of Object.entries(scripts)) {
    const file = join(root, source);
    const code = existsSync(file) ? await bundle(file) : '';
    writeFileSync(join(outDir, name), code);
  }
  for (const [name, source] of Object.entries(pages)) {
    const file = join(root, source);
    writeFileSync(join(outDir, name), await transformPage(readFileSync(file, 'utf8'), file, relays, settings));
  }
  for (const f of filesUnder(join(root, 'art'))) {
    const name = relative(join(root, 'art'), f);
    if (name.includes('/') || name.startsWith('.') || name.endsWith('.md')) continue;
    writeFileSync(join(outDir, name), readFileSync(f));
  }

  const assets = {};
  for (const path of walletScripts)
    assets[path] = `sha256-${sha256(readFileSync(join(outDir, path.slice(1)))).toString('base64')}`;
  writeFileSync(
    join(outDir, 'wallet-integrity.json'),
    JSON.stringify({ version: 1, sourceDigest: sourceDigest(), assets }, null, 2) + '\n',
  );
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    await main();
  } catch (e) {
    console.error(e.message);
    process.exit(1);
  }
}
