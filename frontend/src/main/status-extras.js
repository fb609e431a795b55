// Two cards of the status page: the phones' requests waiting for the owner's
// answer, and mining. Both are read with the rest of the page.
import { h, replace } from '../shared/dom.js';
import { errorState, loadingState, settle } from '../shared/states.js';
import { fact } from './node-cards.js';

// What the phone card shows for one answer of `pairing_waiting`.
export function phoneWaiting(answer) {
  const a = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : {};
  const requests = Number.isInteger(a.requests) && a.requests > 0 ? a.requests : 0;
  const guests = Array.isArray(a.guestqr) ? a.guestqr.length : 0;
  const pending = a.pending === true;
  const count = Math.max(requests, guests);
  const level = pending || count > 0 ? 'warn' : 'ok';
  let line;
  if (pending && count > 0) line = ['폰이 연결을 기다리고, 폰 요청 {0}건도 기다려요.', count];
  else if (pending) line = ['폰이 연결을 기다려요. 확인 숫자를 보고 허락해 주세요.'];
  else if (count > 0) line = ['폰 요청 {0}건이 기다려요.', count];
  else line = ['기다리는 폰 요청이 없어요.'];
  return { level, line, waiting: pending || count > 0 };
}

// Network hash rate in words; 0 or unknown is "확인 중".
export function hashRate(hps) {
  const n = Number(hps);
  if (!Number.isFinite(n) || n <= 0) return '';
  if (n >= 1e12) return `${(n / 1e12).toFixed(1)} TH/s`;
  if (n >= 1e9) return `${(n / 1e9).toFixed(1)} GH/s`;
  return `${(n / 1e6).toFixed(1)} MH/s`;
}

export function extraParts(root, { call, openPairing = () => {}, openMining = () => {}, caughtUp = () => false }) {
  const phoneCard = root.querySelector('.part[data-part="phone"]');
  const miningCard = root.querySelector('.part[data-part="mining"]');
  const phoneBody = phoneCard?.querySelector('[data-slot="parts-phone"]');
  const miningBody = miningCard?.querySelector('[data-slot="parts-mining"]');
  const dot = (card, level) => {
    const el = card?.querySelector('.part-head .dot');
    if (el) el.dataset.level = level;
  };

  async function loadPhone() {
    if (!phoneBody) return;
    const got = await settle(call('pairing_waiting'));
    if (!got.ok) {
      dot(phoneCard, 'bad');
      return replace(phoneBody, errorState(got.error, loadPhone));
    }
    const view = phoneWaiting(got.value);
    dot(phoneCard, view.level);
    replace(
      phoneBody,
      h('p', { class: 'phone-waiting-line', copy: view.line }),
      h('p', { class: 'muted small', text: '폰 앱이 보내기나 연결을 물으면 여기와 화면 위 띠에 보여요. 답은 이 컴퓨터 → 가게의 폰 연결 카드에서 해요.' }),
      h('div', { class: 'setting-actions' }, h('button', { type: 'button', class: view.waiting ? 'primary-btn' : 'ghost-btn', text: view.waiting ? '살펴보기' : '폰 연결 카드 열기', on: { click: () => openPairing() } })),
    );
  }

  async function loadMining() {
    if (!miningBody) return;
    const [running, status] = await Promise.all([settle(call('miner_running')), settle(call('mining_status'))]);
    if (!running.ok) {
      dot(miningCard, 'unknown');
      return replace(miningBody, errorState(running.error, loadMining));
    }
    const on = running.value?.running === true;
    dot(miningCard, on ? 'ok' : 'idle');
    const rate = status.ok ? hashRate(status.value?.network_hps) : '';
    replace(
      miningBody,
      h(
        'dl',
        { class: 'facts two' },
        fact('지금', h('dd', { text: on ? '캐는 중' : '꺼져 있어요' })),
        // A node still catching up may not know the rate yet; one that has
        // caught up and gives none is not going to.
        fact('네트워크 전체', rate ? h('dd', { translate: 'no', text: rate }) : h('dd', { text: caughtUp() ? '노드가 알려 주지 않아요' : '확인 중' })),
      ),
      h('p', { class: 'muted small', text: on ? '캐낸 몫은 채굴 설정에 적은 주소로 와요.' : '그래픽 카드로 레이븐코인을 캐요. 켜려면 캐는 프로그램과 받을 주소가 필요해요.' }),
      h('div', { class: 'setting-actions' }, h('button', { type: 'button', class: 'ghost-btn', text: '채굴 설정 열기', on: { click: () => openMining() } })),
    );
  }

  if (phoneBody) replace(phoneBody, loadingState());
  if (miningBody) replace(miningBody, loadingState());
  return { load: () => Promise.all([loadPhone(), loadMining()]), mining: loadMining };
}
