// The assets page's check of one asset against the chain, asked of this
// computer's own node, and of a dropped file against the file address the
// asset carries. Everything in an answer came from the chain, which anyone
// writes: it goes on the page as text only.
import { h, raw, replace } from '../shared/dom.js';
import { settle } from '../shared/states.js';
import { copyText } from './node-cards.js';

const MARKS = { ok: '✔', warn: '!', bad: '✕', unknown: '?', info: 'i' };
const ARM_MS = 60 * 1000;

// The maker's verification page, a build setting; only an https address
// ending in "/verify/" is used.
const BUILT_BASE = typeof __VERIFY_BASE__ === 'string' ? __VERIFY_BASE__ : '';

export function verifyBase(text) {
  if (typeof text !== 'string' || !text.endsWith('/verify/')) return null;
  try {
    return new URL(text).protocol === 'https:' ? text : null;
  } catch {
    return null;
  }
}

export function verifyAddress(base, name) {
  return `${base}?a=${encodeURIComponent(name)}`;
}

// "방금" under a minute, then whole minutes under an hour, then whole hours.
export function checkedAge(at, nowMs) {
  const secs = Math.max(0, Math.floor(nowMs / 1000) - (Number.isFinite(at) ? at : 0));
  if (secs < 60) return { text: '방금' };
  if (secs < 3600) return { text: '{0}분 전', args: [Math.floor(secs / 60)] };
  return { text: '{0}시간 전', args: [Math.floor(secs / 3600)] };
}

const line = (tone, text, ...args) => ({ tone, text, args });

// The headline and lines for one check answer.
export function verdict(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  if (a.status === 'not_found') return { head: line('bad', '공개 장부에서 이 이름을 찾지 못했어요. 이름을 다시 확인하세요.'), lines: [] };
  if (a.status !== 'found') {
    const text =
      a.reason === 'node_down'
        ? '내 노드가 꺼져 있어서 지금은 확인할 수 없어요.'
        : a.reason === 'syncing'
          ? '노드가 아직 장부를 읽는 중이라 지금은 알 수 없어요. 없다는 뜻이 아니에요.'
          : '지금은 확인하지 못했어요. 잠시 뒤 다시 해 보세요.';
    return { head: line('unknown', text), lines: [] };
  }
  const lines = [line('ok', '공개 장부에 있어요.'), line('ok', a.unique === true ? '종류: 고유 자산' : '종류: 수량 자산')];
  if (a.amount !== null && a.amount !== undefined) lines.push(line('ok', '수량 {0}', typeof a.amount === 'object' ? JSON.stringify(a.amount) : String(a.amount)));
  if (a.reissuable === false) lines.push(line('ok', '더 찍을 수 없고 붙은 파일도 바꿀 수 없어요.'));
  else if (a.reissuable === true) lines.push(line('warn', '주인이 더 찍거나 붙은 파일을 바꿀 수 있어요.'));
  if (a.index === 'on') {
    if (a.owner_count === 0) lines.push(line('info', '주인 표를 가진 주소를 찾지 못했어요.'));
    else if (typeof a.owner_count === 'number') lines.push(line('ok', '주인 표를 가진 주소: {0}곳', a.owner_count));
    if (typeof a.holders === 'number') lines.push(line('ok', '이 자산을 가진 주소: {0}곳', a.holders));
  } else if (a.index === 'off') lines.push(line('unknown', '주인·보유 주소는 이 노드에서 볼 수 없어요. 설정에서 자산 색인을 켜세요.'));
  else lines.push(line('unknown', '주인·보유 주소를 지금은 읽지 못했어요.'));
  if (a.has_ipfs !== true || a.local === 'none') lines.push(line('info', '이 자산에는 파일 주소가 새겨져 있지 않아요.'));
  else if (a.local === 'pinned') lines.push(line('ok', '이 컴퓨터가 가진 파일은 장부에 적힌 주소와 같아요.'));
  else if (a.local === 'fingerprint_made_here') lines.push(line('info', '이 컴퓨터가 원본 지문만 새긴 자산이에요. 원본 파일을 끌어놓으면 대조해요.'));
  else lines.push(line('unknown', '이 컴퓨터에 파일이 없어서 파일 쪽은 확인하지 못했어요. 원본 파일을 끌어놓으면 대조해요.'));
  if (a.caught_up === false) lines.push(line('warn', '노드가 아직 따라잡는 중이라 숫자가 달라질 수 있어요.'));
  lines.push(line('info', '받는 사람·제목은 공개 장부에 없어요. 발급한 곳의 종이나 파일로 확인하세요.'));
  lines.push(line('info', '발행한 사람이 현실에서 누구인지는 이 확인으로 알 수 없어요.'));
  const head =
    a.caught_up === false || a.local === 'unknown' ? line('warn', '공개 장부에는 있어요. 아래에서 확인하지 못한 것을 보세요.') : line('ok', '공개 장부와 일치합니다.');
  return { head, lines };
}

