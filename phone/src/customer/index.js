import { boot } from './page.js';

boot();
