// A zip archive as yauzl reads it, with the raw header fields the backup
// format fixes: entry order, method, DOS date and time, and any ZIP64 trace.
//
// stdin:  {"path": "archive.zip"}
// stdout: {"entries": [{"name", "method", "dos_date", "dos_time", "size",
//          "compressed_size", "sha256", "zip64", "local_zip64", "data_descriptor"}],
//          "comment": "...", "zip64_end": bool}
// Every entry is read through yauzl's stream, so its CRC-32 and sizes are checked.

import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import yauzl from 'yauzl';
import { runDirectly } from './direct.mjs';

const ZIP64_EXTRA = 0x0001;

function hasZip64Extra(extra, start, length) {
  let at = start;
  while (at + 4 <= start + length) {
    const id = extra.readUInt16LE(at);
    const size = extra.readUInt16LE(at + 2);
    if (id === ZIP64_EXTRA) return true;
    at += 4 + size;
  }
  return false;
}

function openZip(path) {
  return new Promise((resolve, reject) => {
    yauzl.open(path, { lazyEntries: true, strictFileNames: true, validateEntrySizes: true }, (err, zip) =>
      err ? reject(err) : resolve(zip),
    );
  });
}

function readEntry(zip, entry) {
  return new Promise((resolve, reject) => {
    zip.openReadStream(entry, (err, stream) => {
      if (err) return reject(err);
      const hash = createHash('sha256');
      let size = 0;
      stream.on('data', (chunk) => {
        hash.update(chunk);
        size += chunk.length;
      });
      stream.on('error', reject);
      stream.on('end', () => resolve({ size, sha256: hash.digest('hex') }));
    });
  });
}

export async function respond(text) {
  const { path } = JSON.parse(text);
  const raw = readFileSync(path);
  const zip = await openZip(path);
  const entries = [];
  await new Promise((resolve, reject) => {
    zip.on('error', reject);
    zip.on('end', resolve);
    zip.on('entry', async (entry) => {
      try {
        const read = await readEntry(zip, entry);
        const local = entry.relativeOffsetOfLocalHeader;
        const nameLength = raw.readUInt16LE(local + 26);
        const extraLength = raw.readUInt16LE(local + 28);
        entries.push({
          name: entry.fileName,
          method: entry.compressionMethod,
          dos_date: entry.lastModFileDate,
          dos_time: entry.lastModFileTime,
          size: read.size,
          compressed_size: entry.compressedSize,
          sha256: read.sha256,
          zip64: entry.extraFields.some((f) => f.id === ZIP64_EXTRA),
          local_zip64: hasZip64Extra(raw, local + 30 + nameLength, extraLength),
          data_descriptor: (entry.generalPurposeBitFlag & 0x8) !== 0,
        });
        zip.readEntry();
      } catch (error) {
        reject(error);
      }
    });
    zip.readEntry();
  });
  // A ZIP64 end-record locator sits just before the end record.
  const end = raw.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const zip64End = end >= 20 && raw.readUInt32LE(end - 20) === 0x07064b50;
  return JSON.stringify({ entries, comment: zip.comment, zip64_end: zip64End });
}

await runDirectly(import.meta, respond);
