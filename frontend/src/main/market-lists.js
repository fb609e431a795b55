// The signed market lists: which creators the maker reviewed, which names or
// creators are blocked, and the platform fee schedule. The page believes only
// a bundle that verifies against keys this build carries or that those keys
// handed on through signed key transitions. The last good bundle stays in
// local storage with a sequence floor, so a validly signed older bundle is
// refused once a newer one was seen.
//
// Every failure is a reason code with an optional detail, never an exception.
import {
  PARTS,
  exactKeys,
  ed25519Verifies,
  fromBase64url,
  intIn,
  isHex,
  isPlainObject,
  isTime,
  keyIdOf,
  looseCanonical,
  sha256Hex,
  utf8,
  verifyPart,
} from './market-fees.js';

export const STATE_KEY = 'sw-signed-lists-v1';
export const MAX_BYTES = 8 * 1024 * 1024;
const MAX_SAFE = 2 ** 53 - 1;
const HOUR = 3600000;
const BUNDLE_DOMAIN = 'SABLEWICK-SIGNED-LISTS-V1';
const TRANSITION_DOMAIN = 'SABLEWICK-LIST-KEY-TRANSITION-V1';
const PART_NAMES = ['gameRegistry', 'creatorAllowlist', 'creatorDenylist', 'feeSchedule'];

const failure = (reason, detail = '') => ({ ok: false, reason, detail });

export const emptyState = () => ({ format: 'sw-signed-lists-state', version: 1, sequenceFloor: 0, transitions: [], bundle: null });

// ---- trust ----

const currentKeys = (trust) => trust.keys.filter((k) => !trust.retired.includes(k.keyId));

function signatureVerifies(key, signature, text) {
  const publicKey = fromBase64url(key?.publicKey);
  const sig = fromBase64url(signature);
  if (!publicKey || publicKey.length !== 32 || keyIdOf(publicKey) !== key.keyId || !sig || sig.length !== 64) return false;
  return ed25519Verifies(publicKey, sig, text);
}

// Applies one key transition; answers the new trust or a failure.
export function applyTransition(trust, t) {
  const fail = (detail) => failure('transition', detail);
  if (!exactKeys(t, ['format', 'version', 'index', 'issuedAt', 'add', 'retire', 'signatures']) || t.format !== 'sw-list-key-transition' || t.version !== 1) return fail('shape');
  if (t.index !== trust.transitions.length + 1) return fail('index');
  if (!isTime(t.issuedAt)) return failure('shape', 'time');
  if (!exactKeys(t.add, ['keyId', 'publicKey']) || !isHex(t.add.keyId, 16) || typeof t.add.publicKey !== 'string') return fail('key-shape');
  const added = fromBase64url(t.add.publicKey);
  if (!added || added.length !== 32) return fail('key-encoding');
  if (keyIdOf(added) !== t.add.keyId) return fail('key-id');
  const retire = t.retire;
  if (!Array.isArray(retire) || retire.length > 16 || !retire.every((id) => isHex(id, 16)) || new Set(retire).size !== retire.length || retire.includes(t.add.keyId))
    return fail('retire');
  if (trust.retired.includes(t.add.keyId)) return fail('resurrect');
  const sigs = t.signatures;
  if (!Array.isArray(sigs) || sigs.length < 2 || sigs.length > 4 || !sigs.every((s) => exactKeys(s, ['keyId', 'signature']))) return fail('signatures');
  const text = `${TRANSITION_DOMAIN}\n${looseCanonical({ format: t.format, version: t.version, index: t.index, issuedAt: t.issuedAt, add: { keyId: t.add.keyId, publicKey: t.add.publicKey }, retire })}`;
  if (!sigs.some((s) => s.keyId === t.add.keyId && signatureVerifies(t.add, s.signature, text))) return fail('new-key-proof');
  const current = currentKeys(trust);
  const authorised = sigs.some((s) => {
    if (s.keyId === t.add.keyId) return false;
    const key = current.find((k) => k.keyId === s.keyId);
    return key && signatureVerifies(key, s.signature, text);
  });
  if (!authorised) return fail('not-authorized');
  const next = {
    keys: current.some((k) => k.keyId === t.add.keyId) ? [...trust.keys] : [...trust.keys, { keyId: t.add.keyId, publicKey: t.add.publicKey }],
    retired: [...trust.retired, ...retire.filter((id) => !trust.retired.includes(id))],
    transitions: [...trust.transitions, t],
  };
  if (currentKeys(next).length === 0) return fail('no-key-left');
  return { ok: true, trust: next };
}

