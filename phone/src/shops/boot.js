// The directory page's inline start: draws the list once the page and its
// deferred directory script are in place.
import { createDirectory } from './page.js';

function init() {
  createDirectory().load();
  // The service worker is optional; the phone server does not serve one.
}
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
else init();
