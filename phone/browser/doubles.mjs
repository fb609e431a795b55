// What the browser roads start beside the phone server: our stand-in node
// (tools/ravend-standin) and the real IPFS daemon behind the program's own
// `ipfs` wrapper, each in a fresh folder on free loopback ports, each ended
// by its close().
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { STEP_MS, freePort } from './harness.mjs';

const binaryDir = () => resolve(process.env.SABLEWICK_BINARY_DIR ?? join(import.meta.dirname, '..', '..', 'build', 'h'));

// Asks `fn` again every 200 ms until it hands back something true, at most `ms`.
export async function until(what, fn, ms = STEP_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await fn();
    if (got) return got;
    if (Date.now() > end) throw new Error(`waited too long for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// A child that must not outlive this test file, even when it ends abruptly.
function tied(child) {
  const end = () => child.kill('SIGKILL');
  process.once('exit', end);
  child.once('exit', () => process.removeListener('exit', end));
  return child;
}

// Ends a child: `polite` first, SIGKILL after five seconds.
async function ended(child, polite) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((done) => child.once('exit', done));
  await polite();
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await gone;
  clearTimeout(timer);
}

// Our stand-in node in a fresh folder on a free loopback port; `rpc(method,
// params)` calls it as the program does, with the cookie it wrote.
export async function startNode() {
  const datadir = mkdtempSync(join(tmpdir(), 'sw-road-node-'));
  const exe = process.env.SABLEWICK_RAVEND ?? join(binaryDir(), 'tools', 'ravend-standin', 'ravend');
  // The node writes its cookie once it listens; one that ends first found its
  // port taken by another test file since the probe, and gets another port.
  let port;
  let child;
  let cookie;
  for (let attempt = 1; !cookie; attempt++) {
    port = await freePort();
    writeFileSync(join(datadir, 'vezav.conf'), `server=1\nrpcport=${port}\n`);
    child = tied(spawn(exe, [`-datadir=${datadir}`, '-server=1'], { stdio: ['pipe', 'ignore', 'ignore'] }));
    let exited = false;
    child.once('exit', () => {
      exited = true;
    });
    const read = () => existsSync(join(datadir, '.cookie')) && readFileSync(join(datadir, '.cookie'), 'utf8').trim();
    cookie = await until('the node cookie', () => read() || (exited && 'ended'));
    if (cookie === 'ended') {
      cookie = undefined;
      if (attempt === 5) throw new Error('the stand-in node ended before it listened, 5 times');
    }
  }
  const rpc = (method, params = []) =>
    new Promise((done, fail) => {
      const body = JSON.stringify({ jsonrpc: '1.0', id: 'road', method, params });
      const req = http.request(
        { host: '127.0.0.1', port, method: 'POST', path: '/', headers: { authorization: `Basic ${Buffer.from(cookie).toString('base64')}`, 'content-type': 'application/json' } },
        (res) => {
          const parts = [];
          res.on('data', (d) => parts.push(d));
          res.on('end', () => {
            const answer = JSON.parse(Buffer.concat(parts).toString('utf8'));
            if (answer.error) fail(new Error(`${method}: ${JSON.stringify(answer.error)}`));
            else done(answer.result);
          });
        },
      );
      req.on('error', fail);
      req.end(body);
    });
  return {
    datadir,
    rpc,
    async close() {
      await ended(child, () => rpc('stop').catch(() => child.kill('SIGTERM')));
      rmSync(datadir, { recursive: true, force: true });
    },
  };
}

// A POST to the daemon's API; the parsed answer, or null when it did not answer 200.
async function api(port, path, body) {
  try {
    const res = await fetch(`http://127.0.0.1:${port}/api/v0/${path}`, { method: 'POST', body, signal: AbortSignal.timeout(30000) });
    return res.status === 200 ? await res.json() : null;
  } catch {
    return null;
  }
}

// The real IPFS daemon through the wrapper the build writes, over a fresh
// repository: `init --profile=lowpower`, then `daemon --migrate=true`, ready
// once its API answers with the PeerID of this repository's config (another
// daemon may hold a port this one was given). A port taken before the daemon
// listens shows as "EADDRINUSE" in its output: new ports, another try.
// `env` holds the port settings the phone server must be given; `add(text)`
// puts a document in the daemon and answers its CID (with `onlyHash` the CID
// alone, the daemon keeping nothing).
export async function startIpfs() {
  const dir = mkdtempSync(join(tmpdir(), 'sw-road-ipfs-'));
  const repo = join(dir, 'repo');
  const exe = process.env.SABLEWICK_IPFS ?? join(binaryDir(), 'tools', 'ipfs', 'ipfs');
  const ports = { api: await freePort(), gateway: await freePort() };
  const env = () => ({
    IPFS_PATH: repo,
    SABLEWICK_IPFS_API_PORT: String(ports.api),
    SABLEWICK_IPFS_GATEWAY_PORT: String(ports.gateway),
    // No first peers out on the internet: test traffic stays on loopback.
    SABLEWICK_IPFS_BOOTSTRAP: '',
  });
  const run = (args) => tied(spawn(exe, args, { env: { ...process.env, ...env() }, stdio: ['ignore', 'pipe', 'pipe'] }));

  const init = run(['init', '--profile=lowpower']);
  const initLog = [];
  init.stdout.on('data', (d) => initLog.push(String(d)));
  init.stderr.on('data', (d) => initLog.push(String(d)));
  const code = await new Promise((done) => init.once('exit', done));
  if (code !== 0) throw new Error(`ipfs init ended with ${code}: ${initLog.join('')}`);
  const peer = JSON.parse(readFileSync(join(repo, 'config'), 'utf8')).Identity.PeerID;

  let child;
  for (let attempt = 1; ; attempt++) {
    const log = [];
    child = run(['daemon', '--migrate=true']);
    child.stdout.on('data', (d) => log.push(String(d)));
    child.stderr.on('data', (d) => log.push(String(d)));
    let exited = false;
    child.once('exit', () => {
      exited = true;
    });
    const outcome = await until(
      'the IPFS daemon',
      async () => {
        if (log.join('').includes('EADDRINUSE')) return 'clash';
        if (exited) return 'ended';
        return (await api(ports.api, 'id'))?.ID === peer ? 'ready' : null;
      },
      STEP_MS,
    ).catch(() => 'silent');
    if (outcome === 'ready') break;
    await ended(child, () => child.kill('SIGTERM'));
    if (outcome !== 'clash') throw new Error(`the IPFS daemon did not start (${outcome}): ${log.join('')}`);
    if (attempt === 5) throw new Error(`the IPFS daemon found its ports taken 5 times: ${log.join('')}`);
    ports.api = await freePort();
    ports.gateway = await freePort();
  }

  return {
    get env() {
      return env();
    },
    get gatewayPort() {
      return ports.gateway;
    },
    async add(text, { onlyHash = false } = {}) {
      const form = new FormData();
      form.append('file', new Blob([text]), 'document.json');
      const got = await api(ports.api, onlyHash ? 'add?only-hash=true&pin=false' : 'add?pin=true', form);
      if (!got?.Hash) throw new Error('the IPFS daemon did not take the document');
      return got.Hash;
    },
    async close() {
      await ended(child, () => child.kill('SIGTERM'));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
