// What the phone pages' browser tests share: the program's own phone server
// (tests/doubles/phone-server-for-tests) over a fresh data folder on a free
// loopback port, a small proxy in front of it, and Debian's Chromium driven
// headless through playwright-core at a phone's size (390 by 844).
//
// Every address the browser opens goes to the proxy, loopback ones included,
// and the proxy sends it to the phone server on 127.0.0.1 with the Host the
// browser wrote, so a page opened as http://127.0.0.1:8790/wallet is the desk's
// own web view to the server, and one opened by this computer's ".local" name
// (SHOP_NETWORK) a phone on the shop network; nothing ever leaves the machine. A test can
// change what the proxy answers for a path (`h.rewrite`), to see how a page
// takes a changed file, and serve files of its own (`h.serve`). WebSocket
// tunnels reach only loopback ports a test opened (`h.tunnel`, for a relay
// double). Every request is kept with its Referer (`h.seen`), and the phone
// server's standard error is kept too (`h.log()`).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { hostname, networkInterfaces, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// How long one step of a browser test may wait for what it waits for (a
// selector, an answer, a state). Generous: a busy machine with its memory
// nearly full has taken more than 30 s for a step that takes one quietly, and
// a step that can never come still ends the test long before CTest would.
export const STEP_MS = 180_000;

export const DESK = 'http://127.0.0.1:8790';
// Phones on the shop network name this computer by its own ".local" name: the
// first label of its host name, in lower case, as the phone server judges it.
export const SHOP_HOST = `${hostname().split('.')[0].toLowerCase()}.local:8790`;
export const SHOP_NETWORK = `http://${SHOP_HOST}`;

const binaryDir = () => resolve(process.env.SABLEWICK_BINARY_DIR ?? join(import.meta.dirname, '..', '..', 'build', 'h'));

export function artifactPath(name) {
  const dir = join(binaryDir(), 'artifacts');
  mkdirSync(dir, { recursive: true });
  return join(dir, `phone-${name}.png`);
}

// A free loopback port below the kernel's range for outgoing connections
// (32768 and up): a port the kernel picks is free only until some connection
// on the machine takes it as its own end, which with many tests side by side
// happens between closing the probe and the server's listen.
let nextPort = 20000 + Math.floor(Math.random() * 12768);
export async function freePort() {
  for (let attempt = 0; attempt < 4096; attempt++) {
    nextPort = 20000 + ((nextPort - 20000 + 7919) % 12768);
    const port = nextPort;
    const free = await new Promise((done) => {
      const probe = net.createServer();
      probe.once('error', () => done(false));
      probe.listen(port, '127.0.0.1', () => probe.close(() => done(true)));
    });
    if (free) return port;
  }
  throw new Error('no free loopback port');
}

const CLOSED = 'https://127.0.0.1:9';
const OUTSIDE_CLOSED = {
  ...Object.fromEntries(
    ['UPBIT', 'BITHUMB', 'BINANCE', 'OKX', 'FRANKFURTER', 'FX_FALLBACK', 'EXPLORER', 'ATTACK_COST', 'PUBLIC_IPFS', 'MAKER', 'ELECTRUM_HOW'].map(
      (name) => [`SABLEWICK_${name}_URL`, CLOSED],
    ),
  ),
  SABLEWICK_NOSTR_RELAYS: 'ws://127.0.0.1:9',
};

// Another test file on the machine can take the probed port before the
// server listens on it: the server then says so, and another port is tried.
async function startServer(dataDir, extraEnv = {}, args = []) {
  for (let attempt = 1; ; attempt++) {
    const started = await startServerOnce(dataDir, extraEnv, await freePort(), args);
    if (started.links) return started;
    if (attempt === 5 || !started.error.includes('포트를 다른 프로그램이 쓰고 있습니다')) throw new Error(`phone server did not start: ${started.error}`);
  }
}

