// Picture uploads of the community screens (name tag, rooms, listings). The
// page asks "/api/photo" for the upload hosts, signs one HTTP-authorization
// event per host with the wallet's person key, and posts the picture to
// "/api/photo" with those authorizations; the server hands it on and answers
// the picture's address. The page itself only ever talks to its own server.
// The program's phone server has no such route, so there the upload ends with
// the no-server sentence.

import { base64 } from '@scure/base';
import { getJson, safeHttp } from './ui.js';
import { signEvent } from './nostr.js';
import { drawPicture } from './photo.js';

export const UPLOAD_MSG = {
  noServer: '사진 서버를 찾지 못했습니다.',
  tooBig: '사진이 너무 큽니다. 8MB 아래로 골라 주세요.',
  failed: '사진을 올리지 못했습니다. 잠시 뒤 다시 해 주세요.',
  notPicture: '사진을 읽지 못했습니다. 다른 사진을 골라 주세요.',
  kept: '이 가게 컴퓨터에도 한 부 보관했습니다.',
  notKept: '사진 사본을 보관하려면 가게 앱에서 새 연결 QR을 찍어 주세요. 원래 사진은 그대로 사용할 수 있습니다.',
};

// The largest picture the name tag and the rooms take from the album.
export const PICK_LIMIT = 8 * 1024 * 1024;
// Pictures are sent at most this long on their long side, and re-encoded
// unless they are that small already and no larger than SEND_AS_IS bytes.
export const UPLOAD_SIDE = 1600;
export const SEND_AS_IS = 1_500_000;
export const JPEG_QUALITY = 0.85;
export const HTTP_AUTH_KIND = 27235;

const enc = new TextEncoder();

export function tooBig(file) {
  return file.size > PICK_LIMIT;
}

// Whether a picture of this size and byte count goes out as it was picked.
export function sendAsIs({ width, height, size }) {
  return Math.max(width, height) <= UPLOAD_SIDE && size <= SEND_AS_IS;
}

// The header value: a JSON object from each host to "Nostr " and the Base64
// of an authorization event signed for that host.
export function authHeader(secret, hosts, createdAt) {
  const auth = {};
  for (const host of hosts) {
    const event = signEvent(secret, { kind: HTTP_AUTH_KIND, tags: [['u', host], ['method', 'POST']], content: '', created_at: createdAt });
    auth[host] = 'Nostr ' + base64.encode(enc.encode(JSON.stringify(event)));
  }
  return JSON.stringify(auth);
}

function hostsOf(body) {
  const list = Array.isArray(body) ? body : body?.hosts;
  if (!Array.isArray(list)) return [];
  return [...new Set(list.filter((x) => typeof x === 'string' && safeHttp(x)))];
}

// The picture as it is sent: re-encoded as JPEG and scaled down unless it is
// small already. Answers a Blob, or null when it is not a readable picture.
export async function preparePicture(file, win = window) {
  const drawn = await drawPicture(file, UPLOAD_SIDE, win);
  if (!drawn) return null;
  if (sendAsIs({ width: drawn.width, height: drawn.height, size: file.size })) return file;
  return new Promise((done) => drawn.canvas.toBlob((blob) => done(blob), 'image/jpeg', JPEG_QUALITY));
}

// Uploads one picture; {url} or {error: sentence}. `prepare` turns the picked
// file into what is sent (tests give pictures that need no canvas).
export async function uploadPicture(file, { fetch, secret, now, prepare = preparePicture, win }) {
  const asked = await getJson(fetch, '/api/photo', { credentials: 'same-origin' });
  const hosts = asked.ok ? hostsOf(asked.body) : [];
  if (!hosts.length) return { error: UPLOAD_MSG.noServer };
  const picture = await prepare(file, win);
  if (!picture) return { error: UPLOAD_MSG.notPicture };
  const form = new FormData();
  const name = picture === file ? file.name || 'photo.jpg' : 'photo.jpg';
  form.append('file', picture, name);
  const r = await getJson(fetch, '/api/photo', {
    method: 'POST', credentials: 'same-origin', headers: { 'x-nostr-auth': authHeader(secret, hosts, now()) }, body: form,
  });
  if (r.status === 404 || r.notReady) return { error: UPLOAD_MSG.noServer };
  const url = r.ok ? safeHttp(r.body?.url) : null;
  if (!url) return { error: typeof r.body?.error === 'string' && r.body.error ? r.body.error : UPLOAD_MSG.failed };
  return { url };
}

// Asks the shop computer to keep a copy of an uploaded listing picture; the
// sentence to show either way.
export async function keepCopy(url, fetch) {
  const r = await getJson(fetch, '/api/keepphoto', {
    method: 'POST', credentials: 'same-origin', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ url }),
  });
  if (r.ok && r.body?.kept === true) return UPLOAD_MSG.kept;
  const why = r.body?.why ?? r.body?.error;
  return typeof why === 'string' && why ? why : UPLOAD_MSG.notKept;
}
