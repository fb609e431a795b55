// The client's envelope against the independent phone-side implementation
// in tests/oracle/seal.mjs (which the desk's own tests open): with the same
// random draws both must give the same bytes, and a reply the oracle seals
// as the desk does must open in the client.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, expect, it, vi } from 'vitest';
import { installSeal } from '../src/seal/seal.js';
import { makeWindow } from './seal-window.js';

// A busy machine may be slow; nothing here waits on a clock of its own.
vi.setConfig({ testTimeout: 120_000 });

const ORACLE_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../tests/oracle');

function oracle(input) {
  const run = spawnSync(process.execPath, ['seal.mjs'], { cwd: ORACLE_DIR, input: JSON.stringify(input), encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`seal.mjs failed: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const TOKEN = '5e'.repeat(32);
const NOW = 1_766_000_123;

afterEach(() => vi.restoreAllMocks());

it('seals exactly as the oracle does and opens what the desk side seals', async () => {
  const deskPk = oracle({ pub: ['42'.repeat(32)] }).pub[0];
  // The client draws the inner nonce, the ephemeral secret and the envelope nonce, in that order.
  const draws = [new Uint8Array(16).fill(0x11), new Uint8Array(32).fill(0x22), new Uint8Array(24).fill(0x33)];
  let sent = null;
  let reply = null;
  const fetch = vi.fn(async (url, init) => {
    sent = JSON.parse(init.body);
    return new Response(JSON.stringify(reply(sent)), { status: 200 });
  });
  const win = makeWindow(`https://shop.example/staff#t=${TOKEN}&k=${deskPk}`, { fetch });
  const queue = [...draws];
  win.crypto.getRandomValues = (out) => {
    out.set(queue.shift());
    return out;
  };
  vi.spyOn(Date, 'now').mockReturnValue(NOW * 1000);
  const api = installSeal(win);

  const inner = JSON.stringify({
    v: 1, m: 'POST', path: '/api/staff/refund', ts: NOW, nonce: hex(draws[0]), body: { to: 'R9', krw: 5000, reason: '주문 취소' },
  });
  const expected = oracle({
    seal_request: [{ desk_pk: deskPk, token: TOKEN, plaintext: inner, eph_sk: hex(draws[1]), n: hex(draws[2]) }],
  }).seal_request[0];
  const answer = { v: 1, status: 503, body: { error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' } };
  reply = (envelope) => {
    const n = '44'.repeat(24);
    const ct = oracle({
      seal_reply: [{ key: expected.key, eph: envelope.eph, req_n: envelope.n, n, plaintext: JSON.stringify(answer) }],
    }).seal_reply[0];
    return { v: 1, n, ct };
  };

  const res = await win.fetch('/api/staff/refund', {
    method: 'POST',
    headers: { 'x-zulto-token': TOKEN, 'content-type': 'application/json' },
    body: JSON.stringify({ to: 'R9', krw: 5000, reason: '주문 취소' }),
  });
  expect(sent).toEqual(expected.envelope);
  expect(res.status).toBe(503);
  expect(await res.json()).toEqual(answer.body);
});
