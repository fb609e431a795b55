// Entry of the owner page's inline script.
import { AdminPage } from './admin_page.js';

function boot() {
  new AdminPage().start();
}

if (document.readyState === 'complete') boot();
else window.addEventListener('load', boot, { once: true });
