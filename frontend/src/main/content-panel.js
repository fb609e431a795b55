// The assets page's file view: what an asset's IPFS identifier holds, as the
// content_kind command tells it, drawn as a picture, a player, a folder list,
// a metadata card, a document frame or a plain file card.
//
// Folder entries and metadata are written by whoever made the asset, often
// another shop: they go on the page as text only, and any address they carry
// is loaded only when it is https or this computer's own gateway.
import { h, raw, replace } from '../shared/dom.js';
import { showMessage } from './dialog.js';
import { copyText } from './node-cards.js';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// Units of 1024, one decimal, a blank and the unit.
export function readableSize(bytes) {
  let value = Number(bytes);
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}

export function shortCid(cid) {
  return cid.length > 16 ? `${cid.slice(0, 10)}…${cid.slice(-6)}` : cid;
}

// "http://127.0.0.1:<port>" of the answer's own address, or null.
function gatewayOrigin(url) {
  const m = /^(http:\/\/127\.0\.0\.1:\d{1,5})\/ipfs\//.exec(typeof url === 'string' ? url : '');
  return m ? m[1] : null;
}

// The address as it may be loaded: https anywhere, or a path under "/ipfs/"
// of this computer's gateway; null for anything else (data:, javascript:,
// plain http, other local ports).
export function mediaUrl(text, origin) {
  if (typeof text !== 'string' || !text) return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol === 'https:' && url.username === '' && url.password === '') return url.href;
  if (origin && url.origin === origin && url.username === '' && url.password === '' && url.pathname.startsWith('/ipfs/')) return url.href;
  return null;
}

const PICTURE = /\.(png|jpe?g|webp|gif)$/i;
const PREVIEW = /^(preview|thumb|thumbnail|cover|icon|image)\.(png|jpe?g|webp|gif)$/i;

// The entry a folder is previewed by, or null.
export function previewEntry(entries) {
  const named = (e) => e && typeof e.name === 'string';
  return entries.find((e) => named(e) && PREVIEW.test(e.name)) ?? entries.find((e) => named(e) && PICTURE.test(e.name)) ?? null;
}

const sized = (size) => typeof size === 'number' && size !== 0;

function typeLine(answer) {
  return raw('p', sized(answer.size) ? `${answer.mime} · ${readableSize(answer.size)}` : answer.mime, 'content-type muted small');
}

function picture(src, cls = 'content-picture') {
  return src ? h('img', { class: cls, src, alt: '', referrerpolicy: 'no-referrer' }) : null;
}

function drawFolder(answer, origin) {
  const entries = answer.entries;
  const preview = previewEntry(entries);
  const src = preview ? mediaUrl(`${answer.url}/${encodeURIComponent(preview.name)}`, origin) : null;
  return [
    picture(src),
    h('p', { class: 'content-count', copy: ['파일 {0}개', entries.length] }),
    h(
      'ul',
      { class: 'content-entries' },
      entries.map((e) =>
        h(
          'li',
          { class: 'content-entry' },
          e.is_dir === true ? h('span', { class: 'mono', copy: ['폴더 {0}', String(e.name ?? '')] }) : raw('span', String(e.name ?? ''), 'mono'),
          sized(e.size) ? raw('span', readableSize(e.size), 'muted small') : null,
        ),
      ),
    ),
  ];
}

function videoPlayer(src, inline = true) {
  return src ? h('video', { class: 'content-player', src, controls: true, preload: 'metadata', playsinline: inline }) : null;
}

async function drawMetadata(answer, origin, call) {
  let doc;
  try {
    doc = await call('read_metadata', { doc: answer.metadata, lang: 'ko' });
  } catch {
    return h('p', { class: 'content-note', text: '메타데이터를 읽을 수 없습니다.' });
  }
  const text = (v) => (typeof v === 'string' && v ? v : null);
  const video = [doc?.video_url, doc?.videoUrl, answer.metadata?.video_url, answer.metadata?.videoUrl].map((v) => mediaUrl(v, origin)).find(Boolean);
  const labelled = (label, value) => (text(value) ? h('p', { class: 'content-meta-line' }, h('span', { class: 'muted', text: label }), ' ', raw('span', value)) : null);
  return h(
    'div',
    { class: 'content-meta' },
    picture(mediaUrl(doc?.icon, origin), 'content-icon'),
    text(doc?.name) ? raw('h3', doc.name, 'content-meta-name') : null,
    text(doc?.description) ? raw('p', doc.description, 'content-meta-description') : null,
    labelled('발행자', doc?.issuer),
    labelled('웹사이트', doc?.website),
    videoPlayer(video),
    h('p', { class: 'muted small', text: 'RIP-0014 메타데이터' }),
  );
}

