// The market's shared rules, all in the page's own script: product kinds and
// names, Ravencoin addresses, the strict canonical JSON that the signed
// documents are hashed in, the verifiers of the three signed part documents
// (creator allowlist, creator denylist, fee schedule), and the platform fee:
// which rate applies at a chain height, how a price splits, how it is shown.
//
// Amounts are atoms (10^-8 RVN) held as BigInt and passed around as decimal
// texts; nothing here goes through a floating-point number. Failures are
// values ({ error: code }), never exceptions to the page.
import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base58, base64urlnopad, createBase58check, hex } from '@scure/base';

export const ATOMS_PER_RVN = 100000000n;
const MAX_SAFE = 2 ** 53 - 1;

export const KINDS = {
  game: { letter: 'G', label: '게임', bondedPay: false, runsCode: true },
  music: { letter: 'M', label: '음악', bondedPay: true, runsCode: false },
  book: { letter: 'B', label: '책', bondedPay: true, runsCode: false },
  ticket: { letter: 'T', label: '티켓', bondedPay: true, runsCode: false },
  digital: { letter: 'X', label: '그 밖의 디지털 상품', bondedPay: true, runsCode: false },
};
export const KIND_NAMES = Object.keys(KINDS);

export function kindOfName(name) {
  const letter = /^SW\.([A-Z])\./.exec(String(name))?.[1];
  return KIND_NAMES.find((k) => KINDS[k].letter === letter) ?? null;
}

// ---- small shapes ----

export const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A record listed with exact keys has these and no others.
export function exactKeys(v, keys) {
  if (!isPlainObject(v)) return false;
  const have = Object.keys(v);
  return have.length === keys.length && keys.every((k) => Object.hasOwn(v, k));
}

export const intIn = (v, lo, hi) => Number.isSafeInteger(v) && v >= lo && v <= hi;
export const isHex = (v, n) => typeof v === 'string' && v.length === n && /^[0-9a-f]+$/.test(v);
export const isCidV0 = (v) => typeof v === 'string' && /^Qm[1-9A-HJ-NP-Za-km-z]{44}$/.test(v);
export const parsesAsDate = (v) => typeof v === 'string' && v.length > 0 && !Number.isNaN(Date.parse(v));

// A signed document's time: YYYY-MM-DDTHH:MM:SS, an optional fraction of up
// to three digits and "Z".
export function isTime(v) {
  return typeof v === 'string' && v.length <= 40 && /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,3})?Z$/.test(v) && parsesAsDate(v);
}

export function isHttpsOrigin(v) {
  if (typeof v !== 'string') return false;
  try {
    const u = new URL(v);
    return u.protocol === 'https:' && u.origin === v;
  } catch {
    return false;
  }
}

export const toHex = (bytes) => hex.encode(bytes);
export const utf8 = (text) => new TextEncoder().encode(text);
export const sha256Hex = (bytesOrText) => toHex(sha256(typeof bytesOrText === 'string' ? utf8(bytesOrText) : bytesOrText));

// base64url without "=" signs; null for anything else.
export function fromBase64url(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text)) return null;
  try {
    return base64urlnopad.decode(text);
  } catch {
    return null;
  }
}

export function keyIdOf(publicKey) {
  return toHex(sha256(publicKey).subarray(0, 8));
}

// Ed25519 over the UTF-8 text; false for keys or signatures of the wrong size.
export function ed25519Verifies(publicKey, signature, text) {
  if (!(publicKey instanceof Uint8Array) || publicKey.length !== 32) return false;
  if (!(signature instanceof Uint8Array) || signature.length !== 64) return false;
  try {
    return ed25519.verify(signature, utf8(text), publicKey);
  } catch {
    return false;
  }
}

// ---- canonical JSON ----

function canonical(value, number) {
  if (value === null) return 'null';
  switch (typeof value) {
    case 'boolean':
      return value ? 'true' : 'false';
    case 'string':
      return JSON.stringify(value);
    case 'number':
      return number(value);
    case 'object': {
      if (Array.isArray(value)) {
        const parts = [];
        for (let i = 0; i < value.length; i++) {
          const p = canonical(value[i], number);
          if (p === null) return null;
          parts.push(p);
        }
        return `[${parts.join(',')}]`;
      }
      const parts = [];
      // The default sort compares UTF-16 code units, which is the order asked for.
      for (const key of Object.keys(value).sort()) {
        const p = canonical(value[key], number);
        if (p === null) return null;
        parts.push(`${JSON.stringify(key)}:${p}`);
      }
      return `{${parts.join(',')}}`;
    }
    default:
      return null;
  }
}

