// "/tabs.js": swiping between the bottom tabs.
import { whenReady } from './lib/page.js';
import { installTabs } from './lib/tabs.js';

whenReady(window, () => installTabs(window));
