// The staff page's member tab: search, one member's card with groups and
// memos, and the four-step registration of a ticket buyer. Everything is
// typed (staff iPhones run this without the phone app or a camera).
import { call, withQuery } from './api.js';
import { el, put, tr } from './dom.js';
import {
  AUTHOR_LABEL, CODE_MAX, GROUPS_MAX, MEMO_MAX, NAME_MAX, STATUS_LABEL,
  blockingNotice, collapseSpace, consentText, dayText, memberLine, memberStatus,
  pageLang, phoneFits, refusalStep, ymdOf,
} from './members.js';
import { pageLocale } from './refund.js';

const LEAD = { name: '이름만 받아요.', name_last4: '이름과 전화 끝 4자리를 받아요.', name_phone: '이름과 전화번호를 받아요.' };
const GROUP_CHANGED = '분류가 바뀌었어요. 다시 골라 주세요.';
const SENSITIVE = '건강 상태 같은 민감한 정보는 적지 마세요.';

function notReadyBox() {
  return el('div', { class: 'calm', role: 'status' }, el('b', { text: tr('준비 중') }), ' ', tr('이 기능은 아직 준비 중입니다.'));
}

export class MemberDesk {
  constructor(host, { send = call, today = () => ymdOf(new Date()), storage } = {}) {
    this.host = host;
    this.send = send;
    this.today = today;
    this.localStore = storage;
    this.policy = null;
    this.group = '';
    this.segment = 'active';
    this.serial = 0;
    this.timer = 0;
    this.view = null; // the member shown, with its write flags
    this.sheet = null;
  }

  async open() {
    put(this.host, el('div', { class: 'muted', text: tr('불러오는 중…') }));
    const res = await this.send('/api/scan/member-policy');
    if (this.blocked(res)) return;
    if (res.notReady) return put(this.host, notReadyBox());
    if (!res.ok) return put(this.host, el('div', { class: 'err', role: 'alert', text: res.error || tr('가게 컴퓨터에 닿지 못했어요') }));
    this.policy = res.data;
    this.drawList();
    this.search();
  }

  blocked(res) {
    const notice = blockingNotice(res);
    if (!notice) return false;
    put(
      this.host,
      el('div', { class: 'block', role: 'alert' }, el('h2', { text: tr(notice[0]) }), el('p', { text: tr(notice[1]) })),
    );
    return true;
  }

  a2hsBox() {
    const store = this.localStore ?? safeLocal();
    const ua = navigator.userAgent || '';
    const apple = /iPhone|iPad|iPod/.test(ua) || (/Macintosh/.test(ua) && navigator.maxTouchPoints > 1);
    const standalone = navigator.standalone === true || window.matchMedia?.('(display-mode: standalone)').matches;
    let told = false;
    try {
      told = store?.getItem('sw-staff-a2hs') === '1';
    } catch {
      told = false;
    }
    if (!apple || standalone || told) return null;
    const box = el(
      'div',
      { class: 'hintbox' },
      el('b', { text: tr('홈 화면에 추가하면 앱처럼 열려요') }),
      el('p', { text: tr('아래 공유 단추(□↑)를 누르고 「홈 화면에 추가」를 고르세요.') }),
    );
    box.append(
      el('button', {
        type: 'button',
        class: 'small',
        text: tr('닫기'),
        on: {
          click: () => {
            try {
              store?.setItem('sw-staff-a2hs', '1');
            } catch {
              /* blocked storage: the box only comes back next time */
            }
            box.remove();
          },
        },
      }),
    );
    return box;
  }

