// The shop map's state in one line, for the map card and the sidebar's row.
import { t } from '../shared/i18n.js';

const minutesAgo = (seconds) => Math.max(1, Math.floor(seconds / 60));

// What has happened since the last presence beat, as the status line says it.
export function beatAgo(beatAt, now) {
  const minutes = minutesAgo(Math.max(0, now - beatAt));
  return minutes < 60 ? ['{0}분 전', minutes] : ['{0}시간 전', Math.floor(minutes / 60)];
}

// The card's status line from a map_status answer: { copy, level } where copy
// is a pattern and its values for the page walker.
export function mapStatusLine(status, now = Math.floor(Date.now() / 1000)) {
  const s = status && typeof status === 'object' ? status : {};
  if (s.registered !== true) return { copy: ['지도: 안 올림'], level: 'idle' };
  if (s.closed === true) return { copy: ['지도: 올림 · 지금 닫음 — 손님 지도에는 「쉬는 중」으로 보여요'], level: 'idle' };
  const beat = Number(s.beat_ok_at);
  if (Number.isFinite(beat) && beat > 0) return { copy: ['지도: 올림 · 영업 중 신호 {0} 보냄', t(...beatAgo(beat, now))], level: 'ok' };
  const failed = typeof s.last_error === 'string' && s.last_error !== '';
  return { copy: ['지도: 올림 · 아직 신호를 못 보냈어요 — 5분마다 조용히 다시 해요'], level: failed ? 'warn' : 'idle' };
}

// The sidebar's row: only whether the shop is on the map.
export function mapRowText(status) {
  return status?.registered === true ? '지도: 올림' : '지도: 안 올림';
}

// Sent on the document when a save switched the shop open or closed.
export const SHOP_OPEN_CHANGED = 'shop-open-changed';
export const MAP_PRESENCE_DELAY_MS = 1500;
export const MAP_STATUS_AFTER_PRESENCE_MS = 9000;

// After the shop was switched open or closed: the presence goes out 1.5 s
// later instead of at the next beat (its failure is the status's to show),
// and the status is read 9 s after that.
export function followOpenSwitch({ presenceNow, refresh }) {
  setTimeout(async () => {
    try {
      await presenceNow();
    } catch {
      // The status line tells.
    }
    setTimeout(refresh, MAP_STATUS_AFTER_PRESENCE_MS);
  }, MAP_PRESENCE_DELAY_MS);
}

export const MAP_ROW_EVERY_MS = 60000;
