// The page "게임 판매 대금 받기": the sales account's receive-only number
// (the extended public key of m/44'/175'/100'), the first addresses made from
// it for the owner to compare with the game's settings, and the confirmed
// balance of its first 100 receive addresses.
//
// The number is shown only briefly: it is hidden after a minute, when the
// owner hides it, when the window loses focus or goes to the background, and
// when another page is opened. An answer that arrives after such a hiding,
// after a newer reveal began or while another page shows is dropped, so a
// late answer never puts the number back on screen.
import { HDKey } from '@scure/bip32';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { createBase58check } from '@scure/base';
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { t } from '../shared/i18n.js';
import { settle } from '../shared/states.js';
import { promptPassword } from './dialog.js';
import { copyText } from './node-cards.js';
import { svgSource } from './wallet-receive.js';

export const SALES_ACCOUNT = 100;
export const SHOW_MS = 60_000;
export const BALANCE_COUNT = 100;
const HARDENED = 0x80000000;
const MAIN_VERSION = 60;

export const TEXTS = {
  lede: '판매 대금은 내 생활비와 따로 보관해요. 같은 12단어 지갑의 판매 전용 계정이에요.',
  warning: '12단어·비밀번호·개인키는 누구에게도 보내지 마세요.',
  step1: '1단계 · 받기 전용 번호 보기',
  reveal: '받기 전용 번호 만들기·보기',
  hide: '번호 숨기기',
  copy: '받기 전용 번호 복사',
  promptTitle: '지갑 비밀번호 재인증',
  promptNote: '판매 전용 번호를 만든 뒤 지갑을 바로 잠가요.',
  revealFailed: '판매 계정을 열지 못했어요. 암호가 설정된 12단어 지갑과 노드 상태를 확인해 주세요.',
  qrAlt: '받기 전용 번호 QR 코드',
  firstHeading: '처음 받는 주소 3개 · 게임 설정과 비교하세요',
  addressLine: '{0}번 · {1}',
  shareNotice: '게임 설정과 믿을 수 있는 대표·관리자에게만 이 번호를 알려 주세요.',
  hiddenAfterMinute: '1분이 지나 번호를 숨겼어요. 다시 보려면 인증해 주세요.',
  hiddenByOwner: '번호를 숨겼어요.',
  copied: '복사했어요. 게임 설정 칸에 붙여 넣으세요. 복사한 번호는 클립보드에 남을 수 있어요.',
  copyFailed: '복사하지 못했어요. 번호를 직접 선택해 복사해 주세요.',
  step2: '2단계 · 들어온 돈 보기',
  refresh: '들어온 돈 새로고침',
  before: '잔액 확인 전',
  checking: '주소 100개 확인 중…',
  amount: '{0} RVN · 확정 잔액 · 받는 주소 0~99번 (100개)',
  balanceFailed: '확인 실패 · 잔액 0이 아니에요. 메인넷 동기화와 주소 색인을 확인해 주세요.',
  step3: '3단계 · 내 지갑으로 옮기기 안내',
  move1: '이 컴퓨터는 판매 계정의 돈을 보내지 않아요. 받기만 해요.',
  move2: '돈을 옮길 때는 같은 12단어를 넣은 폰 지갑이나 웹 지갑에서 판매 전용 계정을 열고, 내 지갑 주소로 보내세요.',
  move3: '보내기 전에 받는 주소를 한 글자씩 다시 확인하세요.',
};

const base58check = createBase58check(sha256);

// The main-chain address of receive index `index` of the account's key, by
// public derivation only; throws for a key that is not this account's.
export function deriveAddress(xpub, account, index) {
  if (typeof xpub !== 'string' || !xpub.startsWith('xpub') || xpub.length > 120) throw new Error('not an xpub');
  if (!Number.isInteger(account) || account < 0 || account > HARDENED - 1) throw new Error('bad account');
  if (!Number.isInteger(index) || index < 0 || index > 1_000_000) throw new Error('bad index');
  const key = HDKey.fromExtendedKey(xpub);
  if (key.privateKey || key.depth !== 3 || key.index !== account + HARDENED) throw new Error('not the account key');
  const child = key.deriveChild(0).deriveChild(index);
  const payload = new Uint8Array(21);
  payload[0] = MAIN_VERSION;
  payload.set(ripemd160(sha256(child.publicKey)), 1);
  return base58check.encode(payload);
}

export function deriveAddresses(xpub, count, account = SALES_ACCOUNT) {
  return Array.from({ length: count }, (_, i) => deriveAddress(xpub, account, i));
}

// Whole RVN, a point and exactly eight digits, from a text of digits.
export function formatSats(sats) {
  const digits = String(sats).replace(/^0+(?=\d)/, '').padStart(9, '0');
  return `${digits.slice(0, -8)}.${digits.slice(-8)}`;
}

// An answer of sales_account_balance for exactly the 100 addresses asked.
export function balanceText(answer) {
  if (answer?.checked !== BALANCE_COUNT || typeof answer?.confirmedSats !== 'string' || !/^\d+$/.test(answer.confirmedSats)) return null;
  return formatSats(answer.confirmedSats);
}

