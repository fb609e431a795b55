// Entry of the door scanner's inline script.
import { ScanPage } from './scan_page.js';

function boot() {
  new ScanPage(document.getElementById('scan')).start();
}

if (document.readyState === 'complete') boot();
else window.addEventListener('load', boot, { once: true });
