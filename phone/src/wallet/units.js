// Money inside the wallet is whole satoshis; decimal text exists only where
// the user types or reads an amount.

export const SAT_PER_RVN = 100_000_000;

// "12.5" -> 1250000000; null for anything that is not digits with at most
// eight decimals, or that does not fit a safe integer.
export function parseAmount(text) {
  const m = /^(\d+)(?:\.(\d{1,8}))?$/.exec(String(text ?? '').trim());
  if (!m) return null;
  const whole = m[1].replace(/^0+(?=\d)/, '');
  const frac = (m[2] ?? '').padEnd(8, '0');
  const digits = (whole + frac).replace(/^0+(?=\d)/, '');
  if (digits.length > 16) return null;
  const sats = Number(digits);
  return Number.isSafeInteger(sats) ? sats : null;
}

// 123456780000 -> "1,234.5678": digit grouping, no trailing zeros.
export function formatRvn(sats) {
  const neg = sats < 0;
  const abs = Math.abs(sats);
  const whole = Math.floor(abs / SAT_PER_RVN);
  const frac = String(abs % SAT_PER_RVN).padStart(8, '0').replace(/0+$/, '');
  const grouped = String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return (neg ? '-' : '') + grouped + (frac ? '.' + frac : '');
}