// The built-in list keys with the stored transitions applied in order, up
// to the first that fails.
export function trustOf(listKeys, transitions) {
  let trust = { keys: [...listKeys], retired: [], transitions: [] };
  for (const t of Array.isArray(transitions) ? transitions : []) {
    const next = applyTransition(trust, t);
    if (!next.ok) break;
    trust = next.trust;
  }
  return trust;
}

// ---- bundle ----

const partRef = (v) => v === null || (exactKeys(v, ['sha256']) && isHex(v.sha256, 64));
const partBody = (v) => v === null || exactKeys(v, ['doc', 'signature']);
const partKeys = (v) => exactKeys(v, PART_NAMES) || exactKeys(v, PART_NAMES.slice(0, 3));

// Verifies a bundle text against a trust state. `builtin` holds the
// built-in keys of each part ({creator, fee}); `timeChecks` is off when the
// stored bundle is read back.
export function verifyBundle(text, trust, builtin = {}, { feeAddress = '' } = {}) {
  if (typeof text !== 'string' || utf8(text).length > MAX_BYTES) return failure('too-large');
  let b;
  try {
    b = JSON.parse(text);
  } catch {
    return failure('not-json');
  }
  if (!exactKeys(b, ['format', 'version', 'body', 'parts', 'transitions', 'signature']) || b.format !== 'sw-signed-lists' || b.version !== 1) return failure('shape', 'bundle');
  const body = b.body;
  if (!exactKeys(body, ['sequence', 'issuedAt', 'expiresAt', 'parts']) || !intIn(body.sequence, 1, MAX_SAFE) || !partKeys(body.parts) || !partKeys(b.parts))
    return failure('shape', 'body');
  if (Object.keys(body.parts).length !== Object.keys(b.parts).length) return failure('shape', 'body');
  if (!isTime(body.issuedAt) || !isTime(body.expiresAt)) return failure('shape', 'time');
  for (const name of Object.keys(body.parts)) {
    const ref = body.parts[name];
    const part = b.parts[name];
    if (!partRef(ref) || !partBody(part) || (ref === null) !== (part === null)) return failure('shape', `part-${name}`);
  }
  if (!Array.isArray(b.transitions) || b.transitions.length > 64) return failure('transition', 'list');
  let t = trust;
  for (const entry of b.transitions) {
    const index = isPlainObject(entry) ? entry.index : undefined;
    if (Number.isSafeInteger(index) && index >= 1 && index <= t.transitions.length) {
      const known = looseCanonical(t.transitions[index - 1]);
      if (known === null || looseCanonical(entry) !== known) return failure('transition', 'fork');
      continue;
    }
    const next = applyTransition(t, entry);
    if (!next.ok) return next;
    t = next.trust;
  }
  const s = b.signature;
  if (!exactKeys(s, ['keyId', 'algorithm', 'domain', 'signature']) || s.algorithm !== 'Ed25519' || s.domain !== BUNDLE_DOMAIN || !isHex(s.keyId, 16) || typeof s.signature !== 'string')
    return failure('shape', 'signature');
  const key = currentKeys(t).find((k) => k.keyId === s.keyId);
  if (!key) return failure('unknown-key');
  const bodyText = looseCanonical(body);
  if (bodyText === null) return failure('shape', 'canonical');
  if (!signatureVerifies(key, s.signature, `${BUNDLE_DOMAIN}\n${bodyText}`)) return failure('signature');
  const docs = { creatorAllowlist: null, creatorDenylist: null, feeSchedule: null };
  for (const name of Object.keys(b.parts)) {
    const part = b.parts[name];
    if (part === null) continue;
    const canon = looseCanonical({ doc: part.doc, signature: part.signature });
    if (canon === null || sha256Hex(canon) !== body.parts[name].sha256) return failure('part-hash', name);
    if (!PARTS[name]) continue;
    const own = name === 'feeSchedule' ? builtin.fee ?? [] : builtin.creator ?? [];
    const keys = mergeKeys(own, currentKeys(t), t.retired);
    const copy = structuredClone(part);
    const verified = verifyPart(name, copy.doc, copy.signature, keys, { feeAddress });
    if (verified.error) return failure('part-invalid', `${name}: ${verified.message}`.slice(0, 200));
    docs[name] = verified.doc;
  }
  return {
    ok: true,
    sequence: body.sequence,
    issuedAt: body.issuedAt,
    expiresAt: body.expiresAt,
    issuedMs: Date.parse(body.issuedAt),
    expiresMs: Date.parse(body.expiresAt),
    docs,
    trust: t,
    bodyText,
  };
}

