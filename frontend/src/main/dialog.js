// Modal dialogs of the main window, drawn by the page itself so that they
// follow the page's language and look.
import { emphasised, h, setCopy } from '../shared/dom.js';
import { t } from '../shared/i18n.js';

const open = [];

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape' || open.length === 0) return;
  const top = open[open.length - 1];
  event.preventDefault();
  top.escape();
});

export function createModal({ className = '', label = '', onEscape } = {}) {
  const panel = h('div', { class: ['modal-panel', className], attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': label || null } });
  const root = h('div', { class: 'modal', hidden: true }, panel);
  document.body.append(root);
  let returnFocus = null;

  const modal = {
    root,
    panel,
    get isOpen() {
      return !root.hidden;
    },
    open() {
      if (!root.hidden) return;
      returnFocus = document.activeElement;
      root.hidden = false;
      open.push(modal);
      const first = panel.querySelector('[data-autofocus]') ?? panel.querySelector('button:not([disabled]), input, select');
      first?.focus();
    },
    close() {
      if (root.hidden) return;
      root.hidden = true;
      const i = open.indexOf(modal);
      if (i >= 0) open.splice(i, 1);
      if (returnFocus && document.contains(returnFocus)) returnFocus.focus?.();
    },
    escape() {
      if (onEscape) onEscape();
      else modal.close();
    },
    destroy() {
      modal.close();
      root.remove();
    },
  };
  return modal;
}

// One line of a dialog's text: a sentence, or [sentence, ...values] for one
// with {0}, {1}…; words marked **…** are drawn bold; an element is shown as
// it is (figures such as a transaction id); an empty string is a blank line.
export function dialogLine(line, cls = 'modal-text') {
  if (line instanceof Node) return h('p', { class: cls }, line);
  const [text, ...args] = Array.isArray(line) ? line : [line];
  if (!text) return h('p', { class: [cls, 'modal-gap'], attrs: { 'aria-hidden': 'true' } });
  if (String(text).includes('**')) return emphasised('p', text, cls, ...args);
  return args.length ? h('p', { class: cls, copy: [text, ...args] }) : h('p', { class: cls, text });
}

// `lines` follow the text, one per line (see dialogLine).
export function showMessage({ title, text, lines = [], button = '닫기' }) {
  return new Promise((resolve) => {
    const modal = createModal({ className: 'message', label: title });
    const done = () => {
      modal.destroy();
      resolve();
    };
    // The panel's own append would write a skipped part as the word "null".
    const parts = [
      h('h2', { class: 'modal-title', text: title }),
      text ? dialogLine(text) : null,
      ...lines.map((line) => dialogLine(line)),
      h('div', { class: 'modal-actions' }, h('button', { type: 'button', class: 'primary-btn', text: button, on: { click: done } })),
    ];
    modal.panel.append(...parts.filter(Boolean));
    modal.escape = done;
    modal.open();
  });
}

// One question in a modal: resolves with the field's text as it stands, or
// null when the owner cancels or presses Escape.
function askInModal({ title, body, input }) {
  return new Promise((resolve) => {
    const modal = createModal({ className: 'prompt', label: title });
    const finish = (value) => {
      modal.destroy();
      resolve(value);
    };
    const form = h(
      'form',
      { class: 'prompt-form', on: { submit: (e) => (e.preventDefault(), finish(input.value)) } },
      h('h2', { class: 'modal-title', text: title }),
      body,
      input,
      h(
        'div',
        { class: 'modal-actions' },
        h('button', { type: 'button', class: 'ghost-btn', text: '취소', on: { click: () => finish(null) } }),
        h('button', { type: 'submit', class: 'primary-btn', text: '확인' }),
      ),
    );
    modal.panel.append(form);
    modal.escape = () => finish(null);
    modal.open();
  });
}

// Resolves with the typed pass phrase, or null when the owner cancels.
// `lines` follow the note, one per line (see dialogLine).
export function promptPassword({ title, note, lines = [] }) {
  const input = h('input', { type: 'password', class: 'text-input', autocomplete: 'off', 'data-autofocus': true, attrs: { 'aria-label': title } });
  const body = [note ? h('p', { class: 'modal-text', text: note }) : null, ...lines.map((line) => dialogLine(line))].filter(Boolean);
  return askInModal({ title, body: body.length ? body : null, input });
}

// Resolves with the typed text as it stands (untrimmed), or null when the
// owner cancels or presses Escape. `text` and `lines` as in showMessage.
export function promptText({ title, text = '', lines = [], placeholder = '', value = '' }) {
  const input = h('input', { type: 'text', class: 'text-input', spellcheck: 'false', autocomplete: 'off', 'data-autofocus': true, attrs: { 'aria-label': title, placeholder: placeholder || null } });
  input.value = value;
  return askInModal({ title, body: [text ? dialogLine(text) : null, ...lines.map((line) => dialogLine(line))], input });
}

// Resolves true when the owner confirms, false on cancel or Escape. `lines`
// are shown one per line under the text; a line is a text or a list of
// texts and elements. With `tick` (a sentence) the confirm button stays
// disabled until the owner ticks that sentence.
export function askConfirm({ title, text = '', lines = [], confirm = '확인', cancel = '취소', danger = false, tick = '' }) {
  return new Promise((resolve) => {
    const modal = createModal({ className: 'confirm', label: title });
    const finish = (value) => {
      modal.destroy();
      resolve(value);
    };
    const yes = h('button', { type: 'button', class: danger ? 'danger-btn' : 'primary-btn', text: confirm, on: { click: () => !yes.disabled && finish(true) } });
    let tickRow = null;
    if (tick) {
      const box = h('input', { type: 'checkbox', class: 'confirm-tick-box' });
      box.addEventListener('change', () => (yes.disabled = !box.checked));
      yes.disabled = true;
      tickRow = h('label', { class: 'confirm-tick' }, box, h('span', { text: tick }));
    }
    // The panel's own append would write a skipped part as the word "null".
    const parts = [
      h('h2', { class: 'modal-title', text: title }),
      text ? h('p', { class: 'modal-text', text }) : null,
      lines.length ? h('ul', { class: 'confirm-lines' }, lines.map((line) => h('li', {}, line))) : null,
      tickRow,
      h(
        'div',
        { class: 'modal-actions' },
        h('button', { type: 'button', class: 'ghost-btn', text: cancel, 'data-autofocus': true, on: { click: () => finish(false) } }),
        yes,
      ),
    ];
    modal.panel.append(...parts.filter(Boolean));
    modal.escape = () => finish(false);
    modal.open();
  });
}

export const HOLD_SECONDS = 8;

// The confirmation for changes that cannot be called back: the owner reads
// the text while a bar fills, and the change starts by itself unless they
// press "그만두기" (or Escape) first. Resolves true when the time ran out.
// A text numbered ①②③… is shown one numbered point per line.
export function holdConfirm({ title, text = '', seconds = HOLD_SECONDS, cancel = '그만두기' }) {
  return new Promise((resolve) => {
    const modal = createModal({ className: 'hold', label: title });
    const fill = h('span', { class: 'hold-fill' });
    fill.style.animationDuration = `${seconds}s`;
    const count = h('p', { class: 'hold-count', attrs: { 'aria-live': 'polite' } });
    let left = seconds;
    const tick = () => setCopy(count, '{0}초 뒤에 시작합니다', left);
    const timer = setInterval(() => {
      left -= 1;
      if (left <= 0) finish(true);
      else tick();
    }, 1000);
    function finish(value) {
      clearInterval(timer);
      modal.destroy();
      resolve(value);
    }
    const points = String(t(text)).split(/(?=[\u2460-\u2473])/).map((p) => p.trim()).filter(Boolean);
    modal.panel.append(
      h('h2', { class: 'modal-title', text: title }),
      h('ul', { class: 'confirm-lines hold-lines' }, points.map((p) => h('li', {}, emphasised('span', p)))),
      h('span', { class: 'hold-bar', 'aria-hidden': 'true' }, fill),
      count,
      h('div', { class: 'modal-actions' }, h('button', { type: 'button', class: 'ghost-btn', text: cancel, 'data-autofocus': true, on: { click: () => finish(false) } })),
    );
    tick();
    modal.escape = () => finish(false);
    modal.open();
  });
}

// A question with several answers: resolves with the chosen answer's `id`,
// or null when the owner closes it (the cancel button or Escape).
export function askChoice({ title, text = '', choices = [], cancel = '취소' }) {
  return new Promise((resolve) => {
    const modal = createModal({ className: 'confirm choice', label: title });
    const finish = (value) => {
      modal.destroy();
      resolve(value);
    };
    modal.panel.append(
      ...[
        h('h2', { class: 'modal-title', text: title }),
        text ? h('p', { class: 'modal-text', text }) : null,
        h(
          'div',
          { class: 'choice-list' },
          choices.map(({ id, label, note }) =>
            h('button', { type: 'button', class: 'choice-btn', dataset: { choice: id }, on: { click: () => finish(id) } }, h('span', { class: 'choice-label', text: label }), note ? h('span', { class: 'muted small', text: note }) : null),
          ),
        ),
        h('div', { class: 'modal-actions' }, h('button', { type: 'button', class: 'ghost-btn', text: cancel, 'data-autofocus': true, on: { click: () => finish(null) } })),
      ].filter(Boolean),
    );
    modal.escape = () => finish(null);
    modal.open();
  });
}
