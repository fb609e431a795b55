// A page that saves the whole shop settings only to change something beside
// the menu must not put back a count the phones have sold from since it
// read it: each counted entry carries the count it was read with as
// "stock_seen", and the program then keeps the count it holds now.
export function withSeenCounts(menu) {
  if (!Array.isArray(menu)) return menu;
  return menu.map((entry) => (entry && typeof entry === 'object' && !Array.isArray(entry) && Object.hasOwn(entry, 'stock') ? { ...entry, stock_seen: entry.stock } : entry));
}
