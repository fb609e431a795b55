// The sidebar's 「문제 알리기」 sheet: the owner's one line about what went
// wrong, a category, and the node log excerpt exactly as it would go
// (report_log_preview: the program has already hidden recovery words, keys
// and long secrets), shown before anything is sent. 보내기 calls report_send;
// a report the maker's service does not take stays on this computer, and the
// sheet shows how many wait there with 「다시 보내기」 (report_flush).
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { createModal } from './dialog.js';

export const REPORT_CATEGORIES = [
  ['wallet-broken', '지갑이 안 열려요'],
  ['send-failed', '보내기가 안 돼요'],
  ['shop-order', '주문·계산이 안 돼요'],
  ['zibo-wrong', '지보가 틀리게 답해요'],
  ['install-run', '프로그램이 안 켜져요'],
  ['ui', '화면 문제'],
];

// The unsent line: nothing when none wait.
function showParked(line, button, parked) {
  const count = Number(parked?.count) || 0;
  line.hidden = count === 0;
  button.hidden = count === 0;
  if (count > 0) setCopy(line.querySelector('.report-parked-text'), '보내지 못한 신고 {0}건이 이 컴퓨터에 있어요.', count);
}

function showPreview(box, note, preview) {
  const lines = Array.isArray(preview?.lines) ? preview.lines.filter((l) => typeof l === 'string') : [];
  if (preview?.hidden === true) {
    box.hidden = true;
    setCopy(note, '복구 단어로 지갑을 되살리는 중이라 노드 기록은 보이지도 보내지도 않아요.');
    return;
  }
  if (lines.length === 0) {
    box.hidden = true;
    setCopy(note, '노드 기록이 아직 없어요.');
    return;
  }
  box.hidden = false;
  replace(box, raw('pre', lines.join('\n'), 'report-log-text'));
  const redacted = Number(preview?.redacted) || 0;
  if (redacted > 0) setCopy(note, '마지막 {0}줄이 이대로 갑니다. 가린 줄 {1}개.', lines.length, redacted);
  else setCopy(note, '마지막 {0}줄이 이대로 갑니다.', lines.length);
}

// Opens the sheet; `text` is typed in for the owner (the assistant's
// proposal), `page` names the screen the owner was on. Resolves when it closes.
export function openReportSheet({ call, text = '', page = '' }) {
  return new Promise((resolve) => {
    const modal = createModal({ className: 'report-sheet', label: '문제 알리기' });
    const close = () => {
      modal.destroy();
      resolve();
    };

    let category = null;
    const chips = REPORT_CATEGORIES.map(([value, label]) => {
      const chip = h('button', { type: 'button', class: 'chip-btn report-chip', text: label, attrs: { 'aria-pressed': 'false' } });
      chip.addEventListener('click', () => {
        category = category === value ? null : value;
        for (const other of chips) {
          const on = other === chip && category === value;
          other.classList.toggle('on', on);
          other.setAttribute('aria-pressed', String(on));
        }
      });
      return chip;
    });
    const field = h('textarea', {
      class: 'text-input report-text',
      rows: '3',
      maxlength: '2000',
      'data-autofocus': true,
      attrs: { 'aria-label': '무엇이 잘못됐나요?' },
    });
    field.value = text;
    const withLog = h('input', { type: 'checkbox', class: 'report-with-log' });
    withLog.checked = true;
    const logBox = h('div', { class: 'report-log', hidden: true });
    const logNote = h('p', { class: 'muted report-log-note', text: '노드 기록을 읽는 중…' });
    const parkedText = h('span', { class: 'report-parked-text' });
    const resend = h('button', { type: 'button', class: 'ghost-btn report-resend', text: '다시 보내기', hidden: true });
    const parkedLine = h('div', { class: 'report-parked', hidden: true }, parkedText, resend);
    const status = h('p', { class: 'report-status', attrs: { role: 'status', 'aria-live': 'polite' } });
    const cancel = h('button', { type: 'button', class: 'ghost-btn', text: '그만두기', on: { click: close } });
    const send = h('button', { type: 'button', class: 'primary-btn report-send', text: '보내기' });

    const refreshParked = () =>
      Promise.resolve()
        .then(() => call('report_parked'))
        .then(
          (parked) => showParked(parkedLine, resend, parked),
          () => showParked(parkedLine, resend, null),
        );

    withLog.addEventListener('change', () => {
      logBox.classList.toggle('report-log-off', !withLog.checked);
    });

    resend.addEventListener('click', async () => {
      resend.disabled = true;
      setCopy(status, '보내는 중…');
      try {
        const done = await call('report_flush');
        setCopy(status, '{0}건을 보냈어요. 남은 신고 {1}건.', Number(done?.sent) || 0, Number(done?.left) || 0);
        showParked(parkedLine, resend, { count: done?.left });
      } catch (err) {
        status.textContent = shownError(err);
      } finally {
        resend.disabled = false;
      }
    });

    send.addEventListener('click', async () => {
      if (!field.value.trim()) {
        field.focus();
        return;
      }
      send.disabled = true;
      setCopy(status, '보내는 중…');
      const args = { description: field.value, includeLog: withLog.checked, context: { page } };
      if (category) args.category = category;
      try {
        const done = await call('report_send', args);
        if (done?.sent === true) {
          setCopy(status, '보냈어요. 고맙습니다. 답장 없이 고쳐질 수도 있어요.');
          field.value = '';
        } else if (done?.parked === true) {
          setCopy(status, '지금은 보내지 못해 이 컴퓨터에 두었어요. 인터넷이 되면 「다시 보내기」를 눌러 주세요.');
          field.value = '';
        } else {
          setCopy(status, '보내지 못했어요. 잠시 뒤에 다시 보내 주세요.');
        }
        await refreshParked();
      } catch (err) {
        status.textContent = shownError(err);
      } finally {
        send.disabled = false;
      }
    });

    modal.panel.append(
      h('h2', { class: 'modal-title', text: '문제 알리기' }),
      h('p', { class: 'modal-text', text: '무엇이 잘못됐나요?' }),
      h('p', { class: 'muted', text: '한 줄이면 돼요. 어느 화면에서 무엇을 눌렀는지 적어 주시면 고치기 쉬워요.' }),
      h('div', { class: 'report-chips' }, chips),
      field,
      h('label', { class: 'report-log-choice' }, withLog, h('span', { text: '노드 기록 함께 보내기' })),
      logNote,
      logBox,
      h('p', { class: 'muted report-never', text: '복구 단어, 열쇠, 지갑 암호는 보내지 않아요.' }),
      parkedLine,
      status,
      h('div', { class: 'modal-actions' }, cancel, send),
    );
    modal.escape = close;
    modal.open();

    Promise.resolve()
      .then(() => call('report_log_preview'))
      .then(
        (preview) => showPreview(logBox, logNote, preview),
        () => setCopy(logNote, '노드 기록을 읽지 못했어요.'),
      );
    refreshParked();
  });
}

// The sidebar's button opens the sheet.
export function mountReportButton({ button, call, currentPage = () => '' }) {
  if (!button) return;
  button.addEventListener('click', () => openReportSheet({ call, page: currentPage() }));
}
