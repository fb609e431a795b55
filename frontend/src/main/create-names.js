// The create screen's rules that need no page: how a maker's name or a title
// becomes Latin letters, the brand and asset names of a creation, its price,
// and the local draft that guards against a second paid send. Every function
// here is pure; the page and its tests share them.

export const DRAFT_KEY = 'zulto-raven-create-draft';
export const ISSUER_KEY = 'zulto-raven-create-issuer';

export const KINDS = ['certificate', 'ticket', 'work'];
export const STEPS = ['brand', 'ticket', 'uniques'];
export const STAGES = ['brand-sent', 'done', 'sent-unknown'];
export const MAX_UNIQUES = 50;
export const MAX_TICKETS = 1_000_000;
export const MAX_ROSTER = 500;
export const TITLE_MAX = 80;

export const RUN_REFUSED = '같은 날 같은 제목으로는 더 만들 수 없습니다. 제목을 바꿔 주세요.';
export const COUNT_REFUSED = '한 번에 1~{0}장까지 만들 수 있습니다.';

const INITIALS = ['G', 'KK', 'N', 'D', 'TT', 'R', 'M', 'B', 'PP', 'S', 'SS', '', 'J', 'JJ', 'CH', 'K', 'T', 'P', 'H'];
const VOWELS = ['A', 'AE', 'YA', 'YAE', 'EO', 'E', 'YEO', 'YE', 'O', 'WA', 'WAE', 'OE', 'YO', 'U', 'WO', 'WE', 'WI', 'YU', 'EU', 'UI', 'I'];
const FINALS = ['', 'K', 'K', 'K', 'N', 'N', 'N', 'T', 'L', 'K', 'M', 'L', 'L', 'L', 'P', 'L', 'M', 'P', 'P', 'T', 'T', 'NG', 'T', 'T', 'K', 'T', 'P', 'T'];
const RUN_LETTERS = 'BCDEFGHJKLMNPQRSTUVWXYZ';
const RESERVED = new Set(['RVN', 'DIRAD', 'RAVENCOIN']);
const FALLBACK_CODE = { certificate: 'CERT', ticket: 'TICKET', work: 'WORK' };

// The words of a text in Latin capitals: each Hangul syllable is a word of
// its own, runs of ASCII letters and digits are words, anything else
// separates.
export function romanizeWords(text) {
  const words = [];
  let latin = '';
  const endLatin = () => {
    if (latin) words.push(latin);
    latin = '';
  };
  for (const ch of String(text ?? '').normalize('NFC')) {
    const cp = ch.codePointAt(0);
    if (cp >= 0xac00 && cp <= 0xd7a3) {
      endLatin();
      const r = cp - 0xac00;
      words.push(INITIALS[Math.floor(r / 588)] + VOWELS[Math.floor((r % 588) / 28)] + FINALS[r % 28]);
    } else if (/[A-Za-z0-9]/.test(ch)) latin += ch.toUpperCase();
    else endLatin();
  }
  endLatin();
  return words;
}

export function isBrand(text) {
  return typeof text === 'string' && /^[A-Z0-9]{3,12}$/.test(text) && !RESERVED.has(text);
}

// The brand made from the maker's name, or null when it gives none.
export function brandFromName(name) {
  const brand = romanizeWords(name).join('').slice(0, 12);
  return isBrand(brand) ? brand : null;
}

// The names tried, in order, when a brand is registered.
export function brandCandidates(brand) {
  const list = [brand];
  for (let d = 2; d <= 9; d++) list.push(`${String(brand).slice(0, 11)}${d}`);
  return [...new Set(list.filter(isBrand))].slice(0, 9);
}

export function titleCode(title, kind) {
  let code = '';
  for (const word of romanizeWords(title)) {
    if (!code) code = word.slice(0, 8);
    else if (code.length + word.length <= 8) code += word;
    else break;
  }
  return code || FALLBACK_CODE[kind] || 'CERT';
}

// YYMMDD of a "YYYY-MM-DD" date, or null for another shape.
export function dateCode(ymd) {
  const m = /^\d{2}(\d{2})-(\d{2})-(\d{2})$/.exec(String(ymd ?? ''));
  return m ? `${m[1]}${m[2]}${m[3]}` : null;
}

