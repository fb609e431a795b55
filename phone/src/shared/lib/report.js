// The problem-report sheet. Loaded as early as possible so it sees early
// errors; sends to "/api/bug-reports" what a maker needs to find the fault
// (the screen, its size, the last errors) and never what is private: no
// storage (not even key names), no visible page text, no words, keys,
// addresses or balances.

import { cut, firstShownHeading, isShown, whenReady } from './page.js';

export const CATEGORIES = [
  ['wallet-broken', '지갑이 안 열려요'],
  ['send-failed', '보내기가 안 돼요'],
  ['shop-order', '주문·계산이 안 돼요'],
  ['zibo-wrong', '지보가 틀리게 답해요'],
  ['install-run', '프로그램이 안 켜져요'],
  ['ui', '화면 문제'],
];
const KEEP_ERRORS = 5;

export function screenName(win) {
  const given = win.VEZAV_SCREEN;
  if (typeof given === 'string' && given) return cut(given, 80);
  const path = win.location.pathname;
  if (path === '/' || path === '/index.html') return '첫 화면';
  if (path.includes('wallet')) return '지갑';
  if (path.includes('shops')) return '가게·물건';
  if (path.includes('buy')) return '사기';
  return cut(path, 80);
}

// The title: the category's label, " — " and the first 60 characters of the text.
export function reportBody(win, text, category, context) {
  const chosen = CATEGORIES.find(([id]) => id === category);
  const start = cut(text, 60);
  return {
    title: chosen ? `${chosen[1]} — ${start}` : start,
    description: text,
    category: chosen ? chosen[0] : 'ui',
    page_url: cut(win.location.href, 2000),
    device_info: cut(win.navigator.userAgent, 2000),
    context,
  };
}

