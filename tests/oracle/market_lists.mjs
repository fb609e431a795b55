// Signed market lists and a creator manifest for the market page's window
// test, made by the same outside signers the page's own tests use (Node's
// Ed25519, bitcoinjs-message): frontend/tests/harness/market-fixtures.js.
//
// stdin:  {"keys": <tests/keys/market-test-keys.json>, "cid": "Qm…", "now": ISO time}
// stdout: {"manifest": text, "state": the page's stored lists state as text,
//          "asset", "creator", "receiving", "title"}

import { address, allowEntry, bundle, edKey, musicManifest, schedule, signPart } from '../../frontend/tests/harness/market-fixtures.js';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const seeded = (group) => {
    const key = edKey(input.keys[group][0].seed);
    if (key.publicKey !== input.keys[group][0].publicKey) throw new Error(`the ${group} seed does not give its key`);
    return key;
  };
  const list = seeded('list');
  const creator = seeded('creator');
  const fee = seeded('fee');
  const m = musicManifest({ asset: 'SW.M.FOREST', creator: address('window creator'), receiving: address('window receiving').address });
  const now = Date.parse(input.now);
  const iso = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
  const parts = {
    creatorAllowlist: signPart('creatorAllowlist', { format: 'sw-creator-allowlist', version: 1, entries: [allowEntry(m, input.cid)] }, creator),
    creatorDenylist: signPart('creatorDenylist', { format: 'sw-creator-denylist', version: 1, entries: [] }, creator),
    // Launched a day ago with no free blocks: the base rate of 5 % applies.
    feeSchedule: signPart('feeSchedule', schedule({ launch: { height: 1, timeNote: iso(now - 86400000) }, rules: { '*': { freeBlocks: 0, bps: 500, founders: false, volume: false, capAtoms: '50000000000', freePrice: true } } }), fee),
  };
  const lists = bundle({ key: list, sequence: 7, issuedAt: iso(now - 3600000), expiresAt: iso(now + 30 * 86400000), parts });
  const state = JSON.stringify({ format: 'sw-signed-lists-state', version: 1, sequenceFloor: 7, transitions: [], bundle: lists });
  return JSON.stringify({ manifest: m.text, state, asset: m.manifest.asset, creator: m.manifest.creator.address, receiving: m.manifest.creator.receivingAddress, title: m.manifest.title });
}

await runDirectly(import.meta, respond);
