// The wallet card "받기": one address of this wallet to be paid at, with its
// QR code. The page shows an address only when the node has just confirmed
// it as this wallet's receiving address and it has the shape of one; a
// wrong address here would send a customer's money somewhere else.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { t } from '../shared/i18n.js';
import { errorState, loadingState, settle } from '../shared/states.js';

// Pay-to-key addresses of the main chain (version 60, "R") and of the test
// chain (version 111, "m" or "n"): 34 characters of the Base58 alphabet.
export const ADDRESS_SHAPE = /^[Rmn][1-9A-HJ-NP-Za-km-z]{33}$/;

export const TEXTS = {
  refused: '노드가 이 주소를 이 지갑의 받는 주소로 확인해 주지 않았어요. 보여 드리지 않을게요.',
  reused: '아직 받은 적 없는 주소라 다시 보여 드려요. 돈이 들어오면 다음에는 새 주소가 나와요.',
  fresh: '새로 만든 주소예요. 돈이 들어올 때까지 「받기」를 누르면 이 주소가 다시 나와요.',
  saved: 'QR 그림을 저장했어요.',
};

// What the card may show for a receive_address answer.
export function receiveView(answer) {
  const address = typeof answer?.address === 'string' ? answer.address.trim() : '';
  if (answer?.mine !== true || !ADDRESS_SHAPE.test(address)) return { ok: false, text: TEXTS.refused };
  return { ok: true, address, text: answer.reused === true ? TEXTS.reused : TEXTS.fresh };
}

export const qrFileName = (address) => `RVN-${String(address).slice(0, 8)}.svg`;

// The QR picture goes in as an image, never as markup of the page.
export const svgSource = (svg) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(String(svg))}`;

export function receiveCard({ call }) {
  const body = h('div', { class: 'recv-body' });
  const note = h('div', { class: 'recv-note', attrs: { 'aria-live': 'polite' } });
  const freshBtn = h('button', { type: 'button', class: 'ghost-btn', id: 'recv-new', text: '새 주소' });
  const saveBtn = h('button', { type: 'button', class: 'ghost-btn', id: 'recv-save', text: 'QR 저장', disabled: true });
  let shown = null;
  let asks = 0;

  async function show(fresh) {
    const ticket = ++asks;
    freshBtn.disabled = true;
    saveBtn.disabled = true;
    replace(note);
    if (fresh || !body.firstChild) replace(body, loadingState(fresh ? '새 주소를 만드는 중…' : '불러오는 중…'));
    const answer = await settle(call('receive_address', { fresh }));
    if (ticket !== asks) return;
    freshBtn.disabled = false;
    if (!answer.ok) {
      shown = null;
      return replace(body, errorState(answer.error, () => show(fresh)));
    }
    const view = receiveView(answer.value);
    if (!view.ok) {
      shown = null;
      return replace(body, h('p', { class: 'notice warn recv-refused', text: view.text }));
    }
    shown = view.address;
    const qr = h('div', { class: 'recv-qr' }, loadingState());
    const copyNote = h('span', { class: 'muted small', attrs: { 'aria-live': 'polite' } });
    replace(
      body,
      h(
        'div',
        { class: 'recv-main' },
        qr,
        h(
          'div',
          { class: 'recv-text' },
          raw('p', view.address, 'recv-address mono'),
          h(
            'div',
            { class: 'recv-copy-row' },
            h('button', {
              type: 'button',
              class: 'link-btn recv-copy',
              text: '주소 복사',
              on: {
                click: async () => {
                  const ok = await settle(navigator.clipboard?.writeText(view.address) ?? Promise.reject(new Error('no clipboard')));
                  setCopy(copyNote, ok.ok ? '복사했어요.' : '복사하지 못했어요. 주소를 직접 골라 복사해 주세요.');
                },
              },
            }),
            copyNote,
          ),
          h('p', { class: 'muted small recv-line', text: view.text }),
        ),
      ),
    );
    const svg = await settle(call('qr_svg', { text: view.address }));
    if (ticket !== asks) return;
    if (svg.ok && typeof svg.value === 'string' && svg.value) {
      replace(qr, h('img', { class: 'recv-qr-img', src: svgSource(svg.value), alt: t('받는 주소 QR'), width: 168, height: 168 }));
      saveBtn.disabled = false;
    } else {
      replace(qr, h('p', { class: 'muted small', text: svg.ok ? 'QR을 그리지 못했어요.' : shownError(svg.error) }));
    }
  }

  async function saveQr() {
    const address = shown;
    if (!address) return;
    saveBtn.disabled = true;
    replace(note);
    try {
      const path = await call('shell:save_dialog', {
        title: t('QR 저장'),
        defaultName: qrFileName(address),
        filters: [{ name: 'SVG', extensions: ['svg'] }],
      });
      if (typeof path !== 'string' || !path) return;
      const saved = await call('receive_qr_save', { address, path });
      const written = typeof saved?.path === 'string' && saved.path ? saved.path : path;
      replace(note, h('p', { class: 'notice recv-saved' }, h('span', { text: TEXTS.saved }), ' ', raw('span', written, 'mono recv-path')));
    } catch (err) {
      replace(note, h('p', { class: 'notice warn', text: shownError(err) }));
    } finally {
      saveBtn.disabled = shown === null;
    }
  }

  freshBtn.addEventListener('click', () => show(true));
  saveBtn.addEventListener('click', saveQr);

  const card = h(
    'article',
    { class: 'card wallet-card', dataset: { card: 'receive' } },
    h('h2', { class: 'card-title', text: '받기' }),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted', text: '이 주소나 QR을 보내 주는 사람에게 보여 주세요.' }),
      body,
      h('div', { class: 'setting-actions' }, freshBtn, saveBtn),
      note,
    ),
  );
  return { card, load: () => show(false), show };
}