export function mountSalesAccount({ root = document, call, win = window, doc = document, clipboard = globalThis.navigator?.clipboard }) {
  const section = root.getElementById('page-sales');
  const slot = section.querySelector('[data-slot]');

  // Raised by every reveal and every hiding: an answer of an older number is dropped.
  let generation = 0;
  let shown = null; // { xpub, generation }
  let timer = null;

  const revealBtn = h('button', { type: 'button', class: 'primary-btn', text: TEXTS.reveal });
  const hideBtn = h('button', { type: 'button', class: 'ghost-btn', text: TEXTS.hide, disabled: true });
  const copyBtn = h('button', { type: 'button', class: 'ghost-btn', text: TEXTS.copy, disabled: true });
  const keyBox = h('div', { class: 'sales-key' });
  const note = h('p', { class: 'sales-note muted small', attrs: { 'aria-live': 'polite' } });
  const refreshBtn = h('button', { type: 'button', class: 'ghost-btn', text: TEXTS.refresh, disabled: true });
  const status = h('p', { class: 'sales-balance', attrs: { 'aria-live': 'polite' }, text: TEXTS.before });

  const onPage = () => section.classList.contains('on') && !section.hidden;
  const say = (text) => (text ? setCopy(note, text) : replace(note));

  function hide(notice) {
    generation += 1;
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
    const had = shown !== null;
    shown = null;
    replace(keyBox);
    revealBtn.disabled = false;
    hideBtn.disabled = true;
    copyBtn.disabled = true;
    refreshBtn.disabled = true;
    setCopy(status, TEXTS.before);
    if (had && notice) say(notice);
  }

  function showKey(xpub, addresses, mine) {
    shown = { xpub, generation: mine };
    const qr = h('div', { class: 'sales-qr' });
    replace(
      keyBox,
      raw('p', xpub, 'sales-xpub mono'),
      qr,
      h('h3', { class: 'sales-first', text: TEXTS.firstHeading }),
      h(
        'div',
        { class: 'sales-addresses' },
        addresses.map((a, i) => h('p', { class: 'sales-address mono', copy: [TEXTS.addressLine, i, a] })),
      ),
      h('p', { class: 'notice warn', text: TEXTS.shareNotice }),
    );
    revealBtn.disabled = true;
    hideBtn.disabled = false;
    copyBtn.disabled = false;
    refreshBtn.disabled = false;
    timer = win.setTimeout(() => hide(TEXTS.hiddenAfterMinute), SHOW_MS);
    settle(call('qr_svg', { text: xpub })).then((svg) => {
      if (shown?.generation !== mine) return;
      if (svg.ok && typeof svg.value === 'string' && svg.value) {
        replace(qr, h('img', { class: 'sales-qr-img', src: svgSource(svg.value), alt: t(TEXTS.qrAlt), width: 196, height: 196 }));
      }
    });
  }

  async function reveal() {
    if (shown !== null) return;
    let passphrase = await promptPassword({ title: TEXTS.promptTitle, note: TEXTS.promptNote });
    if (passphrase === null) return;
    const mine = ++generation;
    say('');
    revealBtn.disabled = true;
    const asked = settle(call('sales_account_reveal', { passphrase }));
    passphrase = null; // the page keeps no copy once the call has started
    const answer = await asked;
    if (mine !== generation) return;
    revealBtn.disabled = false;
    if (!onPage()) return;
    let addresses = null;
    if (answer.ok) {
      try {
        addresses = deriveAddresses(answer.value, 3);
      } catch {
        addresses = null;
      }
    }
    if (!addresses) return say(TEXTS.revealFailed);
    showKey(answer.value, addresses, mine);
  }

  async function refresh() {
    if (shown === null) return;
    const { xpub, generation: mine } = shown;
    refreshBtn.disabled = true;
    setCopy(status, TEXTS.checking);
    let text = null;
    try {
      const answer = await settle(call('sales_account_balance', { addresses: deriveAddresses(xpub, BALANCE_COUNT) }));
      if (shown?.generation !== mine) return;
      text = answer.ok ? balanceText(answer.value) : null;
    } catch {
      text = null;
    }
    if (shown?.generation !== mine) return;
    refreshBtn.disabled = false;
    if (text === null) setCopy(status, TEXTS.balanceFailed);
    else setCopy(status, TEXTS.amount, text);
  }

  revealBtn.addEventListener('click', reveal);
  hideBtn.addEventListener('click', () => hide(TEXTS.hiddenByOwner));
  copyBtn.addEventListener('click', async () => {
    if (shown === null) return;
    const ok = await copyText(shown.xpub, clipboard);
    say(ok ? TEXTS.copied : TEXTS.copyFailed);
  });
  refreshBtn.addEventListener('click', refresh);

  // Any of these also drops a reveal still on its way.
  doc.addEventListener('visibilitychange', () => {
    if (doc.hidden) hide(null);
  });
  win.addEventListener('blur', () => hide(null));

  replace(
    slot,
    h('p', { class: 'lede', text: TEXTS.lede }),
    h('p', { class: 'notice warn sales-warning', text: TEXTS.warning }),
    h(
      'div',
      { class: 'sales-grid' },
      h('article', { class: 'card sales-card' }, h('h2', { class: 'card-title', text: TEXTS.step1 }), h('div', { class: 'card-body' }, h('div', { class: 'sales-actions' }, revealBtn, hideBtn, copyBtn), note, keyBox)),
      h('article', { class: 'card sales-card' }, h('h2', { class: 'card-title', text: TEXTS.step2 }), h('div', { class: 'card-body' }, h('div', { class: 'sales-actions' }, refreshBtn), status)),
      h(
        'article',
        { class: 'card sales-card' },
        h('h2', { class: 'card-title', text: TEXTS.step3 }),
        h('div', { class: 'card-body' }, [TEXTS.move1, TEXTS.move2, TEXTS.move3].map((line) => h('p', { class: 'muted', text: line }))),
      ),
    ),
  );

  return {
    load: () => {},
    refresh: () => {},
    // The page was left: nothing of the number stays on it.
    leave: () => hide(null),
  };
}