// The part documents' form: only safe integers as numbers. Null when the
// value has no such form.
export function strictCanonical(value) {
  return canonical(value, (n) => (Number.isSafeInteger(n) ? JSON.stringify(n) : null));
}

// The bundle's form: any finite number as the JSON writer writes it.
export function looseCanonical(value) {
  return canonical(value, (n) => (Number.isFinite(n) ? JSON.stringify(n) : null));
}

// ---- names and addresses ----

const FORBIDDEN_PIECES = new Set(['RVN', 'DIRAD', 'RAVENCOIN']);

export function isProductName(name, kind = null) {
  if (typeof name !== 'string' || name.length > 30) return false;
  const m = /^SW\.([A-Z])\.([A-Z0-9._]+)$/.exec(name);
  if (!m) return false;
  const k = kindOfName(name);
  if (!k || (kind !== null && k !== kind)) return false;
  const work = m[2];
  if (/[._]{2}/.test(name) || /[._]$/.test(name) || /^[._]/.test(work)) return false;
  return work.split('.').every((piece) => piece && !FORBIDDEN_PIECES.has(piece));
}

const b58check = createBase58check(sha256);

export function isAddress(address, exactly34 = false) {
  if (typeof address !== 'string' || !/^R[1-9A-HJ-NP-Za-km-z]{25,34}$/.test(address)) return false;
  if (exactly34 && address.length !== 34) return false;
  try {
    const payload = b58check.decode(address);
    return payload.length === 21 && payload[0] === 60;
  } catch {
    return false;
  }
}

export { base58 };

// ---- atoms ----

export function atomsOf(text) {
  if (typeof text === 'bigint') return text;
  if (typeof text !== 'string' || !/^(0|[1-9][0-9]*)$/.test(text)) return null;
  return BigInt(text);
}

// "1.5", "300", "0.00001".
export function rvnText(atoms) {
  const a = typeof atoms === 'bigint' ? atoms : atomsOf(String(atoms));
  if (a === null) return '';
  const whole = a / ATOMS_PER_RVN;
  const frac = (a % ATOMS_PER_RVN).toString().padStart(8, '0').replace(/0+$/, '');
  return frac ? `${whole}.${frac}` : `${whole}`;
}

// A typed amount: at most 11 integer and 8 fraction digits, blanks around it.
export function readRvn(text) {
  const m = /^\s*([0-9]{1,11})(?:\.([0-9]{1,8}))?\s*$/.exec(String(text ?? ''));
  if (!m) return null;
  return (BigInt(m[1]) * ATOMS_PER_RVN + BigInt((m[2] ?? '').padEnd(8, '0'))).toString();
}

// 250 -> "2.5".
export function percentText(bps) {
  const b = BigInt(bps);
  const frac = (b % 100n).toString().padStart(2, '0').replace(/0+$/, '');
  return frac ? `${b / 100n}.${frac}` : `${b / 100n}`;
}

// ---- signed part documents ----

export const PARTS = {
  creatorAllowlist: { format: 'sw-creator-allowlist', domain: 'SABLEWICK-CREATOR-ALLOWLIST-V1', prefix: 'allowlist', check: checkAllowlist },
  creatorDenylist: { format: 'sw-creator-denylist', domain: 'SABLEWICK-CREATOR-DENYLIST-V1', prefix: 'allowlist', check: checkDenylist },
  feeSchedule: { format: 'sw-fee-schedule', domain: 'SABLEWICK-FEE-SCHEDULE-V1', prefix: 'schedule', check: checkSchedule },
};

const SIGNATURE_KEYS = ['format', 'version', 'keyId', 'listVersion', 'issuedAt', 'algorithm', 'domain', 'docSha256', 'signature'];

