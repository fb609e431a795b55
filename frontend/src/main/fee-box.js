// The developer-fee box of the settings pane "정보와 개발비": what the ledger owes the
// maker, what was sent so far and when last, and the button that sends the
// fee owed now instead of waiting for the automatic payer. The start page
// shows the same button.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { ago, formatDateTime, formatRvn } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { errorState, loadingState, settle } from '../shared/states.js';

// Below this the payment is refused, so the button waits for it.
const LEAST_RVN = 0.01;

// The pane's sentence on the fee: it points to this box only where there is one.
const LEAD_COLLECTED = '손님 결제에서 아주 적은 개발비가 만든 사람에게 가요. 얼마가 쌓였고 얼마를 보냈는지는 아래에서 봐요.';
const LEAD_NO_ADDRESS = '이 프로그램에는 개발비를 받을 주소가 들어 있지 않아 개발비를 걷지 않습니다.';

const amount = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// What the box shows for one status answer of `fee_owed`.
export function feeBoxState(status) {
  const s = status && typeof status === 'object' && !Array.isArray(status) ? status : {};
  const owed = amount(s.owed);
  const sent = amount(s.sent_total);
  const ready = s.ready === true;
  const count = Number.isInteger(s.count) && s.count > 0 ? s.count : 0;
  const last = s.last_sent && typeof s.last_sent === 'object' ? s.last_sent : null;
  let why;
  if (!ready) why = ['보낼 주소가 아직 정해지지 않았습니다.'];
  else if (owed < LEAST_RVN) why = ['아직 보낼 만큼 쌓이지 않았습니다.'];
  else why = ['{0}건에서 쌓였습니다.', count];
  return {
    // With a fee address the box stands where the pane's sentence points,
    // even before anything was collected.
    hidden: !ready && owed <= 0 && sent <= 0,
    lead: ready ? [LEAD_COLLECTED] : [LEAD_NO_ADDRESS],
    owed,
    sent,
    canPay: ready && owed >= LEAST_RVN,
    why,
    last: last && Number.isFinite(Number(last.at)) && Number(last.at) > 0 ? { at: Number(last.at), sent: amount(last.sent), txid: typeof last.txid === 'string' ? last.txid : '' } : null,
  };
}

// The send button with the line that tells its outcome; `onDone` runs after
// every attempt, to show the status afresh. Both elements live across redraws.
export function feePayButton({ call, onDone = () => {} }) {
  const button = h('button', { type: 'button', class: 'primary-btn fee-pay-btn', text: '개발비 보내기' });
  const note = h('p', { class: 'setting-note fee-pay-note', attrs: { 'aria-live': 'polite' } });
  button.addEventListener('click', async () => {
    button.disabled = true;
    button.textContent = '보내는 중…';
    note.classList.remove('error');
    replace(note);
    const answer = await settle(call('fee_pay'));
    button.textContent = '개발비 보내기';
    button.disabled = false;
    if (answer.ok) {
      replace(note, h('span', { copy: ['보냈습니다 — {0} RVN', formatRvn(answer.value?.sent)] }));
    } else {
      note.classList.add('error');
      replace(note, h('span', { text: shownError(answer.error) }));
    }
    await onDone();
  });
  return { button, note };
}

const shortTxid = (txid) => (txid.length > 16 ? `${txid.slice(0, 8)}…${txid.slice(-6)}` : txid);

export function feeBox({ call }) {
  const body = h('div', { class: 'fee-box-body' });
  // Placed by the pane above the box; empty until the fee is read.
  const lead = h('p', { class: 'muted fee-lead' });
  const { button: pay, note } = feePayButton({ call, onDone: () => load() });
  pay.id = 'fee-box-pay';
  note.classList.add('fee-box-note');
  const group = h(
    'div',
    { class: 'setting-group fee-box', dataset: { group: 'fee-box' } },
    h('h3', { class: 'setting-title', text: '개발비' }),
    h('p', { class: 'muted', text: '손님 결제에 담기지 못한 개발비는 여기 쌓였다가 한 번에 만든 사람에게 갑니다. 지갑이 열려 있으면 3분마다 저절로 보냅니다.' }),
    body,
    h('div', { class: 'setting-actions' }, pay),
    note,
  );
  let loads = 0;

  function draw(state) {
    group.hidden = state.hidden;
    replace(lead, h('span', { copy: state.lead }));
    pay.disabled = !state.canPay;
    replace(
      body,
      h(
        'dl',
        { class: 'facts' },
        h('div', { class: 'fact' }, h('dt', { text: '쌓인 개발비' }), raw('dd', `${formatRvn(state.owed)} RVN`, 'fee-box-owed')),
        h('div', { class: 'fact' }, h('dt', { text: '여태 보낸 것' }), raw('dd', `${formatRvn(state.sent)} RVN`, 'fee-box-sent')),
        h(
          'div',
          { class: 'fact' },
          h('dt', { text: '마지막으로 보낸 때' }),
          state.last
            ? h(
                'dd',
                { class: 'fee-box-last', attrs: { title: formatDateTime(state.last.at, currentLanguage()) } },
                h('span', { copy: ago(state.last.at) }),
                ' · ',
                raw('span', `${formatRvn(state.last.sent)} RVN`),
                state.last.txid ? [' · ', raw('span', shortTxid(state.last.txid), 'mono')] : null,
              )
            : h('dd', { class: 'fee-box-last', text: '아직 보낸 적이 없습니다.' }),
        ),
      ),
      h('p', { class: 'muted small fee-box-why', copy: state.why }),
    );
  }

  async function load() {
    const ticket = ++loads;
    if (!body.firstChild) replace(body, loadingState());
    const answer = await settle(call('fee_owed'));
    if (ticket !== loads) return;
    if (!answer.ok) {
      group.hidden = false;
      pay.disabled = true;
      replace(lead, h('span', { text: LEAD_COLLECTED }));
      replace(body, errorState(answer.error, load));
      return;
    }
    draw(feeBoxState(answer.value));
  }

  return { group, lead, load };
}
