import { afterEach, describe, expect, it, vi } from 'vitest';
import { switchLanguage } from '../src/shared/i18n.js';
import { cleanupLine, consentFor, mountPrivacyPanel, sealLine } from '../src/main/member-privacy-panel.js';

const memory = () => {
  const data = {};
  return { getItem: (k) => data[k] ?? null, setItem: (k, v) => (data[k] = String(v)), removeItem: (k) => delete data[k] };
};

afterEach(async () => {
  await switchLanguage('ko', { storage: memory() });
  document.body.innerHTML = '';
});

// What the program says for each level, in Korean and Japanese; the other
// two languages are placeholders the panel never shows in these tests.
const LEVEL_KO = {
  none: '이 가게는 회원 정보를 받지 않습니다.',
  name: '이름을 받습니다.',
  name_last4: '이름과 전화번호 끝 4자리를 받습니다.',
  name_phone: '이름과 전화번호 전체, (적은 경우) 생년·성별·비상 연락처를 받습니다.',
};
const MEMO_KO = '\n직원이 적는 메모(이용 관련 사항)도 받습니다.\n건강 상태 같은 민감한 정보는 적지 마세요.';
function consent(level, months) {
  const ko = `${LEVEL_KO[level]} 출입과 회원 확인에 사용합니다. 기간권의 회원 정보는 종료 후 ${months}개월 뒤 자동 삭제합니다. 횟수권과 종료일이 없는 이용권의 회원 정보는 마지막 이용 후 ${months}개월 뒤 자동 삭제합니다. 이 가게 컴퓨터와 그 백업에 저장됩니다. 언제든 가게에 삭제를 요청할 수 있습니다.${level === 'none' ? '' : MEMO_KO}`;
  return { ko, en: `en ${level} ${months}`, ja: `氏名を収集します。${months}か月`, zh: `zh ${level} ${months}` };
}

function program({ stored = null, damaged = false, last = null, setError } = {}) {
  let policy = stored;
  const calls = [];
  const invoke = vi.fn(async (cmd, args) => {
    calls.push([cmd, structuredClone(args)]);
    if (cmd === 'member_privacy_state') {
      const p = damaged ? null : (policy ?? { level: 'name_last4', retention_months: 6 });
      return {
        consent_version: 'member-privacy-v4',
        consent_text: p ? consent(p.level, p.retention_months) : null,
        policy: p,
        policy_error: damaged ? '회원 정보 설정 파일이 손상되었습니다.' : null,
        last_cleanup: last,
      };
    }
    if (cmd === 'member_privacy_set') {
      if (setError) throw setError;
      policy = { level: args.level, retention_months: args.retentionMonths };
      damaged = false;
      return policy;
    }
    throw `알 수 없는 명령: ${cmd}`;
  });
  return { invoke, calls, sets: () => calls.filter(([c]) => c === 'member_privacy_set').map(([, a]) => a) };
}

async function mount(p) {
  const box = document.createElement('div');
  document.body.append(box);
  const panel = mountPrivacyPanel(box, { invoke: p.invoke, t: (s) => s });
  await panel.loaded;
  return panel;
}

const optionTexts = (choice) => [...document.querySelectorAll(`[data-choice="${choice}"] label`)].map((l) => l.textContent);
const checked = (choice) => document.querySelector(`[data-choice="${choice}"] input:checked`)?.value ?? null;
const choose = (choice, value) => {
  document.querySelector(`[data-choice="${choice}"] input[value="${value}"]`).checked = true;
};
const preview = () => document.querySelector('.privacy-consent');
const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

