import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let bridge;
let posted;

beforeEach(async () => {
  vi.resetModules();
  posted = [];
  window.__SABLEWICK_POST__ = (text) => posted.push(JSON.parse(text));
  bridge = await import('../src/bridge/event.js');
});

afterEach(() => {
  delete window.__SABLEWICK_POST__;
});

describe('commands through the bridge', () => {
  it('posts one JSON text per call with a fresh id and the camelCase arguments', () => {
    bridge.invoke('datadir_set', { path: '/a' });
    bridge.invoke('node_status');
    expect(posted).toEqual([
      { id: posted[0].id, cmd: 'datadir_set', args: { path: '/a' } },
      { id: posted[1].id, cmd: 'node_status', args: {} },
    ]);
    expect(posted[0].id).not.toBe(posted[1].id);
  });

  it('resolves with the answer and rejects with the error text, each call by its own id', async () => {
    const first = bridge.invoke('mode_get');
    const second = bridge.invoke('mode_set', { mode: 'x' });
    window.__SABLEWICK_REPLY__(posted[1].id, false, '고를 수 있는 것은 「돕기」·「지갑」·「장사」 셋뿐입니다.');
    window.__SABLEWICK_REPLY__(posted[0].id, true, { mode: 'shop', chosen: true, inferred: false });
    await expect(first).resolves.toEqual({ mode: 'shop', chosen: true, inferred: false });
    await expect(second).rejects.toBe('고를 수 있는 것은 「돕기」·「지갑」·「장사」 셋뿐입니다.');
  });

  it('keeps a failure that is a JSON object for its page, and makes any other value text', async () => {
    const check = bridge.invoke('ai_check_connection', { provider: 'openai' });
    const odd = bridge.invoke('node_status');
    window.__SABLEWICK_REPLY__(posted[0].id, false, { kind: 'rejected', status: 401 });
    window.__SABLEWICK_REPLY__(posted[1].id, false, 42);
    await expect(check).rejects.toEqual({ kind: 'rejected', status: 401 });
    await expect(odd).rejects.toBe('42');
  });

  it('answers a call once: a repeated or unknown reply changes nothing', async () => {
    const call = bridge.invoke('node_status');
    window.__SABLEWICK_REPLY__(posted[0].id, true, 1);
    window.__SABLEWICK_REPLY__(posted[0].id, false, 'late');
    window.__SABLEWICK_REPLY__(9999, true, 2);
    await expect(call).resolves.toBe(1);
  });

  it('refuses with a Korean sentence when the page runs outside the program', async () => {
    delete window.__SABLEWICK_POST__;
    await expect(bridge.invoke('node_status')).rejects.toBe(bridge.NO_BRIDGE);
    expect(bridge.inProgram()).toBe(false);
  });

  it('rejects instead of hanging when posting itself fails', async () => {
    window.__SABLEWICK_POST__ = () => {
      throw new Error('gone');
    };
    await expect(bridge.invoke('node_status')).rejects.toBe(bridge.SEND_FAILED);
  });
});

describe('events', () => {
  it('hands each payload to every listener of that name until it unlistens', () => {
    const seen = [];
    const off = bridge.listen('drop-files', (p) => seen.push(['a', p]));
    bridge.listen('drop-files', (p) => seen.push(['b', p]));
    bridge.listen('drop-enter', () => seen.push(['other']));
    window.__SABLEWICK_EVENT__('drop-files', { paths: ['/x'] });
    off();
    window.__SABLEWICK_EVENT__('drop-files', null);
    expect(seen).toEqual([
      ['a', { paths: ['/x'] }],
      ['b', { paths: ['/x'] }],
      ['b', null],
    ]);
  });

  it('keeps delivering to the other listeners when one throws', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const seen = [];
    bridge.listen('zibo-close-requested', () => {
      throw new Error('broken');
    });
    bridge.listen('zibo-close-requested', () => seen.push('ok'));
    window.__SABLEWICK_EVENT__('zibo-close-requested', null);
    expect(seen).toEqual(['ok']);
  });

  it('ignores events nobody listens for', () => {
    expect(() => window.__SABLEWICK_EVENT__('mini-snapshot', {})).not.toThrow();
  });
});

