// Staff refunds. A refund whose answer is lost must not be paid twice: the
// intent is stored with its request id before anything is sent, and every
// press repeats that id until the desk says plainly how it ended (paid, or
// "not_sent" for this very request).
import { call, randomHex } from './api.js';
import { tr } from './dom.js';

export const PENDING_KEY = 'sw-refund-pending';
const LOCALES = { ko: 'ko-KR', en: 'en-US', ja: 'ja-JP', zh: 'zh-CN' };

export function pageLocale() {
  const lang = String(window.ZTLANG || document.documentElement.lang || 'ko').slice(0, 2).toLowerCase();
  return LOCALES[lang] ?? 'ko-KR';
}

export function money(amount, currency, locale = pageLocale()) {
  const n = Number(amount);
  const code = String(currency || '').toUpperCase();
  try {
    return new Intl.NumberFormat(locale, { style: 'currency', currency: code }).format(n);
  } catch {
    return `${Number.isFinite(n) ? n : amount} ${code}`.trim();
  }
}

export function loadPending(storage) {
  try {
    const p = JSON.parse(storage.getItem(PENDING_KEY) ?? 'null');
    if (p && typeof p === 'object' && /^[0-9a-f]{32}$/.test(p.id ?? '')) return p;
  } catch {
    /* an unreadable intent is no intent */
  }
  return null;
}

function sameIntent(echo, p) {
  if (!echo || typeof echo !== 'object') return false;
  if (echo.order_address !== p.order || echo.to !== p.to) return false;
  if (Number(echo.amount) !== Number(p.krw)) return false;
  return echo.reason === undefined || echo.reason === null || echo.reason === p.reason;
}

// fields: {order, to, krw, reason}. Answers {kind, message, pending}:
// kind "invalid", "storage", "sent", "not_sent", "refused" or "offline".
export async function pressRefund(fields, { storage = window.sessionStorage, currency = '', send = call } = {}) {
  const krw = Number(fields.krw);
  if (!String(fields.to ?? '').trim() || !(krw > 0)) return { kind: 'invalid', message: tr('주소와 금액을 넣어 주세요.') };
  let pending = loadPending(storage);
  if (!pending) {
    pending = {
      id: randomHex(16),
      order: String(fields.order ?? '').trim(),
      to: String(fields.to).trim(),
      krw,
      reason: String(fields.reason ?? ''),
    };
    try {
      storage.setItem(PENDING_KEY, JSON.stringify(pending));
    } catch (e) {
      // Without a stored intent a retry could pay twice: send nothing.
      return { kind: 'storage', message: String(e?.message ?? e) };
    }
  }
  const res = await send('/api/staff/refund', {
    to: pending.to,
    krw: pending.krw,
    reason: pending.reason,
    passphrase: null,
    order_address: pending.order,
    request_id: pending.id,
  });
  if (res.ok) {
    storage.removeItem(PENDING_KEY);
    const d = res.data;
    const cur = d.currency || currency;
    const message = tr(
      '{0} ({1} RVN) 돌려줬어요. 오늘 남은 한도 {2} · 사장님께 알림이 갔어요.',
      money(d.amount ?? d.krw ?? pending.krw, cur),
      d.rvn ?? '',
      money(d.left ?? d.left_krw ?? 0, cur),
    );
    return { kind: 'sent', message, pending };
  }
  const d = res.data ?? {};
  if (!res.offline && d.refund_outcome === 'not_sent' && d.request_id === pending.id && sameIntent(d.request, pending)) {
    storage.removeItem(PENDING_KEY);
    return {
      kind: 'not_sent',
      message: tr('전송되지 않았습니다. 주소와 금액을 확인한 뒤 환불 버튼을 다시 눌러 새 요청을 시작하세요.'),
      pending,
    };
  }
  if (res.offline) return { kind: 'offline', message: res.error || tr('가게 컴퓨터에 닿지 못했어요'), pending };
  return { kind: 'refused', message: res.error || `${res.status}`, pending };
}
