// Chooses a promotion's subject the way the rules read, with the language's
// own full Unicode lower-casing (String.prototype.toLowerCase) and substring
// search, and gives back each lowered text too.
//
// stdin:  {"texts": ["...", ...]}
// stdout: {"lower": ["...", ...], "target": ["app" | "shop" | "custom", ...]}

import { runDirectly } from './direct.mjs';

const APP = ['세이블윅', 'sablewick', 'sable wick', '이 앱', '이앱', '프로그램', '지갑', 'this app', 'wallet',
  'ウォレット', 'このアプリ', '钱包', '这个应用'];
const SHOP = ['가게', '메뉴', '오늘 특가', '오늘특가', 'shop', 'menu', "today's special", '店舗', 'お店', 'メニュー',
  '店铺', '菜单'];

export async function respond(text) {
  const input = JSON.parse(text);
  const lower = input.texts.map((t) => t.toLowerCase());
  const target = lower.map((l) => {
    if (APP.some((w) => l.includes(w))) return 'app';
    // Unicode White_Space, as the trim of an empty request reads it.
    if (l.replace(/[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/gu, '') === '') return 'shop';
    if (SHOP.some((w) => l.includes(w))) return 'shop';
    return 'custom';
  });
  return JSON.stringify({ lower, target });
}

await runDirectly(import.meta, respond);
