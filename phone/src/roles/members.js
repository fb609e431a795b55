// Member rules shared by the staff member tab and the door scanner: the
// status a member is shown with, the notices that block the staff tab, and
// the limits checked on the phone before anything is sent.
import { tr } from './dom.js';

export const NAME_MAX = 40;
export const MEMO_MAX = 300;
export const GROUPS_MAX = 5;
export const CODE_MAX = 64;

export const STATUS_LABEL = { active: '다니는 중', ending: '곧 끝나요', over: '끝났어요' };
export const AUTHOR_LABEL = { owner: '사장님', staff: '직원', scanner: '문 앞' };

export function ymdOf(date) {
  return date.getFullYear() * 10000 + (date.getMonth() + 1) * 100 + date.getDate();
}

function dayNumber(ymd) {
  const n = Number(ymd);
  return Date.UTC(Math.floor(n / 10000), (Math.floor(n / 100) % 100) - 1, n % 100) / 86400000;
}

export function daysFromTo(fromYmd, toYmd) {
  return Math.round(dayNumber(toYmd) - dayNumber(fromYmd));
}

export function validYmd(v) {
  const n = Number(v);
  return Number.isInteger(n) && n > 10000101 && n < 99991232;
}

// today: YYYYMMDD of the phone's own day.
export function memberStatus(m, today) {
  if (m?.kind === 'punch' && m.visits_left !== undefined && m.visits_left !== null) {
    return Number(m.visits_left) > 0 ? 'active' : 'over';
  }
  if (!validYmd(m?.until)) return 'active';
  const d = daysFromTo(today, m.until);
  if (d < 0) return 'over';
  return d <= 7 ? 'ending' : 'active';
}

export function dayText(ymd, locale) {
  if (!validYmd(ymd)) return '';
  const n = Number(ymd);
  const date = new Date(Math.floor(n / 10000), (Math.floor(n / 100) % 100) - 1, n % 100);
  try {
    return date.toLocaleDateString(locale, { year: 'numeric', month: 'long', day: 'numeric' });
  } catch {
    return String(n);
  }
}

export function memberLine(m, locale) {
  const parts = [];
  if (m?.kind === 'punch' && m.visits_left !== undefined && m.visits_left !== null) {
    parts.push(tr('{0}회 남음', m.visits_left));
  } else if (validYmd(m?.until)) {
    parts.push(tr('{0}까지', dayText(m.until, locale)));
  } else {
    parts.push(tr('끝나는 날이 없어요'));
  }
  for (const g of Array.isArray(m?.groups) ? m.groups : []) parts.push(String(g));
  return parts.join(' · ');
}

export function collapseSpace(text) {
  return String(text ?? '').replace(/\s+/g, ' ').trim();
}

// The phone must fit what the shop asks of a new member.
export function phoneFits(level, phone) {
  const p = String(phone ?? '').trim();
  if (level === 'name' || level === 'none') return true;
  if (level === 'name_last4') return /^[0-9]{4}$/.test(p);
  return p.length <= 20 && /[0-9]/.test(p) && /^[0-9+\- ]+$/.test(p);
}

// Connection, permission and policy problems block the staff member tab
// with one notice; anything else is handled where it happens (null).
export function blockingNotice(res) {
  if (res.offline) return ['가게 컴퓨터에 닿지 못했어요', '폰이 가게 와이파이에 연결됐는지 확인해 주세요.'];
  if (res.status === 401 && res.code === 'REMOTE_OFF') return ['가게 안에서만 열려요', '가게 와이파이에 연결한 뒤 다시 열어 주세요.'];
  if (res.status === 401) return ['연결이 풀렸어요', '가게 컴퓨터의 「직원 QR」을 폰 카메라로 다시 찍어 주세요.'];
  if (res.code === 'MEMBER_INFO_OFF') return ['이 가게는 회원 정보를 받지 않아요', '사장님이 가게 컴퓨터에서 바꿀 수 있어요.'];
  if (res.notReady) return null;
  if (res.code === 'MEMBER_POLICY_UNAVAILABLE' || res.status >= 500) {
    return ['가게 컴퓨터의 회원 설정을 읽지 못했어요', '사장님께 가게 컴퓨터를 확인해 달라고 말씀해 주세요.'];
  }
  if (res.status === 404 && !res.code) return ['가게 앱을 최신으로 올려 주세요', '가게 컴퓨터의 Sablewick Desktop 을 업데이트하면 회원 기능이 열려요.'];
  return null;
}

export function consentText(policy, lang) {
  const texts = policy?.consent_text ?? {};
  return String(texts[lang] || texts.ko || '');
}

export function pageLang() {
  return String(window.ZTLANG || document.documentElement.lang || 'ko').slice(0, 2).toLowerCase();
}

// The desk's registration refusals for the ticket itself; they come with the
// general code MEMBER_REGISTRATION_FAILED, so the sentence tells them apart.
export const ALREADY_MEMBER = '이미 회원으로 등록된 표입니다.';
export const NO_SUCH_TICKET = '그런 표가 없습니다.';

// Registration refusals name their cause only in words; these find which
// step must change.
export function refusalStep(res, levelChanged) {
  const code = res.code;
  if (code === 'CONSENT_VERSION_STALE' || code === 'CONSENT_REQUIRED') return levelChanged ? 'level' : 'consent';
  if (code === 'GROUP_INVALID') return 'groups';
  if (code === 'MEMO_INVALID') return 'memo';
  const e = String(res.error ?? '').trim();
  if (e === ALREADY_MEMBER) return 'registered';
  if (e === NO_SUCH_TICKET) return 'ticket';
  if (/이름|전화|name|phone/i.test(e)) return 'person';
  return 'other';
}
