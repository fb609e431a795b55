// The device-encrypted AI key file, built and opened from @noble (HKDF-SHA256,
// AES-256-GCM), for comparison with the desk's own reader and writer.
//
// File: "SWAI1", the key-source byte, a 12-byte nonce, the ciphertext and its
// 16-byte tag. Key: HKDF-SHA256(salt = label, ikm = machine-id text or seed
// bytes, info = provider id), 32 bytes; associated data: the provider id.
//
// stdin: {"label": text,
//         "write": [{"ikm": hex, "source": 0|1, "id": text, "key": hex (the key's bytes), "nonce": hex}, ...],
//         "read":  [{"ikm": hex, "id": text, "file": hex}, ...]}
// stdout: {"write": [file hex], "read": [{"source": n, "key": hex} or {"error": text}]}

import { gcm } from '@noble/ciphers/aes.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, concatBytes, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

const magic = utf8ToBytes('SWAI1');

function write(keyFor, { ikm, source, id, key, nonce }) {
  const n = hexToBytes(nonce);
  const sealed = gcm(keyFor(ikm, id), n, utf8ToBytes(id)).encrypt(hexToBytes(key));
  return bytesToHex(concatBytes(magic, Uint8Array.of(source), n, sealed));
}

function read(keyFor, { ikm, id, file }) {
  const bytes = hexToBytes(file);
  if (bytes.length < 34 || bytes.length > 8192) return { error: 'size' };
  if (bytesToHex(bytes.subarray(0, 5)) !== bytesToHex(magic)) return { error: 'magic' };
  const source = bytes[5];
  if (source > 1) return { error: 'source' };
  try {
    const plain = gcm(keyFor(ikm, id), bytes.subarray(6, 18), utf8ToBytes(id)).decrypt(bytes.subarray(18));
    return { source, key: bytesToHex(plain) };
  } catch (e) {
    return { error: String(e.message || e) };
  }
}

export async function respond(text) {
  const ask = JSON.parse(text);
  const label = utf8ToBytes(ask.label);
  const keyFor = (ikm, id) => hkdf(sha256, hexToBytes(ikm), label, utf8ToBytes(id), 32);
  return JSON.stringify({
    write: (ask.write || []).map((w) => write(keyFor, w)),
    read: (ask.read || []).map((r) => read(keyFor, r)),
  });
}

await runDirectly(import.meta, respond);
