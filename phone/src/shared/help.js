// "/help.js": the press-to-explain help mode.
import { installHelp } from './lib/help.js';

installHelp(window);
