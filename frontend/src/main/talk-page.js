// The page "이야기": the public talk rooms on the relays. The room list with
// the shared stream "레이븐 이야기" first, the open room's posts oldest first,
// writing (text or a photo, as an answer to a post or not), translating a
// post (by hand, or the latest posts by themselves when the owner asks),
// hiding an author, the owner's talk name, asking the relays to delete an
// own post, a photo dropped on the window, the "방 만들기" box and, for rooms
// the owner's talk key made, the room settings. Everything a relay sends is somebody else's
// text: it is shown as text only, and pictures only from https addresses.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { errorText } from '../shared/errors.js';
import { currentLanguage, t } from '../shared/i18n.js';
import { talkNameCard } from './talk-name.js';

export const READ_LIMIT = 60;
export const WATCH_LIMIT = 30;
export const WATCH_IN_VIEW_MS = 5000;
export const WATCH_AWAY_MS = 45000;
export const REREAD_AFTER_MS = [1200, 4000];
export const BIG_PHOTO_BYTES = 2 * 1024 * 1024;
export const NAME_MAX = 40;
export const ABOUT_MAX = 80;
const MUTED_KEY = 'sablewick-talk-muted';
const HIDDEN_KEY = 'sablewick-talk-hidden-rooms';
const AUTO_KEY = 'sablewick-talk-auto-translate';
export const AUTO_MAX = 12;
// What the photo post takes by name.
const PHOTO_NAME = /\.(jpe?g|png|gif|webp|heic|avif)$/i;
const PROFILE_MAX = 50;

const TEXTS = {
  shared: '레이븐 이야기',
  unnamed: '이름 없는 방',
  assetHint: '이 자산을 가진 분만 씁니다',
  empty: '아직 글이 없습니다.',
  anyone: '누구나 (자산 없이)',
  needName: '방 이름을 적어 주세요',
  made: '방을 만들었습니다',
  pickNote: '고르시면 그 자산을 가진 분만 이 방에 글을 씁니다. 넘기면 그 순간 끊깁니다.',
  noAssets: '가진 자산이 없습니다 — 누구나 들어오는 방이 됩니다.',
  assetsUnknown: '지금은 자산을 확인할 수 없습니다(노드가 따라잡는 중). 누구나 들어오는 방으로 만드실 수 있습니다.',
  delivered: '✓ 전달됨',
  notSent: '못 보냈어요 · 다시 보내기',
  sending: '보내는 중…',
  photoSending: '사진을 보내는 중… {0}초',
  bigPhoto: '큰 사진은 1분까지 걸립니다. 창을 닫지 마세요.',
  translating: '옮기는 중…',
  notTranslated: '옮기지 못했습니다',
  replying: '이 글에 답합니다',
  metaNoName: '방 이름이 필요합니다. 빈 이름으로는 바꿀 수 없습니다.',
  metaBadName: '방 이름에 쓸 수 없는 글자(줄바꿈·제어 문자·숨은 방향 문자)가 들어 있습니다.',
  metaBadAbout: '한 줄 설명에 쓸 수 없는 글자(줄바꿈·제어 문자·숨은 방향 문자)가 들어 있습니다.',
  metaLongName: '방 이름이 너무 깁니다({0}자). {1}자 아래로 줄여 주세요.',
  metaLongAbout: '한 줄 설명이 너무 깁니다({0}자). {1}자 아래로 줄여 주세요.',
  renamed: '이름을 바꿨어요. 공개 릴레이 {1}곳 중 {0}곳이 받았어요.',
  noPublic: '공개 릴레이는 한 곳도 받지 않았어요. 지금은 이 컴퓨터에서만 바뀐 이름이 보여요. 잠시 뒤 다시 저장해 주세요.',
  localToo: '이 컴퓨터의 릴레이에도 저장했어요.',
  hiddenRooms: '숨긴 방 {0}곳 · 다시 보기',
  deleteAsk: '지워 달라고 요청할까요?',
  deleteStays: '이미 본 사람의 화면과, 따르지 않는 릴레이에는 남을 수 있습니다.',
  deleting: '요청하는 중…',
};

// Line breaks, control characters and hidden direction marks: what a room
// name or description may not hold.
const BAD_META = /[\u0000-\u001f\u007f-\u009f\u061c\u200b\u200e\u200f\u2028-\u202e\u2066-\u2069\ufeff]/u;

// Characters as the program counts them (code points).
const length = (text) => [...text].length;

