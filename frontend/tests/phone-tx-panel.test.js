// @vitest-environment jsdom
// The panel that sends a phone-signed transaction: the split QR form joined in
// any order, the review drawn from the command's answer, and a send only of
// exactly the reviewed text, once.
import { describe, expect, it, vi } from 'vitest';
import { sha256 } from '@noble/hashes/sha2.js';
import { joinCode, phoneTxPanel, mountZiboTools } from '../src/main/phone-tx-panel.js';

const REFUSAL = '거래 코드의 형식·버전·길이를 확인하세요. 폰에서 서명한 거래 코드를 다시 복사하세요.';
const MISSING = '거래 조각이 부족합니다. 모든 조각을 한 줄에 하나씩 붙여넣으세요.';
const CODE = 'sablewick://transaction?v=1&hex=' + '0200000001' + 'ab'.repeat(60) + '00000000';

const b64 = (bytes) => btoa(String.fromCharCode(...bytes));
const hexOf = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

// The phone's split form of `code` in `count` fragments (fid from the code's hash).
function fragments(code, count, { fid } = {}) {
  const bytes = new TextEncoder().encode(code);
  const id = fid ?? sha256(bytes).slice(0, 8);
  const size = Math.ceil(bytes.length / count);
  const out = [];
  for (let i = 0; i < count; i++) {
    const share = bytes.slice(i * size, (i + 1) * size);
    const data = Uint8Array.from([...id, i, count, ...share]);
    out.push(`zulto://mesh?${new URLSearchParams({ v: '1', d: b64(data), fid: hexOf(id), i: String(i), t: String(count) })}`);
  }
  return out;
}

describe('joining a split transaction code', () => {
  const three = fragments(CODE, 3);
  const other = fragments(CODE.replace('ab', 'cd'), 3);
  // Another code's pieces under this code's fid.
  const sameFid = fragments(CODE.replace('ab', 'cd'), 3, { fid: sha256(new TextEncoder().encode(CODE)).slice(0, 8) });

  it.each([
    ['a plain code comes back unchanged', CODE, { ok: true, text: CODE }],
    ['three fragments in the order 2, 0, 1', [three[2], three[0], three[1]].join('\n'), { ok: true, text: CODE }],
    ['with blank lines and spaces around them', `\n  ${three[1]}  \r\n\n${three[0]}\n${three[2]}\n`, { ok: true, text: CODE }],
    ['a fragment pasted twice', [three[0], three[1], three[1], three[2]].join('\n'), { ok: true, text: CODE }],
    ['one fragment missing', [three[0], three[2]].join('\n'), { ok: false, error: MISSING }],
    ['fragments of two codes mixed', [three[0], other[1], three[2]].join('\n'), { ok: false, error: REFUSAL }],
    ['the same index with another share', [three[0], sameFid[0], three[1], three[2]].join('\n'), { ok: false, error: REFUSAL }],
    ['a line that is not a fragment', [three[0], CODE, three[1], three[2]].join('\n'), { ok: false, error: REFUSAL }],
    ['an unknown query key', three.map((l) => l + '&x=1').join('\n'), { ok: false, error: REFUSAL }],
    ['a version other than 1', three.map((l) => l.replace('v=1', 'v=2')).join('\n'), { ok: false, error: REFUSAL }],
    ['a path after the host', three.map((l) => l.replace('mesh?', 'mesh/?')).join('\n'), { ok: false, error: REFUSAL }],
    ['another host', three.map((l) => l.replace('//mesh', '//MESH')).join('\n'), { ok: false, error: REFUSAL }],
  ])('%s', (_, text, want) => {
    expect(joinCode(text)).toEqual(want);
  });

  it('refuses a fragment whose first bytes are not its fid, and a join whose hash is not the fid', () => {
    const forged = fragments(CODE, 2, { fid: new Uint8Array(8).fill(7) });
    expect(joinCode(forged.join('\n'))).toEqual({ ok: false, error: REFUSAL });
    const lying = fragments(CODE, 2).map((l) => l.replace(/fid=[0-9a-f]{16}/, 'fid=0707070707070707'));
    expect(joinCode(lying.join('\n'))).toEqual({ ok: false, error: REFUSAL });
  });

  it('reads the whole code from one line with only "v" and "d"', () => {
    const line = `zulto://mesh?${new URLSearchParams({ v: '1', d: b64(new TextEncoder().encode(CODE)) })}`;
    expect(joinCode(line)).toEqual({ ok: true, text: CODE });
  });
});

