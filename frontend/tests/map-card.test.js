import { afterEach, describe, expect, it, vi } from 'vitest';
import { AREAS, CATEGORIES, mapCard, searchAreas, shownProblems } from '../src/main/map-card.js';
import { followOpenSwitch, mapStatusLine } from '../src/main/map-status.js';
import { showMapRow } from '../src/main/sidebar.js';
import { renderMapPart } from '../src/main/status-page.js';

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const NOW = 1_800_000_000;
const ISSUER = 'RMapSigner1111111111111111111111111';

// The program's side: map.json, the status and what each command was given.
function program({ stored = {}, status = {}, tunnel = null, issuer = ISSUER, publishError, unpublishError } = {}) {
  const file = { registered: false, name: '', category: '', area: '', shop_url: '', ...stored };
  const calls = [];
  let st = { card_pending: false, card_ok_at: 0, beat_ok_at: 0, closed: false, last_error: '', area: file.area, temporary_url: false, ...status };
  const call = vi.fn(async (cmd, args) => {
    calls.push([cmd, structuredClone(args)]);
    if (cmd === 'map_load')
      return { registered: file.registered, name: file.name, category: file.category, area: file.area, shop_url: file.shop_url, tunnel_url: tunnel, order_url: '', issuer, areas: [], categories: [] };
    if (cmd === 'map_check') {
      const d = args.draft;
      const problems = [];
      if (!d.name.trim()) problems.push('가게 이름은 1~40자여야 해요.');
      if (!CATEGORIES.some((c) => c.key === d.category)) problems.push('업종을 골라 주세요.');
      if (!/^[0-9b-hjkmnp-z]{5}$/.test(d.area.trim())) problems.push('동네는 5자리 지역 코드만 쓸 수 있어요. 정확한 위치는 받지 않아요.');
      const url = d.shop_url.trim();
      if (url && !url.startsWith('https://')) problems.push('가게 링크는 https:// 로 시작해야 해요.');
      return {
        problems,
        preview: { name: d.name.trim(), category: d.category, area: d.area.trim(), shopUrl: url || null },
        temporary_url: url.endsWith('.trycloudflare.com'),
        no_url: !url,
      };
    }
    if (cmd === 'map_publish') {
      if (publishError) throw publishError;
      Object.assign(file, args.draft, { registered: true });
      return { ok: true, issuer, id: `${issuer}/my-cafe` };
    }
    if (cmd === 'map_unpublish') {
      if (unpublishError) throw unpublishError;
      file.registered = false;
      return { ok: true };
    }
    if (cmd === 'map_status') return { registered: file.registered, ...st };
    return null;
  });
  return { call, calls, file, setStatus: (s) => (st = { ...st, ...s }), count: (cmd) => calls.filter(([c]) => c === cmd).length };
}

async function mount(p, { ask = vi.fn(async () => true), visible = () => true } = {}) {
  const view = mapCard({ call: p.call, ask, visible, now: () => NOW });
  document.body.append(view.card);
  await view.load();
  await vi.advanceTimersByTimeAsync(0);
  return { view, ask };
}

