// Small page helpers the shared scripts have in common.

// Whether an element is shown: neither it nor an ancestor is hidden or has
// display none / visibility hidden. Pages keep several screens in one file,
// so "the first heading" must be the first one a person can see.
export function isShown(win, el) {
  for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
    if (node.hidden) return false;
    const style = win.getComputedStyle(node);
    if (style.display === 'none' || style.visibility === 'hidden') return false;
  }
  return Boolean(el && el.isConnected);
}

export function firstShownHeading(win) {
  return [...win.document.querySelectorAll('h1')].find((h) => isShown(win, h)) || null;
}

// Runs fn once the document is parsed (at once if it already is).
export function whenReady(win, fn) {
  if (win.document.readyState === 'loading') win.document.addEventListener('DOMContentLoaded', fn, { once: true });
  else fn();
}

// Storage that may be blocked (private modes, settings): a failure only
// loses the remembered choice.
export function readStore(win, key) {
  try {
    return win.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStore(win, key, value) {
  try {
    win.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

// Cuts by characters, not UTF-16 units, so no half of a pair is left.
export function cut(text, max) {
  const chars = Array.from(String(text ?? ''));
  return chars.length > max ? chars.slice(0, max).join('') : chars.join('');
}

export function collapse(text) {
  return String(text).replace(/\s+/g, ' ').trim();
}