describe('the member privacy panel', () => {
  it('offers the four levels, the three retention periods and the save button', async () => {
    await mount(program({ stored: { level: 'name', retention_months: 12 } }));
    expect(document.querySelector('.card-title').textContent).toBe('회원 정보 설정');
    expect(document.querySelector('[data-choice="level"] legend').textContent).toBe('회원 정보 받기');
    expect(optionTexts('level')).toEqual(['안 받음', '이름만', '이름+전화 뒷자리 4자리', '이름+전화 전체']);
    expect(document.querySelector('[data-choice="months"] legend').textContent).toBe('회원 정보 보관');
    expect(optionTexts('months')).toEqual(['3개월', '6개월', '12개월']);
    expect(document.querySelector('#privacy-save').textContent).toBe('회원 정보 설정 저장');
    expect(checked('level')).toBe('name');
    expect(checked('months')).toBe('12');
  });

  it('saves the chosen policy and then shows its consent text', async () => {
    const p = program();
    const panel = await mount(p);
    expect(preview().textContent).toBe(consent('name_last4', 6).ko);
    choose('level', 'name_phone');
    choose('months', '3');
    document.querySelector('#privacy-save').click();
    await flush();
    await panel.loaded;
    expect(p.sets()).toEqual([{ level: 'name_phone', retentionMonths: 3 }]);
    expect(preview().textContent).toBe(consent('name_phone', 3).ko);
    expect(checked('level')).toBe('name_phone');
  });

  it('shows a refused save and keeps the stored policy', async () => {
    const p = program({ setError: '회원 정보 보관 개월 수가 올바르지 않습니다.' });
    await mount(p);
    choose('months', '12');
    document.querySelector('#privacy-save').click();
    await flush();
    expect(document.querySelector('.privacy-result').textContent).toBe('회원 정보 보관 개월 수가 올바르지 않습니다.');
    expect(preview().textContent).toBe(consent('name_last4', 6).ko);
  });

  it('says a damaged policy file and lets the owner save a new policy over it', async () => {
    const p = program({ damaged: true });
    await mount(p);
    expect(document.querySelector('.privacy-error').hidden).toBe(false);
    expect(document.querySelector('.privacy-error').textContent).toBe('회원 정보 설정 파일이 손상되었습니다.');
    expect(preview().hidden).toBe(true);
    expect(checked('level')).toBe('name_last4');
    expect(checked('months')).toBe('6');
    document.querySelector('#privacy-save').click();
    await flush();
    expect(p.sets()).toEqual([{ level: 'name_last4', retentionMonths: 6 }]);
    expect(document.querySelector('.privacy-error').hidden).toBe(true);
    expect(preview().textContent).toBe(consent('name_last4', 6).ko);
  });

  it('shows the consent text in the interface language, Korean when the program has none in it', async () => {
    await mount(program());
    await switchLanguage('ja', { storage: memory() });
    expect(preview().textContent).toBe('氏名を収集します。6か月');
    expect(consentFor(consent('name', 6), 'de')).toBe(consent('name', 6).ko);
    expect(consentFor(consent('name', 6), 'zh')).toBe('zh name 6');
    expect(consentFor(null, 'ko')).toBe('');
  });

  it('keeps the line feeds of the consent text and shows markup in it as text', async () => {
    const p = program();
    p.invoke.mockImplementationOnce(async () => ({
      consent_version: 'member-privacy-v4',
      consent_text: { ko: '첫 줄\n<img src=x onerror=alert(1)>', en: '', ja: '', zh: '' },
      policy: { level: 'name', retention_months: 6 },
      policy_error: null,
      last_cleanup: null,
    }));
    await mount(p);
    expect(preview().textContent).toBe('첫 줄\n<img src=x onerror=alert(1)>');
    expect(document.querySelector('img')).toBeNull();
  });
});

describe('the last clean-up line', () => {
  const AT = 1_800_000_000;
  it.each([
    [null, '아직 자동 정리를 하지 않았어요'],
    [{ at: AT, ok: true, redacted: 3, error: null }, /^마지막 자동 정리: .+ · 3명 정리$/],
    [{ at: AT, ok: false, redacted: 0, error: '회원 정보 설정 파일이 손상되었습니다.' }, '마지막 자동 정리가 실패했어요: 회원 정보 설정 파일이 손상되었습니다. 하루 뒤 다시 시도해요.'],
  ])('for %j', async (last, said) => {
    await mount(program({ last }));
    const line = document.querySelector('.privacy-cleanup').textContent;
    if (said instanceof RegExp) expect(line).toMatch(said);
    else expect(line).toBe(said);
  });

  it('gives the run time in local date and time', () => {
    const [pattern, when, count] = cleanupLine({ at: AT, ok: true, redacted: 0, error: null }, 'ko');
    expect(pattern).toBe('마지막 자동 정리: {0} · {1}명 정리');
    expect(when).toBe(new Intl.DateTimeFormat('ko', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(AT * 1000)));
    expect(count).toBe(0);
  });
});

