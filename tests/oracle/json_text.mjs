// JSON texts as JavaScript writes them, and multibase base64url as
// multiformats writes it.
//
// stdin:  {"pretty": [value, ...], "compact": [value, ...], "base64url": ["text", ...]}
// stdout: {"pretty": [JSON.stringify(v, null, 2), ...], "compact": [JSON.stringify(v), ...],
//          "base64url": ["u...", ...]}   (each text's UTF-8 bytes, multibase-prefixed)

import { base64url } from 'multiformats/bases/base64';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const pretty = (input.pretty ?? []).map((v) => JSON.stringify(v, null, 2));
  const compact = (input.compact ?? []).map((v) => JSON.stringify(v));
  const encoder = new TextEncoder();
  const b64 = (input.base64url ?? []).map((t) => base64url.encode(encoder.encode(t)));
  return JSON.stringify({ pretty, compact, base64url: b64 });
}

await runDirectly(import.meta, respond);
