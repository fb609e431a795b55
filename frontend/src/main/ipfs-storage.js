// The IPFS file store's figures as the storage screens read them: the
// daemon's state first and, unless it is off, the repository's use.
import { h } from '../shared/dom.js';
import { settle } from '../shared/states.js';
import { readableSize } from './content-panel.js';

// The daemon reports "no limit" as a number far past any disk (8 PiB and
// more); from 1 PiB on a figure is taken as no limit, never shown as one.
export const NO_LIMIT_FROM = 2 ** 50;
export function limitOf(bytes) {
  const n = Number(bytes);
  return Number.isFinite(n) && n > 0 && n < NO_LIMIT_FROM ? n : 0;
}

// The daemon's use as the meter shows it: "off" while the daemon is off,
// "unread" when the figures cannot be read, otherwise the bytes and, only
// when a limit is known (a limit of 0, or one past any disk, is none), the
// rounded percentage.
export function storageFigures(status, repo) {
  if (status.ok && status.value && status.value.running === false) return { state: 'off' };
  if (!status.ok || !repo || !repo.ok || !repo.value || typeof repo.value !== 'object') return { state: 'unread' };
  const used = Number.isFinite(repo.value.used_bytes) && repo.value.used_bytes >= 0 ? repo.value.used_bytes : 0;
  const max = limitOf(repo.value.max_bytes);
  return { state: 'ok', used, max, pct: max ? Math.round((used / max) * 100) : null };
}

// The figures with the daemon's peer count, null when it is not known.
export async function readStorage(call) {
  const status = await settle(call('ipfs_status'));
  const repo = status.ok && status.value?.running === false ? null : await settle(call('repo_size'));
  const peers = status.ok && Number.isInteger(status.value?.peers) && status.value.peers >= 0 ? status.value.peers : null;
  return { ...storageFigures(status, repo), peers };
}

// The status page's lines for the file store: its peers and its use; nothing
// while it is off (the card already says so).
export function storageFacts(fig) {
  if (fig.state === 'off') return [];
  if (fig.state === 'unread') return [h('p', { class: 'muted small', text: '보관함 용량을 읽지 못했어요.' })];
  return [fig.peers === null ? null : h('p', { class: 'muted small', copy: ['{0}곳과 연결됨', fig.peers] }), storageLine(fig, 'muted small')];
}

// One line of use: "used / limit (percent)", or the use alone when no limit is known.
export function storageLine(fig, cls) {
  return fig.pct === null
    ? h('p', { class: cls, copy: ['{0} 쓰는 중', readableSize(fig.used)] })
    : h('p', { class: cls, copy: ['{0} / {1} 쓰는 중 ({2}%)', readableSize(fig.used), readableSize(fig.max), fig.pct] });
}
