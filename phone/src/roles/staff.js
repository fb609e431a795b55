// Entry of the staff page's inline script.
import { StaffPage } from './staff_page.js';

function boot() {
  new StaffPage().start();
}

// After "/i18n.js" (loaded last) has run, so the first picture is already translated.
if (document.readyState === 'complete') boot();
else window.addEventListener('load', boot, { once: true });
