import { afterEach, describe, expect, it, vi } from 'vitest';
import { nodeLoginStart } from '../src/main/node-login-start.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

// The program's side: the agent file exists or not, and the paths it found.
function program({ installed = false, ravend = '/usr/local/bin/ravend', fail = {} } = {}) {
  const state = { installed };
  const call = vi.fn(async (cmd, args) => {
    if (fail[cmd]) throw fail[cmd];
    if (cmd === 'autostart_status') return { installed: state.installed, path: '/home/me/Library/LaunchAgents/node.plist' };
    if (cmd === 'default_paths') return { home: '/home/me', data_dir: '/home/me/.raven', ravend };
    if (cmd === 'autostart_enable') return (state.installed = true), null;
    if (cmd === 'autostart_disable') return (state.installed = false), null;
    return null;
  });
  return { call, state };
}

async function mount(p, confirm = vi.fn(async () => true)) {
  const onChange = vi.fn();
  const view = nodeLoginStart({ call: p.call, confirm, onChange });
  document.body.append(view.box);
  await view.load();
  return { view, confirm, onChange };
}
const q = (sel) => document.querySelector(sel);

describe("the server's own login start", () => {
  it('puts the found server and data folder in after asking, then shows it on and tells the audit', async () => {
    const p = program();
    const { confirm, onChange } = await mount(p);
    expect(q('.node-login-state').textContent).toBe('따로 올라가 있지 않아요. 서버는 이 프로그램이 켤 때 같이 켜져요.');
    q('#node-login-on').click();
    await flush();
    expect(confirm.mock.calls[0][0].title).toBe('레이븐 서버를 따로 자동 시작에 올릴까요?');
    expect(p.call).toHaveBeenCalledWith('autostart_enable', { ravendPath: '/usr/local/bin/ravend', dataDir: '/home/me/.raven' });
    expect(q('.node-login-state').textContent).toBe('레이븐 서버가 따로 자동 시작에 올라가 있어요.');
    expect(q('.node-login-note').textContent).toBe('올렸어요. 다음 로그인부터 서버가 혼자 켜져요.');
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it('writes nothing when the owner says no', async () => {
    const p = program();
    await mount(p, vi.fn(async () => false));
    q('#node-login-on').click();
    await flush();
    expect(p.call.mock.calls.map(([c]) => c)).not.toContain('autostart_enable');
  });

  it('takes an installed one out', async () => {
    const p = program({ installed: true });
    await mount(p);
    expect(q('.node-login').textContent).toContain('/home/me/Library/LaunchAgents/node.plist');
    q('#node-login-off').click();
    await flush();
    expect(p.call).toHaveBeenCalledWith('autostart_disable');
    expect(q('.node-login-state').textContent).toBe('따로 올라가 있지 않아요. 서버는 이 프로그램이 켤 때 같이 켜져요.');
  });

  it('offers nothing to put in when no server program was found', async () => {
    await mount(program({ ravend: null }));
    expect(q('#node-login-on')).toBeNull();
    expect(q('.node-login').textContent).toContain('찾지 못함');
  });

  it("shows the program's refusal and keeps the button", async () => {
    const p = program({ fail: { autostart_enable: '/usr/local/bin/ravend 를 찾지 못했습니다.' } });
    await mount(p);
    q('#node-login-on').click();
    await flush();
    expect(q('.node-login-note').textContent).toBe('/usr/local/bin/ravend 를 찾지 못했습니다.');
    expect(q('.node-login-note').classList.contains('error')).toBe(true);
    expect(q('#node-login-on').disabled).toBe(false);
  });
});