// The result line of a file comparison.
export function fileVerdict(result) {
  if (!result.ok) return line('unknown', String(result.error));
  const a = result.value ?? {};
  if (a.match_kind === 'fingerprint') return line('ok', '이 파일은 장부에 적힌 원본과 같아요.');
  if (a.match_kind === 'ipfs') return line('ok', '이 파일은 장부에 적힌 원본과 같아요 (파일 보관함 방식).');
  if (a.ipfs_too_big === true) return line('warn', '끌어놓은 파일의 지문이 장부와 달라요. 이 파일이 커서 파일 보관함 방식 대조는 하지 않았어요. 위조라고 단정할 수는 없어요.');
  return line('warn', '끌어놓은 파일의 지문이 장부와 달라요. 위조라고 단정할 수는 없어요 — 다른 파일을 놓았거나 올린 방식이 다를 수 있어요. 원본 파일로 다시 해 보세요.');
}

function drawLine(l, tag = 'li') {
  return h(
    tag,
    { class: ['verify-line', `tone-${l.tone}`], dataset: { tone: l.tone } },
    raw('span', MARKS[l.tone], 'verify-mark'),
    ' ',
    h('span', l.args.length ? { copy: [l.text, ...l.args] } : { text: l.text }),
  );
}

// `base` is the verification page's address (null hides its two buttons),
// `now` and `clipboard` are seams for tests.
export function verifyPanel({ call, base = verifyBase(BUILT_BASE), clipboard, now = () => Date.now(), setTimer = setTimeout, clearTimer = clearTimeout }) {
  const answers = new Map(); // asset name -> check answer
  const files = new Map(); // asset name -> file result line
  let asset = null;
  let armed = null;
  let asking = 0;

  const nameLine = h('p', { class: 'verify-name mono', translate: 'no' });
  const checkButton = h('button', { type: 'button', class: 'primary-btn small', id: 'verify-check', text: '앱 안에서 확인' });
  const copyButton = h('button', { type: 'button', class: 'ghost-btn small', id: 'verify-copy', text: '확인 주소 복사', hidden: !base });
  const openButton = h('button', { type: 'button', class: 'ghost-btn small', id: 'verify-open', text: '인터넷 창에서 열기', hidden: !base });
  const body = h('div', { class: 'verify-body', attrs: { 'aria-live': 'polite' } });
  const note = h('p', { class: 'verify-note muted small' });
  const card = h(
    'article',
    { class: 'card assets-card verify-card', dataset: { card: 'verify' }, hidden: true },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '진짜인지 확인' })),
    h('div', { class: 'card-body' }, nameLine, h('div', { class: 'verify-actions' }, checkButton, copyButton, openButton), body, note),
  );

  function disarm() {
    if (armed) clearTimer(armed.timer);
    armed = null;
  }

  function draw() {
    if (!asset) return;
    const answer = answers.get(asset);
    if (!answer) {
      replace(body, h('p', { class: 'verify-intro', text: '내 노드가 공개 장부를 직접 읽어서 확인해요. 인터넷 서버를 거치지 않아요.' }));
      return;
    }
    const { head, lines } = verdict(answer);
    const parts = [drawLine(head, 'p'), lines.length ? h('ul', { class: 'verify-lines' }, lines.map((l) => drawLine(l))) : null];
    if (answer.status === 'found' && answer.has_ipfs === true) {
      const compare = h('button', { type: 'button', class: 'ghost-btn small', id: 'verify-file', text: '원본 파일 대조하기' });
      compare.addEventListener('click', () => arm());
      parts.push(h('div', { class: 'verify-file' }, compare, armed && armed.name === asset ? h('p', { class: 'verify-armed', text: '이제 원본 파일을 이 창에 끌어놓으세요. (1분 안에)' }) : null));
      const fileLine = files.get(asset);
      if (fileLine) parts.push(fileLine.tone === 'pending' ? h('p', { class: 'verify-file-line', text: fileLine.text }) : drawLine(fileLine, 'p'));
    }
    const age = checkedAge(answer.at, now());
    const height = Number.isInteger(answer.height) ? String(answer.height) : '-';
    const ageText = h('span', age.args ? { copy: [age.text, ...age.args] } : { text: age.text }).textContent;
    parts.push(h('p', { class: 'verify-footer muted small', copy: ['이 확인은 내 노드가 직접 했어요 · 장부 높이 {0} · {1}', height, ageText] }));
    if (answer.status !== 'found' && answer.status !== 'not_found') {
      parts.push(h('p', { class: 'muted small', text: '내 노드로 답을 못 얻을 때만 인터넷 창의 확인 페이지가 대신할 수 있어요.' }));
    }
    replace(body, ...parts);
  }

  function arm() {
    disarm();
    const name = asset;
    armed = { name, timer: setTimer(() => ((armed = null), draw()), ARM_MS) };
    files.delete(name);
    draw();
  }

  async function check() {
    if (!asset || checkButton.disabled) return;
    const name = asset;
    const ticket = ++asking;
    checkButton.disabled = true;
    replace(body, h('p', { class: 'verify-asking', text: '내 노드에 묻는 중…' }));
    const result = await settle(call('asset_verify', { name }));
    checkButton.disabled = false;
    if (ticket !== asking || name !== asset) return;
    if (result.ok) {
      answers.set(name, result.value);
      draw();
    } else replace(body, drawLine(line('unknown', String(result.error)), 'p'));
  }

  // A drop while the comparison is armed and its asset's answer shows is
  // this panel's; the answer says whether it took the drop.
  function takeDrop(paths) {
    const list = Array.isArray(paths) ? paths.filter((p) => typeof p === 'string' && p) : [];
    if (!armed || !list.length || armed.name !== asset || card.hidden || !answers.has(asset)) return false;
    const name = armed.name;
    disarm();
    files.set(name, { tone: 'pending', text: '파일 지문을 계산하는 중…' });
    draw();
    settle(call('asset_verify_file', { name, path: list[0] })).then((result) => {
      files.set(name, fileVerdict(result));
      if (asset === name) draw();
    });
    return true;
  }

  checkButton.addEventListener('click', () => check());
  copyButton.addEventListener('click', async () => {
    if (!asset || !base) return;
    const address = verifyAddress(base, asset);
    const done = await copyText(address, clipboard);
    replace(note, h('span', done ? { text: '확인 주소를 복사했어요. 다른 사람에게 보내면 인터넷 창에서 확인할 수 있어요.' } : { copy: ['복사하지 못했어요. 주소: {0}', address] }));
  });
  openButton.addEventListener('click', () => {
    if (asset && base) settle(call('open_external', { url: verifyAddress(base, asset) }));
  });

  return {
    card,
    check,
    takeDrop,
    // Shows the panel for one asset, with its last answer if any.
    select(a) {
      if (!a || typeof a.name !== 'string' || !a.name) return;
      if (asset !== a.name) disarm();
      asset = a.name;
      card.hidden = false;
      replace(nameLine, a.name);
      replace(note);
      draw();
    },
    get armed() {
      return armed?.name ?? null;
    },
  };
}
