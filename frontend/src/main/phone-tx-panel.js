// The panel "폰에서 만든 거래 보내기": the owner pastes a transaction the phone
// signed (one code, or the lines of its split QR codes), the program shows
// what it does, and only the owner's press sends it through this computer's
// node. The phone's keys never come here. A review is good only for the exact
// text it was made of; every send parses the code again on the other side.
// Everything in a review came from the phone or the chain: text only.
import { sha256 } from '@noble/hashes/sha2.js';
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { settle } from '../shared/states.js';

export const CODE_PREFIX = 'sablewick://transaction?v=1&hex=';
export const PASTE_MAX = 600000;
const CODE_MAX = 200100;
const HEAD = 10;

export const CODE_REFUSAL = '거래 코드의 형식·버전·길이를 확인하세요. 폰에서 서명한 거래 코드를 다시 복사하세요.';
export const MISSING_PIECES = '거래 조각이 부족합니다. 모든 조각을 한 줄에 하나씩 붙여넣으세요.';
export const UNKNOWN_OUTCOME = '전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요.';

const bad = (error = CODE_REFUSAL) => ({ ok: false, error });

function fragmentUrl(line) {
  let url;
  try {
    url = new URL(line);
  } catch {
    return null;
  }
  if (url.protocol !== 'zulto:') return null;
  const plain = url.host === 'mesh' && url.pathname === '' && url.username === '' && url.password === '' && url.port === '' && url.hash === '';
  if (!plain || !line.includes('?') || line.includes('#')) return null;
  return url;
}

