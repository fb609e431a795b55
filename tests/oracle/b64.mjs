// Standard Base64 as @scure/base writes and reads it (strict: exact padding,
// zero leftover bits, only the RFC 4648 alphabet).
//
// stdin:  {"bytes": ["hex", ...], "texts": ["text", ...]}
// stdout: {"encoded": ["Base64", ...], "decoded": ["hex" | null, ...]}
//         null where the decoder throws.

import { base64, hex } from '@scure/base';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const encoded = input.bytes.map((h) => base64.encode(hex.decode(h)));
  const decoded = input.texts.map((t) => {
    try {
      return hex.encode(base64.decode(t));
    } catch {
      return null;
    }
  });
  return JSON.stringify({ encoded, decoded });
}

await runDirectly(import.meta, respond);