function mergeKeys(own, current, retired) {
  const byId = new Map();
  for (const k of [...own, ...current]) if (k && !retired.includes(k.keyId) && !byId.has(k.keyId)) byId.set(k.keyId, k);
  return [...byId.values()];
}

// The stored state, or the empty one for anything that breaks its shape.
export function readState(storage) {
  let raw = null;
  try {
    raw = storage?.getItem(STATE_KEY) ?? null;
  } catch {
    return emptyState();
  }
  if (raw === null) return emptyState();
  try {
    const s = JSON.parse(raw);
    const ok =
      isPlainObject(s) &&
      s.format === 'sw-signed-lists-state' &&
      s.version === 1 &&
      intIn(s.sequenceFloor, 0, MAX_SAFE) &&
      Array.isArray(s.transitions) &&
      s.transitions.length <= 64 &&
      (s.bundle === null || typeof s.bundle === 'string');
    return ok ? { format: s.format, version: 1, sequenceFloor: s.sequenceFloor, transitions: s.transitions, bundle: s.bundle } : emptyState();
  } catch {
    return emptyState();
  }
}

// Applies a fetched bundle text to a stored state.
export function applyBundle(text, state, { listKeys, builtin, now, feeAddress = '' }) {
  const trust = trustOf(listKeys, state.transitions);
  const v = verifyBundle(text, trust, builtin, { feeAddress });
  if (!v.ok) return v;
  if (v.sequence < state.sequenceFloor) return failure('rollback', `${v.sequence} < ${state.sequenceFloor}`);
  if (v.sequence === state.sequenceFloor) {
    const stored = state.bundle === null ? null : verifyBundle(state.bundle, trust, builtin, { feeAddress });
    if (stored?.ok && stored.bodyText === v.bodyText) return { ok: true, changed: false, state };
    return failure('same-sequence-different');
  }
  if (v.issuedMs > now + 24 * HOUR) return failure('not-yet-valid');
  if (v.expiresMs <= now) return failure('expired');
  if (v.expiresMs <= v.issuedMs || v.expiresMs - v.issuedMs > 4320 * HOUR) return failure('lifetime');
  return { ok: true, changed: true, state: { format: 'sw-signed-lists-state', version: 1, sequenceFloor: v.sequence, transitions: v.trust.transitions, bundle: text } };
}

