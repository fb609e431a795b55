// dag-pb blocks encoded by @ipld/dag-pb, the links a reader finds in them, and
// version-0 CIDs read and made by multiformats.
//
// stdin: {
//   "blocks": [{"data": "base64" | null,
//               "links": [{"kind": "v0" | "v1-pb" | "v1-raw" | "identity",
//                          "seed": "text hashed for the link's digest",
//                          "name": "text" | null, "tsize": n | null}]}],
//   "texts": ["Qm...", ...],      // read as CIDs
//   "files": ["base64", ...],     // each made into CID.createV0(sha256(bytes))
//   "varints": [n, ...]           // encoded (values up to 2^53 - 1)
// }
// stdout: {
//   "blocks": [{"bytes": "hex", "v0_links": ["Qm...", ...],
//               "prefix_ends": [length of the encoding of only the first k links, k = 0..n]}],
//   "texts": [{"v0": bool, "digest": "hex" | null}],
//   "files": ["Qm...", ...],
//   "varints": ["hex", ...]
// }

import * as dagPB from '@ipld/dag-pb';
import { CID } from 'multiformats/cid';
import { sha256 } from 'multiformats/hashes/sha2';
import { identity } from 'multiformats/hashes/identity';
import * as raw from 'multiformats/codecs/raw';
import { varint } from 'multiformats';
import { runDirectly } from './direct.mjs';

const hexOf = (bytes) => Buffer.from(bytes).toString('hex');

async function linkCid(spec) {
  const seed = new TextEncoder().encode(spec.seed);
  switch (spec.kind) {
    case 'v0':
      return CID.createV0(await sha256.digest(seed));
    case 'v1-pb':
      return CID.createV1(dagPB.code, await sha256.digest(seed));
    case 'v1-raw':
      return CID.createV1(raw.code, await sha256.digest(seed));
    case 'identity':
      return CID.createV1(raw.code, identity.digest(seed));
    default:
      throw new Error(`unknown link kind ${spec.kind}`);
  }
}

async function buildLinks(specs) {
  const links = [];
  for (const spec of specs) {
    const link = { Hash: await linkCid(spec) };
    if (spec.name !== null && spec.name !== undefined) link.Name = spec.name;
    if (spec.tsize !== null && spec.tsize !== undefined) link.Tsize = spec.tsize;
    links.push(link);
  }
  return links;
}

export async function respond(text) {
  const input = JSON.parse(text);
  const out = { blocks: [], texts: [], files: [], varints: [] };

  for (const block of input.blocks ?? []) {
    const links = await buildLinks(block.links);
    const node = { Links: links };
    if (block.data !== null && block.data !== undefined) node.Data = new Uint8Array(Buffer.from(block.data, 'base64'));
    const bytes = dagPB.encode(dagPB.prepare(node));
    const decoded = dagPB.decode(bytes);
    const v0 = decoded.Links.filter((l) => l.Hash.version === 0).map((l) => l.Hash.toString());
    const ends = [];
    for (let k = 0; k <= decoded.Links.length; k++) ends.push(dagPB.encode({ Links: decoded.Links.slice(0, k) }).length);
    out.blocks.push({ bytes: hexOf(bytes), v0_links: v0, prefix_ends: ends });
  }

  for (const t of input.texts ?? []) {
    let cid = null;
    try {
      cid = CID.parse(t);
    } catch {
      cid = null;
    }
    const v0 = cid !== null && cid.version === 0;
    out.texts.push({ v0, digest: v0 ? Buffer.from(cid.multihash.digest).toString('hex') : null });
  }

  for (const f of input.files ?? []) {
    const digest = await sha256.digest(new Uint8Array(Buffer.from(f, 'base64')));
    out.files.push(CID.createV0(digest).toString());
  }

  for (const n of input.varints ?? []) out.varints.push(hexOf(varint.encodeTo(n, new Uint8Array(varint.encodingLength(n)))));

  return JSON.stringify(out);
}

await runDirectly(import.meta, respond);
