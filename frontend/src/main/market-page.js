// The page "열린 장터(시험)": the owner, as a buyer, browses the products
// creators list in the open market, looks at one, checks its files, and pays
// for it in two steps: the node prepares a transaction that the page checks
// output by output against what it showed, and only the owner's approval
// signs and sends it.
//
// Every text from outside (manifests, asset names, node answers) goes on the
// page as text. Manifest files are never opened as documents here: images
// and audio become blobs of the type their extension fixes, PDFs downloads.
import { base64 } from '@scure/base';
import { h, replace } from '../shared/dom.js';
import { KINDS, KIND_NAMES, rvnText } from './market-fees.js';
import { BADGE, BLOCKER_TEXT, MIME, autoCheck, extOf, listProducts, paymentEligibility } from './market-listings.js';
import './market.css';
import { addRecord, checkPrepared, errText, hide, planOf, productFee, purchaseAdapter, readHidden, readRecords, recordOf, reportMail } from './market-buy.js';
import { APP_NAME, withParticle } from '../shared/particle.js';

export const CID_LIMIT = 26214400;
const ROOT_BURN = 500;
const SELLER_WARNING = {
  verified: `${withParticle(APP_NAME, '가')} 검토한 판매자예요. 그래도 환불·배송 책임은 판매자에게 있어요.`,
  bonded: `${withParticle(APP_NAME, '가')} 내용을 검토하지 않은 판매자예요. 자동 점검과 보증만 통과했어요. 환불·배송·입장 책임은 판매자에게 있고, ${withParticle(APP_NAME, '는')} 돈을 맡지 않아 대신 돌려줄 수 없어요.`,
  unverified: '검토하지 않은 판매자예요. 지갑 결제·로그인이 연결되지 않고 외부 링크로만 볼 수 있어요.',
};
const BOND_NOTE = `보증 ${ROOT_BURN} RVN 은 수수료가 아니에요. 등록할 때 소각되어 아무도(세이블윅도) 받지 않아요. 아무나 마구 올리거나 남의 이름을 흉내 내기 어렵게 만드는 보증이에요. 판매자가 정직하다는 보장은 아니에요.`;
const FACTS_OPEN = [
  '이 결제는 판매자 받는 주소로 RVN 을 보내고, 체인에 「이 계정이 이 상품 값을 냈다」는 기록(메모)을 남겨요.',
  '상품 등록증(자산)은 판매자 지갑에 그대로 있어요. 내 지갑으로 오지 않고, 내 지갑에 새 자산이 생기지 않아요.',
];
const FACTS_PUBLIC = '상품 파일은 공개 IPFS 에 있어요. 주소(CID)를 아는 사람은 누구나 받을 수 있어서, 이 결제가 파일을 볼 수 있는 권한을 만들어 주지는 않아요.';
const FACTS_LOCKED = [
  '상품 파일은 암호화돼 있어요. 결제한 뒤 열람 요청 글을 판매자에게 보내면 열람 키가 돌아와요. 판매자 컴퓨터가 켜져 있을 때만 키가 와서 바로 열리지 않을 수 있어요.',
  '열람 키를 받은 사람이 파일이나 키를 남에게 주는 것은 기술로 막을 수 없어요. 한 번 받은 키는 거둘 수 없어요.',
];
const FACTS_CLOSE = [
  `보낸 돈은 되돌릴 수 없어요. ${withParticle(APP_NAME, '는')} 돈을 맡지 않아서 대신 돌려줄 수 없고, 환불은 판매자와 직접 정해야 해요.`,
  '이 화면은 시험 단계예요. 이 결제가 어떤 권리나 효력을 주는지는 아직 정해지지 않았어요.',
];

const priceText = (m) => (m.price ? `${rvnText(m.price.atoms)} RVN` : '무료');
const kindPattern = (kind) => (kind ? `SW.${KINDS[kind].letter}.*` : 'SW.*');
const when = (text) => new Intl.DateTimeFormat('ko-KR', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(text));

// The bytes of an IPFS object, or null for any failure.
export function cidReader(call) {
  return async (cid) => {
    try {
      const answer = await call('creator_cid_read', { cid, maxBytes: CID_LIMIT });
      return typeof answer?.data === 'string' ? base64.decode(answer.data) : null;
    } catch {
      return null;
    }
  };
}

