import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeCnonce, mountDoorPanel } from '../src/main/door-panel.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const NOW_MS = 1_800_000_000_123;
const EVIL = '<img src=x onerror=alert(1)>';
const SECRET = 'hunter2-relay-pw';
const WARN = '비밀번호가 없습니다 — 같은 와이파이에 있는 누구나 이 문을 열 수 있습니다. 셸리 앱에서 비밀번호를 걸고 여기에도 넣으세요.';

// The program's door store: it keeps passwords and never answers them.
function program({ doors = [], log = [], probe = { ok: true, protected: true, message: '셸리와 연결됐습니다.', raw: '{"output":false}' }, openError, probeError } = {}) {
  let stored = doors.map((d) => ({ ...d }));
  const entries = [...log];
  const calls = [];
  const listed = () => ({
    doors: stored.map(({ password, ...d }) => ({ ...d, protected: typeof password === 'string' && password !== '', warn: password ? '' : WARN })),
  });
  const invoke = vi.fn(async (cmd, args) => {
    calls.push([cmd, structuredClone(args)]);
    switch (cmd) {
      case 'door_list':
        return listed();
      case 'door_log':
        return { log: [...entries] };
      case 'door_save': {
        if (!args.ip.trim()) throw '셸리 주소가 필요합니다. 셸리 앱에서 IP를 확인하세요.';
        if (args.seconds === 0) throw '열려 있을 시간이 0초면 문이 안 열립니다.';
        if (args.seconds > 30) throw '30초까지만 됩니다. 그보다 길면 문이 아니라 열린 출입구입니다.';
        stored = stored.filter((d) => d.id !== args.id);
        stored.push({ ...args, name: args.name.trim(), ip: args.ip.trim(), user: args.user.trim() || 'admin' });
        return listed();
      }
      case 'door_remove':
        stored = stored.filter((d) => d.id !== args.id);
        return listed();
      case 'door_open': {
        const door = stored.find((d) => d.id === args.doorId);
        if (!door) throw '없는 문입니다.';
        if (openError) throw openError;
        entries.push({ at: args.nowUnix, door: door.name, opened: true, why: '', by: '사장', reason: args.reason });
        return { opened: true, seconds: door.seconds };
      }
      case 'door_probe':
        if (!stored.some((d) => d.id === args.id)) throw '없는 문입니다.';
        if (probeError) throw probeError;
        return probe;
    }
    throw `알 수 없는 명령: ${cmd}`;
  });
  return { invoke, calls, stored: () => stored, entries, of: (cmd) => calls.filter(([c]) => c === cmd).map(([, a]) => a) };
}

const FRONT = { id: '정문', name: '정문', ip: '192.168.0.51', gen: 2, channel: 0, seconds: 5, user: 'admin', password: SECRET };
const BACK = { id: 'door-1', name: '', ip: '192.168.0.52:8080', gen: 1, channel: 1, seconds: 7, user: 'admin', password: '' };

async function mount(p, { ask = vi.fn(async () => true), onChange = vi.fn() } = {}) {
  const box = document.createElement('div');
  document.body.append(box);
  const panel = mountDoorPanel(box, { invoke: p.invoke, t: (s) => s, onChange, ask, now: () => NOW_MS, cnonce: () => '0123456789abcdef0123456789abcdef' });
  await panel.loaded;
  return { panel, ask, onChange };
}

const $ = (sel) => document.querySelector(sel);
const row = (id) => [...document.querySelectorAll('.door-row')].find((r) => r.dataset.door === id);
const answer = () => $('.door-answer').textContent;
const note = () => $('.door-form-note').textContent;
const fill = (values) => {
  for (const [key, value] of Object.entries(values)) $(`#door-${key}`).value = value;
};

