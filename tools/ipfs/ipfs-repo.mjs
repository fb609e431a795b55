// Repository set-up for the `ipfs` wrapper: `init` makes the repository and
// then keeps the daemon on loopback with no swarm listeners; `ports` applies
// the configured API and gateway ports (and the first peers, when set) to an
// existing repository before the daemon starts.
import { spawnSync } from 'node:child_process';
import { readFileSync, renameSync, writeFileSync, openSync, fsyncSync, closeSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = process.env.IPFS_PATH;
const configPath = join(repo, 'config');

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

function applyPorts(config) {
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
  const config = edit(JSON.parse(readFileSync(configPath, 'utf8')));
  const tmp = `${configPath}.tmp`;
  writeFileSync(tmp, JSON.stringify(config, null, 2), { mode: 0o600 });
  const fd = openSync(tmp, 'r');
  fsyncSync(fd);
  closeSync(fd);
  renameSync(tmp, configPath);
}

const [command, ...rest] = process.argv.slice(2);
if (command === 'init') {
  const cli = join(here, 'node_modules', 'ipfs', 'src', 'cli.js');
  const made = spawnSync(process.execPath, [cli, 'init', ...rest], { stdio: 'inherit' });
  if (made.status !== 0) process.exit(made.status ?? 1);
  rewrite(applyPorts);
} else if (command === 'ports') {
  try {
    rewrite(applyPorts);
  } catch (err) {
    process.stderr.write(`IPFS 저장소를 읽지 못했습니다: ${err.message}\n`);
    process.exit(1);
  }
} else {
  process.stderr.write('usage: ipfs-repo.mjs init|ports\n');
  process.exit(2);
}