export function installReport(win) {
  const doc = win.document;
  const errors = [];

  function remember(kind, msg, stack) {
    errors.push({ kind, msg: cut(msg, 300), stack: cut(stack || '', 800), at: new Date().toISOString() });
    while (errors.length > KEEP_ERRORS) errors.shift();
  }
  const describe = (value) => {
    if (value instanceof Error) return [value.message || String(value), value.stack];
    try {
      return [typeof value === 'string' ? value : JSON.stringify(value) ?? String(value), ''];
    } catch {
      return [String(value), ''];
    }
  };

  win.addEventListener('error', (event) => {
    const [msg, stack] = event.error ? describe(event.error) : [event.message || 'error', ''];
    remember('error', msg, stack);
  });
  win.addEventListener('unhandledrejection', (event) => {
    const [msg, stack] = describe(event.reason);
    remember('promise', msg, stack);
  });
  const consoleError = win.console.error;
  win.console.error = function captured(...args) {
    try {
      const parts = args.map((a) => describe(a));
      remember('console', parts.map((p) => p[0]).join(' '), parts.map((p) => p[1]).filter(Boolean).join('\n'));
    } catch {
      // a report must never break the page's own logging
    }
    return consoleError.apply(this, args);
  };

  function pageState() {
    const state = win.VEZAV_STATE;
    if (state === undefined || state === null) return null;
    try {
      return JSON.parse(JSON.stringify(state));
    } catch {
      return null;
    }
  }

  function context() {
    const media = (query) => {
      try {
        return Boolean(win.matchMedia && win.matchMedia(query).matches);
      } catch {
        return false;
      }
    };
    return {
      surface: 'web',
      screen: screenName(win),
      pathname: win.location.pathname,
      host: win.location.host,
      state: pageState(),
      viewport: `${win.innerWidth}x${win.innerHeight}`,
      dpr: win.devicePixelRatio || 1,
      theme: media('(prefers-color-scheme: dark)') ? 'dark' : 'light',
      lang: win.navigator.language || '',
      standalone: media('(display-mode: standalone)') || win.navigator.standalone === true,
      online: win.navigator.onLine !== false,
      ua: cut(win.navigator.userAgent, 300),
      errors: errors.map((e) => ({ ...e })),
    };
  }

  const say = (text) => (typeof win.t === 'function' ? win.t(text) : text);
  const fill = (pattern, ...values) => values.reduce((out, v, i) => out.split(`{${i}}`).join(String(v)), say(pattern));

  function el(tag, text, props = {}) {
    const node = doc.createElement(tag);
    if (text !== undefined) node.textContent = text;
    Object.assign(node, props);
    return node;
  }

  let sheet = null;

  function close() {
    sheet?.remove();
    sheet = null;
  }

  function open(prefill) {
    if (sheet) {
      sheet.querySelector('textarea')?.focus();
      return sheet;
    }
    const ctx = context();
    let category = null;
    sheet = el('div', undefined, { className: 'zt-report-sheet' });
    sheet.setAttribute('role', 'dialog');
    Object.assign(sheet.style, {
      position: 'fixed', left: '0', right: '0', bottom: '0', zIndex: '2147483500', maxHeight: '90vh', overflow: 'auto',
      padding: '18px 16px 22px', background: '#fff', color: '#111', borderRadius: '16px 16px 0 0',
      boxShadow: '0 -6px 24px rgba(0,0,0,.25)', fontSize: '16px', lineHeight: '1.5',
    });
    const chips = el('div', undefined, { className: 'zt-report-chips' });
    for (const [id, label] of CATEGORIES) {
      const chip = el('button', label, { type: 'button' });
      chip.dataset.category = id;
      chip.setAttribute('aria-pressed', 'false');
      chip.style.minHeight = '44px';
      chip.addEventListener('click', () => {
        category = category === id ? null : id;
        for (const c of chips.children) {
          const on = c.dataset.category === category;
          c.setAttribute('aria-pressed', on ? 'true' : 'false');
          c.style.background = on ? '#e7731f' : '';
          c.style.color = on ? '#fff' : '';
        }
      });
      chips.append(chip);
    }
    const field = el('textarea', undefined, { rows: 4 });
    field.style.width = '100%';
    if (typeof prefill === 'string') field.value = prefill;
    const message = el('p', '', { className: 'zt-report-message' });
    message.setAttribute('role', 'status');
    const cancel = el('button', '그만두기', { type: 'button' });
    const send = el('button', '보내기', { type: 'button', className: 'zt-report-send' });
    for (const b of [cancel, send]) b.style.minHeight = '44px';
    const sent = el('p', fill('보내는 것: 화면 이름({0}), 화면 크기({1}), 오류 {2}건.', ctx.screen, ctx.viewport, ctx.errors.length));
    sent.setAttribute('translate', 'no');
    sheet.append(
      el('h2', '무엇이 잘못됐나요?'),
      el('p', '지금 화면과 최근 오류는 자동으로 함께 보내집니다.'),
      chips,
      field,
      message,
      cancel,
      send,
      sent,
      el('p', '복구 단어, 키, 화면의 주소나 잔액은 절대 보내지 않습니다.'),
    );
    cancel.addEventListener('click', close);
    send.addEventListener('click', async () => {
      const text = field.value.trim();
      if (!text) {
        field.focus();
        return;
      }
      send.disabled = true;
      message.textContent = '';
      const body = reportBody(win, text, category, context());
      let res;
      try {
        res = await win.fetch('/api/bug-reports', {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(body),
        });
      } catch {
        message.replaceChildren(el('b', '보내지 못했습니다.'), ' ', el('span', '잠시 뒤에 다시 보내 주세요.'));
        send.disabled = false;
        return;
      }
      if (res.ok) {
        message.replaceChildren(el('b', '고맙습니다.'), ' ', el('span', '고친 내용은 따로 답장 없이 반영될 수 있습니다.'));
      } else {
        message.replaceChildren(el('b', '보내지 못했습니다.'), ' ', el('span', '잠시 뒤에 다시 보내 주세요.'));
        send.disabled = false;
      }
    });
    doc.body.append(sheet);
    field.focus();
    return sheet;
  }

  function reportButton() {
    const button = el('button', '문제 알리기', { type: 'button', className: 'zt-report-open' });
    button.style.minHeight = '44px';
    button.addEventListener('click', () => open());
    return button;
  }

  // One button before the first visible heading, and one inside the
  // assistant's sheet whenever that opens.
  function mountButtons() {
    if (!doc.querySelector('.zt-report-open.zt-top')) {
      const heading = firstShownHeading(win);
      if (heading) {
        const top = reportButton();
        top.classList.add('zt-top');
        Object.assign(top.style, { float: 'right', marginRight: '58px' });
        heading.before(top);
      }
    }
    for (const zs of doc.querySelectorAll('.zibosheet')) {
      if (isShown(win, zs) && !zs.querySelector('.zt-report-open')) zs.append(reportButton());
    }
  }

  whenReady(win, () => {
    if (!doc.body) return;
    mountButtons();
    new win.MutationObserver((records) => {
      if (records.some((r) => r.target.closest?.('.zt-report-sheet'))) return;
      mountButtons();
    }).observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden', 'class', 'style'] });
  });

  return { open, context };
}
