// "/shop-seal.bundle.js": loaded first by every page that talks to the desk
// with a role token.
import { installSeal } from './seal.js';

window.SWShopSeal = installSeal(window);
