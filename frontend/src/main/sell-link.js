// Selling an offer by link: the sell sheet publishes the offer to the phone
// server, whose buy page "/buy?id=…" lets a customer claim it with their own
// receiving address and pay; the owner gets the link, its QR picture and, when
// the outside connection is on, buttons that post it on the usual social
// networks.
//
// The phone server keeps published offers in memory only, so an offer's link
// opens until the program ends; the sale box publishes it again when asked.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';
import { shareText } from './sell-offer.js';

export const LINK_TEXTS = {
  publishing: '링크를 만드는 중…',
  title: '손님에게 보낼 링크',
  intro: '손님이 이 링크나 QR을 열고 자기 주소를 넣으면 결제할 주소를 받아요. 돈이 들어오면 아래 판매 대기에 보여요.',
  qrAlt: '구매 링크 QR',
  copy: '링크 복사',
  copied: '링크를 복사했습니다.',
  notCopied: '복사하지 못했어요. 링크를 직접 골라 복사해 주세요.',
  shareTitle: '다른 곳에 올리기',
  openFailed: '열지 못했습니다',
  wifiOnly: '이 링크는 같은 wifi 안에서만 열립니다.',
  wifiAdvice: '가게 밖 손님에게도 보내려면 바깥 연결을 켜 주세요.',
  outside: '바깥 연결 켜기',
  close: '닫기',
  noQr: 'QR을 그리지 못했어요.',
};

const T = LINK_TEXTS;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

const svgSource = (svg) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(String(svg))}`;

// The share buttons of a link that opens from anywhere, and the sites where
// the owner posts the QR picture or pastes the link by hand.
function shareBlock({ call, text, link }) {
  const block = h('div', { class: 'sell-share', dataset: { share: 'public' } });
  const said = h('p', { class: 'notice warn sell-share-failed', hidden: true, attrs: { role: 'alert' } });
  (async () => {
    const targets = await settle(call('share_targets', { text, url: link }));
    const links = targets.ok && Array.isArray(targets.value?.links) ? targets.value.links.filter(isObject) : [];
    const manual = targets.ok && Array.isArray(targets.value?.manual) ? targets.value.manual.filter(isObject) : [];
    const open = async (url) => {
      said.hidden = true;
      const opened = await settle(call('open_share', { url }));
      if (opened.ok) return;
      said.hidden = false;
      replace(said, h('b', { text: T.openFailed }), ' — ', shownError(opened.error));
    };
    replace(
      block,
      h('h3', { class: 'small-title', text: T.shareTitle }),
      h(
        'div',
        { class: 'sell-share-buttons' },
        links.map((l) => h('button', { type: 'button', class: 'ghost-btn small share-btn', dataset: { share: String(l.id ?? '') }, text: String(l.name ?? ''), on: { click: () => open(String(l.url ?? '')) } })),
      ),
      said,
      h(
        'ul',
        { class: 'sell-share-manual muted small' },
        manual.map((m) => h('li', {}, h('b', { text: String(m.name ?? '') }), ' — ', h('span', { text: String(m.why ?? '') }))),
      ),
    );
  })();
  return block;
}

// The sheet's last step: the link of a published offer with its QR picture,
// a copy button, and the ways to spread it.
export function linkStep({ call, published, copy, openOutside, onClose }) {
  const qr = h('div', { class: 'sell-qr' }, h('p', { class: 'muted small', text: T.publishing }));
  const status = h('p', { class: 'muted small sell-copied', attrs: { 'aria-live': 'polite' } });
  const text = shareText(published.offer);
  const reach = published.public
    ? shareBlock({ call, text, link: published.link })
    : h(
        'div',
        { class: 'notice sell-wifi', dataset: { share: 'wifi' } },
        h('p', { class: 'sell-wifi-title', text: T.wifiOnly }),
        h('p', { class: 'muted small', text: T.wifiAdvice }),
        openOutside ? h('button', { type: 'button', class: 'ghost-btn small sell-outside', text: T.outside, on: { click: () => openOutside() } }) : null,
      );
  const step = h(
    'div',
    { class: 'sell-link-step', dataset: { offer: published.id } },
    h('h2', { class: 'modal-title', text: T.title }),
    raw('p', text, 'sell-summary'),
    h('p', { class: 'muted small', text: T.intro }),
    h(
      'div',
      { class: 'sell-link-row' },
      qr,
      h(
        'div',
        { class: 'sell-link-text' },
        raw('p', published.link, 'mono sell-link'),
        h('button', { type: 'button', class: 'primary-btn small sell-copy', text: T.copy, on: { click: async () => replace(status, (await copy(published.link)) ? T.copied : T.notCopied) } }),
        status,
      ),
    ),
    reach,
    h('div', { class: 'modal-actions' }, h('button', { type: 'button', class: 'ghost-btn sell-close', text: T.close, on: { click: () => onClose?.() } })),
  );
  settle(call('qr_svg', { text: published.link })).then((svg) => {
    if (svg.ok && typeof svg.value === 'string' && svg.value) replace(qr, h('img', { class: 'sell-qr-img', src: svgSource(svg.value), alt: T.qrAlt, width: 176, height: 176 }));
    else replace(qr, h('p', { class: 'muted small', text: svg.ok ? T.noQr : shownError(svg.error) }));
  });
  return step;
}
