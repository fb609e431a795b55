// Zip archives as yazl writes them: the well-formed half of the hostile
// archive corpus (Unix modes of any kind, twin base names, many entries,
// Deflate), written by an implementation that is not ours.
//
// stdin:  {"out": "path", "entries": [{"name": "a/b", "text": "...", "mode": 33188,
//          "compress": true, "dir": false}, ...]}
//         ("hex" in place of "text" gives the bytes; "dir": true adds a folder entry)
// stdout: {"ok": true}

import { createWriteStream } from 'node:fs';
import yazl from 'yazl';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const zip = new yazl.ZipFile();
  const mtime = new Date(Date.UTC(2025, 2, 1, 12, 0, 0));
  for (const e of input.entries) {
    const options = e.dir ? { mtime } : { mtime, compress: e.compress ?? true };
    if (e.mode != null) options.mode = e.mode;
    if (e.dir) {
      zip.addEmptyDirectory(e.name, options);
    } else {
      const bytes = e.hex != null ? Buffer.from(e.hex, 'hex') : Buffer.from(e.text ?? '', 'utf8');
      zip.addBuffer(bytes, e.name, options);
    }
  }
  zip.end();
  await new Promise((resolve, reject) => {
    const out = createWriteStream(input.out);
    out.on('close', resolve);
    out.on('error', reject);
    zip.outputStream.on('error', reject);
    zip.outputStream.pipe(out);
  });
  return JSON.stringify({ ok: true });
}

await runDirectly(import.meta, respond);
