// Nostr events signed and serialised by independent code, for
// comparison with the program's own event check.
//
// stdin:  {"sign":      [{"sk": "64 hex", "kind", "created_at", "tags", "content"}, ...],
//          "sign_any":  [same, tags of any JSON shape, optional "pubkey_as": the
//                        key text to hash and publish instead of the lower-case hex],
//          "serialise": [{"pubkey", "created_at", "kind", "tags", "content"}, ...]}
//                                                   (each list optional)
// stdout: {"signed": [event, ...], "signed_any": [event, ...], "serialised": ["text", ...]}
//
// "sign" is nostr-tools itself. nostr-tools refuses tags that are
// not lists of texts, so "sign_any" hashes JSON.stringify of the id array (the
// reference writer of that text) and signs with @noble/curves' BIP340 Schnorr;
// "serialise" is that same JSON.stringify text.

import { finalizeEvent } from 'nostr-tools/pure';
import { schnorr } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

const idText = ({ pubkey, created_at, kind, tags, content }) =>
  JSON.stringify([0, pubkey, created_at, kind, tags, content]);

function ordered(event) {
  const { id, pubkey, created_at, kind, tags, content, sig } = event;
  return { id, pubkey, created_at, kind, tags, content, sig };
}

function signAny({ sk, kind, created_at, tags, content, pubkey_as }) {
  const secret = hexToBytes(sk);
  const pubkey = pubkey_as ?? bytesToHex(schnorr.getPublicKey(secret));
  const digest = sha256(new TextEncoder().encode(idText({ pubkey, created_at, kind, tags, content })));
  const sig = bytesToHex(schnorr.sign(digest, secret));
  return { id: bytesToHex(digest), pubkey, created_at, kind, tags, content, sig };
}

export async function respond(text) {
  const input = JSON.parse(text);
  const signed = (input.sign ?? []).map(({ sk, kind, created_at, tags, content }) =>
    ordered(finalizeEvent({ kind, created_at, tags, content }, hexToBytes(sk))),
  );
  const signed_any = (input.sign_any ?? []).map(signAny);
  const serialised = (input.serialise ?? []).map(idText);
  return JSON.stringify({ signed, signed_any, serialised });
}

await runDirectly(import.meta, respond);
