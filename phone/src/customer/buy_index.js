import { bootBuy } from './buy.js';

bootBuy();
