// The refund dialog: the owner gives money back to a customer. A refund is a
// new payment from the wallet, so the dialog first looks up which address
// paid the order and offers it, with a warning that money sent from an
// exchange must not go back to the exchange's address. One dialog keeps one
// request id for all its retries, so pressing again after an error can never
// pay twice. Addresses and the program's sentences go into the page as text
// only.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatRvn } from '../shared/format.js';
import { settle } from '../shared/states.js';
import { askConfirm, createModal } from './dialog.js';
import { parseAmount } from './wallet-send.js';

export const TEXTS = {
  title: '환불하기',
  receivedBefore: '받은 금액은',
  receivedAfter: '입니다. 일부만 돌려주시려면 더 적게 넣으세요.',
  amount: '얼마를 돌려드릴까요? (RVN)',
  address: '어느 주소로 돌려드릴까요?',
  reason: '사유 (내 지갑에만 남습니다)',
  pass: '지갑 암호',
  looking: '보낸 주소를 찾는 중…',
  found: '이 돈을 보낸 주소입니다',
  foundAdvice: '맞는지 손님과 확인해 주세요. 거래소에서 보낸 돈이면 이 주소로 돌려주시면 안 됩니다.',
  notFound: '보낸 주소를 찾지 못했습니다. 손님에게 물어봐 주세요.',
  send: '돌려주기',
  badAmount: '금액을 확인해 주세요',
  noAddress: '받을 주소가 필요합니다',
  ask: '이 주소로 보낼까요?',
  final: '보내면 되돌릴 수 없습니다.',
  done: '환불했습니다',
  txid: '거래 번호',
};

// A Ravencoin main-network address as the wallet writes it: "R" and 33 more
// Base58 characters. The program checks the checksum; the page only refuses
// to put anything else into the field.
const MAINNET = /^R[1-9A-HJ-NP-Za-km-z]{33}$/;

// What the payer look-up lets the dialog do: { address } to prefill with,
// or { sentence } to show instead.
export function payerView(answer) {
  if (!answer?.ok) return { address: null, sentence: TEXTS.notFound };
  const v = answer.value ?? {};
  if (typeof v.address === 'string' && MAINNET.test(v.address)) return { address: v.address, sentence: null };
  return { address: null, sentence: typeof v.note === 'string' && v.note ? v.note : TEXTS.notFound };
}

// The reason a group-buy line's refund starts with.
export const GROUP_BUY_REASON = '공동구매 최소 수량 미달 환불';

