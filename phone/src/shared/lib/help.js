// Press-to-explain help mode. A "?" button at the top right turns it on;
// while it is on, pressing anything that does something shows what it is for
// instead of doing it, so a person can explore a wallet screen without
// sending anything. Explanations come from the element's data-help and
// data-help-more attributes or from the page's table window.ZULTO_HELP
// (CSS selector → [line, optional second line]).

import { collapse, cut } from './page.js';

const CAUGHT = 'a, button, input, select, textarea, [role="tab"], [data-help]';
const REMARK_MS = 120;
const NO_HELP = ['이 자리는 아직 설명이 없습니다.', '아래 「문제 알리기」로 알려 주시면 채워 넣겠습니다.'];

// 100 per id, 10 per attribute or class, 1 for a leading tag name.
export function specificity(selector) {
  const attrs = selector.match(/\[[^\]]*\]/g) || [];
  const rest = selector.replace(/\[[^\]]*\]/g, '');
  const ids = rest.match(/#[\w-]+/g) || [];
  const classes = rest.match(/\.[\w-]+/g) || [];
  return ids.length * 100 + (attrs.length + classes.length) * 10 + (/^[a-zA-Z]/.test(selector.trim()) ? 1 : 0);
}

// The explanation for an element: its own attributes first, else the
// nearest match of the table, then the more specific selector, then the
// longer one, then the one listed first. Null when nothing explains it.
export function explain(el, table) {
  const own = el.getAttribute('data-help');
  if (own) return [own, el.getAttribute('data-help-more') || ''].filter(Boolean);
  let best = null;
  let order = 0;
  for (const [selector, lines] of Object.entries(table || {})) {
    order += 1;
    let depth = 0;
    let hit = -1;
    try {
      for (let node = el; node && node.nodeType === 1; node = node.parentElement, depth += 1) {
        if (node.matches(selector)) {
          hit = depth;
          break;
        }
      }
    } catch {
      continue; // an invalid selector explains nothing
    }
    if (hit < 0) continue;
    const rank = [hit, -specificity(selector), -selector.length, order];
    if (!best || lessThan(rank, best.rank)) best = { rank, lines };
  }
  if (!best) return null;
  const lines = Array.isArray(best.lines) ? best.lines : [best.lines];
  return lines.filter((line) => typeof line === 'string' && line);
}

function lessThan(a, b) {
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return a[i] < b[i];
  return false;
}

function labelOf(el) {
  const doc = el.ownerDocument;
  const aria = el.getAttribute('aria-label');
  if (aria && aria.trim()) return aria;
  const by = el.getAttribute('aria-labelledby');
  if (by) {
    const text = by.split(/\s+/).map((id) => doc.getElementById(id)?.textContent || '').join(' ');
    if (text.trim()) return text;
  }
  if (el.labels && el.labels.length) return el.labels[0].textContent;
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') return el.getAttribute('placeholder') || el.getAttribute('title') || '';
  return el.textContent || el.getAttribute('title') || el.getAttribute('alt') || '';
}

export function nameOf(el) {
  const name = cut(collapse(labelOf(el) || ''), 40);
  return name || '이 자리';
}

