// The door scanner: one input checks a member or a ticket (the desk looks
// for a ticket first, then a member), lets the holder in, and can register
// a ticket holder as a member on the spot.
import { call } from './api.js';
import { el, put, tr } from './dom.js';
import { GROUPS_MAX, MEMO_MAX, NAME_MAX, consentText, pageLang, validYmd } from './members.js';

const CLEAR_MS = 2500;
const GROUP_CHANGED = '분류가 바뀌었어요. 다시 골라 주세요.';

export function isTicket(d) {
  return d?.kind === 'pass' || d?.kind === 'punch';
}

export function monthDay(ymd) {
  if (!validYmd(ymd)) return '';
  const n = Number(ymd);
  return tr('{0}월 {1}일', Math.floor(n / 100) % 100, n % 100);
}

// The small line under a valid verdict.
export function validDetail(d) {
  const parts = [];
  if (d.kind === 'punch') {
    if (d.left !== undefined && d.left !== null) parts.push(tr('{0}회 남음', d.left));
    return parts.join(' · ');
  }
  if (validYmd(d.until)) parts.push(`${monthDay(d.until)}${tr('까지')}`);
  if (d.left !== undefined && d.left !== null) parts.push(`${tr('남은 ')}${d.left}${tr('일')}`);
  // Re-entry on a day pass is allowed; the counter only sees that it happened.
  if (Number(d.used_today) > 0) parts.push(`${tr('오늘 ')}${Number(d.used_today) + 1}${tr('번째')}`);
  return parts.join(' · ');
}

export class ScanPage {
  constructor(host, { send = call } = {}) {
    this.host = host;
    this.send = send;
    this.serial = 0;
    this.timer = 0;
    this.clearTimer = 0;
    this.answer = null;
    this.policy = null;
    this.busy = false;
  }

  start() {
    this.input = el('input', {
      id: 'sc-q',
      type: 'search',
      autocomplete: 'off',
      autocapitalize: 'characters',
      maxlength: '64',
      placeholder: tr('홍길동 · 5678 · A7K2 · K7P2QM4X'),
      on: { input: () => this.typed() },
    });
    this.verdict = el('div', { id: 'sc-verdict', class: 'verdict', role: 'status', 'aria-live': 'polite' });
    this.actions = el('div', { id: 'sc-actions' });
    this.form = el('div', { id: 'sc-member' });
    put(
      this.host,
      this.input,
      this.verdict,
      this.actions,
      this.form,
      el('button', { type: 'button', class: 'big ghost', id: 'sc-next', text: tr('다음 사람'), on: { click: () => this.reset() } }),
    );
    this.input.focus();
  }

  reset() {
    clearTimeout(this.timer);
    clearTimeout(this.clearTimer);
    this.serial += 1; // any answer still on its way is for the last person
    this.answer = null;
    this.input.value = '';
    put(this.verdict);
    this.verdict.className = 'verdict';
    put(this.actions);
    put(this.form);
    this.input.focus();
  }

  typed() {
    clearTimeout(this.timer);
    this.serial += 1;
    const q = this.input.value.trim();
    if (q.length < 2) return;
    this.timer = setTimeout(() => this.check(q), 250);
  }

  async check(query) {
    const serial = ++this.serial;
    const res = await this.send('/api/scan/check', { query });
    if (serial !== this.serial) return; // typed since: a newer query owns the screen
    put(this.actions);
    put(this.form);
    this.answer = null;
    if (res.notReady) return this.say('calm', tr('준비 중'), tr('이 기능은 아직 준비 중입니다.'));
    if (!res.ok) return this.say('bad', res.offline ? tr('가게 컴퓨터에 닿지 못했어요') : res.error || `${res.status}`, '');
    const d = res.data;
    if (!d.found) return this.say('bad', tr('찾지 못함'), tr('이름 일부나 전화 뒷자리로 다시 해보세요'));
    this.answer = d;
    const who = isTicket(d) ? [String(d.name || tr('이용권')), String(d.asset ?? '')].filter(Boolean).join(' · ') : String(d.name ?? '');
    if (d.valid) {
      this.say('ok', tr('들어오세요'), who, validDetail(d));
      this.actions.append(el('button', { type: 'button', class: 'big go', id: 'sc-in', text: tr('입장 처리'), on: { click: () => this.letIn() } }));
    } else {
      this.say('bad', tr('안 됩니다'), who, String(d.why ?? ''));
    }
    if (d.kind === 'pass') this.offerMember(serial);
  }

  say(kind, head, line, detail) {
    this.verdict.className = `verdict ${kind}`;
    put(
      this.verdict,
      el('div', { class: 'vhead', text: head }),
      line ? el('div', { class: 'vline', translate: 'no', text: line }) : null,
      detail ? el('div', { class: 'vdetail', text: detail }) : null,
    );
  }

  async letIn() {
    const d = this.answer;
    if (!d || this.busy) return;
    this.busy = true;
    const button = this.actions.querySelector('#sc-in');
    if (button) button.disabled = true;
    const res = await this.send('/api/scan/in', { asset: d.asset });
    this.busy = false;
    if (!res.ok) {
      if (button) button.disabled = false;
      return put(this.actions, button, el('div', { class: 'err', role: 'alert', text: res.notReady ? tr('준비 중') : res.error || tr('가게 컴퓨터에 닿지 못했어요') }));
    }
    const left = res.data.left;
    this.say('ok', tr('처리됨'), '', d.kind === 'punch' && left !== undefined && left !== null ? tr('{0}회 남음', left) : '');
    put(this.actions);
    clearTimeout(this.clearTimer);
    this.clearTimer = setTimeout(() => this.reset(), CLEAR_MS);
  }

