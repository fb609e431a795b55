// What the owner's assistant may change on the phone: a fixed list of menu
// and shop-field edits, applied to the page only (nothing is saved until the
// owner presses a save button). Issuing and sending are never accepted.
import { tr } from './dom.js';

export const MENU_FIELDS = ['name', 'name_en', 'price', 'pass_months', 'pass_days', 'stock'];
const NUMERIC = new Set(['price', 'pass_months', 'pass_days', 'stock']);
export const SHOP_FIELDS = ['name_ko', 'name_en', 'description', 'location', 'phone'];

function validIndex(menu, index) {
  return Number.isInteger(index) && index >= 0 && index < menu.length;
}

function amount(value) {
  if (value === '' || value === null || value === undefined) return { ok: true, value: null };
  if (typeof value !== 'number' && typeof value !== 'string') return { ok: false };
  const n = Number(value);
  return Number.isFinite(n) && n >= 0 ? { ok: true, value: n } : { ok: false };
}

// menu is changed in place; answers the lines saying what was done.
export function applyActions(menu, actions, { setShopField = () => {}, confirm = () => false } = {}) {
  const done = [];
  for (const a of Array.isArray(actions) ? actions : []) {
    if (!a || typeof a !== 'object') continue;
    switch (a.type ?? a.action) {
      case 'menu_add': {
        const price = amount(a.price);
        const name = String(a.name ?? '').trim();
        if (!name || !price.ok) break;
        menu.push({ name, price: price.value, image: null });
        done.push(`${tr('추가: ')}${name}`);
        break;
      }
      case 'menu_set': {
        if (!validIndex(menu, a.index) || !MENU_FIELDS.includes(a.field)) break;
        const item = menu[a.index];
        if (NUMERIC.has(a.field)) {
          const v = amount(a.value);
          if (!v.ok) break;
          item[a.field] = v.value;
          if (a.field === 'pass_months' || a.field === 'pass_days') item.kind = 'pass';
          else if (a.field === 'stock' && item.kind !== 'pass') item.kind = 'stock';
        } else {
          item[a.field] = String(a.value ?? '');
        }
        done.push(`${a.index + 1}${tr('번 ')}${a.field} → ${a.value ?? ''}`);
        break;
      }
      case 'menu_remove': {
        if (!validIndex(menu, a.index)) break;
        const [gone] = menu.splice(a.index, 1);
        done.push(`${tr('삭제: ')}${String(gone?.name ?? '')}`);
        break;
      }
      case 'menu_clear': {
        const n = menu.length;
        if (!n) break;
        if (!confirm(`${tr('메뉴 {0}개를 전부 지울까요?', n)}\n${tr('되돌릴 수 없습니다.')}`)) break;
        menu.splice(0, n);
        done.push(tr('메뉴 {0}개 지움', n));
        break;
      }
      case 'shop_set': {
        if (!SHOP_FIELDS.includes(a.field)) break;
        setShopField(a.field, String(a.value ?? ''));
        done.push(`${a.field} → ${a.value ?? ''}`);
        break;
      }
      default:
        break;
    }
  }
  return done;
}

// The assistant sees the shop's name, description and the menu by index.
export function aiState(shop, menu) {
  return {
    shop: { name_ko: String(shop.name ?? ''), description: String(shop.description ?? '') },
    menu: menu.map((m, index) => ({ index, name: String(m?.name ?? ''), price: m?.price ?? null })),
  };
}