describe('raw-byte answers', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('fetches a raw answer once from our own scheme by its token and resolves with the bytes', async () => {
    const bytes = new Uint8Array([0, 1, 2, 250]).buffer;
    const fetchStub = vi.fn(async () => ({ ok: true, arrayBuffer: async () => bytes }));
    vi.stubGlobal('fetch', fetchStub);
    const read = bridge.invoke('zibo_tts_read', { key: 'vec', offset: 0, len: 4 });
    // The value is never used for a raw answer: the bytes come only through the token.
    window.__SABLEWICK_REPLY__(posted[0].id, true, '<script>alert(1)</script>', 'a1b2');
    const got = await read;
    expect(got).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(got)]).toEqual([0, 1, 2, 250]);
    expect(fetchStub).toHaveBeenCalledTimes(1);
    expect(fetchStub.mock.calls[0][0]).toBe('/.raw/a1b2');
  });

  it('rejects with a sentence when the kept answer cannot be fetched', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => ({ ok: false, status: 404 })));
    const read = bridge.invoke('zibo_tts_read', { key: 'vec', offset: 0, len: 4 });
    window.__SABLEWICK_REPLY__(posted[0].id, true, null, 'gone');
    await expect(read).rejects.toBe('받은 자료를 읽지 못했어요. 잠시 뒤 다시 해 주세요.');
  });

  it('keeps a failed raw command as its short word', async () => {
    const fetchStub = vi.fn();
    vi.stubGlobal('fetch', fetchStub);
    const read = bridge.invoke('zibo_tts_read', { key: 'vec', offset: 0, len: 0 });
    window.__SABLEWICK_REPLY__(posted[0].id, false, 'range');
    await expect(read).rejects.toBe('range');
    expect(fetchStub).not.toHaveBeenCalled();
  });
});

describe('progress channels', () => {
  it('passes a channel as a marked argument and hears its texts until the call answers', async () => {
    const heard = [];
    const progress = bridge.channel((text) => heard.push(text));
    const call = bridge.invoke('zibo_agent_chat', { provider: 'openai', message: '잔액?', tz: 540, progress });
    const sent = posted[0].args.progress;
    expect(Object.keys(sent)).toEqual(['__sablewick_channel']);
    const id = sent.__sablewick_channel;
    window.__SABLEWICK_CHANNEL__(id, 'wallet_balance');
    window.__SABLEWICK_CHANNEL__(id + 1000, 'not ours');
    window.__SABLEWICK_REPLY__(posted[0].id, true, { reply: '네', prepared: [] });
    await expect(call).resolves.toEqual({ reply: '네', prepared: [] });
    window.__SABLEWICK_CHANNEL__(id, 'late');
    expect(heard).toEqual(['wallet_balance']);
  });

  it('gives every channel its own id, and a failed call closes its channel too', async () => {
    const heard = [];
    const a = bridge.channel((t) => heard.push(['a', t]));
    const b = bridge.channel((t) => heard.push(['b', t]));
    const call = bridge.invoke('zibo_agent_chat', { progress: a });
    expect(a.toJSON()).not.toEqual(b.toJSON());
    window.__SABLEWICK_REPLY__(posted[0].id, false, '지보 요청을 마치지 못했어요.');
    await expect(call).rejects.toBe('지보 요청을 마치지 못했어요.');
    window.__SABLEWICK_CHANNEL__(a.toJSON().__sablewick_channel, 'x');
    window.__SABLEWICK_CHANNEL__(b.toJSON().__sablewick_channel, 'y');
    expect(heard).toEqual([['b', 'y']]);
  });
});
