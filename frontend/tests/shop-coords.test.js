import { afterEach, describe, expect, it, vi } from 'vitest';
import { SHOP_OPEN_CHANGED } from '../src/main/map-status.js';
import { shopGroups } from '../src/main/shop-settings.js';

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const CHECK = 'https://www.openstreetmap.org/?mlat=37.5665&mlon=126.978#map=17/37.5665/126.978';

// The program's answers to parse_coords for the texts these tests type.
const PARSED = {
  '37.5665, 126.9780': { ok: true, lat: 37.5665, lon: 126.978, check_url: CHECK },
  '37.1234567, 127': { ok: true, lat: 37.123457, lon: 127.0, check_url: 'https://www.openstreetmap.org/?mlat=37.1234567&mlon=127#map=17/37.1234567/127' },
  '서울 어딘가': { ok: false, why: '좌표를 찾지 못했습니다' },
  '91, 0': { ok: false, why: '좌표 범위를 벗어났습니다' },
  '   ': { ok: false },
  '': { ok: false },
};

function program(stored = {}) {
  const saves = [];
  const call = vi.fn(async (cmd, args) => {
    if (cmd === 'shop_load') return structuredClone(stored);
    if (cmd === 'shop_save') return saves.push(structuredClone(args.shop)), null;
    if (cmd === 'parse_coords') return PARSED[args.input] ?? { ok: false, why: '좌표를 찾지 못했습니다' };
    if (cmd === 'unsellable') return [];
    if (cmd === 'shop_open_now') return { open: true, why: 'no_hours', say: '' };
    return null;
  });
  return { call, saves };
}

async function mount(p, openLink = vi.fn()) {
  const view = shopGroups({ call: p.call, dialogs: { showMessage: vi.fn() }, openLink });
  document.body.append(view.info, view.hours, view.menu);
  await view.load();
  await vi.advanceTimersByTimeAsync(0);
  return { view, openLink };
}

const type = async (text) => {
  const el = document.querySelector('#shop-coords');
  el.value = text;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  await vi.advanceTimersByTimeAsync(0);
};
const answer = () => document.querySelector('.shop-coords-answer').textContent;

describe('the coordinate field', () => {
  it('stores the point the program read and opens its checking link outside', async () => {
    vi.useFakeTimers();
    const p = program({ name: '소나무 카페' });
    const { openLink } = await mount(p);
    await type('37.5665, 126.9780');
    expect(answer()).toContain('위도 37.5665 · 경도 126.978');
    document.querySelector('#shop-coords-check').click();
    expect(openLink).toHaveBeenCalledWith(CHECK);
    await vi.advanceTimersByTimeAsync(600);
    expect(p.saves).toHaveLength(1);
    expect(p.saves[0]).toMatchObject({ lat: 37.5665, lon: 126.978 });
  });

  it('stores the rounded point, not the typed digits', async () => {
    vi.useFakeTimers();
    const p = program();
    await mount(p);
    await type('37.1234567, 127');
    await vi.advanceTimersByTimeAsync(600);
    expect(p.saves.at(-1)).toMatchObject({ lat: 37.123457, lon: 127 });
  });

  it.each([
    ['서울 어딘가', '좌표를 찾지 못했습니다'],
    ['91, 0', '좌표 범위를 벗어났습니다'],
  ])('a refused text %j shows the reason and keeps the stored point', async (typed, why) => {
    vi.useFakeTimers();
    const p = program({ lat: 37.5, lon: 127 });
    await mount(p);
    expect(document.querySelector('#shop-coords').value).toBe('37.5, 127');
    await type(typed);
    expect(answer()).toBe(why);
    expect(document.querySelector('#shop-coords-check')).toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.saves).toHaveLength(0);
  });

  it('an emptied field clears the point and says what the field is for', async () => {
    vi.useFakeTimers();
    const p = program({ lat: 37.5, lon: 127 });
    await mount(p);
    await type('   ');
    expect(answer()).toBe('좌표를 붙여 넣으면 지도에서 맞는지 확인할 수 있어요.');
    await vi.advanceTimersByTimeAsync(600);
    expect(p.saves.at(-1)).toMatchObject({ lat: null, lon: null });
  });

  it('an answer overtaken by a newer edit is dropped', async () => {
    vi.useFakeTimers();
    const p = program();
    let release;
    await mount(p);
    const slow = new Promise((r) => (release = r));
    p.call.mockImplementationOnce(() => slow);
    const el = document.querySelector('#shop-coords');
    el.value = '서울 어딘가';
    el.dispatchEvent(new Event('input'));
    await type('37.5665, 126.9780');
    release({ ok: false, why: '좌표를 찾지 못했습니다' });
    await vi.advanceTimersByTimeAsync(0);
    expect(answer()).toContain('위도 37.5665 · 경도 126.978');
  });
});

describe('the open switch', () => {
  it('tells the map after a save that changed it, not after other saves', async () => {
    vi.useFakeTimers();
    const p = program({ closed_now: false });
    await mount(p);
    const heard = vi.fn();
    document.addEventListener(SHOP_OPEN_CHANGED, heard);
    const box = document.querySelector('#shop-closed_now');
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    await vi.advanceTimersByTimeAsync(599);
    expect(heard).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(p.saves.at(-1).closed_now).toBe(true);
    expect(heard).toHaveBeenCalledTimes(1);

    const name = document.querySelector('#shop-name');
    name.value = '새 이름';
    name.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(600);
    expect(p.saves).toHaveLength(2);
    expect(heard).toHaveBeenCalledTimes(1);

    box.checked = false;
    box.dispatchEvent(new Event('change'));
    await vi.advanceTimersByTimeAsync(600);
    expect(heard).toHaveBeenCalledTimes(2);
    document.removeEventListener(SHOP_OPEN_CHANGED, heard);
  });
});
