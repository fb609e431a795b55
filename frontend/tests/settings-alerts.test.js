import { afterEach, describe, expect, it, vi } from 'vitest';
import { alertsGroup, flipPrefs, needPrefs } from '../src/main/settings-alerts.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const SETTINGS = { size: 'm', on_top: true, mask: true, capture_guard: true, sound: false, os_notify: true, need: 1, locale: 'ko', os_notify_supported: true };

describe('the alerts pane', () => {
  it('flips one setting at a time and keeps the confirmations within 1 to 12', () => {
    expect(flipPrefs(SETTINGS, 'sound')).toEqual({ sound: true });
    expect(flipPrefs(SETTINGS, 'mask')).toEqual({ mask: false });
    expect(flipPrefs({}, 'os_notify')).toEqual({ os_notify: true });
    expect([needPrefs('1'), needPrefs('12'), needPrefs('0'), needPrefs('13'), needPrefs('2.5'), needPrefs('')]).toEqual([{ need: 1 }, { need: 12 }, null, null, null, null]);
  });

  it('shows the mini window\'s settings, sends each change and draws what the program answered', async () => {
    let settings = { ...SETTINGS };
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'mini_state') return { settings, snapshot: {} };
      if (cmd === 'mini_set') return { settings: (settings = { ...settings, ...args.prefs }) };
      throw new Error(cmd);
    });
    const { group, load } = alertsGroup({ call });
    document.body.append(group);
    await load();
    const sw = (key) => group.querySelector(`.alerts-row[data-alert="${key}"] .switch`);
    expect(['os_notify', 'sound', 'mask'].map((k) => sw(k).getAttribute('aria-checked'))).toEqual(['true', 'false', 'true']);
    sw('sound').click();
    await new Promise((r) => setTimeout(r, 0));
    expect(call).toHaveBeenCalledWith('mini_set', { prefs: { sound: true } });
    expect(sw('sound').getAttribute('aria-checked')).toBe('true');
    const need = group.querySelector('#alerts-need');
    need.value = '6';
    need.dispatchEvent(new Event('change'));
    await new Promise((r) => setTimeout(r, 0));
    expect(call).toHaveBeenLastCalledWith('mini_set', { prefs: { need: 6 } });
    expect(group.querySelector('#alerts-need').value).toBe('6');
  });

  it('keeps the drawn switch and says why when the change is refused', async () => {
    const call = vi.fn(async (cmd) => {
      if (cmd === 'mini_state') return { settings: SETTINGS };
      throw '지갑이 잠긴 동안에는 금액 가리기·캡처 보호를 끌 수 없어요.';
    });
    const { group, load } = alertsGroup({ call });
    await load();
    group.querySelector('.alerts-row[data-alert="mask"] .switch').click();
    await new Promise((r) => setTimeout(r, 0));
    expect(group.querySelector('.alerts-row[data-alert="mask"] .switch').getAttribute('aria-checked')).toBe('true');
    expect(group.querySelector('.setting-note').textContent).toBe('지갑이 잠긴 동안에는 금액 가리기·캡처 보호를 끌 수 없어요.');
  });

  it('closes the system notice switch where the computer cannot show notices', async () => {
    const call = vi.fn(async () => ({ settings: { ...SETTINGS, os_notify_supported: false } }));
    const { group, load } = alertsGroup({ call });
    await load();
    expect(group.querySelector('.alerts-row[data-alert="os_notify"] .switch').disabled).toBe(true);
    expect(group.querySelector('.alerts-row[data-alert="os_notify"]').textContent).toContain('이 컴퓨터는 알림을 띄울 수 없어요.');
  });
});
