// One long-lived Node process that answers the oracle scripts' questions for
// a whole test run, so that each question no longer pays for a process and
// for loading its packages anew (most of what a one-off run of a script
// costs). It imports each script on its first question and keeps it.
//
//   node host.mjs start <folder>   starts a host, detached, and waits until it answers
//   node host.mjs stop <folder>    ends the host the folder names and checks it is gone
//
// The folder holds host.json ({"socket", "pid", "environment"}), written once
// the host listens, and host.log, the host's own output. The host listens on a Unix
// socket: <folder>/socket, or a socket in a private folder under the system
// temporary folder when that path is too long for one.
//
// One question per line: {"script": "sha256.mjs", "input": the question's JSON
// text}; one answer per line, in the order of the questions:
// {"out": the text the script would print} or {"error": why it could not answer}.
// The question travels as text, never parsed here: some scripts read it with a
// JSON reader that keeps every number as written. Clients ask side by side,
// each on its own connection.
//
// A script answers in the host's environment, which Node reads at its start
// (NODE_EXTRA_CA_CERTS among it): a client whose environment differs asks a
// node of its own instead. "environment" is the digest both sides compare.
//
// The host ends when stopped (SIGTERM), and by itself as soon as the process
// that started it (CTest) has gone, so that a run stopped halfway leaves no
// host behind.

import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SELF = fileURLToPath(import.meta.url);

// Longer lines are refused: no test asks or is answered with that much.
const MAX_LINE = 256 * 1024 * 1024;
// The longest socket path the kernel takes (108 bytes with the final zero).
const MAX_SOCKET_PATH = 100;
// How long start waits for the host to answer, and stop for it to end.
const START_LIMIT_MS = 60000;
const STOP_GRACE_MS = 10000;

const realExit = process.exit.bind(process);

function log(text) {
  process.stderr.write(`${new Date().toISOString()} ${text}\n`);
}

// ------------------------------------------------------------ files

// host.json written whole or not at all: a reader never sees half of it.
function writeHostFile(folder, content) {
  const file = path.join(folder, 'host.json');
  const temporary = `${file}.${process.pid}.tmp`;
  const fd = fs.openSync(temporary, 'w', 0o600);
  try {
    fs.writeSync(fd, content);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temporary, file);
  const dir = fs.openSync(folder, 'r');
  try {
    fs.fsyncSync(dir);
  } finally {
    fs.closeSync(dir);
  }
}

function readHostFile(folder) {
  try {
    const text = fs.readFileSync(path.join(folder, 'host.json'), 'utf8');
    const host = JSON.parse(text);
    if (typeof host?.socket !== 'string' || !Number.isSafeInteger(host?.pid)) return null;
    return host;
  } catch {
    return null;
  }
}

// The SHA-256 (hex) of the environment an answer may depend on, as NAME=value
// texts in byte order joined by a zero byte: every variable but the program's
// own settings (SABLEWICK_…, ZULTO_…) and the data and temporary folders tests
// point elsewhere for it (HOME, XDG_…, TMPDIR: each test runs with a temporary
// folder of its own), which Node does not read and no oracle script looks in.
// tests/support/oracle.cpp computes the same.
export function environmentDigest(env) {
  const entries = Object.entries(env)
    .filter(([name]) => !/^(SABLEWICK_|ZULTO_|XDG_)/.test(name) && name !== 'HOME' && name !== 'TMPDIR')
    .map(([name, value]) => Buffer.from(`${name}=${value}`))
    .sort(Buffer.compare);
  return createHash('sha256').update(Buffer.concat(entries.flatMap((e, i) => (i ? [Buffer.of(0), e] : [e])))).digest('hex');
}

// ------------------------------------------------------------ processes

// The start time of a process in clock ticks since boot (field 22 of its
// stat), which tells it from a later process given the same id; null once it
// has ended (a zombie has ended).
function startTime(pid) {
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  if (fields[0] === 'Z' || fields[0] === 'X') return null;
  return fields[19];
}

