// The phone's JSON for the wallet link, written from the wire rules alone: a
// reader that keeps every integer exact and tells integers from numbers
// written with a fraction or an exponent, the canonical text that link
// signatures, link ids and codes are computed over, and a compact writer that
// keeps the order members were given in (message envelopes, rumors, events).
//
// Values: null, true/false, strings, BigInt (integers), Decimal (numbers with
// a fraction or an exponent, kept as written), arrays, and objects as Map in
// arrival order. Plain JS numbers are taken too: whole ones as integers,
// others as decimals.

export class Decimal {
  constructor(text) {
    this.text = String(text);
  }
}

export class JsonError extends Error {}

const SAFE = (1n << 53n) - 1n;
const INT64_MAX = (1n << 63n) - 1n;
const DEPTH = 100;

// Reads one JSON text; white space around it is allowed, anything after it is
// not. A key named twice in one object is refused unless `lastWins`.
export function read(text, { lastWins = false } = {}) {
  let at = 0;
  const stop = (why) => {
    throw new JsonError(`${why} (at ${at})`);
  };
  const blank = () => {
    while (at < text.length && ' \t\n\r'.includes(text[at])) at++;
  };
  const literal = (word, value) => {
    if (text.startsWith(word, at)) {
      at += word.length;
      return value;
    }
    return stop('unknown word');
  };
  const string = () => {
    at++;
    const parts = [];
    for (;;) {
      if (at >= text.length) stop('string not closed');
      const c = text.charCodeAt(at);
      if (c === 0x22) {
        at++;
        break;
      }
      if (c < 0x20) stop('raw control character');
      if (c !== 0x5c) {
        parts.push(text[at++]);
        continue;
      }
      const e = text[at + 1];
      at += 2;
      const simple = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' };
      if (e in simple) {
        parts.push(simple[e]);
        continue;
      }
      if (e !== 'u') stop('bad escape');
      const hex = text.slice(at, at + 4);
      if (!/^[0-9a-fA-F]{4}$/.test(hex)) stop('bad \\u escape');
      at += 4;
      parts.push(String.fromCharCode(parseInt(hex, 16)));
    }
    const s = parts.join('');
    if (!s.isWellFormed()) stop('lone surrogate');
    return s;
  };
  const number = () => {
    const m = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(text.slice(at, at + 400));
    if (!m) stop('bad number');
    at += m[0].length;
    if (m[2] === undefined && m[3] === undefined) return BigInt(m[0]);
    return new Decimal(m[0]);
  };
  const value = (depth) => {
    if (depth > DEPTH) stop('too deep');
    blank();
    const c = text[at];
    if (c === '{') {
      at++;
      const out = new Map();
      blank();
      if (text[at] === '}') {
        at++;
        return out;
      }
      for (;;) {
        blank();
        if (text[at] !== '"') stop('key expected');
        const key = string();
        blank();
        if (text[at] !== ':') stop('":" expected');
        at++;
        const v = value(depth + 1);
        if (out.has(key) && !lastWins) stop(`key "${key}" twice`);
        out.delete(key);
        out.set(key, v);
        blank();
        if (text[at] === ',') {
          at++;
          continue;
        }
        if (text[at] === '}') {
          at++;
          return out;
        }
        stop('"," or "}" expected');
      }
    }
    if (c === '[') {
      at++;
      const out = [];
      blank();
      if (text[at] === ']') {
        at++;
        return out;
      }
      for (;;) {
        out.push(value(depth + 1));
        blank();
        if (text[at] === ',') {
          at++;
          continue;
        }
        if (text[at] === ']') {
          at++;
          return out;
        }
        stop('"," or "]" expected');
      }
    }
    if (c === '"') return string();
    if (c === 't') return literal('true', true);
    if (c === 'f') return literal('false', false);
    if (c === 'n') return literal('null', null);
    return number();
  };
  const v = value(0);
  blank();
  if (at !== text.length) stop('text after the value');
  return v;
}

