// The phone's reading of a typed or scanned member code, written from the
// rule itself: Unicode white space (the White_Space property, which String's
// trim does not follow exactly: it cuts U+FEFF and keeps U+0085) cut from
// both ends, the engine's own toUpperCase (full Unicode case mapping, no
// locale), then 1 to 64 bytes of A-Z, 0-9, "#", ".", "/", "_" and "-", or no
// code.
//
// stdin:  {"codes": [text, ...], "sweep": true (optional)}
// stdout: {"codes": [code or null, ...],
//          "sweep": {"<hex code point>": code, ...}: every code point beyond
//                   ASCII that makes a code after "A" (surrogates left out)}

import { runDirectly } from './direct.mjs';

const kCode = /^[A-Z0-9#./_-]{1,64}$/;
const kEdges = /^\p{White_Space}+|\p{White_Space}+$/gu;

function memberCode(text) {
  const upper = text.replace(kEdges, '').toUpperCase();
  return kCode.test(upper) ? upper : null;
}

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = { codes: (input.codes ?? []).map(memberCode) };
  if (input.sweep) {
    answer.sweep = {};
    for (let c = 0x80; c <= 0x10ffff; c++) {
      if (c >= 0xd800 && c <= 0xdfff) continue;
      const code = memberCode('A' + String.fromCodePoint(c));
      if (code !== null) answer.sweep[c.toString(16)] = code;
    }
  }
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
