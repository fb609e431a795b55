// The store document: the least that names this shop towards its devices.
// It is {"v": 1, "seller": the store key, "createdAt": ms}; the store id is
// the SHA-256 of its canonical JSON, worked out again on every read rather
// than stored beside it, so a stored id can never disagree with its document.
// Only a document whose seller is the store key the desk derives now counts:
// a wallet restored from other words has another key, hence no store id.
import { canonical, isPublicKey, sha256Hex } from './lan-docs.js';

export const STORE_DOC_KEY = 'sw-store-doc-v1';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function storeDocument(storeKey, now) {
  return { v: 1, seller: storeKey, createdAt: now };
}

export const storeIdOf = (doc) => sha256Hex(canonical(doc));

function readDocument(storage) {
  try {
    const doc = JSON.parse(storage?.getItem(STORE_DOC_KEY) ?? 'null');
    if (!isObject(doc) || Object.keys(doc).length !== 3 || doc.v !== 1) return null;
    if (!isPublicKey(doc.seller) || !Number.isSafeInteger(doc.createdAt) || doc.createdAt < 1) return null;
    return doc;
  } catch {
    return null;
  }
}

// The saved store id, given only for the store key of this desk.
export function savedStoreId(storage, storeKey) {
  const doc = readDocument(storage);
  if (!doc || !isPublicKey(storeKey) || doc.seller !== storeKey) return null;
  const id = storeIdOf(doc);
  return /^[0-9a-f]{64}$/.test(id) ? id : null;
}

// Makes and keeps the document; answers its id.
export function saveStoreDocument(storage, storeKey, now) {
  const doc = storeDocument(storeKey, now);
  storage.setItem(STORE_DOC_KEY, JSON.stringify(doc));
  return storeIdOf(doc);
}
