// Standard Base64 as @scure/base writes and reads it (strict: exact padding,
// zero leftover bits, only the RFC 4648 alphabet).
//
// stdin:  {"bytes": ["hex", ...], "texts": ["text", ...]}
// stdout: {"encoded": ["Base64", ...], "decoded": ["hex" | null, ...]}
//         null where the decoder throws.

import { base64, hex } from '@scure/base';

try {
  let text = '';
  for await (const chunk of process.stdin) text += chunk;
  const input = JSON.parse(text);
  const encoded = input.bytes.map((h) => base64.encode(hex.decode(h)));
  const decoded = input.texts.map((t) => {
    try {
      return hex.encode(base64.decode(t));
    } catch {
      return null;
    }
  });
  process.stdout.write(JSON.stringify({ encoded, decoded }));
} catch (error) {
  process.stderr.write(`b64.mjs: ${error.stack ?? error.message}\n`);
  process.exitCode = 1;
}