// Verifies one part: `keys` is a list of {keyId, publicKey}. Answers
// { doc } or { error: code, message }.
export function verifyPart(name, doc, signature, keys, { feeAddress = '' } = {}) {
  const part = PARTS[name];
  const fail = (kind, why) => ({ error: `${part.prefix}-${kind}`, message: `${part.prefix}-${kind}: ${why}` });
  const s = signature;
  if (
    !exactKeys(s, SIGNATURE_KEYS) ||
    s.format !== `${part.format}-signature` ||
    s.version !== 1 ||
    !isHex(s.keyId, 16) ||
    !intIn(s.listVersion, 1, MAX_SAFE) ||
    !parsesAsDate(s.issuedAt) ||
    s.algorithm !== 'Ed25519' ||
    s.domain !== part.domain ||
    !isHex(s.docSha256, 64) ||
    typeof s.signature !== 'string'
  )
    return fail('signature', 'shape');
  const key = (Array.isArray(keys) ? keys : []).find((k) => k?.keyId === s.keyId);
  if (!key) return fail('signature', 'unknown-key');
  const publicKey = fromBase64url(key.publicKey);
  const sig = fromBase64url(s.signature);
  const text = strictCanonical(doc);
  if (!publicKey || publicKey.length !== 32 || keyIdOf(publicKey) !== s.keyId || !sig || sig.length !== 64 || text === null || sha256Hex(text) !== s.docSha256)
    return fail('signature', 'invalid');
  if (!ed25519Verifies(publicKey, sig, `${part.domain}\n${s.listVersion}\n${s.issuedAt}\n${text}`)) return fail('signature', 'invalid');
  const why = part.check(doc, { feeAddress });
  return why ? fail('shape', why) : { doc };
}

const ALLOW_ENTRY = ['asset', 'type', 'manifestCid', 'manifestSha256', 'creatorAddress', 'receivingAddress', 'gameIndex', 'feeBps', 'origins', 'status', 'verifiedAt'];

function checkAllowlist(doc) {
  if (!exactKeys(doc, ['format', 'version', 'entries']) || doc.format !== 'sw-creator-allowlist' || doc.version !== 1) return 'document';
  if (!Array.isArray(doc.entries) || doc.entries.length > 4096) return 'entries';
  const assets = new Set();
  const games = new Set();
  for (const [i, e] of doc.entries.entries()) {
    const ok =
      exactKeys(e, ALLOW_ENTRY) &&
      Object.hasOwn(KINDS, e.type) &&
      isProductName(e.asset, e.type) &&
      isCidV0(e.manifestCid) &&
      isHex(e.manifestSha256, 64) &&
      isAddress(e.creatorAddress) &&
      isAddress(e.receivingAddress) &&
      intIn(e.gameIndex, 0, 65533) &&
      intIn(e.feeBps, 0, 1500) &&
      Array.isArray(e.origins) &&
      e.origins.length >= 1 &&
      e.origins.length <= 8 &&
      e.origins.every(isHttpsOrigin) &&
      (e.status === 'verified' || e.status === 'suspended') &&
      parsesAsDate(e.verifiedAt);
    if (!ok || assets.has(e.asset) || games.has(e.gameIndex)) return `entry-${i}`;
    assets.add(e.asset);
    games.add(e.gameIndex);
  }
  return null;
}

const DENY_REASONS = new Set(['scam', 'impersonation', 'malware', 'copyright', 'illegal', 'other']);

function checkDenylist(doc) {
  if (!exactKeys(doc, ['format', 'version', 'entries']) || doc.format !== 'sw-creator-denylist' || doc.version !== 1) return 'document';
  if (!Array.isArray(doc.entries) || doc.entries.length > 65536) return 'entries';
  const seen = new Set();
  for (const [i, e] of doc.entries.entries()) {
    const ok =
      exactKeys(e, ['kind', 'value', 'reason', 'addedAt']) &&
      ((e.kind === 'asset' && isProductName(e.value)) || (e.kind === 'creator' && isAddress(e.value))) &&
      DENY_REASONS.has(e.reason) &&
      parsesAsDate(e.addedAt);
    const id = ok ? `${e.kind}\n${e.value}` : '';
    if (!ok || seen.has(id)) return `entry-${i}`;
    seen.add(id);
  }
  return null;
}

const TEN_YEARS = 5256000;
const CAP_MAX = 500n * ATOMS_PER_RVN;

function ruleOk(r) {
  if (!exactKeys(r, ['freeBlocks', 'bps', 'founders', 'volume', 'capAtoms', 'freePrice'])) return false;
  const cap = typeof r.capAtoms === 'string' && /^[1-9][0-9]{0,17}$/.test(r.capAtoms) ? BigInt(r.capAtoms) : null;
  return (
    intIn(r.freeBlocks, 0, TEN_YEARS) &&
    intIn(r.bps, 0, 500) &&
    typeof r.founders === 'boolean' &&
    typeof r.volume === 'boolean' &&
    cap !== null &&
    cap >= 100000n &&
    cap <= CAP_MAX &&
    typeof r.freePrice === 'boolean'
  );
}

export const isScheduleId = (v) => typeof v === 'string' && /^[a-z0-9][a-z0-9-]{0,31}$/.test(v);