  drawList() {
    const groups = Array.isArray(this.policy?.groups) ? this.policy.groups : [];
    this.q = el('input', {
      id: 'mb-q',
      type: 'search',
      maxlength: String(CODE_MAX),
      placeholder: tr('이름 · 번호 · 전화 끝 4자리'),
      autocomplete: 'off',
      on: { input: () => this.typed() },
    });
    this.chips = el('div', { class: 'chips', id: 'mb-groups' });
    const chip = (name, label) =>
      el('button', {
        type: 'button',
        class: `chip${this.group === name ? ' on' : ''}`,
        'data-group': name,
        translate: name ? 'no' : null,
        text: label,
        on: {
          click: () => {
            this.group = name;
            for (const c of this.chips.children) c.classList.toggle('on', c.dataset.group === name);
            this.search();
          },
        },
      });
    this.chips.append(chip('', tr('모든 분류')), ...groups.map((g) => chip(String(g), String(g))));
    this.segs = el(
      'div',
      { class: 'seg', id: 'mb-seg' },
      ...['active', 'ending', 'over'].map((s) =>
        el('button', {
          type: 'button',
          class: s === this.segment ? 'on' : '',
          'data-status': s,
          text: tr(STATUS_LABEL[s]),
          on: {
            click: () => {
              this.segment = s;
              for (const b of this.segs.children) b.classList.toggle('on', b.dataset.status === s);
              this.search();
            },
          },
        }),
      ),
    );
    this.hint = el('div', { class: 'muted', id: 'mb-hint' });
    this.results = el('div', { id: 'mb-results', class: 'rows' });
    put(
      this.host,
      this.a2hsBox(),
      this.q,
      this.chips,
      this.segs,
      this.hint,
      this.results,
      el('button', { type: 'button', class: 'big ghost', text: tr('새 회원 등록'), on: { click: () => this.register('') } }),
    );
  }

