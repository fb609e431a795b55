// The shop's photo on the shop page: the content identifier of the picture
// customers and other shops see with the shop ("icon" in the shop settings).
// A photo dropped on the shop page goes to IPFS and fills the field; saving
// writes it into the shop settings.
import { h, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';
import { withSeenCounts } from './menu-counts.js';

// The preview reads the picture through the program, so it shows whatever
// port the file store's gateway has; a shop photo is small.
export const PREVIEW_BYTES = 5 * 1024 * 1024;

// The picture type of the first bytes of a file, or '' for none we show.
export function pictureType(bytes) {
  const b = bytes ?? [];
  if (b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return 'image/png';
  if (b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  if (b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return 'image/gif';
  if (b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46 && b[8] === 0x57 && b[9] === 0x45 && b[10] === 0x42 && b[11] === 0x50) return 'image/webp';
  return '';
}

// A content identifier as the field may hold it: CIDv0 ("Qm" and 44 Base58
// characters) or a CIDv1 in lower-case Base32 ("b" and 50 to 100 more).
export function cidOf(text) {
  const v = String(text ?? '').trim();
  if (/^Qm[1-9A-HJ-NP-Za-km-z]{44}$/.test(v)) return v;
  if (/^b[a-z2-7]{50,100}$/.test(v)) return v;
  return '';
}

export function shopPhotoCard({ call }) {
  const field = h('input', { type: 'text', class: 'text-input mono', id: 'shop-photo-cid', spellcheck: 'false', attrs: { placeholder: 'Qm… 또는 bafy…', 'aria-label': '가게 사진 주소(CID)' } });
  const preview = h('div', { class: 'shop-photo-preview' });
  const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const save = h('button', { type: 'button', class: 'primary-btn', id: 'shop-photo-save', text: '가게 사진으로 저장' });
  let busy = false;

  let shownCid = null;
  async function showPreview() {
    const cid = cidOf(field.value);
    if (cid === shownCid) return;
    shownCid = cid;
    if (!cid) return replace(preview, h('span', { class: 'muted small', text: '사진이 아직 없어요.' }));
    const read = await settle(call('creator_cid_read', { cid, maxBytes: PREVIEW_BYTES }));
    if (shownCid !== cid) return;
    const data = read.ok && typeof read.value?.data === 'string' ? read.value.data : '';
    const head = data ? Array.from(atob(data.slice(0, 16)), (c) => c.charCodeAt(0)) : [];
    const type = pictureType(head);
    replace(preview, type ? h('img', { class: 'shop-photo-img', src: `data:${type};base64,${data}`, alt: '가게 사진' }) : h('span', { class: 'muted small', text: '사진을 보여 줄 수 없어요. IPFS 파일창고가 켜져 있는지 확인해 주세요.' }));
  }
  field.addEventListener('change', showPreview);

  function tell(text, bad = false) {
    note.classList.toggle('error', bad);
    replace(note, text);
  }

  async function load() {
    const shop = await settle(call('shop_load'));
    if (shop.ok && !busy) {
      field.value = typeof shop.value?.icon === 'string' ? shop.value.icon : '';
      showPreview();
    }
  }

  save.addEventListener('click', async () => {
    const cid = field.value.trim() ? cidOf(field.value) : '';
    if (field.value.trim() && !cid) return tell('사진 주소가 IPFS 주소(CID) 모양이 아니에요. 사진 파일을 이 화면에 끌어다 놓아 주세요.', true);
    busy = true;
    save.disabled = true;
    try {
      const shop = await call('shop_load');
      const doc = shop && typeof shop === 'object' && !Array.isArray(shop) ? { ...shop } : {};
      doc.icon = cid || null;
      if (Array.isArray(doc.menu)) doc.menu = withSeenCounts(doc.menu);
      await call('shop_save', { shop: doc });
      tell(cid ? '가게 사진을 저장했어요. 가게 정보를 다시 올리면 손님에게도 보여요.' : '가게 사진을 뺐어요.');
    } catch (err) {
      tell(shownError(err), true);
    } finally {
      busy = false;
      save.disabled = false;
    }
  });

  // A photo dropped on the shop page: added to IPFS and pinned, then put in
  // the field for the owner to save.
  async function takeDropped(path) {
    busy = true;
    save.disabled = true;
    tell('사진을 IPFS에 올리는 중…');
    try {
      const added = await call('ipfs_add_dropped', { path });
      const cid = typeof added?.cid === 'string' ? added.cid : '';
      if (!cid) throw new Error('IPFS 파일창고가 사진 주소를 돌려주지 않았어요. 잠시 뒤 다시 놓아 주세요.');
      field.value = cid;
      showPreview();
      tell('사진을 올렸어요. 「가게 사진으로 저장」을 눌러야 가게 사진이 바뀌어요.');
      field.closest('.card')?.scrollIntoView?.({ block: 'nearest' });
      return null;
    } catch (err) {
      tell(shownError(err), true);
      return null;
    } finally {
      busy = false;
      save.disabled = false;
    }
  }

  showPreview();
  const card = h(
    'section',
    { class: 'card shop-card shop-photo', id: 'shop-photo', dataset: { card: 'photo' } },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '가게 사진' })),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted', text: '가게를 보여 줄 사진 한 장이에요. 사진 파일을 이 화면에 끌어다 놓으면 IPFS에 올려 아래 칸에 넣어 드려요.' }),
      preview,
      h('label', { class: 'shop-field' }, h('span', { class: 'send-label', text: '사진 주소(CID)' }), field),
      h('div', { class: 'setting-actions' }, save),
      note,
    ),
  );
  return { card, load, takeDropped, field };
}