// Whether the process is a host serving this folder (and not another
// program that was given the id of an ended host).
function isHostOf(pid, folder) {
  try {
    const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    return startTime(pid) !== null && args.includes(SELF) && args.includes('serve') && args.includes(folder);
  } catch {
    return false;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitGone(pid, limitMs) {
  const until = Date.now() + limitMs;
  while (startTime(pid) !== null) {
    if (Date.now() > until) return false;
    await sleep(50);
  }
  return true;
}

function answers(socketPath) {
  return new Promise((resolve) => {
    const socket = net.connect(socketPath);
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

// ------------------------------------------------------------ serving

const modules = new Map();
let evaluations = 0;
let questions = 0;
// Per script: questions and milliseconds from question to answer, for the log.
const tally = new Map();

// A script's module, imported once. A script that keeps a conversation's
// state at its top (it exports stateful) is evaluated anew for each question,
// as its own process always gave it; the packages it imports stay loaded.
async function scriptFor(name) {
  const url = pathToFileURL(path.join(HERE, name)).href;
  let loading = modules.get(name);
  if (loading === undefined) {
    loading = import(url);
    modules.set(name, loading);
    // A script that failed to load is tried again on its next question.
    loading.catch(() => modules.delete(name));
  }
  const module = await loading;
  if (module.stateful === true) return import(`${url}?question=${++evaluations}`);
  return module;
}

// A script is named by its path below this folder: letters, digits, _ and -,
// folders by /, ending in .mjs.
const SCRIPT_NAME = /^(?:[A-Za-z0-9_-]+\/)*[A-Za-z0-9_-]+\.mjs$/;

async function answer(line) {
  questions += 1;
  let request;
  try {
    request = JSON.parse(line);
  } catch {
    return { error: 'the question is not JSON' };
  }
  const { script, input } = request ?? {};
  if (typeof script !== 'string' || !SCRIPT_NAME.test(script)) return { error: `no script named ${JSON.stringify(script)}` };
  if (typeof input !== 'string') return { error: `${script}: the question is not text` };
  if (!fs.existsSync(path.join(HERE, script))) return { error: `${script}: no such script` };
  try {
    const module = await scriptFor(script);
    if (typeof module.respond !== 'function') return { error: `${script}: the script exports no respond()` };
    const began = performance.now();
    const out = await module.respond(input);
    const seen = tally.get(script) ?? { questions: 0, ms: 0 };
    tally.set(script, { questions: seen.questions + 1, ms: seen.ms + performance.now() - began });
    if (typeof out !== 'string') return { error: `${script}: respond() gave no text` };
    return { out };
  } catch (error) {
    return { error: `${script}: ${error?.stack ?? error}` };
  }
}

// Each connection's questions are answered in their order; connections do not
// wait for one another beyond the one thread they share.
function serveConnection(socket) {
  let pending = [];
  let size = 0;
  let queue = Promise.resolve();
  const reply = (message) => {
    if (!socket.destroyed) socket.write(JSON.stringify(message) + '\n');
  };
  socket.on('data', (chunk) => {
    let from = 0;
    for (let at = chunk.indexOf(10); at >= 0; at = chunk.indexOf(10, from)) {
      pending.push(chunk.subarray(from, at));
      const line = Buffer.concat(pending).toString('utf8');
      pending = [];
      size = 0;
      from = at + 1;
      queue = queue.then(async () => reply(await answer(line)));
    }
    if (from < chunk.length) {
      pending.push(chunk.subarray(from));
      size += chunk.length - from;
      if (size > MAX_LINE) {
        pending = [];
        queue = queue.then(() => {
          reply({ error: `a question longer than ${MAX_LINE} bytes` });
          socket.end();
        });
        socket.pause();
      }
    }
  });
  // A client that went away (its test timed out or ended) is no fault here.
  socket.on('error', () => {});
}

async function serve(folder, watched) {
  // A script's stray error (an event after its answer, a promise no one
  // awaited) is logged: it must not end the host for everyone else.
  process.on('uncaughtException', (error) => log(`uncaught: ${error?.stack ?? error}`));
  process.on('unhandledRejection', (error) => log(`unhandled rejection: ${error?.stack ?? error}`));
  // Nor may a script end the process it shares: its question fails instead.
  process.exit = (code) => {
    throw new Error(`a script asked to exit (${code ?? 0}) inside the oracle host`);
  };

  let socketPath = path.join(folder, 'socket');
  let privateFolder = null;
  if (Buffer.byteLength(socketPath) > MAX_SOCKET_PATH) {
    privateFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'sablewick-oracle-'));
    socketPath = path.join(privateFolder, 'socket');
  }
  fs.rmSync(socketPath, { force: true });

  const server = net.createServer(serveConnection);
  let ending = false;
  const end = (why) => {
    if (ending) return;
    ending = true;
    const used = process.cpuUsage();
    log(`ending: ${why}; ${questions} questions, ${((used.user + used.system) / 1e6).toFixed(1)} processor seconds`);
    for (const [script, { questions: n, ms }] of [...tally].sort((a, b) => b[1].ms - a[1].ms)) {
      log(`  ${script}: ${n} questions, ${(ms / 1000).toFixed(2)} s`);
    }
    const host = readHostFile(folder);
    if (host?.pid === process.pid) fs.rmSync(path.join(folder, 'host.json'), { force: true });
    // Closing the server removes its socket file.
    server.close();
    fs.rmSync(socketPath, { force: true });
    if (privateFolder) fs.rmSync(privateFolder, { recursive: true, force: true });
    realExit(0);
  };
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => end(signal));

  const watchedSince = startTime(watched);
  setInterval(() => {
    if (watchedSince === null || startTime(watched) !== watchedSince) end(`process ${watched} that started it has ended`);
  }, 500);

  server.on('error', (error) => {
    log(`cannot listen on ${socketPath}: ${error.stack}`);
    realExit(1);
  });
  server.listen(socketPath, () => {
    fs.chmodSync(socketPath, 0o600);
    const environment = environmentDigest(process.env);
    writeHostFile(folder, JSON.stringify({ socket: socketPath, pid: process.pid, environment }) + '\n');
    log(`answering on ${socketPath} (pid ${process.pid}, watching ${watched})`);
  });
}

// ------------------------------------------------------------ start and stop

// Ends the host the folder names; false when it is still there afterwards.
async function stopHost(folder, say) {
  const host = readHostFile(folder);
  if (host === null) {
    say('no oracle host was running');
    return true;
  }
  if (!isHostOf(host.pid, folder)) {
    say(`the oracle host ${host.pid} had already ended`);
  } else {
    process.kill(host.pid, 'SIGTERM');
    if (!(await waitGone(host.pid, STOP_GRACE_MS))) {
      say(`the oracle host ${host.pid} did not end on SIGTERM: killed`);
      process.kill(host.pid, 'SIGKILL');
      if (!(await waitGone(host.pid, STOP_GRACE_MS))) {
        say(`the oracle host ${host.pid} is still running`);
        return false;
      }
    }
  }
  // What an ended host could not remove itself.
  if (readHostFile(folder)?.pid === host.pid) fs.rmSync(path.join(folder, 'host.json'), { force: true });
  if (await answers(host.socket)) {
    say(`something still answers on ${host.socket}`);
    return false;
  }
  fs.rmSync(host.socket, { force: true });
  say(`the oracle host ${host.pid} has ended`);
  return true;
}

async function start(folder) {
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  // One host a folder: one left by an earlier run that was stopped halfway
  // (and not yet gone) gives way.
  if (!(await stopHost(folder, () => {}))) {
    console.error(`an earlier oracle host of ${folder} cannot be ended`);
    return 1;
  }
  const logFile = path.join(folder, 'host.log');
  const out = fs.openSync(logFile, 'w', 0o600);
  // The WebSocket that relay_client.mjs uses is behind a flag before Node 22.
  const flags = typeof WebSocket === 'undefined' ? ['--experimental-websocket', '--no-warnings'] : [];
  // Detached, with its output in the log: CTest waits for the output of the
  // test that starts it to close, and must not wait for the host.
  const child = spawn(process.execPath, [...flags, SELF, 'serve', folder, String(process.ppid)], {
    detached: true,
    stdio: ['ignore', out, out],
  });
  fs.closeSync(out);
  let exited = null;
  child.on('exit', (code, signal) => {
    exited = signal ?? code;
  });
  child.unref();
  const until = Date.now() + START_LIMIT_MS;
  while (Date.now() < until && exited === null) {
    const host = readHostFile(folder);
    if (host?.pid === child.pid && (await answers(host.socket))) {
      console.log(`the oracle host ${child.pid} answers on ${host.socket}`);
      return 0;
    }
    await sleep(20);
  }
  console.error(`the oracle host did not start (${exited === null ? 'no answer in time' : `ended: ${exited}`})`);
  console.error(fs.readFileSync(logFile, 'utf8'));
  if (exited === null) child.kill('SIGKILL');
  return 1;
}

const [what, folderArgument, watched] = process.argv.slice(2);
const folder = folderArgument ? path.resolve(folderArgument) : '';
if (what === 'serve' && folder && watched) {
  await serve(folder, Number(watched));
} else if (what === 'start' && folder) {
  realExit(await start(folder));
} else if (what === 'stop' && folder) {
  realExit((await stopHost(folder, (text) => console.log(text))) ? 0 : 1);
} else {
  console.error('usage: node host.mjs start <folder> | stop <folder>');
  realExit(2);
}