  typed() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.search(), 250);
  }

  async search() {
    const text = (this.q?.value ?? '').trim();
    const serial = ++this.serial;
    if (text.length === 1) {
      put(this.hint, tr('두 글자 이상 쳐 주세요. 전화는 끝 4자리예요.'));
      put(this.results);
      return;
    }
    put(this.hint);
    const params = text ? { q: text } : { status: this.segment };
    if (this.group) params.group = this.group;
    const res = await this.send(withQuery('/api/scan/member-search', params));
    if (serial !== this.serial) return; // a newer search owns the list
    if (this.blocked(res)) return;
    if (res.notReady) return put(this.results, notReadyBox());
    if (!res.ok) return put(this.results, el('div', { class: 'err', role: 'alert', text: res.error }));
    const list = Array.isArray(res.data.results) ? res.data.results : [];
    const locale = pageLocale();
    const rows = list.map((m) => {
      const st = memberStatus(m, this.today());
      return el(
        'button',
        { type: 'button', class: 'row', 'data-code': m.code ?? '', on: { click: () => this.show(String(m.code ?? '')) } },
        el('span', { class: `dot ${st}`, title: tr(STATUS_LABEL[st]) }),
        el('span', { class: 'rname', translate: 'no', text: String(m.name ?? '') }),
        el('span', { class: 'rdesc', text: memberLine(m, locale) }),
      );
    });
    if (!rows.length) {
      const none = text ? tr('‘{0}’ 회원이 없어요', text) : tr('{0} 회원이 없어요', tr(STATUS_LABEL[this.segment]));
      rows.push(
        el('div', { class: 'empty' }, el('div', { text: none }),
          el('button', { type: 'button', class: 'big', text: tr('새 회원 등록'), on: { click: () => this.register('') } })),
      );
    }
    if (res.data.more) rows.push(el('div', { class: 'muted', text: tr('30명까지 보여요. 이름을 더 쳐 보세요.') }));
    put(this.results, rows);
  }

  // ---- one member ----

  async show(code) {
    put(this.host, el('div', { class: 'muted', text: tr('불러오는 중…') }));
    const res = await this.send(withQuery('/api/scan/member-info', { code }));
    if (this.blocked(res)) return;
    const back = el('button', { type: 'button', class: 'small ghost', text: tr('목록으로'), on: { click: () => this.backToList() } });
    if (res.notReady) return put(this.host, back, notReadyBox());
    if (res.code === 'NOT_MEMBER') {
      return put(
        this.host,
        back,
        el('div', { class: 'card' }, el('h2', { text: tr('아직 회원이 아닌 표예요') }),
          el('button', { type: 'button', class: 'big', text: tr('회원으로 등록하기'), on: { click: () => this.register(code) } })),
      );
    }
    if (!res.ok) return put(this.host, back, el('div', { class: 'err', role: 'alert', text: res.error || tr('가게 컴퓨터에 닿지 못했어요') }));
    const m = res.data.member && typeof res.data.member === 'object' ? res.data.member : res.data;
    this.view = { code, member: m, busy: false, unsure: false };
    this.drawMember(back);
  }

  backToList() {
    this.view = null;
    this.drawList();
    this.search();
  }

  drawMember(back) {
    const v = this.view;
    const m = v.member;
    if (m.redacted) {
      return put(
        this.host,
        back,
        el('div', { class: 'card redacted' }, el('h2', { text: tr('보관 기간이 지나 정보가 지워진 회원이에요') }),
          el('p', { text: tr('회원번호와 출입 기록만 남아 있어요.') })),
      );
    }
    const st = memberStatus(m, this.today());
    const locale = pageLocale();
    const chosen = new Set((Array.isArray(m.groups) ? m.groups : []).map(String));
    this.groupNote = el('div', { class: 'note', role: 'status' });
    const chips = el('div', { class: 'chips', id: 'mv-groups' });
    for (const g of (Array.isArray(this.policy?.groups) ? this.policy.groups : []).map(String)) {
      chips.append(
        el('button', {
          type: 'button',
          class: `chip${chosen.has(g) ? ' on' : ''}`,
          'data-group': g,
          translate: 'no',
          text: g,
          on: { click: () => this.toggleGroup(g) },
        }),
      );
    }
    this.memoList = el('div', { class: 'memos', id: 'mv-memos' });
    this.drawMemos(m.memos);
    this.memoField = el('textarea', { id: 'mv-memo', maxlength: String(MEMO_MAX), rows: '2', placeholder: tr('메모 추가') });
    this.memoNote = el('div', { class: 'note', role: 'status' });
    this.memoButton = el('button', { type: 'button', class: 'big', id: 'mv-memo-send', text: tr('적기'), on: { click: () => this.addMemo() } });
    if (v.unsure) this.memoButton.disabled = true;
    put(
      this.host,
      back,
      el(
        'div',
        { class: 'card' },
        el('h2', { class: 'mname', translate: 'no', text: String(m.name ?? '') }),
        el('div', { class: `status ${st}`, text: tr(STATUS_LABEL[st]) }),
        el('div', { class: 'mdesc', text: memberLine({ ...m, groups: [] }, locale) }),
        el('div', { class: 'muted', translate: 'no', text: tr('회원번호 {0}', m.code ?? v.code) }),
      ),
      chips,
      this.groupNote,
      el('h3', { text: tr('메모') }),
      this.memoList,
      this.memoField,
      this.memoButton,
      this.memoNote,
      el('div', { class: 'muted small', text: tr(SENSITIVE) }),
    );
  }

  drawMemos(memos) {
    const locale = pageLocale();
    const list = (Array.isArray(memos) ? memos : []).slice().sort((a, b) => Number(b?.at ?? 0) - Number(a?.at ?? 0));
    put(
      this.memoList,
      list.map((memo) =>
        el(
          'div',
          { class: 'memo' },
          el('div', { class: 'mtext', translate: 'no', text: String(memo?.text ?? '') }),
          el('div', {
            class: 'muted small',
            text: `${new Date(Number(memo?.at ?? 0) * 1000).toLocaleString(locale)} · ${tr(AUTHOR_LABEL[memo?.by] ?? String(memo?.by ?? ''))}`,
          }),
        ),
      ),
    );
  }

  async toggleGroup(g) {
    const v = this.view;
    if (!v || v.busy) return;
    const now = new Set((Array.isArray(v.member.groups) ? v.member.groups : []).map(String));
    if (now.has(g)) now.delete(g);
    else now.add(g);
    if (now.size > GROUPS_MAX) return put(this.groupNote, tr('분류는 한 사람에 5개까지 고를 수 있어요'));
    v.busy = true;
    const res = await this.send('/api/scan/member-groups', { code: v.code, groups: [...now] });
    v.busy = false;
    if (this.blocked(res)) return;
    if (res.ok) {
      v.member.groups = Array.isArray(res.data.groups) ? res.data.groups : [...now];
      for (const c of this.host.querySelectorAll('#mv-groups .chip')) c.classList.toggle('on', v.member.groups.includes(c.dataset.group));
      put(this.groupNote, `✓ ${tr('저장했어요')}`);
      setTimeout(() => put(this.groupNote), 1800);
      return;
    }
    if (res.code === 'GROUP_INVALID') {
      const pol = await this.send('/api/scan/member-policy');
      if (pol.ok) this.policy = pol.data;
      this.drawMember(this.host.firstChild);
      return put(this.groupNote, tr(GROUP_CHANGED));
    }
    if (res.code === 'MEMBER_REDACTED') {
      v.member = { code: v.code, redacted: true };
      return this.drawMember(this.host.firstChild);
    }
    put(this.groupNote, res.notReady ? tr('준비 중') : res.error || tr('저장하지 못했어요'));
  }

  async addMemo() {
    const v = this.view;
    if (!v || v.busy || v.unsure) return;
    const text = collapseSpace(this.memoField.value);
    if (!text) return;
    if (text.length > MEMO_MAX) return put(this.memoNote, tr('메모는 300자까지 한 줄로 적어 주세요.'));
    v.busy = true;
    this.memoButton.disabled = true;
    const res = await this.send('/api/scan/member-memo', { code: v.code, text });
    v.busy = false;
    if (res.offline) {
      // A resend could write the memo twice; only a reload tells.
      v.unsure = true;
      return put(
        this.memoNote,
        tr('적혔는지 확인하지 못했어요. 다시 불러와서 확인해 주세요.'),
        ' ',
        el('button', { type: 'button', class: 'small', text: tr('다시 불러오기'), on: { click: () => this.show(v.code) } }),
      );
    }
    this.memoButton.disabled = false;
    if (this.blocked(res)) return;
    if (res.ok) {
      if (Array.isArray(res.data.memos)) {
        v.member.memos = res.data.memos;
        this.drawMemos(res.data.memos);
      }
      this.memoField.value = '';
      return put(this.memoNote, `✓ ${tr('메모를 적었어요')}`);
    }
    const words = {
      MEMO_LIMIT: '메모가 너무 많아요. 사장님이 가게 컴퓨터에서 정리해 주세요.',
      MEMO_INVALID: '메모는 300자까지 한 줄로 적어 주세요.',
      NOT_MEMBER: '아직 회원이 아닌 표예요',
    };
    put(this.memoNote, words[res.code] ? tr(words[res.code]) : res.notReady ? tr('준비 중') : res.error || tr('메모를 적지 못했어요'));
  }

  // ---- registration ----

  register(code) {
    this.sheet = new RegisterSheet(this, code);
    this.sheet.open();
  }
}

