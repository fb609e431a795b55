// @vitest-environment node
// The desk page joins the split transaction code exactly as the test phone
// (tests/oracle/phone) writes it: fragments in any order, the whole code in
// one line, and a missing fragment refused with the page's own sentence.
import { describe, expect, it } from 'vitest';

import { joinCode } from '../src/main/phone-tx-panel.js';
import { splitCode, wholeFragment } from '../../tests/oracle/phone/wallet.mjs';

const code = `sablewick://transaction?v=1&hex=${'0100000001'.repeat(40)}`;

describe('the phone split code read by the desk page', () => {
  it('joins fragments pasted out of order', () => {
    const lines = splitCode(code, 3);
    expect(lines).toHaveLength(3);
    expect(joinCode([lines[2], lines[0], lines[1]].join('\n'))).toEqual({ ok: true, text: code });
  });
  it('reads a single line that carries the whole code', () => {
    expect(joinCode(wholeFragment(code))).toEqual({ ok: true, text: code });
  });
  it('refuses a missing fragment', () => {
    const lines = splitCode(code, 3);
    expect(JSON.stringify(joinCode([lines[2], lines[0]].join('\n')))).toContain(
      '거래 조각이 부족합니다. 모든 조각을 한 줄에 하나씩 붙여넣으세요.',
    );
  });
});
