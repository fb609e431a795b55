// Runs the bundled IPFS command:  node start.cjs [--apply-ports] BUNDLE [ARGS...]
//
// The bundle is one large script; compiling it is most of what a start costs,
// so the compiled code V8 produced on an earlier daemon run is kept beside it
// (BUNDLE.v8cache) and handed back to V8. The cache names the Node version, the
// machine and the bundle's SHA-256 it was made for; any other cache is ignored,
// and a daemon that ran without a usable one writes a fresh one when it ends
// (only the daemon: its start is the one worth making fast). Writing is best
// effort: a folder we may not write to only means every start compiles.
//
// --apply-ports first applies the port settings to the repository (as
// `ipfs-repo.mjs ports` does) in this same process.
'use strict';
const { createHash } = require('node:crypto');
const fs = require('node:fs');
const { createRequire } = require('node:module');
const path = require('node:path');
const vm = require('node:vm');

function readCache(cacheFile, key) {
  let data;
  try {
    data = fs.readFileSync(cacheFile);
  } catch {
    return undefined;
  }
  if (data.length <= key.length || !data.subarray(0, key.length).equals(key)) return undefined;
  return data.subarray(key.length);
}

function writeCache(cacheFile, key, script) {
  const tmp = `${cacheFile}.tmp-${process.pid}`;
  try {
    const fd = fs.openSync(tmp, 'w', 0o644);
    try {
      fs.writeSync(fd, key);
      fs.writeSync(fd, script.createCachedData());
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(tmp, cacheFile);
    const dir = fs.openSync(path.dirname(cacheFile), 'r');
    fs.fsyncSync(dir);
    fs.closeSync(dir);
  } catch {
    try {
      fs.unlinkSync(tmp);
    } catch {
      // Nothing was left behind.
    }
  }
}

async function main() {
  const applyPorts = process.argv[2] === '--apply-ports';
  if (applyPorts) process.argv.splice(2, 1);
  if (process.argv[2] === undefined) {
    process.stderr.write('usage: start.cjs [--apply-ports] BUNDLE [ARGS...]\n');
    process.exit(2);
  }
  const bundle = path.resolve(process.argv[2]);
  // The bundled command reads its own arguments from argv[2] on, as if run directly.
  process.argv.splice(1, 2, bundle);
  if (applyPorts) (await import('./ipfs-repo.mjs')).applyPorts();

  // The bundler writes ASCII only, so reading it as Latin-1 is exact and gives
  // V8 a one-byte string without decoding.
  const source = fs.readFileSync(bundle);
  const cacheFile = `${bundle}.v8cache`;
  const key = Buffer.from(`${process.version} ${process.arch} ${createHash('sha256').update(source).digest('hex')}\n`);
  const cachedData = readCache(cacheFile, key);
  const script = new vm.Script(
    `(function (exports, require, module, __filename, __dirname) {${source.toString('latin1')}\n})`,
    { filename: bundle, cachedData },
  );
  if (process.argv[2] === 'daemon' && (cachedData === undefined || script.cachedDataRejected)) {
    // Made at the end, so the functions the run compiled lazily are in it too.
    process.once('exit', () => writeCache(cacheFile, key, script));
  }

  // Packages left out of the bundle are found in the installed node_modules here.
  const requireHere = createRequire(path.join(__dirname, 'package.json'));
  const mod = { exports: {}, filename: bundle, id: bundle, loaded: false };
  script.runInThisContext()(mod.exports, requireHere, mod, bundle, path.dirname(bundle));
}

main();
