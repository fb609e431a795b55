import { t } from './i18n.js';

// A small element builder. Styles never go through attributes: the content
// policy blocks inline style attributes, so anything dynamic is set through
// the CSSOM (el.style.x = ...) by the caller.

// props: class, text (Korean source text), copy ([text, ...args] for texts
// with values, translated by the page walker), attrs, on, hidden, dataset.
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    switch (key) {
      case 'class':
        el.className = Array.isArray(value) ? value.filter(Boolean).join(' ') : value;
        break;
      case 'text':
        el.textContent = value;
        break;
      case 'copy':
        setCopy(el, ...value);
        break;
      case 'attrs':
        for (const [name, v] of Object.entries(value)) {
          if (v !== undefined && v !== null && v !== false) el.setAttribute(name, v === true ? '' : String(v));
        }
        break;
      case 'on':
        for (const [name, fn] of Object.entries(value)) el.addEventListener(name, fn);
        break;
      case 'dataset':
        Object.assign(el.dataset, value);
        break;
      case 'hidden':
        el.hidden = true;
        break;
      default:
        el.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

// A text with values: the walker translates the Korean pattern and fills in
// the values, in whatever language is showing.
export function setCopy(el, text, ...args) {
  const values = args.map((a) => (a === null || a === undefined ? '' : String(a)));
  el.setAttribute('data-desktop-copy', text);
  if (values.length) el.setAttribute('data-desktop-args', JSON.stringify(values));
  else el.removeAttribute('data-desktop-args');
  el.textContent = t(text, ...values);
  return el;
}

export function clear(el) {
  while (el.firstChild) el.firstChild.remove();
  return el;
}

export function replace(el, ...children) {
  clear(el);
  append(el, children);
  return el;
}

// Figures that are not words (amounts, addresses, paths) are never looked up.
export function raw(tag, text, cls) {
  return h(tag, { class: cls, translate: 'no', text: String(text) });
}

// A program sentence that marks its key words with **…**: the sentence is
// looked up whole, then the marked words are drawn bold. The walker must not
// look up the pieces again, so the element is closed to it. Values fill the
// sentence's {0}, {1}… after the lookup.
export function emphasised(tag, text, cls, ...args) {
  const el = h(tag, { class: cls, translate: 'no' });
  String(t(String(text ?? ''), ...args.map((a) => (a === null || a === undefined ? '' : String(a)))))
    .split(/\*\*(.+?)\*\*/)
    .forEach((piece, i) => piece && el.append(i % 2 ? h('b', {}, piece) : document.createTextNode(piece)));
  return el;
}