async function startServerOnce(dataDir, extraEnv, port, args) {
  const exe = process.env.SABLEWICK_PHONE_SERVER ?? join(binaryDir(), 'tests', 'doubles', 'phone-server-for-tests');
  const child = spawn(exe, args, {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: {
      ...process.env,
      ...extraEnv,
      ZULTO_VEZAV_HOME: dataDir,
      SABLEWICK_PHONE_BIND: '127.0.0.1',
      SABLEWICK_PHONE_PORT: String(port),
      SABLEWICK_ROUTE_PROBE_ADDR: '127.0.0.1',
      // Nothing is asked outside this computer: markets, explorers and relays
      // point at a closed loopback port.
      ...OUTSIDE_CLOSED,
      // The server is ended with its loops still running.
      ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0`,
    },
  });
  const log = [];
  child.stderr.on('data', (d) => log.push(String(d)));
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((done, fail) => {
    lines.once('line', done);
    child.once('exit', (code) => fail(new Error(`phone server ended with ${code}: ${log.join('')}`)));
  });
  const links = JSON.parse(first);
  if (links.error) {
    if (child.exitCode === null && child.signalCode === null) {
      const gone = new Promise((done) => child.once('exit', done));
      child.stdin.end();
      await gone;
    }
    return { error: String(links.error) };
  }
  return { child, port, links, log, lines };
}

// The pages are opened at port 8790, the port a shop's phones know; the
// server under test listens on a free port and takes that as its own, as a
// program set to another port would. A loopback address names the desk's own
// view only at the server's port, so the proxy hands the server the loopback
// address the browser would have used had it opened that port itself.
function serverSide(text, serverPort) {
  if (typeof text !== 'string') return text;
  return text.replace(/^((?:https?:\/\/)?(?:127\.0\.0\.1|localhost|\[::1\])):8790(?=$|\/)/i, `$1:${serverPort}`);
}

// This computer's own IPv4 addresses at the shop's port: a link the desk made
// for the shop network names one of them, and it too reaches the server.
const OWN_ADDRESSES = new Set(
  Object.values(networkInterfaces())
    .flat()
    .filter((a) => a && a.family === 'IPv4')
    .map((a) => `${a.address}:8790`),
);

// Hop-by-hop headers stay with each leg.
const HOP = new Set(['connection', 'keep-alive', 'proxy-connection', 'proxy-authorization', 'te', 'trailer', 'upgrade', 'transfer-encoding']);

function startProxy(serverPort, rewrites, served, seen, tunnels) {
  const proxy = http.createServer((req, res) => {
    let path = req.url;
    let host = req.headers.host;
    if (/^https?:\/\//i.test(path)) {
      const url = new URL(path);
      path = url.pathname + url.search;
      host = url.host;
    }
    seen.push({ method: req.method, host, path, referer: req.headers.referer ?? null });
    const bare = path.split('?')[0];
    if (served.has(bare)) {
      const { type, body } = served.get(bare);
      res.writeHead(200, { 'content-type': type, 'content-length': Buffer.byteLength(body) });
      res.end(body);
      return;
    }
    // Only the phone server's own names are answered; anything else the page
    // tries to reach is refused here and never goes out.
    const named = new RegExp(`^(127\\.0\\.0\\.1|localhost|\\[::1\\]):(8790|${serverPort})$`);
    if (!named.test(host ?? '') && host !== SHOP_HOST && !OWN_ADDRESSES.has(host)) {
      res.writeHead(502, { 'content-type': 'text/plain' });
      res.end();
      return;
    }
    const headers = {};
    for (const [k, v] of Object.entries(req.headers)) if (!HOP.has(k.toLowerCase())) headers[k] = v;
    headers.host = serverSide(host, serverPort);
    for (const name of ['origin', 'referer']) if (headers[name]) headers[name] = serverSide(headers[name], serverPort);
    const upstream = http.request({ host: '127.0.0.1', port: serverPort, method: req.method, path, headers }, (up) => {
      // A stream still open when the server stops (the pages' event stream)
      // ends in a reset: that ends the browser's leg, not the test.
      up.on('error', () => res.destroy());
      const rewrite = rewrites.get(bare);
      const outHeaders = {};
      for (const [k, v] of Object.entries(up.headers)) if (!HOP.has(k.toLowerCase())) outHeaders[k] = v;
      if (!rewrite) {
        res.writeHead(up.statusCode, outHeaders);
        up.pipe(res);
        return;
      }
      const parts = [];
      up.on('data', (d) => parts.push(d));
      up.on('end', () => {
        const body = Buffer.from(rewrite(Buffer.concat(parts)));
        outHeaders['content-length'] = String(body.length);
        res.writeHead(up.statusCode, outHeaders);
        res.end(req.method === 'HEAD' ? undefined : body);
      });
    });
    upstream.on('error', () => {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      res.writeHead(502);
      res.end();
    });
    // The browser's leg closing early (a page left, the harness closing)
    // ends the server's leg too.
    req.on('error', () => upstream.destroy());
    res.on('error', () => upstream.destroy());
    req.pipe(upstream);
  });
  // WebSocket connections arrive as tunnels; only the ports a test opened
  // (a local relay double) are reached, everything else is refused.
  proxy.on('connect', (req, socket, head) => {
    const [host, port] = String(req.url).split(':');
    seen.push({ method: 'CONNECT', host: req.url, path: '', referer: req.headers.referer ?? null });
    if (host !== '127.0.0.1' || !tunnels.has(Number(port))) {
      socket.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
      return;
    }
    const up = net.connect(Number(port), '127.0.0.1', () => {
      socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length) up.write(head);
      up.pipe(socket);
      socket.pipe(up);
    });
    up.on('error', () => socket.destroy());
    socket.on('error', () => up.destroy());
  });
  return new Promise((done) => proxy.listen(0, '127.0.0.1', () => done(proxy)));
}

// Starts the server, the proxy and the browser. Call close() at the end.
// `prepare(dataDir)` may fill the data folder (shop settings, the node's
// folder) before the server starts and reads it; `env` adds settings to the
// server's environment (the IPFS daemon's ports); `args` are the server's
// own options (such as "--sale", for the desk's sale commands).
export async function startHarness({ prepare, env, args } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'sw-phone-'));
  if (prepare) await prepare(dataDir);
  const server = await startServer(dataDir, env, args);
  const rewrites = new Map();
  const served = new Map();
  const seen = [];
  const tunnels = new Set();
  const proxy = await startProxy(server.port, rewrites, served, seen, tunnels);
  const proxyPort = proxy.address().port;
  let commands = Promise.resolve();
  const browser = await chromium.launch({
    executablePath: process.env.SABLEWICK_CHROMIUM ?? '/usr/bin/chromium',
    // "<-loopback>" sends loopback addresses through the proxy too.
    args: [`--proxy-server=http://127.0.0.1:${proxyPort}`, '--proxy-bypass-list=<-loopback>'],
  });
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, locale: 'ko-KR' });
  context.setDefaultTimeout(STEP_MS);
  context.setDefaultNavigationTimeout(STEP_MS);

  return {
    links: server.links,
    port: server.port,
    dataDir,
    // Every request the proxy saw: {method, host, path, referer}.
    seen,
    context,
    // What the phone server wrote to its standard error so far.
    log: () => server.log.join(''),
    // Lets the browser reach a loopback port of the test's own (a relay
    // double's WebSocket) through the proxy.
    tunnel(port) {
      tunnels.add(Number(port));
    },
    // A new tab; every page error and console message is kept on it.
    async page() {
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(String(e)));
      page.on('console', (m) => page.errors.push(`${m.type()}: ${m.text()}`));
      return page;
    },
    // Answers for `path` go through `fn(bytes) -> bytes` until cleared.
    rewrite(path, fn) {
      if (fn) rewrites.set(path, fn);
      else rewrites.delete(path);
    },
    // The proxy answers `path` itself with these bytes; without them the
    // server answers it again.
    serve(path, type, body) {
      if (body === undefined) served.delete(path);
      else served.set(path, { type, body });
    },
    // Moves the order routes' clock `seconds` further on (the server's own
    // test hook), once the server has said it did.
    advanceClock(seconds) {
      const said = new Promise((done) => server.lines.once('line', done));
      server.child.stdin.write(`advance ${Math.trunc(seconds)}\n`);
      return said.then((line) => JSON.parse(line).advanced);
    },
    // One of the desk's commands, through a server started with the option
    // that answers it: its answer, or a failure with the program's sentence.
    // The server answers its input lines one by one, so each command waits
    // for the answer of the one before.
    command(name, args = {}) {
      const run = () =>
        new Promise((done, fail) => {
          server.lines.once('line', (line) => {
            const got = JSON.parse(line);
            if ('error' in got) fail(got.error);
            else done(got.answer);
          });
          server.child.stdin.write(`command ${name} ${JSON.stringify(args)}\n`);
        });
      const answer = commands.then(run, run);
      commands = answer.catch(() => {});
      return answer;
    },
    // Straight to the phone server, with the Host a browser at `origin` sends.
    direct(method, path, origin = DESK) {
      return new Promise((done, fail) => {
        const req = http.request(
          { host: '127.0.0.1', port: server.port, method, path, headers: { host: serverSide(new URL(origin).host, server.port) } },
          (res) => {
            const parts = [];
            res.on('data', (d) => parts.push(d));
            res.on('end', () => done({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
          },
        );
        req.on('error', fail);
        req.end();
      });
    },
    async close() {
      await browser.close().catch(() => {});
      proxy.closeAllConnections();
      await new Promise((done) => proxy.close(done));
      server.child.stdin.end();
      const ended = new Promise((done) => server.child.once('exit', done));
      const timer = setTimeout(() => server.child.kill('SIGKILL'), 5000);
      await ended;
      clearTimeout(timer);
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
