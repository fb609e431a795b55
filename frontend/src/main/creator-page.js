// The creator's page "내 상품 올리기": the files of a product, dropped on the
// window as files or whole folders or read from IPFS by their content
// identifier, put together into one pinned IPFS folder with its own page.
// The page learns only the dropped paths; the program lists what a dropped
// path holds and reads each file for it, and refuses anything not dropped.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatBytes } from '../shared/format.js';
import { settle } from '../shared/states.js';

// Only the first paths of one drop are read.
export const MAX_PATHS = 50;
// The files travel to the program as lists of numbers, so one product is
// kept to a size the page can hold twice over.
export const MAX_TOTAL = 50 * 1024 * 1024;
export const TOO_BIG = '한 번에 올릴 수 있는 상품은 50MB 까지예요. 큰 파일은 나눠서 올려 주세요.';

export const readFailure = (err) => `놓은 파일을 읽지 못했어요(${shownError(err)}) → 다시 놓거나 「파일 고르기」로 골라 주세요.`;

export function decodeBase64(text) {
  const bin = atob(String(text ?? ''));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// Reads a drop: { folder, files: [{name, bytes}] }, the folder's name when
// exactly one folder was dropped. Any failure stops the whole drop with the
// sentence the owner reads.
export async function readDrop(call, paths) {
  const list = (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && p).slice(0, MAX_PATHS);
  const several = list.length > 1;
  const files = [];
  let folder = '';
  let total = 0;
  try {
    for (const root of list) {
      const listing = await call('creator_dropped_list', { path: root });
      const name = typeof listing?.name === 'string' ? listing.name : '';
      if (!several && listing?.folder === true) folder = name;
      for (const entry of Array.isArray(listing?.files) ? listing.files : []) {
        const rel = typeof entry?.rel === 'string' ? entry.rel : '';
        total += Number(entry?.size) || 0;
        if (total > MAX_TOTAL) throw new Error(TOO_BIG);
        const read = await call('creator_dropped_read', { root, rel });
        const bytes = decodeBase64(read?.data);
        const kept = rel === '' ? name : several ? `${name}/${rel}` : rel;
        files.push({ name: kept, bytes });
      }
    }
  } catch (err) {
    throw new Error(readFailure(err));
  }
  return { folder, files };
}

// The metadata of the product's folder: its page is drawn from "zulto_asset".
export function productMetadata({ title, note, files }) {
  return {
    name: title,
    description: note,
    files: files.map((f) => f.name),
    zulto_asset: { kind: 'game', title, note },
  };
}

export function mountCreator({ root, call, copy = () => {}, openAssets = () => {} }) {
  const slot = root.querySelector('#page-creator [data-slot="creator"]');
  const state = { files: [], folder: '', busy: false };
  const list = h('div', { class: 'creator-files' });
  const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const result = h('div', { class: 'creator-result' });
  const picker = h('input', { type: 'file', multiple: true, class: 'creator-picker', hidden: true });
  const pick = h('button', { type: 'button', class: 'ghost-btn', id: 'creator-pick', text: '파일 고르기', on: { click: () => picker.click() } });
  const cid = h('input', { type: 'text', class: 'text-input mono', id: 'creator-cid', spellcheck: 'false', attrs: { placeholder: 'Qm… 또는 bafy…', 'aria-label': 'IPFS 주소(CID)' } });
  const fetchCid = h('button', { type: 'button', class: 'ghost-btn', id: 'creator-cid-read', text: '불러오기' });
  const title = h('input', { type: 'text', class: 'text-input', id: 'creator-title', maxlength: '60', attrs: { placeholder: '예: 별빛 던전 확장팩', 'aria-label': '상품 이름' } });
  const about = h('textarea', { class: 'text-input', id: 'creator-note', rows: 3, maxlength: '2000', attrs: { placeholder: '사는 사람이 읽을 설명', 'aria-label': '상품 설명' } });
  const publish = h('button', { type: 'button', class: 'primary-btn', id: 'creator-publish', text: 'IPFS에 올리기', disabled: true });
  const clearBtn = h('button', { type: 'button', class: 'ghost-btn', text: '비우기', on: { click: () => setFiles({ folder: '', files: [] }) } });

  function tell(text, bad = false) {
    note.classList.toggle('error', bad);
    replace(note, text);
  }

  function drawFiles() {
    const total = state.files.reduce((sum, f) => sum + f.bytes.length, 0);
    publish.disabled = state.busy || state.files.length === 0;
    if (!state.files.length) {
      replace(list, h('div', { class: 'creator-drop' }, h('p', { text: '여기에 파일이나 폴더를 끌어다 놓으세요' }), h('p', { class: 'muted small', text: '숨은 파일과 바로가기는 빼고 올려요. 파일은 이 컴퓨터에서 바로 IPFS로 가요.' })));
      return;
    }
    replace(
      list,
      h('p', { class: 'creator-sum', copy: ['파일 {0}개 · {1}', state.files.length, formatBytes(total)] }),
      state.folder ? h('p', { class: 'muted small' }, h('span', { text: '폴더' }), ' ', raw('span', state.folder, 'mono')) : null,
      h(
        'ul',
        { class: 'creator-list' },
        state.files.slice(0, 200).map((f) => h('li', { class: 'creator-file' }, raw('span', f.name, 'mono'), raw('span', formatBytes(f.bytes.length), 'muted small'))),
      ),
      state.files.length > 200 ? h('p', { class: 'muted small', copy: ['그 밖에 {0}개', state.files.length - 200] }) : null,
    );
  }

  function setFiles({ folder, files }) {
    state.folder = folder;
    state.files = files;
    if (folder && !title.value.trim()) title.value = folder;
    replace(result);
    drawFiles();
  }

  async function takeDrop(paths) {
    if (state.busy) return '앞의 파일을 올리는 중이에요. 끝난 뒤 다시 놓아 주세요.';
    state.busy = true;
    publish.disabled = true;
    tell('놓은 파일을 읽는 중…');
    try {
      setFiles(await readDrop(call, paths));
      tell(state.files.length ? '읽었어요. 이름과 설명을 확인한 뒤 올려 주세요.' : '놓은 곳에 올릴 파일이 없어요(숨은 파일과 바로가기는 빼요).', !state.files.length);
    } catch (err) {
      tell(err.message, true);
    } finally {
      state.busy = false;
      drawFiles();
    }
    return null;
  }

  picker.addEventListener('change', async () => {
    const chosen = [...(picker.files ?? [])];
    picker.value = '';
    const total = chosen.reduce((sum, f) => sum + f.size, 0);
    if (total > MAX_TOTAL) return tell(TOO_BIG, true);
    const files = await Promise.all(chosen.map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })));
    setFiles({ folder: '', files });
    tell(files.length ? '골랐어요. 이름과 설명을 확인한 뒤 올려 주세요.' : '');
  });

  fetchCid.addEventListener('click', async () => {
    const id = cid.value.trim();
    if (!id) return tell('IPFS 주소(CID)를 붙여 넣어 주세요.', true);
    fetchCid.disabled = true;
    tell('IPFS에서 읽는 중…');
    const read = await settle(call('creator_cid_read', { cid: id }));
    fetchCid.disabled = false;
    if (!read.ok) return tell(shownError(read.error), true);
    setFiles({ folder: '', files: [{ name: id, bytes: decodeBase64(read.value?.data) }] });
    tell('읽었어요. 이름과 설명을 확인한 뒤 올려 주세요.');
  });

  publish.addEventListener('click', async () => {
    const name = title.value.trim();
    if (!name) return tell('상품 이름을 넣어 주세요.', true);
    state.busy = true;
    publish.disabled = true;
    tell('IPFS에 올리는 중… 파일이 크면 몇 분 걸려요.');
    const files = state.files.map((f) => ({ name: f.name, bytes: Array.from(f.bytes) }));
    const added = await settle(call('ipfs_add_bundle', { files, metadata: productMetadata({ title: name, note: about.value.trim(), files: state.files }) }));
    state.busy = false;
    drawFiles();
    if (!added.ok) return tell(shownError(added.error), true);
    const folderCid = typeof added.value?.cid === 'string' ? added.value.cid : '';
    tell('올렸어요. 이 컴퓨터가 켜져 있는 동안 다른 사람도 받을 수 있어요.');
    replace(
      result,
      h(
        'div',
        { class: 'notice creator-done' },
        h('p', { text: '상품 폴더 주소' }),
        raw('p', folderCid, 'mono creator-done-cid'),
        h('p', { class: 'muted small', text: '자산 → 새 자산 만들기의 「IPFS 주소」 칸에 이 주소를 넣으면, 이 폴더가 상품 자산이 돼요.' }),
        h(
          'div',
          { class: 'setting-actions' },
          h('button', { type: 'button', class: 'ghost-btn', text: '주소 복사', on: { click: () => copy(folderCid) } }),
          h('button', { type: 'button', class: 'primary-btn', text: '자산 만들러 가기', on: { click: () => openAssets(folderCid) } }),
        ),
      ),
    );
  });

  replace(
    slot,
    h(
      'article',
      { class: 'card creator-card' },
      h('h2', { class: 'card-title', text: '상품 파일' }),
      list,
      h('div', { class: 'setting-actions' }, pick, clearBtn, picker),
      h('h3', { class: 'small-title', text: '이미 IPFS에 있는 내용' }),
      h('div', { class: 'folder-form' }, cid, fetchCid),
    ),
    h(
      'article',
      { class: 'card creator-card' },
      h('h2', { class: 'card-title', text: '상품 정보' }),
      h('label', { class: 'shop-field' }, h('span', { class: 'send-label', text: '상품 이름' }), title),
      h('label', { class: 'shop-field' }, h('span', { class: 'send-label', text: '설명' }), about),
      h('div', { class: 'setting-actions' }, publish),
      note,
      result,
    ),
  );
  drawFiles();
  return { load: () => {}, takeDrop, get files() { return state.files; } };
}

