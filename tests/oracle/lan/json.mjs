// The device's own JSON: a strict reader that keeps integers and floats apart
// (JSON.parse turns 1.0 into 1 and rounds 9007199254740993), a compact writer
// that keeps the order keys were given in, and the canonical writer every LAN
// signature, hash and derivation is computed over. Written here without
// looking at the desk's code, so that the two can be compared.
//
// Values: null, true/false, strings, BigInt (every integer), Float (every
// number written with a fraction or an exponent), arrays, and Map (objects,
// in the order their keys arrived).

export class Float {
  constructor(text) {
    this.text = String(text);
  }
}

export class JsonError extends Error {}

const MAX_DEPTH = 64;

// Reads one JSON text. Duplicate keys, lone surrogates, bytes that are not
// UTF-8 and anything after the value are refused.
export function parse(input, { maxBytes = 8 << 20 } = {}) {
  let text = input;
  if (input instanceof Uint8Array) {
    if (input.length > maxBytes) throw new JsonError('too large');
    text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(input);
  } else if (Buffer.byteLength(text, 'utf8') > maxBytes) {
    throw new JsonError('too large');
  }
  let i = 0;
  const fail = (why) => {
    throw new JsonError(`${why} at ${i}`);
  };
  const ws = () => {
    while (i < text.length) {
      const c = text.charCodeAt(i);
      if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d) i++;
      else break;
    }
  };
  const str = () => {
    i++; // opening quote
    let out = '';
    for (;;) {
      if (i >= text.length) fail('unterminated string');
      const c = text.charCodeAt(i);
      if (c === 0x22) {
        i++;
        return out;
      }
      if (c < 0x20) fail('control character in string');
      if (c >= 0xd800 && c <= 0xdbff) {
        const d = text.charCodeAt(i + 1);
        if (!(d >= 0xdc00 && d <= 0xdfff)) fail('lone surrogate');
        out += text[i] + text[i + 1];
        i += 2;
        continue;
      }
      if (c >= 0xdc00 && c <= 0xdfff) fail('lone surrogate');
      if (c !== 0x5c) {
        out += text[i++];
        continue;
      }
      const e = text[i + 1];
      i += 2;
      const simple = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' };
      if (e in simple) {
        out += simple[e];
        continue;
      }
      if (e !== 'u') fail('bad escape');
      const unit = () => {
        const h = text.slice(i, i + 4);
        if (!/^[0-9a-fA-F]{4}$/.test(h)) fail('bad \\u escape');
        i += 4;
        return parseInt(h, 16);
      };
      const u = unit();
      if (u >= 0xd800 && u <= 0xdbff) {
        if (text[i] !== '\\' || text[i + 1] !== 'u') fail('lone surrogate');
        i += 2;
        const v = unit();
        if (!(v >= 0xdc00 && v <= 0xdfff)) fail('lone surrogate');
        out += String.fromCharCode(u, v);
      } else if (u >= 0xdc00 && u <= 0xdfff) {
        fail('lone surrogate');
      } else {
        out += String.fromCharCode(u);
      }
    }
  };
  const num = () => {
    const m = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(text.slice(i, i + 4096));
    if (!m || m[0] === '-' || m[0] === '') fail('bad number');
    i += m[0].length;
    if (m[2] === undefined && m[3] === undefined) return BigInt(m[0]);
    return new Float(m[0]);
  };
  const value = (depth) => {
    if (depth > MAX_DEPTH) fail('too deep');
    ws();
    const c = text[i];
    if (c === '{') {
      i++;
      const m = new Map();
      ws();
      if (text[i] === '}') {
        i++;
        return m;
      }
      for (;;) {
        ws();
        if (text[i] !== '"') fail('key expected');
        const k = str();
        if (m.has(k)) fail(`duplicate key ${JSON.stringify(k)}`);
        ws();
        if (text[i] !== ':') fail('colon expected');
        i++;
        m.set(k, value(depth + 1));
        ws();
        if (text[i] === ',') {
          i++;
          continue;
        }
        if (text[i] === '}') {
          i++;
          return m;
        }
        fail('comma or } expected');
      }
    }
    if (c === '[') {
      i++;
      const a = [];
      ws();
      if (text[i] === ']') {
        i++;
        return a;
      }
      for (;;) {
        a.push(value(depth + 1));
        ws();
        if (text[i] === ',') {
          i++;
          continue;
        }
        if (text[i] === ']') {
          i++;
          return a;
        }
        fail(', or ] expected');
      }
    }
    if (c === '"') return str();
    if (text.startsWith('true', i)) {
      i += 4;
      return true;
    }
    if (text.startsWith('false', i)) {
      i += 5;
      return false;
    }
    if (text.startsWith('null', i)) {
      i += 4;
      return null;
    }
    return num();
  };
  const v = value(0);
  ws();
  if (i !== text.length) fail('text after the value');
  return v;
}

