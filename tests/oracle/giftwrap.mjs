// NIP-44 version 2 and NIP-59 gift wraps from nostr-tools, for comparison
// with the phone wallet's private messages.
//
// stdin (every key optional):
//   {"encrypt": [{"sk": hex, "pub": x-only hex, "text": "...", "nonce": 64 hex}, ...],
//    "wrap":    [{"sk": hex, "to": x-only hex, "text": "..."}, ...],        (NIP-17 message)
//    "unwrap":  [{"sk": hex, "event": wrap}, ...]}
// stdout: {"encrypt": ["payload"], "wrap": [event], "unwrap": [rumour or null]} in order.

import * as nip44 from 'nostr-tools/nip44';
import * as nip17 from 'nostr-tools/nip17';
import * as nip59 from 'nostr-tools/nip59';
import { hexToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.encrypt !== undefined) {
    answer.encrypt = input.encrypt.map(({ sk, pub, text: t, nonce }) =>
      nip44.v2.encrypt(t, nip44.v2.utils.getConversationKey(hexToBytes(sk), pub), hexToBytes(nonce)));
  }
  if (input.wrap !== undefined) {
    answer.wrap = input.wrap.map(({ sk, to, text: t }) => nip17.wrapEvent(hexToBytes(sk), { publicKey: to }, t));
  }
  if (input.unwrap !== undefined) {
    answer.unwrap = input.unwrap.map(({ sk, event }) => {
      try {
        return nip59.unwrapEvent(event, hexToBytes(sk));
      } catch {
        return null;
      }
    });
  }
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