function base64Bytes(text) {
  if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  try {
    return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

const hexOf = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

// The code text a paste holds: the split form's lines (any order) joined, or
// the text unchanged when its first line is not a fragment.
export function joinCode(text) {
  const lines = String(text)
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);
  if (!lines.length || !/^zulto:/i.test(lines[0])) return { ok: true, text };
  const pieces = [];
  let whole = null;
  for (const line of lines) {
    const url = fragmentUrl(line);
    if (!url) return bad();
    const keys = new Map();
    for (const [key, value] of url.searchParams) {
      if (!['v', 'd', 'fid', 'i', 't'].includes(key) || keys.has(key)) return bad();
      keys.set(key, value);
    }
    if (keys.get('v') !== '1' || !keys.has('d')) return bad();
    const data = base64Bytes(keys.get('d'));
    if (!data) return bad();
    if (keys.size === 2) {
      if (lines.length !== 1 || data.length > CODE_MAX) return bad();
      whole = new TextDecoder().decode(data);
      continue;
    }
    if (keys.size !== 5) return bad();
    const fid = keys.get('fid');
    const index = /^\d{1,3}$/.test(keys.get('i')) ? Number(keys.get('i')) : NaN;
    const total = /^\d{1,3}$/.test(keys.get('t')) ? Number(keys.get('t')) : NaN;
    if (!/^[0-9a-fA-F]{16}$/.test(fid) || !(total >= 1 && total <= 255) || !(index >= 0 && index < total)) return bad();
    if (data.length < HEAD || hexOf(data.slice(0, 8)) !== fid.toLowerCase() || data[8] !== index || data[9] !== total) return bad();
    pieces.push({ fid: fid.toLowerCase(), index, total, share: data.slice(HEAD) });
  }
  if (whole !== null) return { ok: true, text: whole };
  const { fid, total } = pieces[0];
  const shares = new Array(total).fill(null);
  for (const p of pieces) {
    if (p.fid !== fid || p.total !== total) return bad();
    const held = shares[p.index];
    if (held && hexOf(held) !== hexOf(p.share)) return bad();
    shares[p.index] = p.share;
  }
  if (shares.some((s) => s === null)) return bad(MISSING_PIECES);
  const size = shares.reduce((n, s) => n + s.length, 0);
  if (size > CODE_MAX) return bad();
  const joined = new Uint8Array(size);
  let at = 0;
  for (const s of shares) {
    joined.set(s, at);
    at += s.length;
  }
  if (hexOf(sha256(joined).slice(0, 8)) !== fid) return bad();
  return { ok: true, text: new TextDecoder().decode(joined) };
}

function labelled(label, value) {
  return h('div', { class: 'ptx-row' }, h('b', { class: 'ptx-label', text: label }), ' ', value);
}

// The review answer drawn as label and value lines.
export function drawReview(review) {
  const rows = [labelled('거래 ID', raw('span', review.txid, 'mono ptx-id')), labelled('출력 안내', h('span', { text: '거스름돈을 포함한 모든 출력입니다. 받는 사람과 거스름돈은 자동으로 구분하지 못합니다.' }))];
  for (const out of review.outputs) {
    const addresses = Array.isArray(out.addresses) && out.addresses.length ? raw('span', out.addresses.join(', '), 'mono') : h('span', { text: '확인 못 함' });
    const asset = out.asset ? raw('span', `${out.asset.name} · ${out.asset.quantity}`, 'mono') : h('span', { text: out.assetKnown ? '없음' : '확인 못 함' });
    rows.push(
      h(
        'section',
        { class: 'ptx-output' },
        h('h4', { class: 'ptx-output-head' }, h('span', { text: '출력' }), ' ', raw('span', String(out.index + 1))),
        labelled('받는 주소', addresses),
        labelled('RVN 금액', raw('span', `${out.rvn} RVN`, 'mono')),
        labelled('자산', asset),
      ),
    );
  }
  rows.push(labelled('수수료', review.fee === null || review.fee === undefined ? h('span', { text: '확인 못 함' }) : raw('span', `${review.fee} RVN`, 'mono')));
  return rows;
}

export function phoneTxPanel({ call }) {
  const box = h('textarea', {
    id: 'ptx-code',
    class: 'ptx-code mono',
    attrs: { rows: 3, maxlength: PASTE_MAX, spellcheck: 'false', autocomplete: 'off', autocorrect: 'off', autocapitalize: 'off', placeholder: `${CODE_PREFIX}…`, translate: 'no' },
  });
  const checkButton = h('button', { type: 'button', class: 'primary-btn small', id: 'ptx-check', text: '보내기 전 내용 확인' });
  const clearButton = h('button', { type: 'button', class: 'ghost-btn small', id: 'ptx-clear', text: '입력 지우기' });
  const preview = h('div', { class: 'ptx-preview', id: 'ptx-preview' });
  const status = h('p', { class: 'ptx-status', id: 'ptx-status', attrs: { role: 'status', 'aria-live': 'polite' } });
  const sendButton = h('button', { type: 'button', class: 'primary-btn', id: 'ptx-send', text: '확인하고 네트워크에 보내기', hidden: true });

  let review = null; // {text, hex, txid}
  let seq = 0;
  let sending = false;

  // Through the page walker, so a later change of language words it again.
  function say(text) {
    if (text) return setCopy(status, text);
    status.removeAttribute('data-desktop-copy');
    status.textContent = '';
  }

  function forget() {
    review = null;
    seq += 1;
    replace(preview);
    sendButton.hidden = true;
    say('');
  }

  async function check() {
    if (sending) return;
    forget();
    const mine = seq;
    const text = box.value;
    if (text.length > PASTE_MAX || !text.trim()) return say(CODE_REFUSAL);
    checkButton.disabled = true;
    say('거래 내용을 확인하는 중입니다. 아직 보내지 않았습니다.');
    try {
      const joined = joinCode(text);
      if (!joined.ok) return say(joined.error);
      const answer = await settle(call('phone_transaction_review', { code: joined.text }));
      if (mine !== seq) return;
      if (!answer.ok) return say(String(answer.error));
      const value = answer.value;
      replace(preview, ...drawReview(value));
      review = { text, hex: value.hex, txid: value.txid };
      say('아직 보내지 않았습니다. 폰의 내용과 대조한 뒤 확인하고 보내세요.');
      sendButton.hidden = false;
    } finally {
      checkButton.disabled = false;
    }
  }

  async function send() {
    if (sending || !review || box.value !== review.text) return;
    const held = review;
    sending = true;
    for (const el of [sendButton, checkButton, clearButton, box]) el.disabled = true;
    say('네트워크에 보내는 중입니다.');
    const answer = await settle(call('phone_transaction_send', { code: CODE_PREFIX + held.hex, expectedTxid: held.txid, confirmed: true }));
    if (answer.ok) say(answer.value?.txid === held.txid ? '노드가 거래를 받았습니다. 블록 완료는 아직 확인 못 함.' : UNKNOWN_OUTCOME);
    else say(String(answer.error));
    review = null;
    sendButton.hidden = true;
    sending = false;
    for (const el of [sendButton, checkButton, clearButton, box]) el.disabled = false;
  }

  function clearAll() {
    if (sending) return;
    box.value = '';
    forget();
    box.focus();
  }

  box.addEventListener('input', () => forget());
  checkButton.addEventListener('click', () => check());
  sendButton.addEventListener('click', () => send());
  clearButton.addEventListener('click', () => clearAll());

  const fold = h(
    'details',
    { class: 'ptx-fold', id: 'ptx-panel' },
    h('summary', {}, h('span', { class: 'ptx-title', text: '폰에서 만든 거래 보내기' })),
    h(
      'div',
      { class: 'ptx-body' },
      h('p', { class: 'muted small', text: '열쇠는 폰에 남습니다. 이 컴퓨터는 내용을 확인하고 내 노드로 전파합니다.' }),
      h('label', { class: 'ptx-label-line', attrs: { for: 'ptx-code' }, text: '폰의 서명 거래 코드 붙여넣기' }),
      box,
      h('p', { class: 'muted small', text: '분할 QR은 모든 조각을 한 줄에 하나씩 붙여넣으세요.' }),
      h('div', { class: 'ptx-actions' }, checkButton, clearButton),
      preview,
      status,
      sendButton,
    ),
  );
  return { element: fold, box, check, send };
}

// The assistant page's fold "지보 도구" with the panel inside; `open()` unfolds
// both, brings the panel into view and puts the cursor in its text box.
export function mountZiboTools({ root, call }) {
  const slot = root.querySelector('[data-slot="zibo-tools"]');
  if (!slot) return null;
  const panel = phoneTxPanel({ call });
  const tools = h('details', { class: 'zibo-tools card', id: 'zibo-tools' }, h('summary', {}, h('span', { class: 'card-title', text: '지보 도구' })), h('div', { class: 'zibo-tools-body' }, panel.element));
  replace(slot, tools);
  return {
    ...panel,
    load: () => Promise.resolve(),
    open() {
      tools.open = true;
      panel.element.open = true;
      panel.element.scrollIntoView?.({ block: 'start' });
      panel.box.focus();
    },
  };
}