function safeLocal() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// Four steps, one thing per step; a full-screen sheet over the tab.
export class RegisterSheet {
  constructor(desk, code) {
    this.desk = desk;
    this.send = desk.send;
    this.step = 1;
    this.code = String(code ?? '').toUpperCase();
    this.ticket = null; // the checked ticket (kind "pass")
    this.name = '';
    this.phone = '';
    this.memo = '';
    this.groups = new Set();
    this.consent = false;
    this.sending = false;
    this.unsure = false;
    this.serial = 0;
    this.timer = 0;
    this.notes = {};
    this.root = el('div', { class: 'sheet', role: 'dialog', 'aria-modal': 'true', id: 'reg-sheet' });
  }

  get level() {
    return this.desk.policy?.level ?? 'name';
  }

  open() {
    document.body.append(this.root);
    this.draw();
    this.root.querySelector('#reg-code')?.focus();
    if (this.code.length >= 8) this.check();
  }

  close() {
    clearTimeout(this.timer);
    this.root.remove();
    if (this.desk.sheet === this) this.desk.sheet = null;
  }

  back() {
    if (this.sending) return;
    if (this.step === 1 || this.step === 4) return this.close();
    this.step -= 1;
    this.draw();
  }

  go(step, note) {
    this.step = step;
    if (note) this.notes[step] = note;
    this.draw();
  }

  draw() {
    const dots = el('div', { class: 'dots' }, [1, 2, 3].map((i) => el('span', { class: i <= Math.min(this.step, 3) ? 'on' : '' })));
    const body = [this.step1, this.step2, this.step3, this.step4][this.step - 1].call(this);
    const note = this.notes[this.step] ? el('div', { class: 'note err', role: 'alert', text: this.notes[this.step] }) : null;
    put(
      this.root,
      el('div', { class: 'sheethead' }, el('button', { type: 'button', class: 'small ghost', id: 'reg-back', text: tr('뒤로'), on: { click: () => this.back() } }), dots),
      body,
      note,
    );
  }