// The one source: the signed lists address through the native fetch.
export function httpSource(url, call, { timeoutMs = 15050 } = {}) {
  let u;
  try {
    u = new URL(url);
  } catch {
    throw new Error('https only');
  }
  const local = u.protocol === 'http:' && (u.hostname === '127.0.0.1' || u.hostname === 'localhost');
  if (u.protocol !== 'https:' && !local) throw new Error('https only');
  return {
    id: `http:${u.origin}${u.pathname}`,
    async get() {
      let timer;
      const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error('timeout')), timeoutMs);
      });
      try {
        const answer = await Promise.race([call('market_http_get', { url }), timeout]);
        if (!answer || answer.ok !== true) throw new Error(`http ${answer?.status ?? ''}`.trim());
        if (typeof answer.text !== 'string') throw new Error('not-text');
        if (utf8(answer.text).length > MAX_BYTES) throw new Error('too-large');
        return answer.text;
      } finally {
        clearTimeout(timer);
      }
    },
  };
}

const errorText = (e) => String(e?.message ?? e ?? '');

// The lists module: `current` always, `refresh` only with a source and a list key.
export function createLists({ keys = {}, sources = [], storage = globalThis.localStorage, now = () => Date.now(), builtinLists = {}, feeAddress = '' } = {}) {
  const listKeys = keys.list ?? [];
  const builtin = { creator: keys.creator ?? [], fee: keys.fee ?? [] };
  const base = {
    allowlist: builtinLists.allowlist ?? null,
    denylist: builtinLists.denylist ?? null,
    feeSchedule: builtinLists.feeSchedule ?? null,
  };

  function current() {
    try {
      const state = readState(storage);
      if (state.bundle === null) return { ...base, source: 'builtin', sequence: 0, expiresAt: null, say: '기본 목록을 쓰고 있어요(받은 최신 목록 없음).' };
      const v = verifyBundle(state.bundle, trustOf(listKeys, state.transitions), builtin, { feeAddress });
      if (!v.ok) return { ...base, source: 'builtin', sequence: 0, expiresAt: null, say: '기본 목록을 쓰고 있어요(받은 최신 목록 없음).' };
      if (v.expiresMs <= now())
        return {
          allowlist: base.allowlist,
          denylist: v.docs.creatorDenylist ?? base.denylist,
          feeSchedule: v.docs.feeSchedule ?? base.feeSchedule,
          source: 'expired',
          sequence: v.sequence,
          expiresAt: v.expiresAt,
          say: `최신 목록(${v.sequence}번)의 기한이 지났어요. 「검증됨」은 기본 목록으로 돌아가고, 차단과 수수료 일정은 그대로 지켜요. 새 목록을 받으면 다시 적용해요.`,
        };
      return {
        allowlist: v.docs.creatorAllowlist,
        denylist: v.docs.creatorDenylist,
        feeSchedule: v.docs.feeSchedule,
        source: 'update',
        sequence: v.sequence,
        expiresAt: v.expiresAt,
        say: `최신 목록 ${v.sequence}번을 쓰고 있어요.`,
      };
    } catch {
      return { ...base, source: 'builtin', sequence: 0, expiresAt: null, say: '기본 목록을 쓰고 있어요.' };
    }
  }

  const lists = { current };
  if (sources.length > 0 && listKeys.length > 0) {
    lists.refresh = async () => {
      const state = readState(storage);
      const tried = [];
      for (const source of sources) {
        let text;
        try {
          text = await source.get();
        } catch (e) {
          tried.push({ source: source.id, reason: 'network', detail: errorText(e).slice(0, 80) });
          continue;
        }
        const applied = applyBundle(text, state, { listKeys, builtin, now: now(), feeAddress });
        if (!applied.ok) {
          tried.push({ source: source.id, reason: applied.reason, detail: applied.detail ?? '' });
          continue;
        }
        tried.push({ source: source.id, reason: 'ok', detail: '' });
        if (applied.changed) {
          try {
            storage.setItem(STATE_KEY, JSON.stringify(applied.state));
          } catch {
            // The lists apply for this session; the next start fetches again.
          }
        }
        return { applied: true, changed: applied.changed, source: source.id, tried, state: applied.state };
      }
      return { applied: false, changed: false, source: null, tried, state };
    };
  }
  return lists;
}