// What the panel shows for one answer; the first matching case wins.
export async function drawAnswer(answer, call) {
  if (!answer || answer.available !== true) {
    return [
      h('p', { class: 'content-note', text: '지금은 이 파일을 찾지 못했습니다.' }),
      h('p', { class: 'muted small', text: '이 파일을 든 컴퓨터가 꺼져 있을 수도 있고, 파일 대신 원본 지문만 새긴 자산일 수도 있어요. 원본 지문이면 파일은 여기서 나타나지 않고, 확인 페이지에서 원본 파일로 대조해요.' }),
    ];
  }
  const origin = gatewayOrigin(answer.url);
  const src = mediaUrl(answer.url, origin);
  if (answer.is_image) return [picture(src), typeLine(answer)];
  if (answer.is_video) return [videoPlayer(src), typeLine(answer)];
  if (answer.is_audio) return [src ? h('audio', { class: 'content-player', src, controls: true, preload: 'metadata' }) : null, typeLine(answer)];
  if (answer.is_dir && Array.isArray(answer.entries)) return drawFolder(answer, origin);
  if (answer.metadata !== null && answer.metadata !== undefined) return drawMetadata(answer, origin, call);
  if (answer.is_pdf) {
    return [
      src ? h('iframe', { class: 'content-frame', src: `${src}#toolbar=0`, sandbox: '', referrerpolicy: 'no-referrer' }) : null,
      raw('p', sized(answer.size) ? `PDF · ${readableSize(answer.size)}` : 'PDF', 'content-type muted small'),
    ];
  }
  const kind = String(answer.mime ?? '').replace('application/', '');
  return h(
    'div',
    { class: 'content-file' },
    kind ? raw('p', kind, 'content-kind mono') : h('p', { class: 'content-kind', text: '파일' }),
    sized(answer.size) ? raw('p', readableSize(answer.size), 'muted small') : null,
  );
}

// The panel: `open(asset)` shows the asset's file; `useFingerprints(list)`
// takes the identifiers this computer stamped as fingerprints, which get a
// notice instead of an inspection.
export function contentPanel({ call, clipboard, message = showMessage }) {
  const head = h('div', { class: 'content-head' });
  const body = h('div', { class: 'content-body' });
  const actions = h('div', { class: 'content-actions' });
  const card = h('article', { class: 'card assets-card content-panel', dataset: { card: 'asset-content' }, hidden: true }, head, body, actions);
  let fingerprints = new Set();
  let opens = 0;

  async function openHere(url) {
    try {
      await call('open_external', { url });
    } catch (error) {
      await copyText(url, clipboard);
      await message({ title: '이 컴퓨터에서 열지 못했습니다', text: '주소를 복사했습니다.', lines: ['', raw('span', url, 'mono'), '', raw('span', String(error?.message ?? error))] });
    }
  }

  async function open(asset) {
    const ticket = ++opens;
    const cid = typeof asset?.ipfs_hash === 'string' ? asset.ipfs_hash : '';
    card.hidden = !cid;
    replace(actions);
    if (!cid) return;
    replace(
      head,
      raw('span', shortCid(cid), 'content-cid mono'),
      h('button', { type: 'button', class: 'ghost-btn small content-copy', text: '복사', on: { click: () => copyText(cid, clipboard) } }),
    );
    if (fingerprints.has(cid)) {
      replace(body, h('p', { class: 'content-note', text: '원본 지문' }));
      return;
    }
    replace(body, h('p', { class: 'content-note', attrs: { role: 'status' }, text: '파일을 확인하는 중…' }));
    let answer;
    try {
      answer = await call('content_kind', { cid });
    } catch {
      if (ticket === opens) replace(body, h('p', { class: 'content-note', text: '로컬 IPFS 파일창고가 꺼져 있어 이 컴퓨터에서 열 수 없습니다.' }));
      return;
    }
    if (ticket !== opens) return;
    const drawn = await drawAnswer(answer, call);
    if (ticket !== opens) return;
    replace(body, ...[drawn].flat());
    if (answer?.available === true && typeof answer.url === 'string') {
      replace(actions, h('button', { type: 'button', class: 'ghost-btn small content-open', text: '이 컴퓨터에서 열기', on: { click: () => openHere(answer.url) } }));
    }
  }

  function useFingerprints(list) {
    fingerprints = new Set(Array.isArray(list) ? list.filter((x) => typeof x === 'string') : []);
  }

  return { card, open, useFingerprints };
}