// Plain JavaScript values into the model: numbers with a fraction become
// Float, other numbers BigInt; objects keep Object.entries order.
export function from(x) {
  if (x === null || x === undefined) return null;
  if (typeof x === 'bigint' || typeof x === 'string' || typeof x === 'boolean') return x;
  if (typeof x === 'number') return Number.isInteger(x) ? BigInt(x) : new Float(String(x));
  if (x instanceof Float) return x;
  if (Array.isArray(x)) return x.map(from);
  if (x instanceof Map) return new Map([...x].map(([k, v]) => [k, from(v)]));
  if (typeof x === 'object') return new Map(Object.entries(x).map(([k, v]) => [k, from(v)]));
  throw new JsonError(`no JSON form for ${typeof x}`);
}

// An object from [key, value] pairs in this order.
export const obj = (...pairs) => new Map(pairs.map(([k, v]) => [k, from(v)]));

function quote(s) {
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

// Compact text, keys in their held order; floats as they were written.
export function write(v) {
  if (v === null) return 'null';
  if (v === true) return 'true';
  if (v === false) return 'false';
  if (typeof v === 'bigint') return v.toString();
  if (typeof v === 'number') return write(from(v));
  if (v instanceof Float) return v.text;
  if (typeof v === 'string') return quote(v);
  if (Array.isArray(v)) return '[' + v.map(write).join(',') + ']';
  if (v instanceof Map) return '{' + [...v].map(([k, x]) => quote(k) + ':' + write(x)).join(',') + '}';
  return write(from(v));
}

const SAFE = (1n << 53n) - 1n;
const utf8 = (s) => Buffer.from(s, 'utf8');

// The canonical text, or a thrown JsonError('canonical').
export function canonical(v) {
  if (v === null) return 'null';
  if (v === true) return 'true';
  if (v === false) return 'false';
  if (typeof v === 'bigint') {
    if (v > SAFE || v < -SAFE) throw new JsonError('canonical');
    return v.toString();
  }
  if (typeof v === 'number') return canonical(from(v));
  if (v instanceof Float) throw new JsonError('canonical');
  if (typeof v === 'string') return quote(v);
  if (Array.isArray(v)) return '[' + v.map(canonical).join(',') + ']';
  if (v instanceof Map) {
    const keys = [...v.keys()].sort((a, b) => Buffer.compare(utf8(a), utf8(b)));
    return '{' + keys.map((k) => quote(k) + ':' + canonical(v.get(k))).join(',') + '}';
  }
  return canonical(from(v));
}

export const canonicalBytes = (v) => utf8(canonical(v));

// The canonical text or null when the value has none.
export function tryCanonical(v) {
  try {
    return canonical(v);
  } catch (e) {
    if (e instanceof JsonError) return null;
    throw e;
  }
}

// JSON equality of two model values (key order ignored, as for objects).
export function equal(a, b) {
  if (a instanceof Float || b instanceof Float) return a instanceof Float && b instanceof Float && a.text === b.text;
  if (Array.isArray(a)) return Array.isArray(b) && a.length === b.length && a.every((x, i) => equal(x, b[i]));
  if (a instanceof Map) {
    if (!(b instanceof Map) || a.size !== b.size) return false;
    for (const [k, x] of a) if (!b.has(k) || !equal(x, b.get(k))) return false;
    return true;
  }
  return a === b;
}

export function clone(v) {
  if (Array.isArray(v)) return v.map(clone);
  if (v instanceof Map) return new Map([...v].map(([k, x]) => [k, clone(x)]));
  return v;
}

export const isObj = (v) => v instanceof Map;
export const isInt = (v) => typeof v === 'bigint';
export const isStr = (v) => typeof v === 'string';
