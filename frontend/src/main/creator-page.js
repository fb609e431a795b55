// The creator's page "내 상품 올리기": the files of a product, dropped on the
// window as files or whole folders or read from IPFS by their content
// identifier, put together into one pinned IPFS folder with its own page.
// The page learns only the dropped paths; the program lists what a dropped
// path holds and reads each file for it, and refuses anything not dropped.
// The same files can instead become a music, book or other digital product
// of the open market (creator-listing.js), sold open or locked.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatBytes } from '../shared/format.js';
import { settle } from '../shared/states.js';
import { KINDS } from './market-fees.js';
import { LISTING_KINDS, prefixOf, publishListing } from './creator-listing.js';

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
    drawListing();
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

  // ---- a product of the open market ----
  const listing = {
    kind: h('select', { class: 'select', id: 'creator-kind', attrs: { 'aria-label': '상품 종류' } }, LISTING_KINDS.map((k) => h('option', { value: k, text: KINDS[k].label }))),
    prefix: raw('span', prefixOf('music'), 'mono creator-prefix'),
    work: h('input', { type: 'text', class: 'text-input mono', id: 'creator-work', maxlength: '25', spellcheck: 'false', attrs: { placeholder: 'STARLIGHT', 'aria-label': '상품 등록증 이름' } }),
    price: h('input', { type: 'text', class: 'text-input', id: 'creator-price', inputmode: 'decimal', attrs: { placeholder: '비워 두면 무료', 'aria-label': '가격 (RVN)' } }),
    preview: h('select', { class: 'select', id: 'creator-preview', attrs: { 'aria-label': '미리 듣기·보기 파일' } }),
    book: h('select', { class: 'select', id: 'creator-book', attrs: { 'aria-label': '책 파일' } }),
    start: h('input', { type: 'number', class: 'text-input', id: 'creator-preview-start', min: '0', max: '86400', value: '0', attrs: { 'aria-label': '미리 듣기 시작(초)' } }),
    end: h('input', { type: 'number', class: 'text-input', id: 'creator-preview-end', min: '1', max: '86460', value: '30', attrs: { 'aria-label': '미리 듣기 끝(초)' } }),
    pages: h('input', { type: 'number', class: 'text-input', id: 'creator-preview-pages', min: '1', max: '50', value: '10', attrs: { 'aria-label': '미리 보기 쪽수' } }),
    label: h('input', { type: 'text', class: 'text-input', id: 'creator-label', maxlength: '40', attrs: { placeholder: '예: 배경화면', 'aria-label': '상품 분류' } }),
    locked: h('input', { type: 'checkbox', id: 'creator-locked' }),
    publish: h('button', { type: 'button', class: 'primary-btn', id: 'creator-list-publish', text: '장터 상품으로 올리기', disabled: true }),
    bar: h('progress', { class: 'creator-progress', max: '1', value: '0', hidden: true }),
    steps: h('ul', { class: 'creator-steps', hidden: true }),
    note: h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } }),
    result: h('div', { class: 'creator-listing-result' }),
    busy: false,
  };
  const field = (text, ...inputs) => h('label', { class: 'shop-field' }, h('span', { class: 'send-label', text }), ...inputs);
  const rows = {
    preview: field('미리 듣기·보기 파일', listing.preview),
    times: h('div', { class: 'creator-row' }, field('미리 듣기 시작(초)', listing.start), field('미리 듣기 끝(초)', listing.end)),
    book: field('책 파일', listing.book),
    pages: field('미리 보기 쪽수', listing.pages),
    label: field('상품 분류', listing.label),
  };
  const lockNote = h('p', { class: 'muted small creator-lock-note', text: '산 사람만 열 수 있게 파일마다 암호를 걸어 올려요. 미리 듣기·보기 파일은 잠그지 않아요. 여는 열쇠는 올리기 전에 이 컴퓨터에 먼저 보관해요.' });

  function fileOptions(select, keep, filter, none) {
    const was = select.value || keep;
    const options = state.files.filter((f) => filter(f.name)).map((f) => h('option', { value: f.name, translate: 'no', text: f.name }));
    replace(select, none ? h('option', { value: '', text: none }) : null, options);
    if ([...select.options].some((o) => o.value === was)) select.value = was;
  }

  function drawListing() {
    const kind = listing.kind.value;
    listing.prefix.textContent = prefixOf(kind);
    rows.preview.hidden = kind === 'digital';
    rows.times.hidden = kind !== 'music' || !listing.preview.value;
    rows.book.hidden = kind !== 'book';
    rows.pages.hidden = kind !== 'book' || !listing.preview.value;
    rows.label.hidden = kind !== 'digital';
    const ext = (name) => (/\.([^./]+)$/.exec(name)?.[1] ?? '').toLowerCase();
    fileOptions(listing.book, '', (n) => ['pdf', 'epub'].includes(ext(n)), null);
    fileOptions(listing.preview, '', (n) => (kind === 'book' ? ext(n) === 'pdf' && n !== listing.book.value : true), '미리 듣기·보기 없음');
    listing.publish.disabled = listing.busy || state.busy || state.files.length === 0;
  }
  for (const el of [listing.kind, listing.preview, listing.book]) el.addEventListener('change', drawListing);
  listing.work.addEventListener('input', () => {
    const upper = listing.work.value.toUpperCase();
    if (upper !== listing.work.value) listing.work.value = upper;
  });

  function listingForm() {
    const seconds = (input) => Math.round(Number(input.value) * 1000);
    return {
      kind: listing.kind.value,
      work: listing.work.value.trim(),
      title: title.value.trim().normalize('NFC'),
      description: about.value.trim().normalize('NFC'),
      price: listing.price.value,
      preview: listing.preview.value || null,
      previewStartMs: seconds(listing.start),
      previewEndMs: seconds(listing.end),
      bookFile: listing.book.value,
      previewPages: Number(listing.pages.value),
      label: listing.label.value.trim().normalize('NFC'),
      locked: listing.locked.checked,
    };
  }

  function tellListing(text, bad = false) {
    listing.note.classList.toggle('error', bad);
    replace(listing.note, text);
  }

  // One line a step, kept as the next one starts, so the owner sees what
  // has been done when a later step fails.
  const stepLines = new Map();
  function stepLine(key, text, ...args) {
    let line = stepLines.get(key);
    if (!line) {
      line = h('li', { class: 'creator-step', dataset: { step: key } });
      stepLines.set(key, line);
      listing.steps.append(line);
    }
    setCopy(line, text, ...args);
    listing.steps.hidden = false;
  }
  function showProgress(p) {
    listing.bar.hidden = false;
    if (p.step === 'sealing') {
      listing.bar.value = p.done / p.count;
      stepLine(`seal:${p.path}`, '{0} 잠그는 중… {1}/{2} 조각', p.path, p.done, p.count);
      if (p.done === p.count) stepLine(`seal:${p.path}`, '{0} 잠갔어요 ({1}조각)', p.path, p.count);
      tellListing('파일을 잠그는 중… 열쇠는 이미 이 컴퓨터에 보관했어요.');
    } else if (p.step === 'uploading') {
      listing.bar.value = p.done / p.count;
      if (p.done < p.count) stepLine('upload', 'IPFS에 올리는 중… {0}/{1} {2}', p.done + 1, p.count, p.path);
      else stepLine('upload', 'IPFS에 파일 {0}개를 올렸어요', p.count);
      tellListing('IPFS에 올리는 중… 파일이 크면 몇 분 걸려요.');
    } else if (p.step === 'signing') {
      stepLine('sign', '지갑 주소로 상품 설명에 서명하는 중…');
    } else if (p.step === 'describing') {
      stepLine('sign', '상품 설명에 서명했어요');
      stepLine('describe', '상품 설명을 IPFS에 올리는 중…');
    }
  }

  listing.publish.addEventListener('click', async () => {
    const form = listingForm();
    listing.busy = true;
    drawListing();
    stepLines.clear();
    replace(listing.steps);
    listing.steps.hidden = true;
    listing.bar.hidden = true;
    replace(listing.result);
    tellListing(form.locked ? '파일을 잠글 준비를 하는 중…' : 'IPFS에 올릴 준비를 하는 중…');
    const done = await settle(publishListing({ call, form, files: state.files, progress: showProgress }));
    listing.busy = false;
    drawListing();
    if (!done.ok) {
      listing.bar.hidden = true;
      return tellListing(shownError(done.error), true);
    }
    const { asset, manifestCid, manifest } = done.value;
    listing.bar.value = 1;
    stepLine('describe', '상품 설명을 올렸어요');
    tellListing(manifest.lock ? '잠가서 올렸어요. 산 사람은 「구매한 파일 열기」로 열쇠를 받아 열어요.' : '올렸어요. 이 컴퓨터가 켜져 있는 동안 다른 사람도 받을 수 있어요.');
    replace(
      listing.result,
      h(
        'div',
        { class: 'notice creator-done creator-listing-done' },
        h('p', {}, h('span', { text: '상품 등록증 이름' }), ' ', raw('b', asset, 'mono creator-listing-asset')),
        h('p', { text: '상품 설명 주소' }),
        raw('p', manifestCid, 'mono creator-listing-cid'),
        manifest.lock ? h('p', { class: 'small creator-listing-locked', copy: ['잠근 파일 {0}개 · 미리 듣기·보기 {1}개는 열어 둠', manifest.lock.files.length, manifest.files.length - manifest.lock.files.length] }) : null,
        h('p', { class: 'muted small', text: '자산 → 새 자산 만들기에서 위 이름으로 자산을 만들고 「IPFS 주소」 칸에 이 주소를 넣으면 장터에 나와요.' }),
        h(
          'div',
          { class: 'setting-actions' },
          h('button', { type: 'button', class: 'ghost-btn', text: '주소 복사', on: { click: () => copy(manifestCid) } }),
          h('button', { type: 'button', class: 'primary-btn', text: '자산 만들러 가기', on: { click: () => openAssets(manifestCid) } }),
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
    h(
      'article',
      { class: 'card creator-card creator-listing-card' },
      h('h2', { class: 'card-title', text: '장터에 팔기' }),
      h('p', { class: 'muted small', text: '음악, 책, 그 밖의 디지털 상품을 열린 장터에 내놓아요. 위의 파일과 상품 이름·설명을 그대로 써요.' }),
      field('상품 종류', listing.kind),
      field('상품 등록증 이름', h('span', { class: 'creator-name-row' }, listing.prefix, listing.work)),
      field('가격 (RVN)', listing.price),
      rows.book,
      rows.preview,
      rows.times,
      rows.pages,
      rows.label,
      h('label', { class: 'wizard-check creator-lock' }, listing.locked, h('span', { text: '잠가서 팔기' })),
      lockNote,
      h('div', { class: 'setting-actions' }, listing.publish),
      listing.bar,
      listing.steps,
      listing.note,
      listing.result,
    ),
  );
  drawFiles();
  return { load: () => {}, takeDrop, get files() { return state.files; } };
}

