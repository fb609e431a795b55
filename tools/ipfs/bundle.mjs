// Build step: bundles the pinned IPFS command (node_modules/ipfs/src/cli.js)
// and everything it loads into one CommonJS file, so a start reads and
// compiles one file instead of resolving thousands of ES modules.
//
//   node bundle.mjs ESBUILD_PACKAGE_DIR OUT_FILE
//
// The bundle keeps working against this folder's node_modules: each module's
// own __dirname, __filename and import.meta.url are written into it, so the
// files a module reads beside itself (wasm, proto files, locales, the native
// LevelDB binding) are the installed ones, and a module whose name is known only
// at run time is still required from the file that asks for it.
import { createRequire } from 'node:module';
import { existsSync, readFileSync, renameSync, writeFileSync, openSync, fsyncSync, closeSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import vm from 'node:vm';

const here = dirname(fileURLToPath(import.meta.url));
const [esbuildDir, outFile] = process.argv.slice(2);
if (!esbuildDir || !outFile) {
  process.stderr.write('usage: bundle.mjs ESBUILD_PACKAGE_DIR OUT_FILE\n');
  process.exit(2);
}
const esbuild = createRequire(join(resolve(esbuildDir), 'package.json'))('esbuild');

// Left to Node at run time: the optional WebRTC packages, which here are empty
// stand-ins whose import fails as the daemon expects. (LevelDB's native binding
// is found by its own package from the __dirname written in, and loaded by path.)
const external = ['electron-webrtc', 'wrtc'];

// Requires of a name chosen at run time, and the name each always has under
// Node (the other is for Electron): that one is bundled, any other still
// resolves from the file at run time.
const chosenAtRunTime = [
  { file: 'ipfs-utils/src/http/fetch.js', name: 'implName', underNode: './fetch.node' },
  { file: 'ipfs-utils/src/fetch.js', name: 'impl', underNode: 'native-fetch' },
];

const typeOf = new Map();
// Node gives __dirname and __filename to CommonJS files only: a .cjs file, or a
// .js file whose nearest package.json does not say "type": "module".
function isCommonJs(file) {
  if (file.endsWith('.cjs')) return true;
  if (!file.endsWith('.js')) return false;
  for (let dir = dirname(file); ; dir = dirname(dir)) {
    if (typeOf.has(dir)) return typeOf.get(dir) !== 'module';
    const pkg = join(dir, 'package.json');
    if (existsSync(pkg)) {
      let type = 'commonjs';
      try {
        type = JSON.parse(readFileSync(pkg, 'utf8')).type ?? 'commonjs';
      } catch {
        // A package.json that is not JSON stops Node's search the same way.
      }
      typeOf.set(dir, type);
      return type !== 'module';
    }
    if (dirname(dir) === dir) return true;
  }
}

const ownPaths = {
  name: 'own-paths',
  setup(build) {
    build.onLoad({ filter: /\.(c|m)?js$/ }, (args) => {
      let text = readFileSync(args.path, 'utf8');
      if (text.includes('import.meta.url')) {
        text = text.replaceAll('import.meta.url', JSON.stringify(pathToFileURL(args.path).href));
      }
      if (isCommonJs(args.path)) {
        for (const { file, name, underNode } of chosenAtRunTime) {
          if (!args.path.endsWith(`/node_modules/${file}`)) continue;
          const call = `require(${name})`;
          if (!text.includes(call)) throw new Error(`${file}: ${call} is no longer there`);
          const known = JSON.stringify(underNode);
          text = text.replace(call, `(${name} === ${known} ? require(${known}) : __ownRequire(${name}))`);
        }
        let head = '';
        if (/\b__(dirname|filename)\b/.test(text)) {
          head += `var __filename = ${JSON.stringify(args.path)}, __dirname = ${JSON.stringify(dirname(args.path))};`;
        }
        // A require(name) of a name known only at run time stays a require in
        // the bundle; it must resolve from this file, as before.
        const dynamic = /(?<![\w$.])require\((\s*[A-Za-z_$][\w$]*(?:\[[\w$'"]+\])?\s*)\)(?!\s*\{)/g;
        if (dynamic.test(text) || text.includes('__ownRequire(')) {
          text = text.replace(dynamic, '__ownRequire($1)');
          head += `var __ownRequire = require("node:module").createRequire(${JSON.stringify(args.path)});`;
        }
        // Prefixed on the file's first line, so line numbers in stacks stay.
        if (head !== '') text = text.startsWith('#!') ? text.replace(/^#![^\n]*/, head) : head + text;
      }
      return { contents: text, loader: 'js' };
    });
  },
};

const result = await esbuild.build({
  entryPoints: [join(here, 'node_modules', 'ipfs', 'src', 'cli.js')],
  bundle: true,
  platform: 'node',
  format: 'cjs',
  target: `node${process.versions.node.split('.')[0]}`,
  external,
  // import() turned into require(), so the loader's require serves both.
  supported: { 'dynamic-import': false },
  plugins: [ownPaths],
  write: false,
  logLevel: 'warning',
  legalComments: 'none',
});

// Written whole or not at all: a half-written bundle would start a broken daemon.
const tmp = `${outFile}.tmp-${process.pid}`;
// The loader wraps the bundle in a function, where a "#!" line is no syntax.
// The few characters past ASCII that esbuild leaves (in comments and one
// regular expression) are written as \u escapes, which mean the same there,
// so the loader can read the file as Latin-1.
const text = result.outputFiles[0].text
  .replace(/^#![^\n]*/, '')
  .replace(/[^\x00-\x7f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
// A bundle V8 cannot parse fails the build, not the first daemon start.
new vm.Script(`(function (exports, require, module, __filename, __dirname) {${text}\n})`, { filename: outFile });
// Readable by whoever runs the program: it holds nothing private.
writeFileSync(tmp, text, { mode: 0o644 });
const flush = (path) => {
  const fd = openSync(path, 'r');
  fsyncSync(fd);
  closeSync(fd);
};
flush(tmp);
renameSync(tmp, outFile);
flush(dirname(outFile));