// The seal row: the desk's switch for old phones' unencrypted member requests.
function sealProgram({ seal = { ready: true, plain_count: 0, plain_last_at: 0, block_plain: false }, readError, setError } = {}) {
  const base = program();
  let stored = { ...seal };
  const invoke = vi.fn(async (cmd, args) => {
    if (cmd === 'shop_seal_state') {
      base.calls.push([cmd]);
      if (readError) throw readError;
      return { ...stored };
    }
    if (cmd === 'shop_seal_block_set') {
      base.calls.push([cmd, structuredClone(args)]);
      if (setError) throw setError;
      stored = { ...stored, block_plain: args.on };
      return { block_plain: args.on };
    }
    return base.invoke(cmd, args);
  });
  return { ...base, invoke };
}
const sealBox = () => document.getElementById('privacy-seal-block');
const sealStatus = () => document.querySelector('.privacy-seal-status');

describe('the seal row', () => {
  it('shows the switch as stored, with its help line, and no status while nothing was refused', async () => {
    await mount(sealProgram({ seal: { ready: true, plain_count: 0, plain_last_at: 0, block_plain: true } }));
    expect(document.querySelector('.privacy-seal label').textContent).toBe('옛 폰의 암호 없는 연결 막기');
    expect(document.querySelector('.privacy-seal .muted').textContent).toBe(
      '켜면 옛 폰 앱과, 폰 브라우저로 연 직원·검표 화면의 표 확인·회원 기능이 멈춥니다. 새 폰 앱은 그대로 됩니다.',
    );
    expect(sealBox().checked).toBe(true);
    expect(sealStatus().hidden).toBe(true);
  });

  it('words the status line for each state', () => {
    const AT = 1_800_000_000;
    const when = new Intl.DateTimeFormat('ko', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(AT * 1000));
    const cases = [
      [null, ['직원 폰 암호 설정을 읽지 못했습니다.'], true],
      [{ ready: false, plain_count: 3, plain_last_at: AT, block_plain: true }, ['직원 폰 암호 열쇠를 읽지 못했어요. 새 폰 앱의 회원 기능이 멈춰 있어요.'], true],
      [{ ready: true, plain_count: 2, plain_last_at: AT, block_plain: true }, ['옛 폰이나 브라우저 화면이 손님 정보를 암호 없이 보내려 해서 막았어요: {0}번 · 마지막 {1}', 2, when], true],
      [{ ready: true, plain_count: 2, plain_last_at: AT, block_plain: false }, ['옛 폰이나 브라우저 화면이 손님 정보를 암호 없이 보냈어요: {0}번 · 마지막 {1}', 2, when], true],
      [{ ready: true, plain_count: 0, plain_last_at: 0, block_plain: false }, [''], false],
    ];
    for (const [state, copy, warn] of cases) expect(sealLine(state, 'ko')).toEqual({ copy, warn });
  });

  it('fills the counted line on the page', async () => {
    await mount(sealProgram({ seal: { ready: true, plain_count: 4, plain_last_at: 1_800_000_000, block_plain: false } }));
    expect(sealStatus().hidden).toBe(false);
    expect(sealStatus().classList.contains('warn')).toBe(true);
    expect(sealStatus().textContent.startsWith('옛 폰이나 브라우저 화면이 손님 정보를 암호 없이 보냈어요: 4번 · 마지막 ')).toBe(true);
  });

  it('saves a change and loads the state again', async () => {
    const p = sealProgram();
    await mount(p);
    sealBox().checked = true;
    sealBox().dispatchEvent(new Event('change'));
    await flush();
    expect(p.calls.filter(([c]) => c.startsWith('shop_seal'))).toEqual([['shop_seal_state'], ['shop_seal_block_set', { on: true }], ['shop_seal_state']]);
    expect(sealBox().checked).toBe(true);
  });

  it('puts the switch back when the save fails, and says a failed read', async () => {
    await mount(sealProgram({ setError: '설정을 저장하지 못했습니다: 읽기 전용' }));
    sealBox().checked = true;
    sealBox().dispatchEvent(new Event('change'));
    await flush();
    expect(sealBox().checked).toBe(false);
    expect(sealStatus().textContent).toBe('직원 폰 암호 설정을 저장하지 못했습니다.');
    expect(sealStatus().classList.contains('warn')).toBe(true);

    document.body.innerHTML = '';
    await mount(sealProgram({ readError: '잠금 실패' }));
    expect(sealStatus().textContent).toBe('직원 폰 암호 설정을 읽지 못했습니다.');
    expect(sealStatus().hidden).toBe(false);
  });
});