export function installHelp(win) {
  if (win.__zultoHelp) return win.__zultoHelp;
  const doc = win.document;
  const state = { on: false, button: null, banner: null, sheet: null, timer: null, observer: null };

  const table = () => (win.ZULTO_HELP && typeof win.ZULTO_HELP === 'object' ? win.ZULTO_HELP : {});
  const ours = (node) => Boolean(node && node.closest && node.closest('.zt-help-ui'));

  function text(tag, value, props = {}) {
    const el = doc.createElement(tag);
    el.textContent = value;
    Object.assign(el, props);
    return el;
  }

  function mark() {
    for (const el of doc.querySelectorAll('.zt-help-marked')) {
      el.classList.remove('zt-help-marked');
      el.style.outline = '';
    }
    if (!state.on) return;
    const marked = new Set(doc.querySelectorAll('[data-help]'));
    for (const selector of Object.keys(table())) {
      try {
        for (const el of doc.querySelectorAll(selector)) marked.add(el);
      } catch {
        // an invalid selector marks nothing
      }
    }
    for (const el of marked) {
      if (ours(el)) continue;
      el.classList.add('zt-help-marked');
      el.style.outline = '2px dashed #e7731f';
    }
  }

  function closeSheet() {
    state.sheet?.remove();
    state.sheet = null;
  }

  function showSheet(el) {
    closeSheet();
    const lines = explain(el, table()) || NO_HELP;
    const sheet = doc.createElement('div');
    sheet.className = 'zt-help-ui zt-help-sheet';
    sheet.setAttribute('role', 'dialog');
    Object.assign(sheet.style, {
      position: 'fixed', left: '0', right: '0', bottom: '0', zIndex: '2147483601', padding: '18px 16px 22px',
      background: '#fff', color: '#111', borderRadius: '16px 16px 0 0', boxShadow: '0 -6px 24px rgba(0,0,0,.25)',
      fontSize: '16px', lineHeight: '1.5',
    });
    // The element's own words may be anybody's text: inserted as text and kept from translation.
    const name = text('b', nameOf(el));
    name.setAttribute('translate', 'no');
    sheet.append(name);
    for (const line of lines) sheet.append(text('p', line));
    const ok = text('button', '알겠습니다', { type: 'button' });
    ok.style.minHeight = '44px';
    ok.addEventListener('click', closeSheet);
    sheet.append(ok);
    doc.body.append(sheet);
    state.sheet = sheet;
    return sheet;
  }

  function setOn(on) {
    state.on = on;
    state.button.setAttribute('aria-pressed', on ? 'true' : 'false');
    if (on) {
      const banner = doc.createElement('div');
      banner.className = 'zt-help-ui zt-help-banner';
      banner.setAttribute('role', 'status');
      Object.assign(banner.style, {
        position: 'fixed', top: '0', left: '0', right: '58px', zIndex: '2147483600', padding: '8px 12px',
        background: '#232a52', color: '#fff', fontSize: '15px',
        // The banner lies over the top of the page; presses go through to what is under it.
        pointerEvents: 'none',
      });
      banner.append(text('b', '설명을 보는 중입니다 — 아무 곳이나 눌러 보세요.'), text('div', '누른 것은 실행되지 않습니다. 오른쪽 위 「?」로 그만 봅니다.'));
      doc.body.append(banner);
      state.banner = banner;
      state.observer = new win.MutationObserver((records) => {
        if (records.every((r) => ours(r.target))) return;
        win.clearTimeout(state.timer);
        state.timer = win.setTimeout(mark, REMARK_MS);
      });
      state.observer.observe(doc.body, { childList: true, subtree: true });
    } else {
      state.banner?.remove();
      state.banner = null;
      state.observer?.disconnect();
      win.clearTimeout(state.timer);
      closeSheet();
    }
    mark();
  }

  // Caught before the page's own handlers see it: nothing pressed in help
  // mode runs.
  function catchPress(event) {
    if (!state.on || ours(event.target)) return;
    event.preventDefault();
    event.stopPropagation();
    event.stopImmediatePropagation();
    if (event.type !== 'click') return;
    const target = event.target.nodeType === 1 ? event.target : event.target.parentElement;
    if (!target) return;
    showSheet(target.closest(CAUGHT) || target);
  }

  function mount() {
    if (state.button || !doc.body) return;
    const button = text('button', '?', { type: 'button' });
    button.className = 'zt-help-ui zt-help-button';
    button.setAttribute('aria-label', '설명 보기');
    button.setAttribute('aria-pressed', 'false');
    Object.assign(button.style, {
      position: 'fixed', top: '8px', right: '8px', width: '44px', height: '44px', borderRadius: '50%',
      zIndex: '2147483602', fontSize: '20px', fontWeight: '700', background: '#fff', color: '#232a52',
      border: '2px solid #232a52',
    });
    button.addEventListener('click', () => setOn(!state.on));
    doc.body.append(button);
    state.button = button;
  }

  for (const type of ['click', 'submit', 'change', 'input']) win.addEventListener(type, catchPress, true);
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', mount, { once: true });
  else mount();

  const api = { isOn: () => state.on, toggle: () => setOn(!state.on), explain: (el) => explain(el, table()) };
  win.__zultoHelp = api;
  return api;
}