// The owner's own check of a room's new name and description, before the
// program is asked: the refusal as [sentence, ...values], or null.
export function metaProblem(name, about) {
  const n = String(name ?? '').trim();
  const a = String(about ?? '').trim();
  if (!n) return [TEXTS.metaNoName];
  if (BAD_META.test(n)) return [TEXTS.metaBadName];
  if (BAD_META.test(a)) return [TEXTS.metaBadAbout];
  if (length(n) > NAME_MAX) return [TEXTS.metaLongName, length(n), NAME_MAX];
  if (length(a) > ABOUT_MAX) return [TEXTS.metaLongAbout, length(a), ABOUT_MAX];
  return null;
}

// The lines shown after a rename: [sentence, ...values] each.
export function renameLines(answer) {
  const ok = Number(answer?.public_ok) || 0;
  const total = Number(answer?.public_total) || 0;
  const lines = [ok === 0 ? [TEXTS.noPublic] : [TEXTS.renamed, ok, total]];
  if (answer?.local_ok === true) lines.push([TEXTS.localToo]);
  return lines;
}

// The https address of a post's picture, or null: the photo tag's url first,
// then the last line of the content when it is an address of its own.
export function pictureOf(post) {
  const tags = Array.isArray(post?.tags) ? post.tags : [];
  const candidates = [];
  for (const tag of tags) {
    if (!Array.isArray(tag) || tag[0] !== 'imeta') continue;
    for (const field of tag.slice(1)) if (typeof field === 'string' && field.startsWith('url ')) candidates.push(field.slice(4));
  }
  const lines = String(post?.content ?? '').split('\n');
  candidates.push(lines[lines.length - 1].trim());
  for (const text of candidates) {
    const href = hrefOf(text);
    if (href) return href;
  }
  return null;
}

