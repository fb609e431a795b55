// "/i18n.js": the phone pages' translations, loaded by every phone page.
import { installI18n } from './lib/i18n.js';

installI18n(window);