  step1() {
    const input = el('input', {
      id: 'reg-code',
      maxlength: String(CODE_MAX),
      autocapitalize: 'characters',
      autocomplete: 'off',
      value: this.code,
      on: {
        input: () => {
          input.value = input.value.toUpperCase();
          this.code = input.value.trim();
          this.ticket = null;
          next.disabled = true;
          clearTimeout(this.timer);
          put(this.verdict);
          if (this.code.length >= 8) this.timer = setTimeout(() => this.check(), 300);
        },
      },
    });
    this.verdict = el('div', { class: 'verdict', id: 'reg-verdict', role: 'status' });
    const next = el('button', { type: 'button', class: 'big', id: 'reg-next', text: tr('다음'), disabled: !this.ticket, on: { click: () => this.go(2) } });
    this.nextButton = next;
    if (this.ticket) this.showTicket();
    return el('div', {}, el('h2', { text: tr('표 번호를 적어 주세요') }), input, this.verdict, next);
  }

  showTicket() {
    const t = this.ticket;
    put(this.verdict, `✓ ${String(t.name || tr('이용권'))}`, t.until ? ` · ${tr('{0}까지', dayText(t.until, pageLocale()))}` : '');
  }

  async check() {
    const serial = ++this.serial;
    const code = this.code;
    if (this.verdict) put(this.verdict, tr('확인하는 중…'));
    const res = await this.send('/api/scan/check', { query: code });
    if (serial !== this.serial || this.step !== 1) return;
    const d = res.data ?? {};
    if (res.notReady) return put(this.verdict, tr('준비 중'));
    if (res.ok && d.found && String(d.asset ?? '') === code && d.kind === 'pass') {
      this.ticket = d;
      this.showTicket();
      this.nextButton.disabled = false;
      return;
    }
    this.ticket = null;
    this.nextButton.disabled = true;
    if (res.ok && d.found) {
      return put(
        this.verdict,
        tr('이미 회원으로 등록된 표예요.'),
        ' ',
        el('button', { type: 'button', class: 'link', text: tr('회원 보기'), on: { click: () => { this.close(); this.desk.show(code); } } }),
      );
    }
    put(this.verdict, res.offline ? tr('가게 컴퓨터에 닿지 못했어요') : tr('그런 표가 없어요. 번호를 다시 확인해 주세요.'));
  }

  step2() {
    const level = this.level;
    const next = el('button', { type: 'button', class: 'big', id: 'reg-next', text: tr('다음'), on: { click: () => this.go(3) } });
    const fits = () => {
      next.disabled = !(this.name.trim() && phoneFits(level, this.phone));
    };
    const name = el('input', { id: 'reg-name', maxlength: String(NAME_MAX), value: this.name, on: { input: () => { this.name = name.value; fits(); } } });
    let phoneBox = null;
    if (level !== 'name') {
      const last4 = level === 'name_last4';
      const phone = el('input', {
        id: 'reg-phone',
        type: 'tel',
        inputmode: last4 ? 'numeric' : 'tel',
        maxlength: last4 ? '4' : '20',
        value: this.phone,
        on: { input: () => { this.phone = phone.value; fits(); } },
      });
      phoneBox = el('label', {}, tr(last4 ? '전화 끝 4자리' : '전화번호'), phone);
    }
    const note = el('div', { class: 'note' });
    const chips = el('div', { class: 'chips', id: 'reg-groups' });
    for (const g of (Array.isArray(this.desk.policy?.groups) ? this.desk.policy.groups : []).map(String)) {
      const chip = el('button', {
        type: 'button',
        class: `chip${this.groups.has(g) ? ' on' : ''}`,
        'data-group': g,
        translate: 'no',
        text: g,
        on: {
          click: () => {
            if (this.groups.has(g)) this.groups.delete(g);
            else if (this.groups.size >= GROUPS_MAX) return put(note, tr('분류는 한 사람에 5개까지 고를 수 있어요'));
            else this.groups.add(g);
            chip.classList.toggle('on', this.groups.has(g));
            put(note);
          },
        },
      });
      chips.append(chip);
    }
    const memo = el('textarea', { id: 'reg-memo', maxlength: String(MEMO_MAX), rows: '2', on: { input: () => { this.memo = memo.value; } } });
    memo.value = this.memo;
    fits();
    return el(
      'div',
      {},
      el('h2', { text: tr('손님 정보') }),
      el('p', { class: 'lead', text: tr(LEAD[level] ?? LEAD.name) }),
      el('label', {}, tr('이름'), name),
      phoneBox,
      chips,
      note,
      el('label', {}, tr('메모'), memo),
      el('div', { class: 'muted small', text: tr(SENSITIVE) }),
      next,
    );
  }