const $ = (sel) => document.querySelector(sel);
const type = (sel, value) => {
  const el = $(sel);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
const problemTexts = () => [...document.querySelectorAll('.map-problems li')].map((li) => li.textContent);

describe('the area search', () => {
  it.each([
    ['', AREAS.length, null],
    ['wydk8', 3, null],
    [' WYDK8 ', 3, null],
    ['강남', 1, null],
    ['서울 강남', 1, null],
    ['서울강남구', 1, null],
    ['수원', 4, null],
    ['부산', 0, '표에 없는 동네예요. 아래 「지역 코드 직접 넣기」를 써 주세요.'],
    // Not a code: "a" is outside the alphabet, so it is looked up as a name.
    ['wyda8', 0, '표에 없는 동네예요. 아래 「지역 코드 직접 넣기」를 써 주세요.'],
  ])('%j finds %i rows', (query, rows, note) => {
    const found = searchAreas(query);
    expect(found.rows).toHaveLength(rows);
    expect(found.note).toBe(note);
  });

  it('shows a valid code that no row has as one chip of its own', () => {
    expect(searchAreas('wydq9').rows).toEqual([{ name: 'wydq9', group: '', area: 'wydq9', code: true }]);
  });
});

describe('the problems shown while the form is filled', () => {
  const all = ['가게 이름은 1~40자여야 해요.', '업종을 골라 주세요.', '동네는 5자리 지역 코드만 쓸 수 있어요. 정확한 위치는 받지 않아요.', '가게 링크는 https:// 로 시작해야 해요.'];
  it.each([
    [{ name: '', category: '', area: '' }, ['가게 링크는 https:// 로 시작해야 해요.']],
    [{ name: ' ', category: 'cafe', area: '' }, ['업종을 골라 주세요.', '가게 링크는 https:// 로 시작해야 해요.']],
    [{ name: 'A', category: '', area: 'wyd' }, ['가게 이름은 1~40자여야 해요.', '동네는 5자리 지역 코드만 쓸 수 있어요. 정확한 위치는 받지 않아요.', '가게 링크는 https:// 로 시작해야 해요.']],
  ])('for %j', (draft, shown) => {
    expect(shownProblems(all, draft)).toEqual(shown);
  });
});

describe('the status line', () => {
  const line = (s) => {
    const l = mapStatusLine(s, NOW);
    return [l.copy[0].replace('{0}', l.copy[1] ?? ''), l.level];
  };
  it.each([
    [{ registered: false, closed: true, beat_ok_at: NOW - 60 }, '지도: 안 올림', 'idle'],
    [{ registered: true, closed: true, beat_ok_at: NOW - 60 }, '지도: 올림 · 지금 닫음 — 손님 지도에는 「쉬는 중」으로 보여요', 'idle'],
    [{ registered: true, beat_ok_at: NOW - 5 }, '지도: 올림 · 영업 중 신호 1분 전 보냄', 'ok'],
    [{ registered: true, beat_ok_at: NOW - 59 * 60 - 59 }, '지도: 올림 · 영업 중 신호 59분 전 보냄', 'ok'],
    [{ registered: true, beat_ok_at: NOW - 60 * 60 }, '지도: 올림 · 영업 중 신호 1시간 전 보냄', 'ok'],
    [{ registered: true, beat_ok_at: NOW - 150 * 60 }, '지도: 올림 · 영업 중 신호 2시간 전 보냄', 'ok'],
    // A clock that went back still says at least a minute.
    [{ registered: true, beat_ok_at: NOW + 300 }, '지도: 올림 · 영업 중 신호 1분 전 보냄', 'ok'],
    [{ registered: true, beat_ok_at: 0, last_error: '' }, '지도: 올림 · 아직 신호를 못 보냈어요 — 5분마다 조용히 다시 해요', 'idle'],
    [{ registered: true, beat_ok_at: 0, last_error: '3곳 모두 받지 않았습니다.' }, '지도: 올림 · 아직 신호를 못 보냈어요 — 5분마다 조용히 다시 해요', 'warn'],
  ])('%j says %j', (status, text, level) => {
    expect(line(status)).toEqual([text, level]);
  });

  it('the sidebar row says only whether the shop is on the map, and keeps its last word on no answer', () => {
    document.body.innerHTML = '<button class="status-row soon" data-row="map"><span class="dot" data-level="idle"></span><span class="row-name">가게 지도</span><span class="row-state">준비 중</span></button>';
    const row = document.querySelector('.status-row');
    showMapRow(document, { registered: true, beat_ok_at: 0 });
    expect(row.querySelector('.row-state').textContent).toBe('지도: 올림');
    expect(row.querySelector('.dot').dataset.level).toBe('ok');
    expect(row.classList.contains('soon')).toBe(false);
    showMapRow(document, null);
    expect(row.querySelector('.row-state').textContent).toBe('지도: 올림');
    showMapRow(document, { registered: false });
    expect(row.querySelector('.row-state').textContent).toBe('지도: 안 올림');
    expect(row.querySelector('.dot').dataset.level).toBe('idle');
  });
  it('the status page part shows the same line and leads to the card', () => {
    document.body.innerHTML = '<article class="part" data-part="map"><span class="dot"></span><div data-slot="parts-map"></div></article>';
    const part = document.querySelector('.part');
    renderMapPart(part, { ok: true, value: { registered: true, closed: true } });
    expect(part.querySelector('.map-status').textContent).toBe('지도: 올림 · 지금 닫음 — 손님 지도에는 「쉬는 중」으로 보여요');
    const button = part.querySelector('button');
    expect([button.textContent, button.dataset.goto, button.dataset.shopTab]).toEqual(['지도 카드 열기', 'shop', 'info']);
    renderMapPart(part, { ok: false, error: '<i>no</i>' });
    expect(part.querySelector('i')).toBeNull();
    expect(part.querySelector('.dot').dataset.level).toBe('unknown');
  });
});

describe('the map card', () => {
  it('fills empty fields from map_load, as text only, and offers the tunnel address', async () => {
    vi.useFakeTimers();
    const evil = '<img src=x onerror="window.hit=1">';
    const p = program({ stored: { name: evil, category: 'cafe', area: 'wydk8', shop_url: 'https://sonamu.example.com' }, tunnel: 'https://quiet-river.trycloudflare.com', issuer: `${ISSUER}${evil}` });
    await mount(p);
    expect($('#map-name').value).toBe(evil);
    expect($('[data-category="cafe"]').getAttribute('aria-pressed')).toBe('true');
    expect([...document.querySelectorAll('[data-area="wydk8"]')].map((b) => b.getAttribute('aria-pressed'))).toEqual(['true', 'true', 'true']);
    expect($('#map-link').value).toBe('https://sonamu.example.com');
    expect($('.map-issuer').textContent).toContain('지도 서명 주소 — 이 컴퓨터의 가게 열쇠에서 나온 주소입니다. 손님 지도는 이 주소의 서명만 이 가게로 믿습니다.');
    expect($('.map-issuer-address').textContent).toBe(`${ISSUER}${evil}`);
    expect(document.querySelector('img')).toBeNull();
    expect($('.map-preview').textContent).toContain(evil);

    const button = $('#map-use-tunnel');
    expect(button.hidden).toBe(false);
    button.click();
    expect($('#map-link').value).toBe('https://quiet-river.trycloudflare.com');
    expect(button.hidden).toBe(true);
    await vi.advanceTimersByTimeAsync(250);
    expect(p.calls.filter(([c]) => c === 'map_check').at(-1)[1].draft.shop_url).toBe('https://quiet-river.trycloudflare.com');
    expect($('.map-link-note').textContent).toContain('임시 주소예요 — 재시작마다 바뀌어 지도에서 열리지 않아요. 켜져 있는 동안은 바뀐 주소로 다시 올리지만, 그 사이 손님은 헛걸음해요. 고정 이름 터널(내 도메인)을 쓰세요.');
    expect($('.map-tunnel-help').textContent).toContain('8790');
  });

  it('checks once, 250 ms after the last change, and keeps the button off while any problem stands', async () => {
    vi.useFakeTimers();
    const p = program();
    await mount(p);
    const checks = () => p.count('map_check');
    const first = checks();
    // A new form shows nothing about the fields not filled yet.
    expect(problemTexts()).toEqual([]);
    expect($('#map-publish').disabled).toBe(true);
    expect($('#map-publish').textContent).toBe('올리기');
    expect($('#map-withdraw').hidden).toBe(true);

    type('#map-name', '소');
    await vi.advanceTimersByTimeAsync(200);
    type('#map-name', '소나무 카페');
    await vi.advanceTimersByTimeAsync(249);
    expect(checks()).toBe(first);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(first + 1);
    expect(p.calls.at(-1)).toEqual(['map_check', { draft: { name: '소나무 카페', category: '', area: '', shop_url: '' } }]);
    expect($('#map-publish').disabled).toBe(true);

    $('[data-category="cafe"]').click();
    $('[data-area="wydm7"]').click();
    await vi.advanceTimersByTimeAsync(250);
    expect(checks()).toBe(first + 2);
    expect(problemTexts()).toEqual([]);
    expect($('#map-publish').disabled).toBe(false);
    expect($('.map-preview').textContent).toContain('카페');
    expect($('.map-preview').textContent).toContain('서울 강남구 (wydm7) 약 5km 칸');
    expect($('.map-preview').textContent).toContain('이 컴퓨터가 켜져 있는 동안 5분마다');
    expect($('.map-link-note').textContent).toBe('가게 링크가 없으면 지도에는 보이지만 손님이 가게를 열 수 없어요. 「바깥 연결」을 켜거나 고정 주소를 넣어 주세요.');

    type('#map-link', 'http://sonamu.example.com');
    expect($('#map-publish').disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(250);
    expect(problemTexts()).toEqual(['가게 링크는 https:// 로 시작해야 해요.']);
    expect($('#map-publish').disabled).toBe(true);
    expect($('.map-link-note').textContent).toBe('');

    type('#map-link', 'https://sonamu.example.com');
    await vi.advanceTimersByTimeAsync(250);
    expect($('.map-link-note').textContent).toBe('고정 주소예요. 손님 지도의 [가게 열기]가 이 주소를 엽니다.');
    expect($('#map-publish').disabled).toBe(false);

    // A name typed and wiped again counts as not filled.
    type('#map-name', '');
    await vi.advanceTimersByTimeAsync(250);
    expect(problemTexts()).toEqual([]);
    expect($('#map-publish').disabled).toBe(true);
  });

  it('takes a typed area code when it is valid and says why when it is not', async () => {
    vi.useFakeTimers();
    const p = program({ stored: { name: 'A', category: 'cafe', area: 'wydk8' } });
    await mount(p);
    type('#map-area-code', 'wyd!8');
    expect($('.map-code-note').hidden).toBe(false);
    expect($('.map-code-note').textContent).toBe('동네는 5자리 지역 코드만 쓸 수 있어요. 정확한 위치는 받지 않아요.');
    await vi.advanceTimersByTimeAsync(250);
    // The chosen area stays.
    expect(p.calls.filter(([c]) => c === 'map_check').at(-1)[1].draft.area).toBe('wydk8');
    type('#map-area-code', 'WYDQ9');
    expect($('.map-code-note').hidden).toBe(true);
    await vi.advanceTimersByTimeAsync(250);
    expect(p.calls.at(-1)[1].draft.area).toBe('wydq9');

    type('#map-area-search', '부산');
    expect($('.map-area-note').textContent).toBe('표에 없는 동네예요. 아래 「지역 코드 직접 넣기」를 써 주세요.');
    type('#map-area-search', 'wydq9');
    const chip = $('[data-area="wydq9"]');
    expect(chip.textContent).toBe('wydq9');
    expect(chip.getAttribute('aria-pressed')).toBe('true');
  });

  it('publishes, says so, and reads the status at once and again 8 s later', async () => {
    vi.useFakeTimers();
    const p = program({ stored: { name: '소나무 카페', category: 'cafe', area: 'wydk8', shop_url: 'https://sonamu.example.com' } });
    await mount(p);
    expect($('.map-status').textContent).toBe('지도: 안 올림');
    expect($('#map-publish').disabled).toBe(false);
    const statuses = p.count('map_status');
    $('#map-publish').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.calls.find(([c]) => c === 'map_publish')[1]).toEqual({ draft: { name: '소나무 카페', category: 'cafe', area: 'wydk8', shop_url: 'https://sonamu.example.com' } });
    expect($('.map-result').textContent).toBe('올렸어요. 손님 지도에 곧 보입니다 — 이 컴퓨터가 켜져 있는 동안 「영업 중」으로 떠요.');
    expect(p.count('map_status')).toBe(statuses + 1);
    expect($('.map-status').textContent).toBe('지도: 올림 · 아직 신호를 못 보냈어요 — 5분마다 조용히 다시 해요');
    expect($('#map-publish').textContent).toBe('고친 내용 다시 올리기');
    expect($('#map-withdraw').hidden).toBe(false);

    p.setStatus({ beat_ok_at: NOW - 10 });
    await vi.advanceTimersByTimeAsync(7999);
    expect(p.count('map_status')).toBe(statuses + 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.count('map_status')).toBe(statuses + 2);
    expect($('.map-status').textContent).toBe('지도: 올림 · 영업 중 신호 1분 전 보냄');
  });

  it('shows a refusal as it comes and stays unpublished', async () => {
    vi.useFakeTimers();
    const p = program({ stored: { name: 'A', category: 'cafe', area: 'wydk8' }, publishError: '지도 설정을 저장하지 못했습니다: Permission denied <b>x</b>' });
    await mount(p);
    $('#map-publish').click();
    await vi.advanceTimersByTimeAsync(0);
    expect($('.map-result').textContent).toBe('지도 설정을 저장하지 못했습니다: Permission denied <b>x</b>');
    expect($('.map-result b')).toBeNull();
    expect($('#map-publish').textContent).toBe('올리기');
    expect($('#map-publish').disabled).toBe(false);
    expect($('#map-withdraw').hidden).toBe(true);
  });

  it('withdraws only after the owner agrees', async () => {
    vi.useFakeTimers();
    const p = program({ stored: { registered: true, name: 'A', category: 'cafe', area: 'wydk8' }, status: { beat_ok_at: NOW - 120 } });
    const ask = vi.fn(async () => false);
    await mount(p, { ask });
    expect($('.map-status').textContent).toBe('지도: 올림 · 영업 중 신호 2분 전 보냄');
    expect($('#map-publish').textContent).toBe('고친 내용 다시 올리기');
    $('#map-withdraw').click();
    await vi.advanceTimersByTimeAsync(0);
    const asked = ask.mock.calls[0][0];
    expect(`${asked.title} ${asked.text}`).toBe('지도에서 내릴까요? 손님 지도에서 가게와 「영업 중」 표시가 사라집니다.');
    expect(p.count('map_unpublish')).toBe(0);

    ask.mockResolvedValue(true);
    $('#map-withdraw').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.count('map_unpublish')).toBe(1);
    expect($('.map-result').textContent).toBe('지도에서 내렸어요.');
    expect($('.map-status').textContent).toBe('지도: 안 올림');
    expect($('#map-withdraw').hidden).toBe(true);
    expect($('#map-publish').textContent).toBe('올리기');
  });

  it('keeps the shop on the map when withdrawing fails', async () => {
    vi.useFakeTimers();
    const p = program({ stored: { registered: true, name: 'A', category: 'cafe', area: 'wydk8' }, unpublishError: '지도 설정을 저장하지 못했습니다: Read-only file system' });
    await mount(p);
    $('#map-withdraw').click();
    await vi.advanceTimersByTimeAsync(0);
    expect($('.map-result').textContent).toBe('지도 설정을 저장하지 못했습니다: Read-only file system');
    expect($('#map-withdraw').hidden).toBe(false);
    expect(p.file.registered).toBe(true);
  });

  it('reads the status every 60 s while the page shows, with the relay answer as text', async () => {
    vi.useFakeTimers();
    let shown = true;
    const p = program({ stored: { registered: true, name: 'A', category: 'cafe', area: 'wydk8' } });
    await mount(p, { visible: () => shown });
    const statuses = p.count('map_status');
    p.setStatus({ last_error: '<script>x</script> blocked: test' });
    await vi.advanceTimersByTimeAsync(60000);
    expect(p.count('map_status')).toBe(statuses + 1);
    expect($('.map-status').dataset.level).toBe('warn');
    expect($('.map-status-why').textContent).toBe('<script>x</script> blocked: test');
    expect($('.map-status-why script')).toBeNull();
    shown = false;
    await vi.advanceTimersByTimeAsync(120000);
    expect(p.count('map_status')).toBe(statuses + 1);
  });
});

describe('switching the shop open or closed', () => {
  it('asks for the presence 1.5 s later and reads the status 9 s after that, errors ignored', async () => {
    vi.useFakeTimers();
    const presenceNow = vi.fn(async () => {
      throw new Error('no');
    });
    const refresh = vi.fn();
    followOpenSwitch({ presenceNow, refresh });
    await vi.advanceTimersByTimeAsync(1499);
    expect(presenceNow).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(presenceNow).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(8999);
    expect(refresh).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});