const REVIEW = {
  hex: '0200aa',
  txid: 'f'.repeat(64),
  outputs: [
    { index: 0, addresses: ['RAddressOne', 'RAddressTwo'], rvn: '1.50000000', assetKnown: true, asset: { name: 'ABC', quantity: '1.50000000' } },
    { index: 1, addresses: [], rvn: '0.00000000', assetKnown: false, asset: null },
  ],
  fee: '0.00010000',
};

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function setUp(answers) {
  const calls = [];
  const call = vi.fn((cmd, args) => {
    calls.push([cmd, args]);
    const next = answers.shift();
    return typeof next === 'function' ? next() : next;
  });
  const panel = phoneTxPanel({ call });
  document.body.replaceChildren(panel.element);
  const $ = (sel) => document.querySelector(sel);
  return { panel, calls, $ };
}

describe('the panel', () => {
  it('shows the review, then sends exactly the reviewed code once', async () => {
    const { panel, calls, $ } = setUp([Promise.resolve(REVIEW), Promise.resolve({ txid: REVIEW.txid })]);
    $('#ptx-code').value = CODE;
    await panel.check();
    expect(calls[0]).toEqual(['phone_transaction_review', { code: CODE }]);
    const text = $('#ptx-preview').textContent;
    for (const want of ['거래 ID', REVIEW.txid, '출력 1', 'RAddressOne, RAddressTwo', '1.50000000 RVN', 'ABC · 1.50000000', '출력 2', '확인 못 함', '수수료', '0.00010000 RVN'])
      expect(text).toContain(want);
    expect($('#ptx-status').textContent).toBe('아직 보내지 않았습니다. 폰의 내용과 대조한 뒤 확인하고 보내세요.');
    expect($('#ptx-send').hidden).toBe(false);

    await panel.send();
    expect(calls[1]).toEqual(['phone_transaction_send', { code: 'sablewick://transaction?v=1&hex=0200aa', expectedTxid: REVIEW.txid, confirmed: true }]);
    expect($('#ptx-status').textContent).toBe('노드가 거래를 받았습니다. 블록 완료는 아직 확인 못 함.');
    expect($('#ptx-send').hidden).toBe(true);
    await panel.send();
    expect(calls).toHaveLength(2);
  });

  it('joins a split paste before the review', async () => {
    const { panel, calls, $ } = setUp([Promise.resolve(REVIEW)]);
    const parts = fragments(CODE, 3);
    $('#ptx-code').value = [parts[2], parts[0], parts[1]].join('\n');
    await panel.check();
    expect(calls[0]).toEqual(['phone_transaction_review', { code: CODE }]);
  });

  it.each([
    ['only white space', '  \n ', REFUSAL],
    ['over 600 000 characters', 'a'.repeat(600001), REFUSAL],
    ['missing fragments', fragments(CODE, 3).slice(0, 2).join('\n'), MISSING],
  ])('refuses %s without asking the program', async (_, text, want) => {
    const { panel, calls, $ } = setUp([]);
    $('#ptx-code').value = text;
    await panel.check();
    expect(calls).toHaveLength(0);
    expect($('#ptx-status').textContent).toBe(want);
    expect($('#ptx-check').disabled).toBe(false);
  });

  it('shows a refusal as it came and keeps the send hidden', async () => {
    const { panel, $ } = setUp([Promise.reject('서버가 동기화 중입니다. 완료한 뒤 다시 확인하세요.')]);
    $('#ptx-code').value = CODE;
    await panel.check();
    expect($('#ptx-status').textContent).toBe('서버가 동기화 중입니다. 완료한 뒤 다시 확인하세요.');
    expect($('#ptx-send').hidden).toBe(true);
    expect($('#ptx-check').disabled).toBe(false);
  });

  it('forgets the review when the text changes, and drops a review that arrives late', async () => {
    const late = deferred();
    const { panel, calls, $ } = setUp([Promise.resolve(REVIEW), () => late.promise]);
    const box = $('#ptx-code');
    box.value = CODE;
    await panel.check();
    box.value = CODE + 'a';
    box.dispatchEvent(new Event('input'));
    expect($('#ptx-send').hidden).toBe(true);
    expect($('#ptx-preview').textContent).toBe('');
    await panel.send();
    expect(calls).toHaveLength(1);

    const pending = panel.check();
    box.value = CODE;
    box.dispatchEvent(new Event('input'));
    late.resolve(REVIEW);
    await pending;
    expect($('#ptx-send').hidden).toBe(true);
    expect($('#ptx-preview').textContent).toBe('');
  });

  it('says to check the id when the node answers another id, and shows a send refusal unchanged', async () => {
    const known = '이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요.';
    const { panel, $ } = setUp([Promise.resolve(REVIEW), Promise.resolve({ txid: 'e'.repeat(64) }), Promise.resolve(REVIEW), Promise.reject(known)]);
    $('#ptx-code').value = CODE;
    await panel.check();
    await panel.send();
    expect($('#ptx-status').textContent).toBe('전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요.');
    await panel.check();
    await panel.send();
    expect($('#ptx-status').textContent).toBe(known);
    for (const id of ['#ptx-check', '#ptx-clear', '#ptx-code']) expect($(id).disabled).toBe(false);
  });

  it('disables its controls while a send runs', async () => {
    const sending = deferred();
    const { panel, $ } = setUp([Promise.resolve(REVIEW), () => sending.promise]);
    $('#ptx-code').value = CODE;
    await panel.check();
    const sent = panel.send();
    for (const id of ['#ptx-send', '#ptx-check', '#ptx-clear', '#ptx-code']) expect($(id).disabled).toBe(true);
    expect($('#ptx-status').textContent).toBe('네트워크에 보내는 중입니다.');
    sending.resolve({ txid: REVIEW.txid });
    await sent;
    for (const id of ['#ptx-check', '#ptx-clear', '#ptx-code']) expect($(id).disabled).toBe(false);
  });

  it('keeps the parts the owner reads, in order', () => {
    const { $ } = setUp([]);
    const box = $('#ptx-code');
    expect(box.getAttribute('rows')).toBe('3');
    expect(box.getAttribute('maxlength')).toBe('600000');
    expect(box.getAttribute('spellcheck')).toBe('false');
    expect(box.getAttribute('autocomplete')).toBe('off');
    expect(box.getAttribute('placeholder')).toBe('sablewick://transaction?v=1&hex=…');
    expect($('summary').textContent).toBe('폰에서 만든 거래 보내기');
    const texts = [...document.querySelectorAll('.ptx-body > *')].map((el) => el.textContent);
    expect(texts.slice(0, 2)).toEqual(['열쇠는 폰에 남습니다. 이 컴퓨터는 내용을 확인하고 내 노드로 전파합니다.', '폰의 서명 거래 코드 붙여넣기']);
    expect(texts[3]).toBe('분할 QR은 모든 조각을 한 줄에 하나씩 붙여넣으세요.');
    expect($('#ptx-check').textContent).toBe('보내기 전 내용 확인');
    expect($('#ptx-clear').textContent).toBe('입력 지우기');
    expect($('#ptx-send').textContent).toBe('확인하고 네트워크에 보내기');
  });
});

describe('the assistant page tools', () => {
  it('opens the tools and the panel and puts the cursor in the text box', () => {
    document.body.innerHTML = '<div data-slot="zibo-tools"></div>';
    const view = mountZiboTools({ root: document, call: vi.fn() });
    expect(document.querySelector('#zibo-tools summary').textContent).toBe('지보 도구');
    expect(document.querySelector('#zibo-tools').open).toBe(false);
    view.open();
    expect(document.querySelector('#zibo-tools').open).toBe(true);
    expect(document.querySelector('#ptx-panel').open).toBe(true);
    expect(document.activeElement).toBe(document.querySelector('#ptx-code'));
  });
});
