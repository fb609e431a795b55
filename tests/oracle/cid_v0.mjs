// Version-0 content identifiers built straight from a SHA-256 digest by
// multiformats' CID.createV0: the "fingerprint" form of a file (its whole
// SHA-256 wrapped as a CIDv0), which is not the file's IPFS address.
//
// stdin:  {"files": ["base64 of the bytes", ...]}
// stdout: {"cids": ["Qm...", ...]}   (in the same order)

import { CID } from 'multiformats/cid';
import { sha256 } from 'multiformats/hashes/sha2';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const cids = [];
  for (const b64 of input.files) {
    const digest = await sha256.digest(new Uint8Array(Buffer.from(b64, 'base64')));
    cids.push(CID.createV0(digest).toString());
  }
  return JSON.stringify({ cids });
}

await runDirectly(import.meta, respond);