  step3() {
    const go = el('button', { type: 'button', class: 'big', id: 'reg-send', text: tr(this.unsure ? '다시 보내기' : '등록하기'), disabled: !this.consent || this.sending, on: { click: () => this.submit() } });
    const toggle = el('input', { type: 'checkbox', id: 'reg-consent', checked: this.consent, on: { change: () => { this.consent = toggle.checked; go.disabled = !this.consent || this.sending; } } });
    return el(
      'div',
      {},
      el('h2', { text: tr('손님께 보여 주세요') }),
      el('div', { class: 'consent', translate: 'no', text: consentText(this.desk.policy, pageLang()) }),
      el('label', { class: 'toggle' }, toggle, tr('손님이 위 내용에 동의했어요')),
      go,
    );
  }

  step4() {
    const d = this.done ?? {};
    return el(
      'div',
      { class: 'done' },
      el('h2', { text: tr(this.already ? '이미 회원으로 등록돼 있어요' : '회원으로 등록했어요') }),
      el('div', { class: 'mname', translate: 'no', text: String(d.name ?? this.name) }),
      d.until ? el('div', { text: tr('{0}까지', dayText(d.until, pageLocale())) }) : null,
      el('button', { type: 'button', class: 'big', text: tr('다음 손님'), on: { click: () => { this.close(); this.desk.register(''); } } }),
      el('button', { type: 'button', class: 'big ghost', text: tr('회원 보기'), on: { click: () => { this.close(); this.desk.show(String(d.code ?? this.code)); } } }),
    );
  }

  async submit() {
    if (this.sending || !this.consent) return;
    this.sending = true;
    this.notes[3] = '';
    this.draw();
    const level = this.level;
    const body = {
      code: this.code,
      name: this.name.trim(),
      phone: level === 'name' ? '' : this.phone.trim(),
      consent: true,
      consent_version: this.desk.policy?.consent_version ?? null,
      memo: collapseSpace(this.memo),
      groups: [...this.groups],
    };
    const res = await this.send('/api/scan/member', body);
    const wasUnsure = this.unsure;
    this.sending = false;
    if (res.offline) {
      this.unsure = true;
      return this.go(3, tr('등록됐는지 확인하지 못했어요. 와이파이를 확인하고 다시 보내 주세요.'));
    }
    if (res.ok) {
      this.unsure = false;
      this.done = res.data;
      this.already = false;
      return this.go(4);
    }
    const oldLevel = level;
    const why = refusalStep(res, false);
    if (why === 'registered' && wasUnsure) {
      // The lost first send did register; the server never registers twice.
      this.unsure = false;
      this.done = { name: body.name, code: this.code, until: this.ticket?.until };
      this.already = true;
      return this.go(4);
    }
    this.unsure = false;
    if (why === 'consent' || why === 'level') {
      const pol = await this.send('/api/scan/member-policy');
      if (pol.ok) this.desk.policy = pol.data;
      this.consent = false;
      if ((this.desk.policy?.level ?? 'name') !== oldLevel) return this.go(2, tr('받는 정보가 바뀌었어요. 다시 적어 주세요.'));
      return this.go(3, tr('동의 내용이 바뀌었어요. 손님께 다시 보여 주세요.'));
    }
    if (why === 'groups') {
      const pol = await this.send('/api/scan/member-policy');
      if (pol.ok) this.desk.policy = pol.data;
      this.groups = new Set([...this.groups].filter((g) => (this.desk.policy?.groups ?? []).includes(g)));
      return this.go(2, tr(GROUP_CHANGED));
    }
    if (why === 'memo') return this.go(2, tr('메모는 300자까지 한 줄로 적어 주세요.'));
    if (why === 'ticket') return this.go(1, res.error);
    if (why === 'registered') {
      this.ticket = null;
      this.go(1);
      return this.check();
    }
    if (why === 'person') return this.go(2, res.error);
    return this.go(3, res.notReady ? tr('이 기능은 아직 준비 중입니다.') : res.error || `${res.status}`);
  }
}
