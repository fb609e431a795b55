// Figures as the owner reads them. Digits are grouped the same way in every
// language; words around them go through the translation tables.

const group = (options) => new Intl.NumberFormat('en-US', options);

export function formatRvn(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return '—';
  return group({ maximumFractionDigits: 8 }).format(n);
}

// A sum of money: grouped digits and at most `digits` fraction digits.
export function formatAmount(value, digits = 2) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  return group({ maximumFractionDigits: digits }).format(value);
}

export function formatCount(value) {
  const n = Number(value);
  return Number.isFinite(n) ? group({ maximumFractionDigits: 0 }).format(n) : '—';
}

export function formatPercent(progress) {
  const n = Number(progress);
  if (!Number.isFinite(n)) return '—';
  const pct = Math.max(0, Math.min(1, n)) * 100;
  // 99.996 % must not read as 100 % while the node is still catching up.
  const shown = pct >= 99.99 && pct < 100 ? 99.99 : pct;
  return `${group({ maximumFractionDigits: 2, minimumFractionDigits: shown < 100 ? 2 : 0 }).format(shown)}%`;
}

export function formatUsd(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return '—';
  return `$${group({ maximumFractionDigits: n >= 100 ? 0 : 2 }).format(n)}`;
}

function scaled(value, units, step) {
  let n = Number(value);
  if (!Number.isFinite(n) || n < 0) return '—';
  let i = 0;
  while (n >= step && i < units.length - 1) {
    n /= step;
    i++;
  }
  return `${group({ maximumFractionDigits: n >= 100 ? 0 : n >= 10 ? 1 : 2 }).format(n)} ${units[i]}`;
}

export function formatHashrate(hs) {
  return scaled(hs, ['H/s', 'kH/s', 'MH/s', 'GH/s', 'TH/s', 'PH/s', 'EH/s'], 1000);
}

export function formatBytes(bytes) {
  return scaled(bytes, ['B', 'KB', 'MB', 'GB', 'TB'], 1024);
}

export function formatDifficulty(value) {
  const n = Number(value);
  return Number.isFinite(n) ? group({ maximumFractionDigits: n >= 1000 ? 0 : 2 }).format(n) : '—';
}

export function nowUnix() {
  return Math.floor(Date.now() / 1000);
}

// How long ago, as a Korean pattern and its value for the page walker.
export function ago(unixSeconds, now = nowUnix()) {
  const s = Math.max(0, now - Number(unixSeconds));
  if (!Number.isFinite(s) || s < 60) return ['방금 전'];
  if (s < 3600) return ['{0}분 전', Math.floor(s / 60)];
  if (s < 86400) return ['{0}시간 전', Math.floor(s / 3600)];
  return ['{0}일 전', Math.floor(s / 86400)];
}

export function formatDateTime(unixSeconds, lang) {
  const n = Number(unixSeconds);
  if (!Number.isFinite(n) || n <= 0) return '—';
  try {
    return new Intl.DateTimeFormat(lang || 'ko', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(n * 1000));
  } catch {
    return new Date(n * 1000).toISOString().replace('T', ' ').slice(0, 16);
  }
}
