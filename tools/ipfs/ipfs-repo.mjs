// Repository set-up for the `ipfs` wrapper: `init BUNDLE` makes the repository
// with the bundled IPFS command and then keeps the daemon on loopback with no
// swarm listeners; `ports` applies the configured API and gateway ports (and
// the first peers, when set) to an existing repository before the daemon
// starts. The daemon's loader imports applyPorts() to do the same in its own
// process, which spares a Node start per daemon.
import { spawnSync } from 'node:child_process';
import { readFileSync, realpathSync, renameSync, writeFileSync, openSync, fsyncSync, closeSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const configPath = () => join(process.env.IPFS_PATH, 'config');

function port(name, fallback) {
  const text = process.env[name];
  if (text === undefined || text.trim() === '') return fallback;
  const n = Number(text);
  if (!Number.isInteger(n) || n < 1 || n > 65535) {
    process.stderr.write(`${name}: 포트 번호가 아닙니다: ${text}\n`);
    process.exit(2);
  }
  return n;
}

function applyPortSettings(config) {
  const api = port('SABLEWICK_IPFS_API_PORT', 5001);
  const gateway = port('SABLEWICK_IPFS_GATEWAY_PORT', 8080);
  config.Addresses = config.Addresses ?? {};
  config.Addresses.API = `/ip4/127.0.0.1/tcp/${api}`;
  config.Addresses.Gateway = `/ip4/127.0.0.1/tcp/${gateway}`;
  // No gRPC endpoint: the program speaks only the HTTP API.
  delete config.Addresses.RPC;
  config.Addresses.Swarm = [];
  config.Addresses.Delegates = [];
  config.Discovery = { MDNS: { Enabled: false }, webRTCStar: { Enabled: false } };
  // The peers the daemon dials first are outside addresses too: the package's
  // own list stays unless SABLEWICK_IPFS_BOOTSTRAP names others (separated by
  // spaces or commas; empty for none, as the tests run it).
  const bootstrap = process.env.SABLEWICK_IPFS_BOOTSTRAP;
  if (bootstrap !== undefined) config.Bootstrap = bootstrap.split(/[\s,]+/).filter((a) => a !== '');
  return config;
}

function rewrite(edit) {
  const path = configPath();
  const config = edit(JSON.parse(readFileSync(path, 'utf8')));
  const tmp = `${path}.tmp`;
  writeFileSync(tmp, JSON.stringify(config, null, 2), { mode: 0o600 });
  const fd = openSync(tmp, 'r');
  fsyncSync(fd);
  closeSync(fd);
  renameSync(tmp, path);
}

// Ends the process with a sentence when the repository cannot be read.
export function applyPorts() {
  try {
    rewrite(applyPortSettings);
  } catch (err) {
    process.stderr.write(`IPFS 저장소를 읽지 못했습니다: ${err.message}\n`);
    process.exit(1);
  }
}

function main([command, ...rest]) {
  if (command === 'init' && rest.length > 0) {
    const [bundle, ...args] = rest;
    const made = spawnSync(process.execPath, [join(here, 'start.cjs'), bundle, 'init', ...args], { stdio: 'inherit' });
    if (made.status !== 0) process.exit(made.status ?? 1);
    rewrite(applyPortSettings);
  } else if (command === 'ports') {
    applyPorts();
  } else {
    process.stderr.write('usage: ipfs-repo.mjs init BUNDLE [ARGS...] | ports\n');
    process.exit(2);
  }
}

// Run as a command, not when the loader imports it.
const isMain = () => {
  try {
    return realpathSync(process.argv[1]) === fileURLToPath(import.meta.url);
  } catch {
    return false;
  }
};
if (isMain()) main(process.argv.slice(2));