// Opens the dialog for a payment received at `address` (the order's payment
// address). Resolves with the refund's answer once it went through, or null
// when the owner closes the dialog without refunding. With `groupBuy`
// ({ order, item }), the refund is of that group-buy line, and the line is
// marked refunded once the money went back; a mark that failed is shown, so
// the owner knows the board still counts the line as unrefunded.
export function openRefundDialog({ call, address, received, reason, groupBuy = null, newId = () => crypto.randomUUID() }) {
  if (reason === undefined) reason = groupBuy ? GROUP_BUY_REASON : '';
  return new Promise((resolve) => {
    const requestId = newId();
    let result = null;
    const modal = createModal({ className: 'refund-dialog', label: TEXTS.title, onEscape: () => finish() });
    function finish() {
      modal.destroy();
      resolve(result);
    }

    const amountIn = h('input', { type: 'text', class: 'text-input refund-amount', inputmode: 'decimal', autocomplete: 'off', 'data-autofocus': true });
    amountIn.value = Number.isFinite(received) ? String(received) : '';
    const addressIn = h('input', { type: 'text', class: 'text-input mono refund-address', spellcheck: 'false', autocomplete: 'off' });
    const reasonIn = h('input', { type: 'text', class: 'text-input refund-reason', autocomplete: 'off' });
    reasonIn.value = reason;
    const passIn = h('input', { type: 'password', class: 'text-input refund-pass', autocomplete: 'off' });
    const passRow = h('label', { class: 'refund-field refund-pass-row', hidden: true }, h('span', { class: 'refund-label', text: TEXTS.pass }), passIn);
    const payerLine = h('div', { class: 'refund-payer muted small', attrs: { 'aria-live': 'polite' } }, h('span', { text: TEXTS.looking }));
    const errorLine = h('p', { class: 'refund-error notice warn', hidden: true, attrs: { role: 'alert' } });
    const sendBtn = h('button', { type: 'submit', class: 'danger-btn refund-send', text: TEXTS.send });
    let needsPass = false;

    function showError(text) {
      errorLine.hidden = false;
      replace(errorLine, h('span', { text }));
    }

    async function submit() {
      errorLine.hidden = true;
      const amount = parseAmount(amountIn.value);
      if (!Number.isFinite(amount)) return showError(TEXTS.badAmount);
      const to = addressIn.value.trim();
      if (!to) return showError(TEXTS.noAddress);
      const sure = await askConfirm({
        title: TEXTS.ask,
        lines: [raw('span', `${formatRvn(amount)} RVN`, 'refund-confirm-amount'), raw('span', to, 'mono refund-confirm-address'), h('span', { text: TEXTS.final })],
        confirm: TEXTS.send,
        danger: true,
      });
      if (!sure) return;
      sendBtn.disabled = true;
      const answer = await settle(
        call('refund', { toAddress: to, amount, reason: reasonIn.value.trim(), passphrase: needsPass ? passIn.value : null, requestId }),
      );
      passIn.value = '';
      if (!answer.ok) {
        sendBtn.disabled = false;
        return showError(shownError(answer.error));
      }
      result = answer.value ?? {};
      const mark = groupBuy ? await settle(call('gb_refund_mark', { order: groupBuy.order, item: groupBuy.item })) : { ok: true };
      const txid = typeof result.txid === 'string' ? result.txid : '';
      const sent = typeof result.amount === 'number' ? result.amount : amount;
      replace(
        modal.panel,
        h('h2', { class: 'modal-title', text: TEXTS.done }),
        raw('p', `${formatRvn(sent)} RVN`, 'refund-done-amount'),
        h('p', { class: 'refund-done-txid' }, h('span', { class: 'muted', text: TEXTS.txid }), ' ', raw('span', txid, 'mono')),
        mark.ok ? null : h('p', { class: 'refund-mark-error notice warn', attrs: { role: 'alert' }, text: shownError(mark.error) }),
        h('div', { class: 'modal-actions' }, h('button', { type: 'button', class: 'primary-btn', text: '닫기', 'data-autofocus': true, on: { click: finish } })),
      );
      modal.panel.querySelector('button')?.focus();
    }

    modal.panel.append(
      h(
        'form',
        { class: 'refund-form', on: { submit: (e) => (e.preventDefault(), submit()) } },
        h('h2', { class: 'modal-title', text: TEXTS.title }),
        h('p', { class: 'modal-text refund-received' }, h('span', { text: TEXTS.receivedBefore }), ' ', raw('b', `${formatRvn(received)} RVN`), h('span', { text: TEXTS.receivedAfter })),
        h('label', { class: 'refund-field' }, h('span', { class: 'refund-label', text: TEXTS.amount }), amountIn),
        h('label', { class: 'refund-field' }, h('span', { class: 'refund-label', text: TEXTS.address }), addressIn),
        payerLine,
        h('label', { class: 'refund-field' }, h('span', { class: 'refund-label', text: TEXTS.reason }), reasonIn),
        passRow,
        errorLine,
        h(
          'div',
          { class: 'modal-actions' },
          h('button', { type: 'button', class: 'ghost-btn', text: '취소', on: { click: finish } }),
          sendBtn,
        ),
      ),
    );
    modal.open();

    // The pass-phrase field shows only for a wallet known to be locked; a
    // state that cannot be read leaves it to the program to say so.
    settle(call('wallet_lock_state')).then((state) => {
      needsPass = state.ok && state.value?.encrypted === true && state.value?.unlocked !== true;
      passRow.hidden = !needsPass;
    });
    settle(call('refund_payer', { address })).then((answer) => {
      const view = payerView(answer);
      if (view.address) {
        if (!addressIn.value.trim()) addressIn.value = view.address;
        replace(payerLine, h('b', { text: TEXTS.found }), ' ', h('span', { text: TEXTS.foundAdvice }));
      } else {
        replace(payerLine, h('span', { text: view.sentence }));
      }
    });
  });
}
