// Files dropped on the main window. The program has already recorded the
// paths (only recorded paths may be read by its commands) before the page
// hears "drop-files"; the page decides what the drop means where it lands.
import { replace } from '../shared/dom.js';

const RESTORE = ['.swwallet', '.ztlock', '.잠김'];
const VIDEO = new Set(['mp4', 'mov', 'avi', 'mkv', 'webm', 'm4v']);
const PHOTO = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'avif', 'heic', 'heif', 'bmp', 'svg']);
const DOCUMENT = new Set(['pdf', 'hwp', 'hwpx', 'docx', 'png', 'jpg', 'jpeg']);

// Pages where a drop has no meaning; backup files are still taken anywhere.
const NO_DROPS = new Set(['settings', 'parts', 'chain']);

export function takesDrops(page) {
  return !NO_DROPS.has(page);
}

export function extensionOf(path) {
  const name = String(path).split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function isRestoreFile(path) {
  const lower = String(path).toLowerCase();
  return RESTORE.some((end) => lower.endsWith(end));
}

export function sortDropped(paths) {
  const sorted = { videos: [], photos: [], documents: [], other: [] };
  for (const path of paths) {
    const ext = extensionOf(path);
    if (VIDEO.has(ext)) sorted.videos.push(path);
    if (PHOTO.has(ext)) sorted.photos.push(path);
    if (DOCUMENT.has(ext)) sorted.documents.push(path);
    if (!VIDEO.has(ext) && !PHOTO.has(ext) && !DOCUMENT.has(ext)) sorted.other.push(path);
  }
  return sorted;
}

// Documents that are not photos: these are offered as certificates first.
const PLAIN_DOCUMENT = new Set(['pdf', 'hwp', 'hwpx', 'docx']);
// The photos that are certificate documents too.
const PHOTO_DOCUMENT = new Set(['png', 'jpg', 'jpeg']);

// What a drop means on `page`. { kind: 'restore', paths } for backup files,
// { kind: 'none' } to do nothing, { kind: 'say', text } for a short answer,
// and otherwise the target that takes it:
//   'creator'      the product drop of the creator page (paths)
//   'create'       the create page's own drop (paths)
//   'certificate'  a certificate from one document, after asking (path)
//   'asset-choice' the assets page asks what a photo is for (path)
//   'asset-file'   the assets page's new asset with the photo (path)
//   'talk-photo'   the photo joins the talk post being written (paths)
//   'shop-photo'   the photo goes to IPFS for the shop's photo field (path)
//   'product'      a product from the files, after asking (paths)
// `seller` says whether the seller features are on.
export function planDrop(page, paths, { seller = false } = {}) {
  const list = Array.isArray(paths) ? paths.filter((p) => typeof p === 'string' && p) : [];
  const restore = list.filter(isRestoreFile);
  if (restore.length) return { kind: 'restore', paths: restore };
  if (list.length === 0 || !takesDrops(page)) return { kind: 'none' };
  if (page === 'creator') return { kind: 'creator', paths: list };
  if (page === 'create') return { kind: 'create', paths: list };
  const sorted = sortDropped(list);
  if (sorted.videos.length === list.length) return { kind: 'say', text: '영상은 올리지 않습니다' };
  const plain = sorted.documents.find((p) => PLAIN_DOCUMENT.has(extensionOf(p)));
  if (plain) return { kind: 'certificate', path: plain };
  const photo = sorted.photos[0];
  if (page === 'assets' || page === 'talk' || page === 'shop') {
    if (!photo) return { kind: 'say', text: '사진만 받습니다' };
    if (page === 'talk') return { kind: 'talk-photo', paths: list };
    if (page === 'shop') return { kind: 'shop-photo', path: photo };
    return PHOTO_DOCUMENT.has(extensionOf(photo)) ? { kind: 'asset-choice', path: photo } : { kind: 'asset-file', path: photo };
  }
  const photoDocument = sorted.documents.find((p) => PHOTO_DOCUMENT.has(extensionOf(p)));
  if (photoDocument) return { kind: 'certificate', path: photoDocument };
  if (seller) return { kind: 'product', paths: list };
  return { kind: 'say', text: '여기서는 받지 않습니다' };
}

export function veilText(page) {
  if (!takesDrops(page)) {
    return { title: '이 화면은 파일을 받지 않아요', text: '백업 파일(.swwallet, .ztlock, .잠김)은 어느 화면에서나 받아요.' };
  }
  const here = PAGE_WORDS[page];
  if (here) return { title: '여기에 놓으세요', text: here };
  return { title: '여기에 놓으세요', text: '문서는 증명서로 만들 수 있어요. 백업 파일은 복구 창으로 열어요.' };
}

// What the veil says a drop does on the pages that take files themselves.
const PAGE_WORDS = {
  creator: '놓은 파일과 폴더를 읽어 상품으로 만들어요.',
  create: '문서는 증명서로, 명단 파일은 명단 표로 가요.',
  assets: '사진은 새 자산의 그림이나 증명서로 쓸 수 있어요.',
  shop: '사진은 IPFS에 올려 가게 사진 칸에 넣어요.',
  talk: '사진은 쓰고 있는 글에 붙여요.',
};

// One part of a page may take the next drops before the window's own uses
// (a file comparison waiting for its file); it answers true when it took one.
let claimant = null;
export function claimDrops(take) {
  claimant = typeof take === 'function' ? take : null;
}

// `take(plan)` carries out a plan that names a target; it answers true when
// the target took the drop, or a short sentence to say instead.
export function createDropVeil({ veil, currentPage, openRestore, say, seller = () => false, take = () => false }) {
  const title = veil.querySelector('.drop-title');
  const text = veil.querySelector('.drop-text');

  function show() {
    const page = currentPage();
    const words = veilText(page);
    replace(title, words.title);
    replace(text, words.text);
    veil.dataset.takes = takesDrops(page) ? 'yes' : 'no';
    veil.hidden = false;
  }

  function hide() {
    veil.hidden = true;
  }

  // A backup file goes to the restore dialog before anyone else may take
  // the drop: a part waiting for its own file must not swallow a backup.
  async function files(payload) {
    hide();
    const plan = planDrop(currentPage(), payload?.paths, { seller: seller() === true });
    if (plan.kind === 'restore') {
      const dropped = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === 'string' && p) : [];
      openRestore(plan.paths, { mixed: dropped.length > plan.paths.length });
      return;
    }
    if (claimant?.(payload?.paths) === true) return;
    if (plan.kind === 'none') return;
    if (plan.kind === 'say') {
      say(plan.text);
      return;
    }
    let taken;
    try {
      taken = await take(plan);
    } catch (err) {
      taken = err instanceof Error ? err.message : String(err ?? '');
    }
    if (typeof taken === 'string' && taken) say(taken);
    else if (taken !== true && taken !== null) say('여기서는 받지 않습니다');
  }

  return { show, hide, files };
}

export function listenForDrops({ listen, veil }) {
  const off = [listen('drop-enter', () => veil.show()), listen('drop-leave', () => veil.hide()), listen('drop-files', (payload) => veil.files(payload))];
  return () => off.forEach((f) => f());
}