// A JSON string as the link writes it: quotation mark and backslash escaped,
// the five short escapes, every other code below U+0020 as \u00xx with
// lower-case digits, everything else (solidus, U+007F, non-ASCII) as itself.
export function quote(s) {
  let out = '"';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (ch === '"') out += '\\"';
    else if (ch === '\\') out += '\\\\';
    else if (c === 0x08) out += '\\b';
    else if (c === 0x09) out += '\\t';
    else if (c === 0x0a) out += '\\n';
    else if (c === 0x0c) out += '\\f';
    else if (c === 0x0d) out += '\\r';
    else if (c < 0x20) out += '\\u00' + c.toString(16).padStart(2, '0');
    else out += ch;
  }
  return out + '"';
}

const utf8 = new TextEncoder();

function byteOrder(a, b) {
  return Buffer.compare(Buffer.from(utf8.encode(a)), Buffer.from(utf8.encode(b)));
}

function entries(v) {
  if (v instanceof Map) return [...v.entries()];
  return Object.entries(v).filter(([, e]) => e !== undefined);
}

function isObject(v) {
  return v instanceof Map || (v !== null && typeof v === 'object' && !Array.isArray(v) && !(v instanceof Decimal));
}

class Refused extends Error {}

function integer(v) {
  if (typeof v === 'bigint') return v;
  if (typeof v === 'number' && Number.isInteger(v)) return BigInt(v);
  return null;
}

function canon(v, depth) {
  if (depth > DEPTH) throw new Refused();
  if (v === null) return 'null';
  if (v === true) return 'true';
  if (v === false) return 'false';
  if (typeof v === 'string') {
    if (!v.isWellFormed()) throw new Refused();
    return quote(v);
  }
  const n = integer(v);
  if (n !== null) {
    if (n > INT64_MAX) throw new Refused();
    if (n > SAFE || n < -SAFE) throw new Refused();
    return n.toString();
  }
  if (typeof v === 'number' || v instanceof Decimal) throw new Refused();
  if (Array.isArray(v)) return '[' + v.map((e) => canon(e, depth + 1)).join(',') + ']';
  if (isObject(v)) {
    const members = entries(v).sort((a, b) => byteOrder(a[0], b[0]));
    return '{' + members.map(([k, e]) => quote(k) + ':' + canon(e, depth + 1)).join(',') + '}';
  }
  throw new Refused();
}

// The canonical text of a value, or null when some value in it has none
// (a number with a fraction or an exponent, an integer beyond 2^53 - 1).
export function canonical(v) {
  try {
    return canon(v, 0);
  } catch (e) {
    if (e instanceof Refused) return null;
    throw e;
  }
}

// Compact JSON in the order given; decimals as they were written.
export function compact(v) {
  if (v === null) return 'null';
  if (v === true) return 'true';
  if (v === false) return 'false';
  if (typeof v === 'string') return quote(v);
  if (typeof v === 'bigint') return v.toString();
  if (typeof v === 'number') return Number.isInteger(v) ? BigInt(v).toString() : String(v);
  if (v instanceof Decimal) return v.text;
  if (Array.isArray(v)) return '[' + v.map(compact).join(',') + ']';
  return '{' + entries(v).map(([k, e]) => quote(k) + ':' + compact(e)).join(',') + '}';
}

// Member lookup that works on Map and plain objects alike.
export function get(v, key) {
  if (v instanceof Map) return v.get(key);
  if (isObject(v)) return v[key];
  return undefined;
}

export function has(v, key) {
  if (v instanceof Map) return v.has(key);
  if (isObject(v)) return Object.hasOwn(v, key);
  return false;
}

export function keys(v) {
  if (v instanceof Map) return [...v.keys()];
  if (isObject(v)) return Object.keys(v);
  return [];
}

export { isObject };
