// What every window's page does first: pick the language (blocking, so the
// first paint is already translated), keep the page translated, and note
// which window it is for the style sheets.
import { startDragging, windowLabel } from '../bridge/window.js';
import { startLanguage } from './i18n.js';
import { startPageTranslation } from './translate-page.js';
import './base.css';

export function startPage() {
  const label = windowLabel();
  if (label) document.documentElement.dataset.window = label;
  startLanguage();
  startPageTranslation(document.body);
  // Marked areas move the window (the main window's brand area, the mini
  // window's head).
  for (const region of document.querySelectorAll('[data-drag-region]')) {
    region.addEventListener('mousedown', (event) => {
      if (event.button === 0) startDragging().catch(() => {});
    });
  }
}