  // ---- registering a ticket holder ----

  async offerMember(serial) {
    const pol = await this.send('/api/scan/member-policy');
    if (serial !== this.serial) return;
    // A policy that cannot be read hides registration; checking goes on.
    if (!pol.ok || !pol.data || pol.data.level === 'none' || !pol.data.level) return;
    this.policy = pol.data;
    put(this.form, el('button', { type: 'button', class: 'big ghost', id: 'sc-reg', text: tr('회원으로 등록'), on: { click: () => this.drawForm() } }));
  }

  drawForm(note = '') {
    const p = this.policy ?? {};
    const level = p.level;
    this.reg ??= { groups: new Set() };
    const r = this.reg;
    const name = el('input', { id: 'sc-name', maxlength: String(NAME_MAX), placeholder: tr('이름') });
    name.value = r.name ?? '';
    const phone = level === 'name' ? null : el('input', { id: 'sc-phone', type: 'tel', maxlength: '20', placeholder: tr(level === 'name_phone' ? '전화 전체' : '전화 뒷자리 4자리') });
    if (phone) phone.value = r.phone ?? '';
    const chipNote = el('div', { class: 'note' });
    const chips = el('div', { class: 'chips', id: 'sc-groups' });
    for (const g of (Array.isArray(p.groups) ? p.groups : []).map(String)) {
      const chip = el('button', {
        type: 'button',
        class: `chip${r.groups.has(g) ? ' on' : ''}`,
        'data-group': g,
        translate: 'no',
        text: g,
        on: {
          click: () => {
            if (r.groups.has(g)) r.groups.delete(g);
            else if (r.groups.size >= GROUPS_MAX) return put(chipNote, tr('분류는 한 사람에 5개까지 고를 수 있어요'));
            else r.groups.add(g);
            chip.classList.toggle('on', r.groups.has(g));
            put(chipNote);
          },
        },
      });
      chips.append(chip);
    }
    const memo = el('textarea', { id: 'sc-memo', rows: '2', maxlength: String(MEMO_MAX), placeholder: tr('메모') });
    memo.value = r.memo ?? '';
    const save = el('button', { type: 'button', class: 'big', id: 'sc-save', text: tr('저장'), disabled: true });
    const box = el('input', { type: 'checkbox', id: 'sc-consent' });
    const allowed = level && level !== 'none';
    box.addEventListener('change', () => {
      save.disabled = !box.checked || !allowed;
    });
    const out = el('div', { class: 'note', id: 'sc-reg-out', role: 'status', text: note });
    save.addEventListener('click', () => {
      r.name = name.value;
      r.phone = phone ? phone.value : '';
      r.memo = memo.value;
      this.register(box, save, out);
    });
    put(
      this.form,
      el(
        'div',
        { class: 'card' },
        name,
        phone,
        chips,
        chipNote,
        memo,
        el('div', { class: 'consent', translate: 'no', text: consentText(p, pageLang()) }),
        el('label', { class: 'toggle' }, box, tr('손님이 동의했어요')),
        save,
        out,
      ),
    );
  }

  async register(box, save, out) {
    const d = this.answer;
    const r = this.reg;
    if (!d || this.busy || !box.checked) return;
    this.busy = true;
    save.disabled = true;
    const level = this.policy?.level;
    const res = await this.send('/api/scan/member', {
      code: d.asset,
      name: String(r.name ?? '').trim(),
      phone: level === 'name' ? '' : String(r.phone ?? '').trim(),
      consent: true,
      consent_version: this.policy?.consent_version ?? null,
      // Sent as typed: the desk refuses a memo that is not one line.
      memo: r.memo ?? '',
      groups: [...r.groups],
    });
    this.busy = false;
    if (res.ok) {
      this.reg = null;
      return put(this.form, el('div', { class: 'card ok' }, el('b', { text: String(res.data.name ?? r.name ?? '') }), ' ', tr('회원으로 등록했습니다')));
    }
    const reread = async () => {
      const pol = await this.send('/api/scan/member-policy');
      if (pol.ok && pol.data) this.policy = pol.data;
    };
    switch (res.code) {
      case 'MEMBER_INFO_OFF':
        this.reg = null;
        return put(this.form, el('div', { class: 'note', text: tr('이 가게는 회원 정보를 받지 않습니다.') }));
      case 'CONSENT_VERSION_STALE':
        await reread();
        return this.drawForm(tr('동의 내용이 바뀌었어요. 다시 읽고 동의해 주세요.'));
      case 'CONSENT_REQUIRED':
        return this.drawForm(tr('손님의 동의를 확인해 주세요.'));
      case 'MEMO_INVALID':
        box.checked = true;
        save.disabled = false;
        return put(out, tr('메모는 1~300자 한 줄로 적어 주세요.'));
      case 'GROUP_INVALID':
        await reread();
        r.groups = new Set([...r.groups].filter((g) => (this.policy?.groups ?? []).includes(g)));
        return this.drawForm(tr(GROUP_CHANGED));
      default:
        save.disabled = !box.checked;
        return put(out, res.notReady ? tr('준비 중') : res.offline ? tr('가게 컴퓨터에 닿지 못했어요') : res.error || `${res.status}`);
    }
  }
}