// A file as a blob of the type its extension fixes, never the declared one.
function blobOf(bytes, path, allowed) {
  const type = MIME[extOf(path)];
  return allowed.includes(type) ? new Blob([bytes], { type }) : null;
}

export function mountMarket({
  root = document,
  call,
  lists,
  storage = globalThis.localStorage,
  now = () => Date.now(),
  settings = {},
  askPassword = async () => null,
  openMail = (url) => window.open(url, '_blank', 'noopener') !== null,
  copy = (text) => navigator.clipboard.writeText(text),
  objectUrls = { create: (blob) => URL.createObjectURL(blob), revoke: (url) => URL.revokeObjectURL(url) },
}) {
  const salesEnabled = settings.salesEnabled ?? true;
  const verifiedOnly = settings.verifiedOnly ?? true;
  const feeAddress = settings.feeAddress ?? '';
  const adapter = call ? purchaseAdapter({ call, askPassword, feeAddress, storage }) : null;
  const readCid = cidReader(call);
  const page = root.getElementById('page-market');
  const slot = page.querySelector('[data-slot="market"]');

  const state = { kind: null, height: null, record: null, held: null, busy: false, request: 0, checks: new Map(), checking: false, urls: [], products: [] };

  const note = h('p', { class: 'market-note muted', text: `시험 화면이에요. 「검증됨」은 ${withParticle(APP_NAME, '가')} 검토한 판매자, 「보증 · 미검증」은 자동 점검과 보증만 통과한 판매자, 「미검증」은 외부 링크로만 볼 수 있어요. 판매(구매 결제)는 ${salesEnabled ? '시험용으로 켜져' : '아직 꺼져'} 있어요.` });
  const listsLine = h('p', { class: 'market-lists-line' });
  const refreshResult = h('span', { class: 'market-refresh-result' });
  const refreshButton = h('button', { type: 'button', class: 'ghost-btn small', id: 'market-refresh', text: '목록 새로 받기', hidden: !lists.refresh });
  const hiddenLine = h('p', { class: 'market-hidden-line', hidden: true });
  const tabs = h('div', { class: 'market-tabs', attrs: { role: 'tablist' } });
  const listView = h('div', { class: 'market-list' });
  const detailView = h('div', { class: 'market-detail', hidden: true });
  const confirmView = h('div', { class: 'market-confirm', hidden: true });
  const recordsBox = h('div', { class: 'market-records' });
  const openBox = h('div', { class: 'market-open-purchase', hidden: true });
  // Locked products: the opener of bought files and the seller's request check.
  const lockedSlot = h('div', { class: 'market-locked' });
  let locked = null;
  const readManifest = async (cid) => {
    const bytes = await readCid(cid);
    return bytes ? JSON.parse(new TextDecoder().decode(bytes)) : null;
  };
  import('./product-doc.js').then((m) => {
    locked = m.mountProductDoc({ slot: lockedSlot, call, records: () => readRecords(storage), readManifest, storage, copy, objectUrls });
  });
  const back = h('button', { type: 'button', class: 'ghost-btn small', text: '게임으로 돌아가기', dataset: { goto: 'games' } });

  replace(
    slot,
    h('article', { class: 'card market-head' }, h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title' }, '열린 장터', h('small', { class: 'muted', text: '(시험)' })), back), note, h('p', {}, listsLine, refreshResult), refreshButton, hiddenLine),
    tabs,
    listView,
    detailView,
    confirmView,
    h('article', { class: 'card market-records-card' }, h('h2', { class: 'card-title', text: '내 결제 기록' }), openBox, recordsBox),
    lockedSlot,
  );

  function showView(which) {
    listView.hidden = which !== 'list';
    detailView.hidden = which !== 'detail';
    confirmView.hidden = which !== 'confirm';
  }

  function drawHead() {
    listsLine.textContent = lists.current().say;
    const hidden = readHidden(storage);
    hiddenLine.hidden = hidden.length === 0;
    replace(
      hiddenLine,
      `내가 숨긴 상품 ${hidden.length}개`,
      ' ',
      h('button', {
        type: 'button',
        class: 'ghost-btn small',
        text: '숨긴 상품 다시 보기',
        on: {
          click: () => {
            try {
              storage.setItem('sw-market-hidden-v1', '[]');
            } catch {
              // Nothing was hidden for good.
            }
            load();
          },
        },
      }),
    );
  }

  function drawTabs() {
    replace(
      tabs,
      [null, ...KIND_NAMES].map((kind) =>
        h('button', {
          type: 'button',
          class: ['tab-link', state.kind === kind ? 'on' : ''],
          text: kind ? KINDS[kind].label : '전체',
          attrs: { role: 'tab', 'aria-selected': String(state.kind === kind), title: `찾는 이름: ${kindPattern(kind)}` },
          on: { click: () => ((state.kind = kind), load()) },
        }),
      ),
    );
  }

  refreshButton.addEventListener('click', async () => {
    refreshButton.disabled = true;
    refreshResult.textContent = ' 새 목록을 받는 중…';
    let result = null;
    try {
      result = await lists.refresh();
    } catch {
      result = null;
    }
    await load();
    if (!result) refreshResult.textContent = ' 새 목록을 받지 못했어요 → 지금 목록을 그대로 써요.';
    else if (result.applied) refreshResult.textContent = result.changed ? ' 새 목록을 적용했어요.' : ' 바뀐 것이 없어요.';
    else {
      const reasons = result.tried.map((t) => t.reason).join(', ') || '받을 곳 없음';
      refreshResult.textContent = ` 새 목록을 적용하지 않았어요(${reasons}) → 지금 목록을 그대로 써요.`;
    }
    refreshButton.disabled = false;
  });

  async function chainHeight() {
    try {
      const tip = await call('market_chain_tip');
      return Number.isInteger(tip?.height) ? tip.height : null;
    } catch {
      return null;
    }
  }

  async function load() {
    showView('list');
    drawHead();
    drawOpen();
    drawTabs();
    replace(listView, h('p', { class: 'muted', text: '불러오는 중…' }));
    state.height = await chainHeight();
    const inForce = lists.current();
    let products;
    try {
      const assets = await call('market_list_assets', { pattern: kindPattern(state.kind) });
      products = await listProducts(assets, readCid, inForce.allowlist, inForce.denylist, state.checks, now(), state.kind, null, { makerDomain: settings.makerDomain ?? '' });
    } catch (e) {
      replace(listView, h('p', { class: 'danger', text: `목록을 못 읽었어요(${errText(e)}) → 노드가 켜져 있는지 확인하고 다시 열어 주세요.` }));
      return;
    }
    const hidden = new Set(readHidden(storage));
    products = products.filter((p) => !hidden.has(p.asset));
    state.products = products;
    const label = state.kind ? KINDS[state.kind].label : '';
    const rows = products.map((p) =>
      h(
        'button',
        { type: 'button', class: 'market-product', dataset: { asset: p.asset }, on: { click: () => openDetail(p) } },
        h('span', { class: ['market-badge', `tier-${p.status}`], text: p.badge }),
        h('b', { class: 'market-title', text: p.manifest.title }),
        h('span', { class: 'market-line muted', text: `${KINDS[p.manifest.type].label} · ${priceText(p.manifest)} · ${p.asset}${p.lookalikes.length ? ' · 비슷한 이름 있음' : ''}` }),
      ),
    );
    const count = products.length
      ? `${label ? `${label} ` : ''}${products.length}개`
      : label
        ? `아직 올라온 ${label} 상품이 없어요.`
        : '아직 올라온 상품이 없어요.';
    replace(listView, ...rows, h('p', { class: 'muted market-count', text: count }));
    if (state.record) {
      const again = products.find((p) => p.asset === state.record.asset);
      if (again && !detailView.hidden) drawDetail(again);
    }
  }

  function releaseUrls() {
    for (const url of state.urls) objectUrls.revoke(url);
    state.urls = [];
  }

  function fact(label, value) {
    return h('div', { class: 'market-fact' }, h('dt', { text: label }), h('dd', { text: String(value) }));
  }

  function kindFacts(m) {
    const d = m.details;
    const locked = Boolean(m.lock);
    switch (m.type) {
      case 'ticket':
        return [
          fact('행사', d.eventName),
          fact('일시', d.endsAt ? `${when(d.startsAt)} ~ ${when(d.endsAt)}` : when(d.startsAt)),
          fact('장소', d.venue),
          fact('수량', `${d.quantity}장`),
          fact('환불 규정', d.refundPolicy),
          fact('연락처', d.contact),
          fact('입장 확인', '결제 뒤 판매자가 서명한 입장 코드(QR)를 보내 줘요. 재판매·환불·행사 취소 책임은 판매자에게 있어요.'),
        ];
      case 'book':
        return [fact('형식', d.format.toUpperCase()), fact('미리보기', d.previewFile ? `${d.previewPages}쪽` : '없음'), fact('전체 쪽수', d.pageCount ? `${d.pageCount}쪽` : '모름')];
      case 'music': {
        let preview = '없음';
        if (d.previewFile) {
          const start = Math.floor(d.previewStartMs / 1000);
          const end = Math.floor(d.previewEndMs / 1000);
          preview = locked ? `${end - start}초(따로 잘라 만든 파일)` : `${start}~${end}초(곡 전체가 공개 IPFS 에 있어요)`;
        }
        return [fact('미리듣기', preview)];
      }
      case 'game':
        return [fact('외부 링크', d.origin ?? '없음')];
      default:
        return [fact('종류', d.label)];
    }
  }

  function paymentNote(p) {
    const ok = paymentEligibility(p, verifiedOnly);
    if (ok.ok) return salesEnabled ? '' : '결제 내용까지 볼 수 있어요. 판매 기능은 아직 꺼져 있어요.';
    // With only verified products payable, every other product is "not on
    // the allowlist", unverified ones included.
    if (ok.reason === 'not-on-payment-allowlist' || (verifiedOnly && p.status !== 'verified')) {
      const entries = lists.current().allowlist?.entries ?? [];
      return entries.length
        ? `지금은 ${withParticle(APP_NAME, '가')} 서명한 허용 목록에 있는 상품만 결제할 수 있어요. 이 상품은 목록에 없어요.`
        : `지금은 ${withParticle(APP_NAME, '가')} 서명한 허용 목록에 있는 상품만 결제할 수 있어요. 허용 목록이 비어 있어서 아직 결제할 수 있는 상품이 없어요.`;
    }
    return '이 상품은 지금 지갑으로 결제할 수 없어요.';
  }

  function preview(p) {
    const m = p.manifest;
    if (p.status === 'unverified') return [h('p', { class: 'muted', text: `지갑 안에서 열지 않아요. 외부에서 보려면: ipfs://${p.manifestCid}` })];
    const check = state.checks.get(p.asset);
    if (!check || check.status === 'fail') return [];
    const out = [];
    const url = (blob) => {
      const u = objectUrls.create(blob);
      state.urls.push(u);
      return u;
    };
    if (m.cover && check.bytes.get(m.cover.path)) {
      const blob = blobOf(check.bytes.get(m.cover.path), m.cover.path, ['image/png', 'image/jpeg', 'image/webp']);
      if (blob) out.push(h('img', { class: 'market-cover', src: url(blob), alt: '' }));
    }
    const d = m.details;
    if (m.type === 'music') {
      if (!d.previewFile) out.push(h('p', { class: 'muted', text: '이 상품은 미리듣기가 없어요.' }));
      else {
        const blob = check.bytes.get(d.previewFile) && blobOf(check.bytes.get(d.previewFile), d.previewFile, ['audio/mpeg', 'audio/mp4', 'audio/ogg', 'audio/wav', 'audio/flac']);
        if (blob) {
          const audio = h('audio', { controls: true, src: url(blob), preload: 'metadata' });
          const start = d.previewStartMs / 1000;
          const end = d.previewEndMs / 1000;
          audio.addEventListener('play', () => {
            if (audio.currentTime < start || audio.currentTime >= end) audio.currentTime = start;
          });
          audio.addEventListener('timeupdate', () => {
            if (audio.currentTime >= end) audio.pause();
          });
          const caption = m.lock ? `미리듣기 ${Math.floor(end - start)}초 — 따로 잘라 만든 짧은 파일이에요` : `미리듣기 ${Math.floor(start)}초~${Math.floor(end)}초 (옛 형식: 곡 전체가 공개 IPFS 에 있어요)`;
          out.push(h('figure', { class: 'market-audio' }, audio, h('figcaption', { text: caption })));
        }
      }
    }
    if (m.type === 'book' && d.previewFile && check.bytes.get(d.previewFile)) {
      // A download, never a document the desk's web view would render.
      const blob = new Blob([check.bytes.get(d.previewFile)], { type: 'application/octet-stream' });
      out.push(h('a', { class: 'ghost-btn small', href: url(blob), download: d.previewFile.split('/').pop(), text: `미리보기 ${d.previewPages}쪽 받기(PDF)` }));
    }
    return out;
  }

  function checkLine(check) {
    if (!check) return '';
    if (check.status === 'fail') return `자동 점검: 통과 못 함 — ${check.problems[0] ?? ''}`;
    return check.status === 'warn' ? '자동 점검: 통과(주의 있음)' : '자동 점검: 통과';
  }

  function openDetail(p) {
    state.record = p;
    drawDetail(p);
    showView('detail');
  }

  function drawDetail(p) {
    releaseUrls();
    state.record = p;
    const m = p.manifest;
    const check = state.checks.get(p.asset);
    const warn = [h('p', { class: 'market-warning', text: SELLER_WARNING[p.status] + (p.status === 'unverified' && p.bondBlockers.length ? ` 이유: ${p.bondBlockers.map((b) => BLOCKER_TEXT[b]).join(' ')}` : '') })];
    if (p.status === 'bonded') warn.push(h('p', { class: 'market-warning', text: BOND_NOTE }));
    const alerts = [];
    if (p.lookalikes.length) alerts.push(`비슷한 이름의 상품이 있어요(${p.lookalikes.join(', ')}). 사칭일 수 있으니 판매자 주소를 꼭 확인하세요.`);
    if (p.officialLooking && p.status !== 'verified') alerts.push('「공식」처럼 보이는 이름이지만 세이블윅 공식 상품이 아니에요.');
    for (const w of check?.warnings ?? []) alerts.push(`주의 · ${w}`);
    const facts = [
      fact('상품 등록증 이름', p.asset),
      fact('가격', priceText(m)),
      fact('판매자 주소', m.creator.address),
      fact('받는 주소', m.creator.receivingAddress),
      ...kindFacts(m),
      fact(
        '파일',
        `${m.files.length}개 · ${m.lock ? '파일은 암호화돼 있어요. 결제한 뒤 열람 요청 글을 판매자에게 보내면 열람 키가 돌아와요(판매자 컴퓨터가 켜져 있을 때). 열쇠를 받은 사람이 남에게 주는 것은 기술로 막을 수 없어요.' : '구매해도 파일은 공개 IPFS 에 있어요(잠금 없음)'}`,
      ),
    ];
    const checkButton = h('button', { type: 'button', class: 'ghost-btn', id: 'market-check', text: '자동 점검', hidden: p.status === 'verified' && Boolean(check) });
    const checkText = h('p', { class: 'market-check-line', text: checkLine(check) });
    checkButton.addEventListener('click', async () => {
      if (state.busy || state.checking) return;
      state.checking = true;
      state.busy = true;
      checkText.textContent = '파일을 받아 점검하는 중…';
      try {
        state.checks.set(p.asset, await autoCheck(m, readCid));
      } finally {
        state.checking = false;
        state.busy = false;
      }
      await load();
      const again = state.products.find((x) => x.asset === p.asset) ?? { ...p, autoCheck: state.checks.get(p.asset) };
      drawDetail(again);
      showView('detail');
    });
    const payable = paymentEligibility(p, verifiedOnly).ok;
    const confirmButton = h('button', { type: 'button', class: 'primary-btn', id: 'market-confirm', text: '결제 내용 보기', on: { click: () => openConfirm(p) } });
    confirmButton.disabled = !payable;
    const payNote = paymentNote(p);
    const reportNote = h('p', { class: 'market-report-note' });
    const report = h('button', {
      type: 'button',
      class: 'ghost-btn small',
      text: '이 상품 신고하기',
      on: { click: () => sendReport(p, reportNote) },
    });
    const hideButton = h('button', {
      type: 'button',
      class: 'ghost-btn small',
      text: '이 상품 내 목록에서 숨기기',
      on: { click: () => (hide(storage, p.asset), (state.record = null), load()) },
    });
    replace(
      detailView,
      h(
        'article',
        { class: 'card market-detail-card' },
        h('span', { class: ['market-badge', `tier-${p.status}`], text: p.badge }),
        h('p', { class: 'muted', text: KINDS[m.type].label }),
        h('h2', { class: 'card-title', text: m.title }),
        h('p', { class: 'market-description', text: m.description }),
        ...warn,
        ...alerts.map((a) => h('p', { class: 'market-alert', text: a })),
        h('dl', { class: 'market-facts' }, ...facts),
        ...preview(p),
        h('div', { class: 'market-actions' }, checkButton, confirmButton),
        checkText,
        payNote ? h('p', { class: 'market-pay-note muted', text: payNote }) : null,
        h('div', { class: 'market-actions' }, report, hideButton, h('button', { type: 'button', class: 'ghost-btn small', text: '목록으로', on: { click: () => ((state.record = null), releaseUrls(), showView('list')) } })),
        reportNote,
        h('p', { class: 'muted', text: '신고는 메일로 접수돼요. 접수 뒤 처리 기한과 기준은 정해지는 중이라 지금은 약속할 수 없어요. 체인에 올라간 기록 자체는 지울 수 없고, 이 앱의 목록에서 숨기는 것만 할 수 있어요.' }),
        h('p', { class: 'muted', text: '내 컴퓨터의 목록에서만 숨겨요. 다른 사람에게는 그대로 보이고, 체인의 기록은 바뀌지 않아요.' }),
      ),
    );
  }

  async function sendReport(p, line) {
    const to = settings.reportMail ?? '';
    const mail = reportMail(to, p, p.badge);
    let opened = false;
    try {
      opened = Boolean(await openMail(mail.url));
    } catch {
      opened = false;
    }
    if (opened) {
      line.textContent = '메일 작성 창을 열었어요. 보내기 전에 내용을 확인해 주세요.';
      return;
    }
    try {
      await copy(`${to}\n\n${mail.body}`);
      line.textContent = `메일 앱을 열지 못해서 신고 내용을 복사했어요. 아래 주소로 보내 주세요. ${to}`;
    } catch {
      line.textContent = `메일 앱도 복사도 되지 않았어요. 아래 주소와 상품 이름을 적어 보내 주세요. ${to}`;
    }
  }

  async function openConfirm(p) {
    const m = p.manifest;
    if (!p.payment || !m.price) return;
    const request = ++state.request;
    if (state.held) {
      state.held = null;
      await adapter?.cancel();
    }
    const height = await chainHeight();
    if (request !== state.request) return;
    state.height = height;
    const fee = productFee(p, lists.current().feeSchedule, height, now());
    const lines = fee.ok ? fee.lines.lines : [`가격 ${rvnText(m.price.atoms)} RVN`];
    const outputsBox = h('div', { class: 'market-outputs' });
    const noteBox = h('p', { class: 'market-confirm-note' });
    const blockerBox = h('div', { class: 'market-blockers' });
    const status = h('p', { class: 'market-status' });
    // The wallet's history is the home page's card "최근 거래".
    const history = h('button', { type: 'button', class: 'link-btn market-history', dataset: { goto: 'home' }, text: '홈 → 최근 거래 열기', hidden: true });
    const send = h('button', { type: 'button', class: 'primary-btn', id: 'market-send', text: '승인하고 보내기' });
    send.disabled = true;
    const cancel = h('button', {
      type: 'button',
      class: 'ghost-btn',
      text: '취소',
      on: {
        click: async () => {
          state.request++;
          const held = state.held;
          state.held = null;
          if (held) await adapter?.cancel();
          drawDetail(p);
          showView('detail');
        },
      },
    });
    const facts = m.lock ? [...FACTS_OPEN, ...FACTS_LOCKED, ...FACTS_CLOSE] : [...FACTS_OPEN, FACTS_PUBLIC, ...FACTS_CLOSE];
    let baseNote = `판매자 몫은 판매자 받는 주소로 바로, 수수료는 세이블윅 수수료 주소로 — 한 거래 안에서 지갑이 나눠요. ${withParticle(APP_NAME, '가')} 돈을 맡지 않아요.`;
    if (p.status === 'bonded') baseNote += ` ${SELLER_WARNING.bonded}`;
    noteBox.textContent = baseNote;
    replace(
      confirmView,
      h(
        'article',
        { class: 'card market-confirm-card' },
        h('h2', { class: 'card-title', text: '결제 확인' }),
        h('p', { class: 'market-confirm-title', text: `${m.title} (${p.asset})` }),
        ...lines.map((l) => h('p', { class: 'market-fee-line', text: l })),
        h('p', { class: 'market-fee-text', text: fee.text }),
        h('h3', { text: '알아 둘 사실' }),
        h('ul', { class: 'market-facts-list' }, facts.map((f) => h('li', { text: f }))),
        h('h3', { text: '보내는 곳과 금액' }),
        outputsBox,
        noteBox,
        blockerBox,
        status,
        history,
        h('div', { class: 'market-actions' }, cancel, send),
      ),
    );
    showView('confirm');
    const blockers = [];
    if (!salesEnabled) blockers.push('판매 기능이 아직 꺼져 있어요(대표 결정 대기). 지금은 결제할 수 없어요.');
    if (!paymentEligibility(p, verifiedOnly).ok) blockers.push(paymentNote(p));
    if (!fee.ok) blockers.push(fee.text);
    if (salesEnabled && !adapter) blockers.push('이 데스크탑은 아직 결제 거래를 만들 수 없어요(지갑 연결 전).');
    const block = (text) => replace(blockerBox, h('p', { class: 'danger', text }));
    if (blockers.length) {
      replace(blockerBox, ...blockers.map((b) => h('p', { class: 'danger', text: b })));
      return;
    }
    const plan = planOf(p, fee.lines);
    status.textContent = '거래를 만들어 확인하는 중이에요… (아직 돈은 나가지 않았어요)';
    state.busy = true;
    let prepared;
    try {
      prepared = await adapter.prepare(plan);
    } catch (e) {
      if (request === state.request) {
        state.busy = false;
        status.textContent = '';
        block(`거래를 만들지 못했어요(${errText(e)}) → 돈은 나가지 않았어요.`);
      }
      return;
    }
    if (request !== state.request) {
      // A newer request or "취소" came first: this one is dropped.
      await adapter.cancel();
      return;
    }
    state.busy = false;
    status.textContent = '';
    const mismatch = checkPrepared(prepared, plan, { feeAddress, bps: fee.bps, priceAtoms: m.price.atoms });
    if (mismatch) {
      await adapter.cancel();
      block(`${mismatch} → 보내지 않았어요. 돈은 나가지 않았어요.`);
      return;
    }
    prepared.feeBps = plan.feeBps;
    state.held = prepared;
    const outs = [];
    for (const o of prepared.outputs) {
      if (o.role === 'seller') outs.push(`판매자 받는 주소 ${o.address} ← ${rvnText(o.atoms)} RVN`);
      else if (o.role === 'fee') outs.push(`세이블윅 수수료 주소 ${o.address} ← ${rvnText(o.atoms)} RVN`);
      else if (o.role === 'memo') outs.push('체인 기록(메모) — 0 RVN. 이 계정이 이 상품 값을 냈다는 표시만 남아요.');
      else if (o.role === 'change') outs.push(`거스름 ${rvnText(o.atoms)} RVN 은 내 지갑으로 돌아와요(${o.address}).`);
    }
    if (!prepared.outputs.some((o) => o.role === 'fee')) outs.push('수수료 출력 없음(수수료 0%) — 기록(메모)만 남아요.');
    outs.push(`네트워크 수수료 약 ${rvnText(prepared.networkFeeAtoms)} RVN`, `내 지갑에서 나가는 돈(거스름 제외) ${rvnText(prepared.totalAtoms)} RVN`);
    replace(outputsBox, ...outs.map((o) => h('p', { class: 'market-output', text: o })));
    noteBox.textContent = `${baseNote} 아래 받는 곳과 금액을 확인하세요. 「승인하고 보내기」를 누르기 전에는 돈이 나가지 않아요.`;
    send.disabled = false;
    send.addEventListener('click', async () => {
      if (!salesEnabled || state.busy || !state.held || !p.payment || !fee.ok) return;
      const held = state.held;
      state.busy = true;
      send.disabled = true;
      status.textContent = '보내는 중…';
      try {
        const answer = await adapter.send(held);
        state.held = null;
        addRecord(storage, recordOf({ record: p, plan, prepared: held, txid: String(answer?.txid ?? ''), at: new Date(now()).toISOString() }));
        drawRecords();
        status.textContent = '보냈어요. 아래 결제 기록에 넣었어요. 체인에 올라가려면 몇 분 걸려요.';
      } catch (e) {
        const text = errText(e);
        if (text.startsWith('SENT_UNKNOWN')) {
          state.held = null;
          status.textContent = '보냈는지 확인하지 못했어요. 같은 결제를 다시 하지 말고, 「홈 → 최근 거래」에서 먼저 확인해 주세요.';
          history.hidden = false;
        } else status.textContent = `보내지 못했어요(${text}) → 잔액을 확인하고 확인 화면부터 다시 해 주세요.`;
      } finally {
        state.busy = false;
      }
      await drawOpen();
    });
  }

  // What the node says of the open purchase's transaction (market_purchase_open's "node").
  const OPEN_SEEN = {
    knows: '노드가 이 거래를 알고 있어요. 블록에 올라가면 저절로 풀려요.',
    conflicted: '같은 돈을 쓴 다른 거래가 블록에 들어가서 이 거래는 지금 밀려나 있어요. 블록이 바뀌면 다시 들어갈 수 있어서 열어 두었어요. 그 다른 거래 위로 블록이 6개 쌓이면(보통 6분쯤) 아래 단추로 닫을 수 있어요.',
    unknown: '노드가 이 거래를 모르고 있어요. 나가지 않았을 수 있어요. 아래 단추를 누르면 다음 결제가 이 거래와 같은 돈을 써서, 둘 중 하나만 나갈 수 있어요.',
    silent: '노드가 지금 답하지 못해서 이 거래가 나갔는지 알 수 없어요. 노드가 켜진 뒤 이 화면을 다시 열어 주세요.',
  };

  // A purchase whose send answer was lost blocks every later one until its
  // transaction is in a block (the node closes it then) or the owner, having
  // looked at the wallet's history, says it is settled.
  async function drawOpen() {
    let open = null;
    try {
      open = call ? await call('market_purchase_open') : null;
    } catch {
      open = null;
    }
    if (open?.open !== true || typeof open.txid !== 'string') {
      openBox.hidden = true;
      replace(openBox);
      return;
    }
    const result = h('p', { class: 'market-open-result' });
    const ack = h('button', { type: 'button', class: 'ghost-btn small', id: 'market-open-ack', text: '확인했어요 — 다음 결제 열기' });
    ack.addEventListener('click', async () => {
      ack.disabled = true;
      try {
        await call('market_purchase_ack', { txid: open.txid });
        await drawOpen();
      } catch (e) {
        result.textContent = `열지 못했어요(${errText(e)}) → 이 화면을 다시 열고 해 주세요.`;
        ack.disabled = false;
      }
    });
    const seen = OPEN_SEEN[open.node] ?? OPEN_SEEN.silent;
    openBox.hidden = false;
    replace(
      openBox,
      h('p', { class: 'market-alert', text: `보냈는지 확인하지 못한 결제가 있어서 다음 결제를 막아 두었어요: ${String(open.asset ?? '')} · 거래 ${open.txid}` }),
      h('p', { class: 'muted', text: seen }),
      h('p', { class: 'muted', text: '홈의 「최근 거래」에서 이 거래를 찾아보세요. 나갔는지 확인한 뒤 아래 단추를 누르면 다음 결제를 할 수 있어요. 확인하지 않고 같은 상품을 다시 사면 두 번 낼 수 있어요.' }),
      h('div', { class: 'market-actions' }, ack),
      result,
    );
  }

  function drawRecords() {
    locked?.draw();
    const records = readRecords(storage);
    if (!records.length) {
      replace(recordsBox, h('p', { class: 'muted', text: '아직 결제한 기록이 없어요.' }));
      return;
    }
    replace(
      recordsBox,
      ...records.map((r) =>
        h(
          'p',
          { class: 'market-record' },
          `${r.title} · ${r.asset} · 판매자 ${r.sellerRvn} RVN + 수수료 ${r.feeRvn} RVN${r.networkFeeRvn ? ` + 네트워크 ${r.networkFeeRvn} RVN` : ''} · 거래 ${String(r.txid ?? '').slice(0, 12)}… · 자산은 받지 않았어요(기록만)`,
        ),
      ),
    );
  }

  drawRecords();
  return { load, refresh: load, state };
}
