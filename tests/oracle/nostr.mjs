// Nostr events from nostr-tools, for comparison with the program's event
// signer: the NIP-01 id, the BIP340 signature check, and events it signs itself.
//
// stdin (every key optional):
//   {"verify":   [event, ...],
//    "hash":     [event, ...],
//    "finalize": [{"sk": hex, "kind", "tags", "content", "created_at"}, ...]}
// stdout: {"verify": [boolean], "hash": ["64 hex"], "finalize": [signed event]}
//   in the same order.

import { finalizeEvent, getEventHash, verifyEvent } from 'nostr-tools/pure';
import { hexToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.verify !== undefined) answer.verify = input.verify.map((e) => verifyEvent(e));
  if (input.hash !== undefined) answer.hash = input.hash.map((e) => getEventHash(e));
  if (input.finalize !== undefined) {
    answer.finalize = input.finalize.map(({ sk, kind, tags, content, created_at }) =>
      finalizeEvent({ kind, tags, content, created_at }, hexToBytes(sk)));
  }
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
