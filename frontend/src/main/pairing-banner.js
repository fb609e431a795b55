// The line at the top of every page that tells the owner a phone waits: a
// phone asking to be paired, or requests from paired phones. It reads
// `pairing_waiting` every three seconds while the window is visible and
// stays away while the settings page, where the pairing card answers them,
// is open. It also knows the send a phone asked for once the owner makes it
// on the wallet page, which needs no part of the card's chunk.
import { h, replace, setCopy } from '../shared/dom.js';
import { settle } from '../shared/states.js';

const text = (v) => (typeof v === 'string' ? v : '');

export const WAITING_EVERY_MS = 3000;

// Whether the wallet's finished send is the one the phone asked for: the
// same address and amount in RVN, with a transaction id.
export function sentAsAsked(asked, done) {
  if (!asked || !done) return false;
  return !done.asset && done.address === asked.to && Number(done.amount) === asked.amount && /^[0-9a-f]{64}$/.test(text(done.txid));
}

// What the banner says for one answer, or null when it hides.
export function bannerWords(answer, settingsOpen) {
  if (settingsOpen || !answer || typeof answer !== 'object') return null;
  const requests = Number.isInteger(answer.requests) ? answer.requests : 0;
  const guest = Array.isArray(answer.guestqr) ? answer.guestqr.length : 0;
  const count = Math.max(requests, guest);
  const pending = answer.pending === true;
  if (pending && count > 0) return ['폰이 연결을 기다리고, 폰 요청 {0}건도 기다려요.', count];
  if (pending) return ['폰이 연결을 기다려요. 확인 숫자를 보고 허락해 주세요.'];
  if (count > 0) return ['폰 요청 {0}건이 기다려요.', count];
  return null;
}

export function startPairingBanner({ box, call, background = (job) => job(), settingsOpen = () => false, openCard = () => {}, hidden = () => document.hidden }) {
  const words = h('span', { class: 'pair-banner-text' });
  const open = h('button', { type: 'button', class: 'link-btn pair-banner-open', text: '살펴보기', on: { click: () => openCard() } });
  replace(box, h('span', { class: 'pair-banner-label', text: '폰' }), words, open);
  let last = null;

  function show() {
    const say = bannerWords(last, settingsOpen());
    box.hidden = !say;
    if (say) setCopy(words, ...say);
  }

  async function read() {
    if (hidden()) return;
    const got = await settle(background(() => call('pairing_waiting')));
    // A failed read leaves the last picture; the next one comes soon.
    if (got.ok) last = got.value;
    show();
  }

  read();
  const timer = setInterval(read, WAITING_EVERY_MS);
  return { read, show, stop: () => clearInterval(timer) };
}
