// "/zibo.js": whether the desk's assistant is awake.
import { installZibo } from './lib/zibo.js';

window.Zibo = installZibo(window);