function checkSchedule(doc, { feeAddress }) {
  if (!exactKeys(doc, ['format', 'version', 'scheduleId', 'launch', 'rules', 'founders', 'volume', 'regions'])) return 'document';
  if (doc.format !== 'sw-fee-schedule' || doc.version !== 1 || !isScheduleId(doc.scheduleId)) return 'document';
  const { launch, rules, founders, volume, regions } = doc;
  if (!exactKeys(launch, ['height', 'timeNote']) || !intIn(launch.height, 1, 1e9) || !isTime(launch.timeNote)) return 'launch';
  if (!isPlainObject(rules) || !Object.hasOwn(rules, '*')) return 'rules';
  for (const [k, r] of Object.entries(rules)) if ((k !== '*' && !Object.hasOwn(KINDS, k)) || !ruleOk(r)) return 'rules';
  if (!exactKeys(founders, ['bps', 'blocks', 'sellers']) || !intIn(founders.bps, 0, 500) || !intIn(founders.blocks, 0, TEN_YEARS)) return 'founders';
  const f = founders.sellers;
  if (!Array.isArray(f) || f.length > 50 || new Set(f).size !== f.length || !f.every((a) => isAddress(a, true))) return 'founders';
  if (!exactKeys(volume, ['bps', 'thresholdAtoms', 'sellers']) || !intIn(volume.bps, 0, 500) || atomsOf(volume.thresholdAtoms) === null) return 'volume';
  if (!Array.isArray(volume.sellers) || volume.sellers.length > 10000) return 'volume';
  const years = new Set();
  for (const v of volume.sellers) {
    const ok =
      exactKeys(v, ['address', 'year', 'fromHeight', 'untilHeight']) &&
      isAddress(v.address, true) &&
      intIn(v.year, 2020, 2200) &&
      intIn(v.fromHeight, 1, 1e9) &&
      intIn(v.untilHeight, v.fromHeight + 1, 1e9);
    if (!ok || years.has(`${v.address}/${v.year}`)) return 'volume';
    years.add(`${v.address}/${v.year}`);
  }
  const regionsOk =
    (exactKeys(regions, ['mode']) && regions.mode === 'none') ||
    (exactKeys(regions, ['mode', 'countries']) &&
      regions.mode === 'deny' &&
      Array.isArray(regions.countries) &&
      regions.countries.length <= 250 &&
      new Set(regions.countries).size === regions.countries.length &&
      regions.countries.every((c) => typeof c === 'string' && /^[A-Z]{2}$/.test(c)));
  if (!regionsOk) return 'regions';
  // The market's own fee address earning a reduced rate would be a schedule
  // that pays itself less.
  if (feeAddress && (f.includes(feeAddress) || volume.sellers.some((v) => v.address === feeAddress))) return 'fee-address';
  return null;
}

// ---- fee rules ----

// The manifest's fee field: ok with the schedule it names, or not ok.
export function feePolicyOk(fee, ceilingBps = null) {
  if (exactKeys(fee, ['policy', 'scheduleId']) && fee.policy === 'sw-fee-schedule-v1' && isScheduleId(fee.scheduleId)) return { ok: true, scheduleId: fee.scheduleId };
  if (exactKeys(fee, ['policy', 'declaredBps']) && fee.policy === 'sw-platform-fee-v4' && intIn(fee.declaredBps, 0, 1500)) {
    const floor = Math.min(500, ceilingBps ?? 500);
    if (fee.declaredBps >= floor) return { ok: true, scheduleId: 'sw-market' };
  }
  return { ok: false };
}

export function split(priceAtoms, bps) {
  if (!intIn(bps, 0, 1500)) return { error: 'fee-bps' };
  const price = atomsOf(priceAtoms);
  if (price === null || price < 1n) return { error: 'price-format' };
  let fee = 0n;
  if (bps > 0) {
    fee = (price * BigInt(bps) + 9999n) / 10000n;
    if (fee < 1000n) fee = 1000n;
  }
  const seller = price - fee;
  if (seller < 1000n) return { error: 'price-too-small' };
  return { priceAtoms: price.toString(), feeAtoms: fee.toString(), sellerAtoms: seller.toString(), feeBps: bps };
}

function ruleFor(schedule, kind) {
  return schedule.rules[kind] ?? schedule.rules['*'];
}

const sellerMatches = (seller, address) => address === seller?.address || address === seller?.receivingAddress;