// Today in the local calendar as "YYYY-MM-DD".
export function todayYmd(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// '' for run 0, a letter for runs 1 to 23, null for a run that is refused.
export function runLetter(run) {
  if (!Number.isInteger(run) || run < 0) return null;
  if (run === 0) return '';
  return run <= RUN_LETTERS.length ? RUN_LETTERS[run - 1] : null;
}

export const LAST_RUN = RUN_LETTERS.length;

// The asset names of one run: { names } or { error: [text, ...args] }.
// A ticket is one name; certificates and works are n numbered names.
export function assetNames({ kind, brand, code, date, run, count }) {
  const letter = runLetter(run);
  if (letter === null) return { error: [RUN_REFUSED] };
  const stem = `${code}${date}${letter}`;
  if (kind === 'ticket') return { names: [`${brand}/${stem}`] };
  if (!Number.isInteger(count) || count < 1 || count > MAX_UNIQUES) return { error: [COUNT_REFUSED, MAX_UNIQUES] };
  return { names: Array.from({ length: count }, (_, i) => `${brand}#${stem}-${i + 1}`) };
}

const round8 = (x) => Math.round(x * 1e8) / 1e8;

// RVN burnt plus the screen's allowance for network fees.
export function estimate({ kind, count, newBrand }) {
  let cost = kind === 'ticket' ? 100 + 0.05 : 5 * count + Math.max(0.05, 0.01 + 0.003 * count);
  if (newBrand) cost += 500 + 0.05;
  return round8(cost);
}

export function brandCost() {
  return round8(500 + 0.05);
}

// The verification page's address of an asset name, or null without a base.
export function verifyLink(base, name) {
  return base ? `${base}?a=${encodeURIComponent(name)}` : null;
}

const chars = (text) => [...text].length;
const isText = (v) => typeof v === 'string';
const countLimit = (kind) => (kind === 'ticket' ? MAX_TICKETS : MAX_UNIQUES);

// A stored draft as the screen may trust it, or null: a value that breaks
// any rule is no draft at all.
export function readDraft(value, now = Date.now()) {
  let d = value;
  if (isText(d)) {
    try {
      d = JSON.parse(d);
    } catch {
      return null;
    }
  }
  if (!d || typeof d !== 'object' || Array.isArray(d)) return null;
  if (d.version !== 1 || !KINDS.includes(d.kind)) return null;
  if (!isText(d.title) || chars(d.title) > TITLE_MAX) return null;
  if (!Number.isInteger(d.count) || d.count < 1 || d.count > countLimit(d.kind)) return null;
  if (!isBrand(d.brand) || !STAGES.includes(d.stage)) return null;
  if (d.step !== undefined && !STEPS.includes(d.step)) return null;
  if (d.stage === 'sent-unknown' && d.step === undefined) return null;
  if (!isText(d.txid) || (d.txid !== '' && !/^[0-9a-f]{64}$/.test(d.txid))) return null;
  if (d.fingerprint !== undefined && !(isText(d.fingerprint) && /^Qm[1-9A-HJ-NP-Za-km-z]{44}$/.test(d.fingerprint))) return null;
  if (d.names !== undefined && !(Array.isArray(d.names) && d.names.length <= MAX_UNIQUES && d.names.every((n) => isText(n) && chars(n) <= 32))) return null;
  if (d.historyId !== undefined && !(isText(d.historyId) && /^[0-9a-f]{32}$/.test(d.historyId))) return null;
  const draft = {
    version: 1,
    kind: d.kind,
    title: d.title,
    count: d.count,
    brand: d.brand,
    stage: d.stage,
    txid: d.txid,
    updatedAt: Number.isSafeInteger(d.updatedAt) ? d.updatedAt : now,
  };
  if (d.step !== undefined) draft.step = d.step;
  if (d.fingerprint !== undefined) draft.fingerprint = d.fingerprint;
  if (d.names !== undefined) draft.names = [...d.names];
  if (d.historyId !== undefined) draft.historyId = d.historyId;
  return draft;
}

// Chunks of up to 50 line indexes, in order.
export function chunksOf(indexes, size = MAX_UNIQUES) {
  const out = [];
  for (let i = 0; i < indexes.length; i += size) out.push(indexes.slice(i, i + size));
  return out;
}

// The text of an error without its upper-case marker ("SENT_UNKNOWN: ").
export function withoutMarker(text) {
  return String(text ?? '').replace(/^[A-Z][A-Z_]*[A-Z]: /, '');
}

export function hasMarker(text, marker) {
  return String(text ?? '').startsWith(marker);
}