describe('the door list', () => {
  it('shows each door with its facts, its warning and its buttons', async () => {
    const { onChange } = await mount(program({ doors: [FRONT, BACK] }));
    const front = row('정문');
    expect(front.querySelector('.door-title').textContent).toBe('정문');
    expect(front.querySelector('.door-facts').textContent).toBe('192.168.0.51 · 2세대 · 채널 0 · 5초');
    expect(front.querySelector('.door-warn')).toBeNull();
    expect([...front.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['지금 열기', '확인', '지우기']);
    const back = row('door-1');
    expect(back.querySelector('.door-title').textContent).toBe('(이름 없음)');
    expect(back.querySelector('.door-facts').textContent).toBe('192.168.0.52:8080 · 1세대 · 채널 1 · 7초');
    expect(back.querySelector('.door-warn').textContent).toBe(WARN);
    // Opening the panel loads the doors, so the check-in knows them.
    expect(onChange).toHaveBeenCalledWith([expect.objectContaining({ id: '정문' }), expect.objectContaining({ id: 'door-1' })]);
  });

  it('says when no door is registered', async () => {
    await mount(program());
    expect($('.door-empty').textContent).toContain('아직 등록된 문이 없습니다.');
  });

  it('opens a door by hand with the owner’s reason and says for how long', async () => {
    const p = program({ doors: [FRONT] });
    await mount(p);
    row('정문').querySelector('.door-open').click();
    await flush();
    expect(p.of('door_open')).toEqual([{ doorId: '정문', reason: '사장이 직접 열었습니다', nowUnix: 1_800_000_000, cnonce: '0123456789abcdef0123456789abcdef' }]);
    expect(answer()).toBe('문 열렸습니다 — 5초 뒤 닫힙니다');
    // The log shows the opening at once.
    expect($('.door-log-table tbody').textContent).toContain('열림');
  });

  it('shows the relay’s refusal of a hand opening', async () => {
    const p = program({ doors: [FRONT], openError: '셸리가 401 로 거절했습니다: Unauthorized' });
    await mount(p);
    row('정문').querySelector('.door-open').click();
    await flush();
    expect(answer()).toBe('셸리가 401 로 거절했습니다: Unauthorized');
  });

  it('checks a door without opening it', async () => {
    const p = program({ doors: [FRONT] });
    await mount(p);
    row('정문').querySelector('.door-check').click();
    await flush();
    expect(p.of('door_probe')).toEqual([{ id: '정문', cnonce: '0123456789abcdef0123456789abcdef' }]);
    expect(p.of('door_open')).toEqual([]);
    expect(answer()).toBe('닿았습니다 — {"ok":true,"protected":true,"message":"셸리와 연결됐습니다.","raw":"{\\"output\\":false}"} (문은 열지 않았습니다)');
  });

  it.each([
    ['unreachable', { ok: false, message: '셸리에 닿지 못했습니다: 응답이 3초 안에 오지 않았습니다' }, '셸리에 닿지 못했습니다: 응답이 3초 안에 오지 않았습니다 (문은 열지 않았습니다)'],
    ['answering 500', { ok: false, message: '셸리가 500 로 답했습니다.', raw: 'busy' }, '셸리가 500 로 답했습니다. (문은 열지 않았습니다)busy'],
  ])('does not call a relay that is %s reached', async (_, probe, said) => {
    await mount(program({ doors: [FRONT], probe }));
    row('정문').querySelector('.door-check').click();
    await flush();
    expect(answer()).toBe(said);
    expect(answer()).not.toContain('닿았습니다 —');
    expect($('.door-answer .notice').classList.contains('warn')).toBe(true);
  });

  it('removes a door only after the question', async () => {
    const p = program({ doors: [FRONT, BACK] });
    const ask = vi.fn(async () => false);
    const { onChange } = await mount(p, { ask });
    row('정문').querySelector('.door-remove').click();
    await flush();
    expect(ask).toHaveBeenCalledWith(expect.objectContaining({ title: '이 문을 지울까요?', text: '설정만 지웁니다. 스위치는 그대로 있습니다.', confirm: '지웁니다' }));
    expect(p.of('door_remove')).toEqual([]);

    ask.mockResolvedValue(true);
    row('정문').querySelector('.door-remove').click();
    await flush();
    expect(p.of('door_remove')).toEqual([{ id: '정문' }]);
    expect(row('정문')).toBeUndefined();
    expect(onChange).toHaveBeenLastCalledWith([expect.objectContaining({ id: 'door-1' })]);
  });
});

describe('the door form', () => {
  it('starts with the hints and defaults', async () => {
    await mount(program());
    expect($('#door-name').getAttribute('placeholder')).toBe('정문');
    expect($('#door-ip').getAttribute('placeholder')).toBe('192.168.0.51');
    expect($('#door-user').getAttribute('placeholder')).toBe('admin');
    expect($('#door-password').getAttribute('placeholder')).toBe('셸리에 걸어 둔 비밀번호');
    expect($('#door-password').type).toBe('password');
    expect($('#door-gen').value).toBe('2');
    expect([...$('#door-gen').options].map((o) => o.value)).toEqual(['2', '1']);
    expect($('#door-channel').value).toBe('0');
    expect($('#door-seconds').value).toBe('5');
    const labels = [...document.querySelectorAll('.door-form .send-label')].map((l) => l.textContent);
    expect(labels).toEqual(['이름', '셸리 주소', '세대', '채널', '열림 시간(초)', '셸리 아이디 · 비밀번호']);
    expect($('#door-save').textContent).toBe('문 저장');
    expect($('#door-probe-form').textContent).toBe('연결만 확인');
  });

  it('saves a door under its trimmed name, says so and forgets the password', async () => {
    const p = program();
    const { onChange } = await mount(p);
    fill({ name: '  정문 ', ip: ' 192.168.0.51 ', gen: '1', channel: '2', seconds: '7', user: '', password: SECRET });
    $('#door-save').click();
    await flush();
    expect(p.of('door_save')).toEqual([{ id: '정문', name: '정문', ip: ' 192.168.0.51 ', gen: 1, channel: 2, seconds: 7, user: '', password: SECRET }]);
    expect(note()).toBe('저장했습니다.');
    expect($('#door-password').value).toBe('');
    expect(document.body.innerHTML).not.toContain(SECRET);
    expect(row('정문').querySelector('.door-facts').textContent).toBe('192.168.0.51 · 1세대 · 채널 2 · 7초');
    expect(onChange).toHaveBeenLastCalledWith([expect.not.objectContaining({ password: expect.anything() })]);
  });

  it('gives a door without a name a time-made id', async () => {
    const p = program();
    await mount(p);
    fill({ name: '   ', ip: '192.168.0.60' });
    $('#door-save').click();
    await flush();
    expect(p.of('door_save')[0]).toMatchObject({ id: `door-${NOW_MS}`, name: '' });
  });

  it.each([
    ['31 seconds', { ip: '192.168.0.51', seconds: '31' }, '30초까지만 됩니다. 그보다 길면 문이 아니라 열린 출입구입니다.', true],
    ['no address', { ip: '  ' }, '셸리 주소가 필요합니다. 셸리 앱에서 IP를 확인하세요.', true],
    ['a channel of -1', { ip: '192.168.0.51', channel: '-1' }, '채널은 0 이상의 정수로 적어 주세요.', false],
    ['half a second', { ip: '192.168.0.51', seconds: '1.5' }, '열림 시간은 초 단위 정수로 적어 주세요.', false],
  ])('refuses %s and keeps what was typed', async (_, values, said, sent) => {
    const p = program();
    await mount(p);
    fill({ name: '뒷문', password: SECRET, ...values });
    $('#door-save').click();
    await flush();
    expect(note()).toBe(said);
    expect(p.of('door_save')).toHaveLength(sent ? 1 : 0);
    expect($('#door-password').value).toBe(SECRET);
    expect($('#door-name').value).toBe('뒷문');
    expect(p.stored()).toEqual([]);
  });

  it('checks the typed relay through a temporary door and always removes it', async () => {
    for (const probeError of [undefined, '없는 문입니다.']) {
      const p = program({ doors: [FRONT], probeError });
      const { onChange } = await mount(p);
      onChange.mockClear();
      fill({ name: '뒷문', ip: '192.168.0.70', password: SECRET });
      $('#door-probe-form').click();
      await flush();
      expect(p.calls.map(([c]) => c).filter((c) => c !== 'door_log' && c !== 'door_list')).toEqual(['door_save', 'door_probe', 'door_remove']);
      expect(p.of('door_save')[0]).toMatchObject({ id: '__probe__', name: '확인용', ip: '192.168.0.70', password: SECRET });
      expect(p.of('door_probe')[0].id).toBe('__probe__');
      expect(p.of('door_remove')).toEqual([{ id: '__probe__' }]);
      expect(p.stored().map((d) => d.id)).toEqual(['정문']);
      expect(note()).toContain(probeError ?? '닿았습니다 — ');
      expect(document.querySelectorAll('.door-row')).toHaveLength(1);
      expect(onChange.mock.calls.flat(2).some((d) => d.id === '__probe__')).toBe(false);
      document.body.innerHTML = '';
    }
  });
});

describe('the door log', () => {
  it('shows the newest 60 entries first, with the outcome of each', async () => {
    const log = Array.from({ length: 70 }, (_, i) => ({ at: 1_800_000_000 + i, asset: `GYM/M${i}`, door: '정문', opened: false, why: '기한이 지났습니다' }));
    log.push({ at: 1_800_000_100, door: '정문', opened: true, why: '', by: '사장', reason: '사장이 직접 열었습니다' });
    log.push({ at: 1_800_000_200, asset: 'GYM/M99', door: '뒷문', opened: false, why: '' });
    await mount(program({ log }));
    expect([...document.querySelectorAll('.door-log-table th')].map((th) => th.textContent)).toEqual(['때', '문', '누구', '결과']);
    const lines = [...document.querySelectorAll('.door-log-table tbody tr')].map((tr) => [...tr.children].slice(1).map((td) => td.textContent));
    expect(lines).toHaveLength(60);
    expect(lines[0]).toEqual(['뒷문', 'GYM/M99', '거절']);
    expect(lines[1]).toEqual(['정문', '', '열림']);
    expect(lines[2]).toEqual(['정문', 'GYM/M69', '기한이 지났습니다']);
    expect(lines[59]).toEqual(['정문', 'GYM/M12', '기한이 지났습니다']);
  });

  it('says when nothing has come or gone', async () => {
    await mount(program());
    expect($('.door-log').textContent).toBe('아직 드나든 기록이 없습니다.');
    expect($('.door-panel').textContent).toContain('드나든 기록');
  });
});

describe('texts from files and relays', () => {
  it('go onto the page as text', async () => {
    const p = program({
      doors: [{ ...FRONT, id: EVIL, name: EVIL, ip: EVIL }],
      log: [{ at: 1_800_000_000, asset: EVIL, door: EVIL, opened: false, why: EVIL }],
      probe: { ok: false, message: EVIL, raw: EVIL },
    });
    const ask = vi.fn(async () => false);
    await mount(p, { ask });
    row(EVIL).querySelector('.door-check').click();
    await flush();
    row(EVIL).querySelector('.door-remove').click();
    await flush();
    expect(row(EVIL).querySelector('.door-title').textContent).toBe(EVIL);
    expect(row(EVIL).querySelector('.door-facts').textContent).toContain(EVIL);
    expect($('.door-log-table tbody').textContent).toContain(EVIL);
    expect(answer()).toContain(EVIL);
    expect(ask.mock.calls[0][0].lines.flat()[0].textContent).toBe(EVIL);
    expect(document.querySelector('img')).toBeNull();
  });
});

describe('the client nonce', () => {
  it('is 16 random bytes as 32 lower-case hex digits', () => {
    const bytes = [0, 1, 15, 16, 127, 128, 200, 255, 10, 11, 12, 13, 14, 171, 205, 239];
    expect(makeCnonce((buf) => (buf.set(bytes), buf))).toBe('00010f107f80c8ff0a0b0c0d0eabcdef');
    expect(makeCnonce()).toMatch(/^[0-9a-f]{32}$/);
    expect(makeCnonce()).not.toBe(makeCnonce());
  });
});