// The uncapped rate at a height, or null before the launch.
function baseRate(schedule, rule, seller, height, ceilingBps) {
  const launch = schedule.launch.height;
  if (height < launch) return null;
  let bps;
  let reason;
  if (height < launch + rule.freeBlocks) {
    bps = 0;
    reason = 'free';
  } else {
    bps = rule.bps;
    reason = 'base';
    const f = schedule.founders;
    if (rule.founders && height < launch + rule.freeBlocks + f.blocks && f.sellers.some((a) => sellerMatches(seller, a)) && f.bps < bps) {
      bps = f.bps;
      reason = 'founder';
    }
    const v = schedule.volume;
    if (rule.volume && v.bps < bps && v.sellers.some((e) => sellerMatches(seller, e.address) && height >= e.fromHeight && height < e.untilHeight)) {
      bps = v.bps;
      reason = 'volume';
    }
  }
  if (ceilingBps !== null && ceilingBps !== undefined && ceilingBps < bps) {
    bps = ceilingBps;
    reason = 'listed-ceiling';
  }
  return { bps, reason };
}

function capRate(rule, price, raw) {
  if (raw <= 0) return { bps: raw, capped: false };
  const c = (BigInt(rule.capAtoms) * 10000n) / price;
  if (c >= BigInt(raw)) return { bps: raw, capped: false };
  if (c < 1n) return { error: 'cap-range' };
  return { bps: Number(c), capped: true };
}

// The rate for a sale at a chain height. `seller` is {address, receivingAddress}.
export function feeAt(schedule, kind, seller, height, priceAtoms, ceilingBps = null) {
  const price = atomsOf(priceAtoms);
  if (price === null || price < 1n) return { error: 'price-format' };
  if (!intIn(height, 0, 1e9)) return { error: 'before-launch' };
  const rule = ruleFor(schedule, kind);
  const at = (h) => {
    const raw = baseRate(schedule, rule, seller, h, ceilingBps);
    if (!raw) return { error: 'before-launch' };
    const capped = capRate(rule, price, raw.bps);
    return capped.error ? capped : { ...capped, rawBps: raw.bps, reason: raw.reason };
  };
  const now = at(height);
  if (now.error) return now;
  const launch = schedule.launch.height;
  const bounds = [launch, launch + rule.freeBlocks];
  if (schedule.founders.sellers.some((a) => sellerMatches(seller, a))) bounds.push(launch + rule.freeBlocks + schedule.founders.blocks);
  for (const e of schedule.volume.sellers) if (sellerMatches(seller, e.address)) bounds.push(e.fromHeight, e.untilHeight);
  let nextChange = null;
  for (const h of [...new Set(bounds)].filter((b) => b > height && b <= 1e9).sort((a, b) => a - b)) {
    const then = at(h);
    if (!then.error && then.bps !== now.bps) {
      nextChange = { height: h, bps: then.bps };
      break;
    }
  }
  return { bps: now.bps, rawBps: now.rawBps, reason: now.reason, capped: now.capped, height, nextChange };
}

// Without a node height: one block a minute since the launch note.
export function estimatedHeight(schedule, nowMs) {
  const since = Math.floor((nowMs - Date.parse(schedule.launch.timeNote)) / 60000);
  return Math.max(0, schedule.launch.height + since);
}

// The Korean date of a height, reckoned at one block a minute in Korean time.
export function heightDate(schedule, height) {
  const d = new Date(Date.parse(schedule.launch.timeNote) + (height - schedule.launch.height) * 60000 + 9 * 3600000);
  return `${d.getUTCFullYear()}년 ${d.getUTCMonth() + 1}월 ${d.getUTCDate()}일`;
}

// The seller and fee amounts and their three lines, or null for a free product.
export function feeLines(manifest, bps) {
  if (!manifest?.price) return null;
  const s = split(manifest.price.atoms, bps);
  if (s.error) return s;
  const receiving = manifest.creator.receivingAddress;
  const seller = rvnText(s.sellerAtoms);
  const fee = rvnText(s.feeAtoms);
  return {
    ...s,
    sellerRvn: seller,
    feeRvn: fee,
    receivingAddress: receiving,
    lines: [
      `판매자에게 ${seller} RVN (받는 주소 ${receiving})`,
      bps === 0 ? '세이블윅 수수료 0 RVN (0% — 수수료 출력 없음, 메모에 구매 기록은 남아요)' : `세이블윅 수수료 ${fee} RVN (${percentText(bps)}%)`,
      `합계 ${rvnText(s.priceAtoms)} RVN + 네트워크 수수료`,
    ],
  };
}
