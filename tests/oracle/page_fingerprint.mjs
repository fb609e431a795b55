// The desk page's own fingerprint of chosen files (frontend/src/shared/
// fingerprint.js, run here under Node's Web Crypto) beside multiformats'
// CID.createV0 of the files' SHA-256.
//
// stdin:  {"files": ["base64 of the bytes", ...]}
// stdout: {"page": ["Qm...", ...], "cids": ["Qm...", ...]}   (in the same order)

import { CID } from 'multiformats/cid';
import { sha256 } from 'multiformats/hashes/sha2';
import { fileFingerprint } from '../../frontend/src/shared/fingerprint.js';
import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const page = [];
  const cids = [];
  for (const b64 of input.files) {
    const bytes = new Uint8Array(Buffer.from(b64, 'base64'));
    page.push(await fileFingerprint(new Blob([bytes])));
    cids.push(CID.createV0(await sha256.digest(bytes)).toString());
  }
  return JSON.stringify({ page, cids });
}

await runDirectly(import.meta, respond);