// The normalised https address a text is, or null.
function hrefOf(text) {
  if (/\s/.test(text)) return null;
  try {
    const url = new URL(text);
    return url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

// The language a text seems to be in, by its script: Hangul is Korean, kana
// Japanese, Han characters Chinese, anything else English.
export function scriptLanguage(text) {
  const s = String(text ?? '');
  if (/\p{Script=Hangul}/u.test(s)) return 'ko';
  if (/[\p{Script=Hiragana}\p{Script=Katakana}]/u.test(s)) return 'ja';
  if (/\p{Script=Han}/u.test(s)) return 'zh';
  return 'en';
}

// The posts to translate by themselves, newest first: of the posts shown
// (oldest first), the latest AUTO_MAX that are at least two characters long,
// hold a letter and seem to be in another language than `lang`.
export function autoCandidates(shown, lang) {
  const own = String(lang ?? '').split('-')[0].toLowerCase();
  const fit = (p) => {
    const text = String(p?.content ?? '').trim();
    return length(text) >= 2 && /\p{L}/u.test(text) && scriptLanguage(text) !== own;
  };
  return (Array.isArray(shown) ? shown : []).filter(fit).reverse().slice(0, AUTO_MAX);
}

// The first path of a drop that the photo post takes, or null.
export function droppedPhoto(paths) {
  return (Array.isArray(paths) ? paths : []).find((p) => typeof p === 'string' && PHOTO_NAME.test(p)) ?? null;
}

// Posts oldest first by created_at, keeping equal times in the given order.
export function oldestFirst(posts) {
  const key = (p) => (Number.isSafeInteger(p?.created_at) ? p.created_at : 0);
  return (Array.isArray(posts) ? posts : [])
    .filter((p) => p && typeof p === 'object' && typeof p.id === 'string')
    .map((p, i) => [p, i])
    .sort((a, b) => key(a[0]) - key(b[0]) || a[1] - b[1])
    .map(([p]) => p);
}

function bytesOf(file) {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

function baseName(path) {
  return String(path).split(/[\\/]/).pop() ?? '';
}

function readFlag(storage, key) {
  try {
    return storage?.getItem(key) === '1';
  } catch {
    return false;
  }
}

function shortKey(key) {
  const k = String(key ?? '');
  return k.length > 12 ? `${k.slice(0, 6)}…${k.slice(-4)}` : k;
}

function timeOf(seconds) {
  if (!Number.isSafeInteger(seconds) || seconds <= 0) return '';
  const d = new Date(seconds * 1000);
  return `${d.getMonth() + 1}/${d.getDate()} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

function readSet(storage, key) {
  try {
    const list = JSON.parse(storage?.getItem(key) ?? '[]');
    return new Set(Array.isArray(list) ? list.filter((k) => typeof k === 'string') : []);
  } catch {
    return new Set();
  }
}

function saveSet(storage, key, set) {
  try {
    storage?.setItem(key, JSON.stringify([...set]));
  } catch {
    // Only the hiding is forgotten.
  }
}

// Sets a program or relay sentence as plain text, untranslated.
function sayRaw(line, text, error = true) {
  line.classList.toggle('error', error);
  line.removeAttribute('data-desktop-copy');
  line.removeAttribute('data-desktop-args');
  line.setAttribute('translate', 'no');
  line.textContent = text;
}

function say(line, text, ...args) {
  line.classList.remove('error');
  line.removeAttribute('translate');
  setCopy(line, text, ...args);
}

// A short soft tone for new posts, where the page can play sound.
export function noticeTone() {
  try {
    const Context = globalThis.AudioContext ?? globalThis.webkitAudioContext;
    if (!Context) return;
    const audio = new Context();
    const tone = audio.createOscillator();
    const gain = audio.createGain();
    tone.frequency.value = 880;
    gain.gain.setValueAtTime(0.08, audio.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.0001, audio.currentTime + 0.25);
    tone.connect(gain).connect(audio.destination);
    tone.start();
    tone.stop(audio.currentTime + 0.25);
    tone.onended = () => audio.close?.();
  } catch {
    // No sound then; the count still shows.
  }
}

const confirmAsk = async ({ title, text }) => Boolean(globalThis.confirm?.(`${title}\n${text}`));

export function talkPage({ call, background = (job) => job(), ask = confirmAsk, storage = globalThis.localStorage, isShowing = () => true, onUnread = () => {}, onNotice = noticeTone, now = () => Date.now() } = {}) {
  const state = {
    rooms: [],
    me: null,
    room: null, // the open room's id; null is the shared stream
    replyTo: null,
    muted: readSet(storage, MUTED_KEY),
    hidden: readSet(storage, HIDDEN_KEY), // rooms the owner hid on this computer
    names: new Map(),
    shown: [], // the open stream's posts on show, oldest first
    translations: new Map(), // post id -> translation, null when none is shown
    auto: readFlag(storage, AUTO_KEY),
    autoRun: null,
    dropped: null, // the path of a photo dropped on the window
    recent: [],
    seen: new Map(), // stream id ('' for the shared stream) -> newest created_at seen
    unread: 0,
    timer: null,
    stopped: false,
  };

  const roomList = h('div', { class: 'talk-room-list', attrs: { role: 'list' } });
  const roomsLine = h('p', { class: 'talk-line small' });
  const makerButton = h('button', { type: 'button', class: 'ghost-btn small', dataset: { act: 'talk-maker' }, text: '방 만들기', on: { click: () => (maker.box.hidden ? openMaker() : closeMaker()) } });

  // The "방 만들기" box.
  const maker = {
    name: h('input', { class: 'text-input', type: 'text', dataset: { field: 'room-name' } }),
    about: h('input', { class: 'text-input', type: 'text', dataset: { field: 'room-about' } }),
    asset: h('select', { class: 'select', dataset: { field: 'room-asset' } }),
    note: h('p', { class: 'talk-line small muted' }),
    line: h('p', { class: 'talk-line small' }),
  };
  maker.make = h('button', { type: 'button', class: 'primary-btn', dataset: { act: 'talk-make' }, text: '만들기', on: { click: () => makeRoom() } });
  maker.box = h(
    'div',
    { class: 'talk-maker', hidden: true },
    h('label', { class: 'talk-field' }, h('span', { class: 'send-label', text: '방 이름' }), maker.name),
    h('label', { class: 'talk-field' }, h('span', { class: 'send-label', text: '한 줄 설명' }), maker.about),
    h('label', { class: 'talk-field' }, h('span', { class: 'send-label', text: '자산' }), maker.asset),
    maker.note,
    h('div', { class: 'talk-actions' }, h('button', { type: 'button', class: 'ghost-btn', text: '닫기', on: { click: () => closeMaker() } }), maker.make),
    maker.line,
  );

  const heading = h('h2', { class: 'card-title talk-room-name', translate: 'no' });
  const headingAbout = h('p', { class: 'talk-room-about small muted', translate: 'no' });
  const hideButton = h('button', { type: 'button', class: 'ghost-btn small', dataset: { act: 'talk-hide-room' }, text: '이 방 숨기기', hidden: true, on: { click: () => hideRoom() } });
  const settingsButton = h('button', { type: 'button', class: 'ghost-btn small', dataset: { act: 'talk-settings' }, text: '방 설정', hidden: true, on: { click: () => (settings.box.hidden ? openSettings() : (settings.box.hidden = true)) } });

  // The room settings sheet.
  const settings = {
    name: h('input', { class: 'text-input', type: 'text', dataset: { field: 'meta-name' } }),
    about: h('input', { class: 'text-input', type: 'text', dataset: { field: 'meta-about' } }),
    line: h('div', { class: 'talk-line small' }),
  };
  settings.save = h('button', { type: 'button', class: 'primary-btn', dataset: { act: 'talk-meta-save' }, text: '저장', on: { click: () => saveMeta() } });
  settings.box = h(
    'div',
    { class: 'talk-settings', hidden: true },
    h('label', { class: 'talk-field' }, h('span', { class: 'send-label', text: '방 이름' }), settings.name),
    h('label', { class: 'talk-field' }, h('span', { class: 'send-label', text: '한 줄 설명' }), settings.about),
    h('div', { class: 'talk-actions' }, settings.save),
    settings.line,
  );

  const posts = h('div', { class: 'talk-posts', attrs: { 'aria-live': 'polite' } });
  const pending = h('div', { class: 'talk-pending' });

  // Writing.
  const text = h('textarea', { class: 'text-input talk-text', rows: '3', dataset: { field: 'talk-text' } });
  const photo = h('input', { type: 'file', accept: 'image/jpeg,image/png,image/gif,image/webp,image/heic,image/avif', class: 'talk-photo-input', hidden: true });
  const photoName = h('span', { class: 'small muted', translate: 'no' });
  const replyLine = h('div', { class: 'talk-reply-line small', hidden: true });
  const sendLine = h('p', { class: 'talk-line small' });
  const composer = h(
    'div',
    { class: 'talk-composer' },
    replyLine,
    text,
    h(
      'div',
      { class: 'talk-actions' },
      h('button', { type: 'button', class: 'ghost-btn small', dataset: { act: 'talk-photo' }, text: '사진 고르기', on: { click: () => photo.click() } }),
      photo,
      photoName,
      h('button', { type: 'button', class: 'primary-btn', dataset: { act: 'talk-send' }, text: '보내기', on: { click: () => send() } }),
    ),
    sendLine,
  );
  photo.addEventListener('change', () => {
    const file = photo.files?.[0];
    if (file) state.dropped = null;
    photoName.textContent = file ? file.name : state.dropped ? baseName(state.dropped) : '';
  });

  const autoBox = h('input', { type: 'checkbox', dataset: { field: 'talk-auto' }, checked: state.auto, on: { change: () => setAuto(autoBox.checked) } });
  const autoSwitch = h('label', { class: 'talk-auto small' }, autoBox, h('span', { text: '자동으로 옮기기' }));
  const nameCard = talkNameCard({ call, onSaved: (name) => ownName(name) });

  const el = h(
    'div',
    { class: 'talk-page' },
    h(
      'aside',
      { class: 'card talk-rooms' },
      h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '방' }), makerButton),
      maker.box,
      roomList,
      roomsLine,
      h('div', { class: 'talk-me' }, h('h3', { class: 'talk-me-title', text: '내 이름' }), nameCard.el),
      // The fan club's box is mounted here by its own module.
      h('div', { id: 'fanclub-box', class: 'talk-fanclub' }),
    ),
    h(
      'section',
      { class: 'card talk-room' },
      h('div', { class: 'card-title-row' }, h('div', {}, heading, headingAbout), h('div', { class: 'talk-actions' }, autoSwitch, hideButton, settingsButton)),
      settings.box,
      posts,
      pending,
      composer,
    ),
  );

  function roomOf(id) {
    return state.rooms.find((r) => r.id === id) ?? null;
  }

  function drawRooms() {
    const entries = [
      h(
        'button',
        { type: 'button', class: ['talk-room-btn', state.room === null && 'on'], dataset: { room: '' }, attrs: { role: 'listitem' }, on: { click: () => openRoom(null) } },
        h('span', { class: 'talk-room-btn-name', text: TEXTS.shared }),
      ),
    ];
    for (const room of state.rooms) {
      if (state.hidden.has(room.id)) continue;
      const name = typeof room.name === 'string' ? room.name : TEXTS.unnamed;
      // The program's own word for a room without a name is translated; every other name is the creator's.
      const nameLine = name === TEXTS.unnamed ? h('span', { class: 'talk-room-btn-name', text: TEXTS.unnamed }) : raw('span', name, 'talk-room-btn-name');
      const button = h(
        'button',
        { type: 'button', class: ['talk-room-btn', state.room === room.id && 'on'], dataset: { room: room.id }, attrs: { role: 'listitem', title: room.about || null }, on: { click: () => openRoom(room.id) } },
        nameLine,
        room.about ? raw('span', room.about, 'talk-room-btn-about small muted') : null,
        room.asset ? h('span', { class: 'talk-asset', attrs: { title: t(TEXTS.assetHint) } }, raw('span', room.asset, 'talk-asset-name'), h('span', { class: 'talk-asset-hint small', text: TEXTS.assetHint })) : null,
      );
      entries.push(button);
    }
    const hiddenShown = state.rooms.filter((r) => state.hidden.has(r.id)).length;
    if (hiddenShown) entries.push(h('button', { type: 'button', class: 'ghost-btn small talk-unhide', dataset: { act: 'talk-unhide' }, copy: [TEXTS.hiddenRooms, hiddenShown], on: { click: () => unhideRooms() } }));
    replace(roomList, ...entries);
  }

  function hideRoom() {
    if (state.room === null) return;
    state.hidden.add(state.room);
    saveSet(storage, HIDDEN_KEY, state.hidden);
    return openRoom(null);
  }

  function unhideRooms() {
    state.hidden.clear();
    saveSet(storage, HIDDEN_KEY, state.hidden);
    drawRooms();
  }

  async function loadRooms() {
    try {
      const answer = await call('talk_rooms');
      state.rooms = (Array.isArray(answer) ? answer : []).filter((r) => r && typeof r.id === 'string');
      if (roomsLine.classList.contains('error')) roomsLine.textContent = '';
    } catch (err) {
      sayRaw(roomsLine, errorText(err));
    }
    drawRooms();
    drawHeading();
  }

  function drawHeading() {
    const room = state.room === null ? null : roomOf(state.room);
    if (state.room === null) {
      setCopy(heading, TEXTS.shared);
      heading.removeAttribute('translate');
      headingAbout.textContent = '';
    } else {
      heading.removeAttribute('data-desktop-copy');
      heading.setAttribute('translate', 'no');
      heading.textContent = room ? room.name : TEXTS.unnamed;
      headingAbout.textContent = room?.about ?? '';
    }
    const mine = room && state.me && room.pubkey === state.me;
    hideButton.hidden = state.room === null;
    settingsButton.hidden = !mine;
    if (!mine) settings.box.hidden = true;
  }

  function author(pubkey) {
    const name = state.names.get(pubkey);
    return name ? name : shortKey(pubkey);
  }

  function drawPost(post) {
    const picture = pictureOf(post);
    let content = String(post.content ?? '');
    if (picture) content = content.split('\n').filter((line) => hrefOf(line.trim()) !== picture).join('\n');
    const translation = h('div', { class: 'talk-translation small', translate: 'no' });
    const known = state.translations.get(post.id);
    if (typeof known === 'string') translation.textContent = known;
    const deleteLine = h('p', { class: 'talk-line small talk-delete-line' });
    const actions = h(
      'div',
      { class: 'talk-post-actions' },
      h('button', { type: 'button', class: 'ghost-btn small', dataset: { act: 'reply' }, text: '답하기', on: { click: () => replyTo(post) } }),
      h('button', { type: 'button', class: 'ghost-btn small', dataset: { act: 'translate' }, text: '옮기기', on: { click: () => translate(post, translation) } }),
      post.pubkey !== state.me ? h('button', { type: 'button', class: 'ghost-btn small', dataset: { act: 'mute' }, text: '이 사람 글 숨기기', on: { click: () => mute(post.pubkey) } }) : null,
      state.me && post.pubkey === state.me ? h('button', { type: 'button', class: 'ghost-btn small', dataset: { act: 'delete-request' }, text: '지우기 요청', on: { click: (e) => askDelete(post, e.currentTarget, deleteLine) } }) : null,
    );
    return h(
      'article',
      { class: 'talk-post', dataset: { id: post.id } },
      h('div', { class: 'talk-post-head small muted' }, raw('span', author(post.pubkey), 'talk-author'), raw('span', timeOf(post.created_at), 'talk-time')),
      content ? raw('p', content, 'talk-content') : null,
      picture ? h('img', { class: 'talk-picture', src: picture, alt: '', loading: 'lazy', referrerpolicy: 'no-referrer' }) : null,
      translation,
      actions,
      deleteLine,
    );
  }

  async function askDelete(post, button, line) {
    const yes = await ask({ title: t(TEXTS.deleteAsk), text: t(TEXTS.deleteStays) });
    if (!yes) return;
    button.disabled = true;
    say(line, TEXTS.deleting);
    try {
      const answer = await call('talk_delete_request', { id: post.id });
      sayRaw(line, typeof answer?.say === 'string' ? answer.say : '', false);
    } catch (err) {
      sayRaw(line, errorText(err));
      button.disabled = false;
    }
  }

  async function loadPosts() {
    const room = state.room;
    let answer;
    try {
      answer = await call('talk_read', { room, limit: READ_LIMIT });
    } catch (err) {
      if (room !== state.room) return;
      replace(posts, h('p', { class: 'talk-line error', translate: 'no', text: errorText(err) }));
      return;
    }
    if (room !== state.room) return;
    const shown = oldestFirst(answer).filter((p) => !state.muted.has(p.pubkey));
    markSeen(room, answer);
    state.shown = shown;
    if (shown.length === 0) replace(posts, h('p', { class: 'talk-empty muted', text: TEXTS.empty }));
    else replace(posts, ...shown.map(drawPost));
    loadNames(shown);
    autoTranslate();
  }

  // Automatic translation: one post after another, the latest first; a
  // failure or a translation equal to the post shows nothing.
  function autoTranslate() {
    if (!state.auto || state.autoRun) return state.autoRun;
    state.autoRun = (async () => {
      try {
        for (;;) {
          const next = autoCandidates(state.shown, currentLanguage()).find((p) => !state.translations.has(p.id));
          if (!next || !state.auto || state.stopped) return;
          let shownText = null;
          try {
            const answer = await call('talk_translate', { text: String(next.content ?? ''), to: currentLanguage() });
            const translation = answer?.translation;
            if (typeof translation === 'string' && translation !== next.content) shownText = translation;
          } catch {
            // Silent: the post keeps its translate button.
          }
          state.translations.set(next.id, shownText);
          if (shownText !== null) for (const line of translationLines(next.id)) sayRaw(line, shownText, false);
        }
      } finally {
        state.autoRun = null;
      }
    })();
    return state.autoRun;
  }

  function translationLines(id) {
    return [...posts.querySelectorAll('.talk-post')].filter((p) => p.dataset.id === id).map((p) => p.querySelector('.talk-translation'));
  }

  function setAuto(on) {
    state.auto = on;
    try {
      storage?.setItem(AUTO_KEY, on ? '1' : '0');
    } catch {
      // Only the switch is forgotten.
    }
    if (on) autoTranslate();
  }

  // The owner's new talk name, beside the own posts at once.
  function ownName(name) {
    if (!state.me) return;
    state.names.set(state.me, name);
    redrawAuthors();
  }

  function redrawAuthors() {
    for (const line of posts.querySelectorAll('.talk-post')) {
      const post = state.shown.find((p) => p.id === line.dataset.id);
      const place = line.querySelector('.talk-author');
      if (post && place) place.textContent = author(post.pubkey);
    }
  }

  async function loadNames(shown) {
    const wanted = [...new Set(shown.map((p) => p.pubkey).filter((k) => typeof k === 'string' && !state.names.has(k)))].slice(0, PROFILE_MAX);
    if (wanted.length === 0) return;
    const answer = await background(() => call('talk_profiles', { pubkeys: wanted })).catch(() => null);
    if (!answer || typeof answer !== 'object') return;
    let changed = false;
    for (const key of wanted) {
      const name = answer[key]?.name;
      if (typeof name === 'string' && name.trim()) {
        state.names.set(key, name.trim());
        changed = true;
      }
    }
    if (changed) redrawAuthors();
  }

  function openRoom(id) {
    state.room = id;
    state.replyTo = null;
    drawReply();
    if (id !== null) state.recent = [id, ...state.recent.filter((r) => r !== id)].slice(0, 2);
    drawRooms();
    drawHeading();
    replace(posts, h('p', { class: 'muted small', text: '불러오는 중…' }));
    return loadPosts();
  }

  function replyTo(post) {
    state.replyTo = { id: post.id, pubkey: typeof post.pubkey === 'string' ? post.pubkey : null };
    drawReply();
    text.focus?.();
  }

  function drawReply() {
    replyLine.hidden = !state.replyTo;
    if (!state.replyTo) return;
    replace(
      replyLine,
      h('span', { text: TEXTS.replying }),
      ' ',
      h('button', { type: 'button', class: 'ghost-btn small', dataset: { act: 'reply-cancel' }, text: '그만두기', on: { click: () => { state.replyTo = null; drawReply(); } } }),
    );
  }

  function mute(pubkey) {
    if (typeof pubkey !== 'string') return;
    state.muted.add(pubkey);
    saveSet(storage, MUTED_KEY, state.muted);
    return loadPosts();
  }

  async function translate(post, line) {
    say(line, TEXTS.translating);
    try {
      const answer = await call('talk_translate', { text: String(post.content ?? ''), to: currentLanguage() });
      const translation = answer?.translation;
      if (typeof translation !== 'string') say(line, TEXTS.notTranslated);
      else if (translation === post.content) {
        line.textContent = '';
        state.translations.set(post.id, null);
      } else {
        sayRaw(line, translation, false);
        state.translations.set(post.id, translation);
      }
    } catch {
      say(line, TEXTS.notTranslated);
    }
  }

  function rereadSoon() {
    for (const ms of REREAD_AFTER_MS) setTimeout(() => { if (!state.stopped) loadPosts(); }, ms);
  }

  async function send() {
    const dropped = state.dropped;
    const file = dropped ? { path: dropped, name: baseName(dropped), size: 0 } : (photo.files?.[0] ?? null);
    const body = text.value;
    if (!file && !body.trim()) return;
    const args = { text: body, room: state.room, replyTo: state.replyTo?.id ?? null, replyPub: state.replyTo?.id ? state.replyTo.pubkey : null };
    const item = h('div', { class: 'talk-post pending' }, raw('p', body, 'talk-content'));
    const status = h('p', { class: 'talk-line small' });
    item.append(status);
    pending.append(item);
    text.value = '';
    photo.value = '';
    photoName.textContent = '';
    state.dropped = null;
    state.replyTo = null;
    drawReply();
    if (file) await sendPhoto(file, args, item, status);
    else await sendText(args, item, status);
  }

  async function sendText(args, item, status) {
    say(status, TEXTS.sending);
    try {
      await call('talk_post', args);
      say(status, TEXTS.delivered);
      rereadSoon();
      setTimeout(() => item.remove(), REREAD_AFTER_MS[1]);
    } catch (err) {
      failed(item, status, err, () => sendText(args, item, status));
    }
  }

  async function sendPhoto(file, args, item, status) {
    const started = now();
    const tick = () => say(status, TEXTS.photoSending, Math.floor((now() - started) / 1000));
    tick();
    const clock = setInterval(tick, 1000);
    const big = file.size > BIG_PHOTO_BYTES ? h('p', { class: 'talk-line small muted', text: TEXTS.bigPhoto }) : null;
    if (big) item.append(big);
    try {
      const photoArgs = file.path ? { path: file.path, name: null, bytes: null } : { name: file.name, bytes: Array.from(new Uint8Array(await bytesOf(file))) };
      const answer = await call('talk_photo_post', { ...photoArgs, ...args });
      clearInterval(clock);
      big?.remove();
      if (typeof answer?.say === 'string') sayRaw(status, answer.say, false);
      else say(status, TEXTS.delivered);
      rereadSoon();
    } catch (err) {
      clearInterval(clock);
      big?.remove();
      failed(item, status, err, () => sendPhoto(file, args, item, status));
    }
  }

  function failed(item, status, err, again) {
    replace(
      status,
      h('button', { type: 'button', class: 'ghost-btn small', dataset: { act: 'resend' }, text: TEXTS.notSent, on: { click: () => again() } }),
      ' ',
      raw('span', errorText(err), 'error'),
    );
    status.removeAttribute('data-desktop-copy');
    item.classList.add('failed');
  }

  // The "방 만들기" box.
  async function openMaker({ asset = '', name = '' } = {}) {
    maker.box.hidden = false;
    maker.line.textContent = '';
    if (name) maker.name.value = name;
    replace(maker.asset, h('option', { value: '', text: TEXTS.anyone }));
    maker.note.textContent = '';
    const answer = await call('talk_my_assets').catch(() => ({ ok: false, assets: [] }));
    const names = Array.isArray(answer?.assets) ? answer.assets.filter((a) => typeof a === 'string') : [];
    if (asset && !names.includes(asset)) names.unshift(asset);
    for (const a of names) maker.asset.append(h('option', { value: a, translate: 'no', text: a }));
    maker.asset.value = asset || '';
    if (answer?.ok === false) say(maker.note, TEXTS.assetsUnknown);
    else if (names.length) say(maker.note, TEXTS.pickNote);
    else say(maker.note, TEXTS.noAssets);
    maker.name.focus?.();
  }

  function closeMaker() {
    maker.box.hidden = true;
  }

  async function makeRoom() {
    const name = maker.name.value;
    if (!name.trim()) {
      say(maker.line, TEXTS.needName);
      maker.line.classList.add('error');
      return;
    }
    maker.make.disabled = true;
    try {
      await call('talk_make_room', { name, about: maker.about.value, asset: maker.asset.value || null });
      closeMaker();
      maker.name.value = '';
      maker.about.value = '';
      await loadRooms();
      say(roomsLine, TEXTS.made);
    } catch (err) {
      sayRaw(maker.line, errorText(err));
    } finally {
      maker.make.disabled = false;
    }
  }

  // The room settings sheet.
  function openSettings() {
    const room = roomOf(state.room);
    if (!room) return;
    settings.name.value = room.name ?? '';
    settings.about.value = room.about ?? '';
    settings.line.textContent = '';
    settings.box.hidden = false;
  }

  async function saveMeta() {
    const room = roomOf(state.room);
    if (!room) return;
    const problem = metaProblem(settings.name.value, settings.about.value);
    if (problem) {
      replace(settings.line, h('p', { class: 'error', copy: problem }));
      return;
    }
    settings.save.disabled = true;
    try {
      const answer = await call('talk_room_meta_set', { room: room.id, name: settings.name.value.trim(), about: settings.about.value.trim() });
      replace(settings.line, ...renameLines(answer).map((line) => h('p', { copy: line })));
      await loadRooms();
    } catch (err) {
      replace(settings.line, h('p', { class: 'error', translate: 'no', text: errorText(err) }));
    } finally {
      settings.save.disabled = false;
    }
  }

  // New posts for the sidebar's count: the shared stream and the two rooms
  // opened last, read in the background.
  function markSeen(stream, answer) {
    const key = stream ?? '';
    let newest = state.seen.get(key) ?? 0;
    for (const p of Array.isArray(answer) ? answer : []) if (Number.isSafeInteger(p?.created_at) && p.created_at > newest) newest = p.created_at;
    state.seen.set(key, newest);
  }

  function setUnread(n) {
    state.unread = n;
    onUnread(n);
  }

  async function watch() {
    let fresh = 0;
    for (const stream of [null, ...state.recent]) {
      const answer = await background(() => call('talk_read', { room: stream, limit: WATCH_LIMIT })).catch(() => null);
      if (!Array.isArray(answer)) continue;
      const since = state.seen.get(stream ?? '');
      const open = isShowing() && stream === state.room;
      markSeen(stream, answer);
      // The first read of a stream only sets where counting starts.
      if (since === undefined) continue;
      const count = answer.filter((p) => Number.isSafeInteger(p?.created_at) && p.created_at > since && p.pubkey !== state.me && !state.muted.has(p.pubkey)).length;
      if (open && count) loadPosts();
      else fresh += count;
    }
    if (fresh) {
      setUnread(state.unread + fresh);
      onNotice(fresh);
    }
  }

  function schedule() {
    clearTimeout(state.timer);
    if (state.stopped) return;
    state.timer = setTimeout(async () => {
      await watch();
      schedule();
    }, isShowing() ? WATCH_IN_VIEW_MS : WATCH_AWAY_MS);
  }

  // A photo dropped on the window: sent by its path with the next post.
  function takeDrop(paths) {
    const path = droppedPhoto(paths);
    if (!path) return false;
    state.dropped = path;
    photo.value = '';
    photoName.textContent = baseName(path);
    text.focus?.();
    return true;
  }

  async function load() {
    const me = await call('talk_me').catch(() => null);
    state.me = typeof me?.pubkey === 'string' ? me.pubkey : null;
    await Promise.all([loadRooms(), openRoom(null), nameCard.load().then((entry) => typeof entry?.name === 'string' && entry.name.trim() && ownName(entry.name.trim()))]);
    schedule();
  }

  return {
    el,
    load,
    async refresh() {
      setUnread(0);
      await Promise.all([loadRooms(), loadPosts(), nameCard.load()]);
    },
    openMaker,
    openRoom,
    takeDrop,
    watch,
    stop() {
      state.stopped = true;
      clearTimeout(state.timer);
    },
    get unread() {
      return state.unread;
    },
  };
}

export function mountTalk({ root, call, background, isShowing, ask }) {
  const link = root.querySelector('.nav-link[data-page="talk"] .count');
  const page = talkPage({
    call,
    background,
    isShowing,
    ask,
    onUnread: (n) => {
      if (!link) return;
      link.hidden = n <= 0;
      link.textContent = n > 99 ? '99+' : String(n);
    },
  });
  replace(root.querySelector('#page-talk [data-slot="talk"]'), page.el);
  return page;
}
