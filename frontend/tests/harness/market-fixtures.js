// Signed market documents made with outside code: Node's own Ed25519 for the
// maker's lists and bitcoinjs-message (from the oracles) for the creator's
// manifest signature, so the page's verifiers are checked against signers
// they share nothing with.
import { createHash, createPrivateKey, createPublicKey, createECDH, sign as edSign } from 'node:crypto';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const bitcoinMessage = require('../../../tests/oracle/node_modules/bitcoinjs-message');
const bs58check = require('../../../tests/oracle/node_modules/bs58check');

export const PREFIX = '\u0016Dirad Signed Message:\n';

const sha = (data) => createHash('sha256').update(data).digest();
export const shaHex = (data) => createHash('sha256').update(data).digest('hex');
const b64url = (buf) => Buffer.from(buf).toString('base64url');

// The canonical text the maker signs: keys sorted, no blanks.
export function canon(v) {
  if (Array.isArray(v)) return `[${v.map(canon).join(',')}]`;
  if (v && typeof v === 'object') return `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${canon(v[k])}`).join(',')}}`;
  return JSON.stringify(v);
}

export function edKey(seedText) {
  const seed = sha(`ed25519 ${seedText}`);
  const key = createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]), format: 'der', type: 'pkcs8' });
  const raw = Buffer.from(createPublicKey(key).export({ format: 'jwk' }).x, 'base64url');
  return {
    keyId: sha(raw).subarray(0, 8).toString('hex'),
    publicKey: b64url(raw),
    trusted() {
      return { keyId: this.keyId, publicKey: this.publicKey };
    },
    sign: (text) => b64url(edSign(null, Buffer.from(text, 'utf8'), key)),
  };
}

export function address(seedText) {
  const priv = sha(`secp256k1 ${seedText}`);
  const ecdh = createECDH('secp256k1');
  ecdh.setPrivateKey(priv);
  const pub = ecdh.getPublicKey(null, 'compressed');
  const h160 = createHash('ripemd160').update(sha(pub)).digest();
  return { priv, address: bs58check.encode(Buffer.concat([Buffer.from([60]), h160])) };
}

const FORMATS = {
  creatorAllowlist: ['sw-creator-allowlist', 'SABLEWICK-CREATOR-ALLOWLIST-V1'],
  creatorDenylist: ['sw-creator-denylist', 'SABLEWICK-CREATOR-DENYLIST-V1'],
  feeSchedule: ['sw-fee-schedule', 'SABLEWICK-FEE-SCHEDULE-V1'],
};

export function signPart(name, doc, key, { listVersion = 1, issuedAt = '2026-12-01T00:00:00Z', docSha256 = shaHex(canon(doc)) } = {}) {
  const [format, domain] = FORMATS[name];
  return {
    doc,
    signature: { format: `${format}-signature`, version: 1, keyId: key.keyId, listVersion, issuedAt, algorithm: 'Ed25519', domain, docSha256, signature: key.sign(`${domain}\n${listVersion}\n${issuedAt}\n${canon(doc)}`) },
  };
}

export function transition(index, added, signers, { retire = [], issuedAt = '2026-12-01T00:00:00Z' } = {}) {
  const body = { format: 'sw-list-key-transition', version: 1, index, issuedAt, add: added.trusted(), retire };
  const text = `SABLEWICK-LIST-KEY-TRANSITION-V1\n${canon(body)}`;
  return { ...body, signatures: signers.map((k) => ({ keyId: k.keyId, signature: k.sign(text) })) };
}

// The bundle text; `parts` maps part names to {doc, signature} or null.
export function bundle({ key, sequence = 1, issuedAt = '2026-12-10T00:00:00Z', expiresAt = '2027-01-10T00:00:00Z', parts = {}, transitions = [], fee = true }) {
  const names = ['gameRegistry', 'creatorAllowlist', 'creatorDenylist', ...(fee ? ['feeSchedule'] : [])];
  const partsOut = {};
  const refs = {};
  for (const n of names) {
    const p = parts[n] ?? null;
    partsOut[n] = p;
    refs[n] = p === null ? null : { sha256: shaHex(canon(p)) };
  }
  const body = { sequence, issuedAt, expiresAt, parts: refs };
  return JSON.stringify({
    format: 'sw-signed-lists',
    version: 1,
    body,
    parts: partsOut,
    transitions,
    signature: { keyId: key.keyId, algorithm: 'Ed25519', domain: 'SABLEWICK-SIGNED-LISTS-V1', signature: key.sign(`SABLEWICK-SIGNED-LISTS-V1\n${canon(body)}`) },
  });
}

export function schedule(overrides = {}) {
  return {
    format: 'sw-fee-schedule',
    version: 1,
    scheduleId: 'sw-market',
    launch: { height: 1000, timeNote: '2026-12-01T00:00:00Z' },
    rules: { '*': { freeBlocks: 100, bps: 500, founders: true, volume: true, capAtoms: '50000000000', freePrice: true } },
    founders: { bps: 100, blocks: 50, sellers: [] },
    volume: { bps: 200, thresholdAtoms: '0', sellers: [] },
    regions: { mode: 'none' },
    ...overrides,
  };
}

const cid = (n) => `Qm${String(n).padEnd(44, 'a').slice(0, 44)}`;

// A music manifest signed by the creator key; `edit` changes the unsigned
// manifest before signing.
export function musicManifest({ asset = 'SW.M.FOREST', creator = address('creator'), receiving = address('receiving').address, price = '100000000', edit = (m) => m, files = null } = {}) {
  const audio = files?.audio ?? Buffer.from('ID3\u0003\u0000music bytes');
  let m = {
    format: 'sw-creator-manifest',
    version: 2,
    type: 'music',
    asset,
    title: '숲의 노래',
    description: '조용한 곡',
    files: [{ path: 'song.mp3', cid: cid('song'), sha256: shaHex(audio), size: audio.length, mime: 'audio/mpeg' }],
    cover: null,
    creator: { address: creator.address, receivingAddress: receiving },
    price: price === null ? null : { atoms: price },
    fee: { policy: 'sw-fee-schedule-v1', scheduleId: 'sw-market' },
    details: { previewFile: null, previewStartMs: null, previewEndMs: null },
    createdAt: '2026-11-30T10:00:00Z',
  };
  m = edit(m);
  const message = `SABLEWICK-CREATOR-MANIFEST-V2\n${m.asset}\nsha256:${shaHex(canon(m))}`;
  const value = bitcoinMessage.sign(message, creator.priv, true, PREFIX).toString('base64');
  const signed = { ...m, signature: { scheme: 'rvn-signmessage', domain: 'SABLEWICK-CREATOR-MANIFEST-V2', address: creator.address, value } };
  return { manifest: signed, text: canon(signed), bytes: new Uint8Array(Buffer.from(canon(signed))), files: { [m.files[0].cid]: new Uint8Array(audio) }, message };
}

export function verifyCreatorSignature(message, address, value) {
  return bitcoinMessage.verify(message, address, value, PREFIX);
}

export function allowEntry(m, manifestCid, overrides = {}) {
  return {
    asset: m.manifest.asset,
    type: m.manifest.type,
    manifestCid,
    manifestSha256: shaHex(m.bytes),
    creatorAddress: m.manifest.creator.address,
    receivingAddress: m.manifest.creator.receivingAddress,
    gameIndex: 7,
    feeBps: 500,
    origins: ['https://forest.example'],
    status: 'verified',
    verifiedAt: '2026-12-01T00:00:00Z',
    ...overrides,
  };
}

export const cidOf = cid;

// A memory storage with the Storage interface the page uses.
export function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    removeItem: (k) => items.delete(k),
    items,
  };
}
