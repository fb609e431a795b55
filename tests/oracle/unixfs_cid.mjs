// Version-0 content identifiers of single files, computed by ipfs-unixfs-importer
// into a memory blockstore, for comparison with what the IPFS daemon answers
// when a file is added with "cid-version=0".
//
// stdin:  {"files": ["base64 of the bytes", ...],
//          "folders": [[{"name": "entry name", "bytes": "base64"}, ...], ...]}
// stdout: {"cids": ["Qm...", ...], "folders": ["Qm...", ...]}   (in the same order)
//
// A folder is its entries imported together and wrapped in one directory, as
// the daemon adds them with "wrap-with-directory=true"; its CID is that
// directory's. Either list may be left out.
//
// Every layout choice is written out rather than left to the package's
// defaults: 256 KiB fixed-size chunks wrapped as UnixFS file leaves, a balanced
// tree of at most 174 links a node, and a one-chunk file kept as its own root.

import { MemoryBlockstore } from 'blockstore-core/memory';
import { importer } from 'ipfs-unixfs-importer';
import { fixedSize } from 'ipfs-unixfs-importer/chunker';
import { balanced } from 'ipfs-unixfs-importer/layout';
import { runDirectly } from './direct.mjs';

const options = {
  cidVersion: 0,
  rawLeaves: false,
  leafType: 'file',
  reduceSingleLeafToSelf: true,
  chunker: fixedSize({ chunkSize: 262144 }),
  layout: balanced({ maxChildrenPerNode: 174 }),
};

async function cidOf(bytes) {
  const store = new MemoryBlockstore();
  let last;
  for await (const entry of importer([{ content: bytes }], store, options)) last = entry;
  return last.cid.toString();
}

async function folderCidOf(entries) {
  const store = new MemoryBlockstore();
  const source = entries.map((e) => ({ path: e.name, content: new Uint8Array(Buffer.from(e.bytes, 'base64')) }));
  let root;
  for await (const entry of importer(source, store, { ...options, wrapWithDirectory: true })) {
    if (entry.path === '') root = entry;
  }
  if (root === undefined) throw new Error('the importer gave no wrapping directory');
  return root.cid.toString();
}

export async function respond(text) {
  const input = JSON.parse(text);
  const cids = [];
  for (const b64 of input.files ?? []) cids.push(await cidOf(new Uint8Array(Buffer.from(b64, 'base64'))));
  const folders = [];
  for (const entries of input.folders ?? []) folders.push(await folderCidOf(entries));
  return JSON.stringify({ cids, folders });
}

await runDirectly(import.meta, respond);
