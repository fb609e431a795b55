import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkPastedKey, connectionFailure, connectionLine, keyFailure, normalizeKey } from '../src/main/ai-words.js';
import { aiSettings, moved } from '../src/main/settings-ai.js';

const flush = async () => {
  for (let i = 0; i < 40; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

const ks = (o) => `key-store:${JSON.stringify(o)}`;

describe('a pasted key', () => {
  it.each([
    ['  sk-abc123  ', 'sk-abc123'],
    ['"sk-abc123"', 'sk-abc123'],
    ['Bearer sk-abc123', 'sk-abc123'],
    ['BEARER\tsk-abc123', 'sk-abc123'],
    ['“Bearer ‘sk-abc123’”', 'sk-abc123'],
    ["KEY= 'gsk_abc'", 'gsk_abc'],
    ['sk-ab\r\nc123\n', 'sk-abc123'],
    ['bearersk-abc', 'bearersk-abc'],
  ])('%j is cleaned to %j', (pasted, bare) => {
    expect(normalizeKey(pasted)).toBe(bare);
  });

  it.each([
    ['openai', '   ', '칸이 비어 있어요. 키를 붙여넣고 다시 눌러 주세요.'],
    ['openai', 'sk-ant-api03-abcdefghijkl', '키 형식이 고른 회사와 맞지 않아요. 키를 발급한 회사를 다시 골라 주세요.'],
    ['meta', 'gsk_abcdefghijklmnop', '키 형식이 고른 회사와 맞지 않아요. 키를 발급한 회사를 다시 골라 주세요.'],
    ['google', 'AIza abc defghijklmnop', '키 형식이 고른 회사와 맞지 않아요. 키를 발급한 회사를 다시 골라 주세요.'],
  ])('%s refuses %j before the program sees it', (provider, pasted, sentence) => {
    expect(checkPastedKey(provider, pasted)).toEqual({ error: sentence });
  });

  it.each([
    ['anthropic', 'sk-ant-api03-abcdefghijkl'],
    ['openai', 'sk-proj-abcdefghijkl'],
    ['custom', 'sk-ant-whatever-my-server-takes'],
    ['meta', 'LLM|12345678901234567890'],
  ])('%s takes %j', (provider, key) => {
    expect(checkPastedKey(provider, key)).toEqual({ key });
  });
});

describe('a failed key command', () => {
  const OTHER = '키를 저장하지 못했어요. OS 보안 저장소 권한과 설정 폴더를 확인해 주세요.';
  it.each([
    [ks({ stage: 'get', kind: 'keychain-locked', code: -25308 }), '맥의 로그인 키체인이 잠겨 있어 키를 저장하지 못했어요. (키 읽기: 키체인 잠김 또는 상호작용 불가)', true],
    [ks({ stage: 'get', kind: 'corrupt', code: null }), '저장된 키를 읽을 수 없어요 — 다시 넣어 주세요 (키 읽기: 저장된 키를 읽을 수 없어요 — 다시 넣어 주세요)', false],
    [ks({ stage: 'set', kind: 'file-permission', code: null }), '설정 폴더의 파일 권한과 여유 공간을 확인해 주세요. (키 저장: 설정 폴더의 파일 권한과 여유 공간을 확인해 주세요.)', true],
    [ks({ stage: 'set', kind: 'cancelled', code: -128 }), '키체인 접근을 취소했어요. 다시 저장하고 접근을 허용해 주세요. (키 저장: 사용자 취소)', true],
    [ks({ stage: 'set', kind: 'locked', code: null }), '키체인이 잠겨 있거나 접근을 물을 수 없어요. 키체인 잠금을 풀고 다시 저장해 주세요. (키 저장: 키체인 잠김 또는 상호작용 불가)', true],
    [ks({ stage: 'set', kind: 'unavailable', code: null }), `${OTHER} (키 저장: 저장소 사용 불가)`, true],
    [ks({ stage: 'generation-limit', kind: 'no-entry', code: null }), `${OTHER} (세대 한도: 항목 없음)`, false],
    ['키가 너무 짧아요', '키가 너무 짧아요', false],
    ['AI 키 잠금을 얻지 못했습니다.', 'AI 키 잠금을 얻지 못했습니다.', false],
    ['something the page does not know', OTHER, false],
    ['key-store:{not json', OTHER, false],
    [ks({ stage: 'somewhere', kind: 'other', code: null }), OTHER, false],
    [ks({ stage: 'set', kind: 'weird', code: null }), OTHER, false],
    [`key-store:${JSON.stringify({ stage: 'set', kind: 'other', code: null, pad: 'x'.repeat(2100) })}`, OTHER, false],
  ])('%s reads as %j', (text, shown, unlock) => {
    const failure = keyFailure(text);
    expect(failure.text).toBe(shown);
    expect(failure.unlock).toBe(unlock);
  });

  it('names an item an earlier version left when any step of the chain met it', () => {
    const deep = ks({
      stage: 'generation-set',
      kind: 'other',
      code: -1,
      previous: { stage: 'retry-set', kind: 'other', code: -2, previous: { stage: 'set', kind: 'access-denied', code: -25243 } },
    });
    expect(keyFailure(deep).text).toMatch(/^예전 버전이 만든 키체인 항목이 저장을 막고 있어요\..* \(새 계정 저장: 기타 저장소 오류\)$/);
    expect(keyFailure(deep, 'linux').text).toMatch(/^예전 버전이 만든 키링 항목/);
  });

  it('speaks of the login keyring on Linux', () => {
    expect(keyFailure(ks({ stage: 'set', kind: 'keychain-locked', code: null }), 'linux').text).toBe('로그인 키링이 잠겨 있어 키를 저장하지 못했어요. (키 저장: 키체인 잠김 또는 상호작용 불가)');
  });
});

describe('a failed connection check', () => {
  it.each([
    ['openai', { kind: 'rejected', status: 401 }, 'OpenAI: 키가 거절됐어요. 회사가 맞는지, 키를 처음부터 다시 복사했는지 확인하고 다시 넣어 주세요. (401)'],
    ['xai', '{"kind":"quota","status":429}', 'xAI (Grok): AI 사용 한도를 넘었어요. 회사의 사용 한도와 결제 설정을 확인하거나 잠시 뒤 다시 눌러 주세요. (429)'],
    ['anthropic', { kind: 'network', status: 503 }, 'Anthropic (Claude): AI 회사 서버에 문제가 있어요. 잠시 뒤 다시 눌러 주세요. (503)'],
    ['groq', { kind: 'http', status: 301 }, 'Groq: AI 연결을 확인하지 못했어요. 회사 설정을 확인하고 다시 눌러 주세요. (301)'],
    ['meta', { kind: 'timeout' }, 'Meta AI: 연결 확인 시간이 초과됐어요. 인터넷 연결과 VPN·방화벽을 확인하고 다시 눌러 주세요.'],
    ['openai', { kind: 'storage' }, 'OpenAI: 저장된 키를 읽지 못했어요. OS 보안 저장소 권한을 확인하고 키를 다시 저장해 주세요.'],
    ['custom', { kind: 'setup' }, 'AI 연결을 준비하지 못했어요. 회사 설정을 확인하고 앱을 다시 열어 주세요.'],
    ['openai', 'not json at all', 'OpenAI: AI 연결을 확인하지 못했어요. 회사 설정을 확인하고 다시 눌러 주세요.'],
  ])('%s %j reads as the line', (provider, err, line) => {
    expect(connectionLine(provider, connectionFailure(err))).toBe(line);
  });

  it('adds the Google AI Studio hint only to a rejected Google key', () => {
    expect(connectionLine('google', connectionFailure({ kind: 'rejected', status: 400 }))).toMatch(/^Google \(Gemini\): 키가 거절됐어요\. .*Google AI Studio.*Generative Language API.* \(400\)$/);
    expect(connectionLine('google', connectionFailure({ kind: 'server', status: 500 }))).not.toMatch(/AI Studio/);
  });
});

describe('moving a row', () => {
  it.each([
    [['a', 'b', 'c'], 0, 2, ['b', 'c', 'a']],
    [['a', 'b', 'c'], 2, 1, ['a', 'c', 'b']],
    [['a', 'b', 'c'], 0, -1, ['a', 'b', 'c']],
    [['a', 'b', 'c'], 2, 3, ['a', 'b', 'c']],
  ])('%j from %i to %i is %j', (list, from, to, want) => {
    expect(moved(list, from, to)).toEqual(want);
    expect(list).toEqual(['a', 'b', 'c']);
  });
});

// ---------------------------------------------------------------------------
// The pane against a program double.

const ALL = ['anthropic', 'openai', 'google', 'groq', 'xai', 'meta', 'custom'];
const per = (fn) => Object.fromEntries(ALL.map((id) => [id, fn(id)]));

function statusWith(keys, { sources = {}, errors = {}, platform = 'linux', custom = false } = {}) {
  return {
    configured: per((id) => keys.includes(id)),
    has_key: per((id) => keys.includes(id) && id !== 'custom'),
    available: per((id) => keys.includes(id)),
    custom,
    custom_label: custom ? '가게 서버' : '',
    last4: per((id) => (keys.includes(id) && id !== 'custom' ? 'wxyz' : '')),
    warning: null,
    storage_errors: errors,
    storage_sources: per((id) => (keys.includes(id) && id !== 'custom' ? sources[id] ?? 'keychain' : 'none')),
    platform,
  };
}

const ORDERS = {
  customer: { order: ['groq', 'google', 'xai', 'openai', 'anthropic', 'meta'], custom: false },
  owner: { order: ['anthropic', 'openai', 'xai', 'google', 'groq', 'meta'], custom: false },
};

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)), items };
}

function program(answers) {
  return vi.fn(async (cmd, args) => {
    const answer = typeof answers[cmd] === 'function' ? answers[cmd](args) : answers[cmd];
    if (answer instanceof Error) throw answer.message;
    if (answer && typeof answer === 'object' && answer.reject) throw answer.reject;
    return answer === undefined ? null : answer;
  });
}

async function mounted(call, options = {}) {
  const view = aiSettings({ call, storage: memoryStorage(), ...options });
  document.body.append(...view.groups);
  await view.load();
  await flush();
  return view;
}

const commands = (call, name) => call.mock.calls.filter(([cmd]) => cmd === name).map(([, args]) => args);
const row = (id) => document.querySelector(`.ai-key-row[data-provider="${id}"]`);
const keyNote = () => document.querySelector('.ai-key-note');
const help = () => document.querySelector('.ai-help');

function saveKey(provider, key) {
  document.querySelector('.ai-key-provider').value = provider;
  document.querySelector('.ai-key-input').value = key;
  document.querySelector('.ai-key-form').dispatchEvent(new Event('submit', { cancelable: true }));
}

describe('the AI keys pane', () => {
  it('shows where each key is kept and only its last four characters', async () => {
    const call = program({
      api_key_status: statusWith(['anthropic', 'openai'], { sources: { openai: 'device-encrypted' } }),
      model_settings: {},
      ai_order_read: ORDERS,
    });
    await mounted(call);
    expect(row('anthropic').querySelector('.ai-key-where').textContent).toBe('로그인 키링에 있음');
    expect(row('anthropic').querySelector('.ai-key-last4').textContent).toBe('…wxyz');
    expect(row('openai').querySelector('.ai-key-where').textContent).toBe('이 앱 안에 암호화해서 있음');
    expect(row('openai').querySelector('.ai-move').textContent).toBe('키링으로 옮기기');
    expect(row('google').querySelector('.ai-key-where').textContent).toBe('저장된 키 없음');
    expect(row('google').querySelector('.ai-delete')).toBeNull();
    expect(row('custom')).toBeNull();
  });

  it('refuses an empty or foreign key in place, without a command', async () => {
    const call = program({ api_key_status: statusWith([]), model_settings: {}, ai_order_read: ORDERS });
    await mounted(call);
    saveKey('openai', '  ');
    expect(keyNote().textContent).toBe('칸이 비어 있어요. 키를 붙여넣고 다시 눌러 주세요.');
    saveKey('google', 'sk-ant-api03-abcdefghijklmnop');
    expect(keyNote().textContent).toBe('키 형식이 고른 회사와 맞지 않아요. 키를 발급한 회사를 다시 골라 주세요.');
    expect(commands(call, 'save_api_key')).toEqual([]);
  });

  it('saves a cleaned key, refreshes the models and checks that company again', async () => {
    let status = statusWith([]);
    const storage = memoryStorage({ 'sw-ai-rejected-keys': '{"openai":401}' });
    const call = program({
      api_key_status: () => status,
      model_settings: {},
      ai_order_read: ORDERS,
      save_api_key: () => ((status = statusWith(['openai'])), { warning: null }),
      ai_models_refresh: {},
      ai_check_connection: null,
    });
    await mounted(call, { storage });
    saveKey('openai', ' "Bearer sk-proj-abcdefghijklmnop" ');
    await flush();
    expect(commands(call, 'save_api_key')).toEqual([{ provider: 'openai', key: 'sk-proj-abcdefghijklmnop' }]);
    expect(commands(call, 'ai_models_refresh')).toHaveLength(1);
    expect(commands(call, 'ai_check_connection')).toEqual([{ provider: 'openai' }]);
    expect(keyNote().textContent).toBe('저장했어요.');
    expect(document.querySelector('.ai-key-input').value).toBe('');
    expect(row('openai').querySelector('.ai-check-line').textContent).toBe('OpenAI: 연결됐어요.');
    expect(JSON.parse(storage.items.get('sw-ai-rejected-keys'))).toEqual({});
  });

  it('after a locked keyring offers the Linux steps and the device file, which saves with consent', async () => {
    let status = statusWith([]);
    const call = program({
      api_key_status: () => status,
      model_settings: {},
      ai_order_read: ORDERS,
      save_api_key: { reject: ks({ stage: 'set', kind: 'keychain-locked', code: null }) },
      save_device_api_key: () => ((status = statusWith(['groq'], { sources: { groq: 'device-encrypted' } })), null),
      ai_models_refresh: {},
      ai_check_connection: null,
    });
    await mounted(call);
    saveKey('groq', 'gsk_abcdefghijklmnopqrst');
    await flush();
    expect(help().hidden).toBe(false);
    const lines = [...help().querySelectorAll('.ai-help-line')].map((l) => l.textContent);
    expect(lines[0]).toBe('로그인 키링이 잠겨 있어 키를 저장하지 못했어요.');
    expect(lines.some((l) => l.includes('Seahorse'))).toBe(true);
    expect(help().querySelector('.ai-help-keychain')).toBeNull();
    expect(help().querySelector('.ai-help-retry').textContent).toBe('다시 시도');
    const device = help().querySelector('.ai-help-device');
    expect(device.textContent).toBe('대신 이 앱 안에 암호화해서 저장(키체인보다 덜 안전)');
    device.click();
    await flush();
    expect(commands(call, 'save_device_api_key')).toEqual([{ provider: 'groq', key: 'gsk_abcdefghijklmnopqrst', consent: true }]);
    expect(keyNote().textContent).toBe('키체인 대신 기기 암호화로 저장됨(덜 안전)');
    expect(row('groq').querySelector('.ai-key-where').textContent).toBe('이 앱 안에 암호화해서 있음');
  });

  it('on a Mac shows the keychain-app button and the Mac steps', async () => {
    const openKeychain = vi.fn();
    const call = program({
      api_key_status: statusWith([], { platform: 'macos' }),
      model_settings: {},
      ai_order_read: ORDERS,
      save_api_key: { reject: ks({ stage: 'set', kind: 'access-denied', code: -25243 }) },
    });
    await mounted(call, { openKeychain });
    saveKey('openai', 'sk-proj-abcdefghijklmnop');
    await flush();
    expect(help().querySelector('.ai-help-line').textContent).toBe('맥의 로그인 키체인이 잠겨 있어 키를 저장하지 못했어요.');
    help().querySelector('.ai-help-keychain').click();
    expect(openKeychain).toHaveBeenCalled();
  });

  it('checks each usable company once while open and remembers a turned-away key', async () => {
    const storage = memoryStorage();
    const call = program({
      api_key_status: statusWith(['openai', 'google']),
      model_settings: {},
      ai_order_read: ORDERS,
      ai_check_connection: ({ provider }) => (provider === 'google' ? { reject: { kind: 'rejected', status: 403 } } : null),
    });
    const view = await mounted(call, { storage });
    expect(commands(call, 'ai_check_connection').map((a) => a.provider).sort()).toEqual(['google', 'openai']);
    expect(row('google').querySelector('.ai-check-line').textContent).toMatch(/^Google \(Gemini\): 키가 거절됐어요\..*\(403\)$/);
    expect(JSON.parse(storage.items.get('sw-ai-rejected-keys'))).toEqual({ google: 403 });
    await view.load();
    await flush();
    expect(commands(call, 'ai_check_connection')).toHaveLength(2);
    row('openai').querySelector('.ai-check').click();
    await flush();
    expect(commands(call, 'ai_check_connection')).toHaveLength(3);
  });

  it('deletes a key only after the owner says yes', async () => {
    const ask = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const call = program({ api_key_status: statusWith(['xai']), model_settings: {}, ai_order_read: ORDERS, ai_check_connection: null, delete_api_key: null });
    await mounted(call, { ask });
    row('xai').querySelector('.ai-delete').click();
    await flush();
    expect(commands(call, 'delete_api_key')).toEqual([]);
    row('xai').querySelector('.ai-delete').click();
    await flush();
    expect(commands(call, 'delete_api_key')).toEqual([{ provider: 'xai' }]);
  });

  it('shows a model field per company with a key and saves each trimmed', async () => {
    const call = program({
      api_key_status: statusWith(['anthropic', 'google']),
      model_settings: { anthropic: { model: 'claude-sonnet-5', default: 'claude-sonnet-5' }, google: { model: 'gemini-3.8-flash', default: 'gemini-3.8-flash' } },
      ai_order_read: ORDERS,
      ai_check_connection: null,
      save_model: null,
    });
    await mounted(call);
    const inputs = [...document.querySelectorAll('.ai-model-input')];
    expect(inputs.map((i) => [i.dataset.provider, i.value, i.placeholder])).toEqual([
      ['anthropic', 'claude-sonnet-5', 'claude-sonnet-5'],
      ['google', 'gemini-3.8-flash', 'gemini-3.8-flash'],
    ]);
    inputs[1].value = '  ';
    document.querySelector('.ai-model-save').click();
    await flush();
    expect(commands(call, 'save_model')).toEqual([
      { provider: 'anthropic', model: 'claude-sonnet-5' },
      { provider: 'google', model: '' },
    ]);
    expect(document.querySelector('.ai-model-note').textContent).toBe('저장했습니다.');
  });

  it('saves the own server with the cleaned key, and offers the device file with its settings', async () => {
    const call = program({
      api_key_status: statusWith([]),
      model_settings: {},
      ai_order_read: ORDERS,
      save_custom_provider: { reject: ks({ stage: 'set', kind: 'keychain-locked', code: null }) },
      save_device_api_key: null,
    });
    await mounted(call);
    document.querySelector('.ai-custom-label').value = ' 가게 서버 ';
    document.querySelector('.ai-custom-url').value = ' https://ai.example.com/v1 ';
    document.querySelector('.ai-custom-model').value = ' llama-4 ';
    document.querySelector('.ai-custom-key').value = 'Bearer my-own-server-key-123';
    document.querySelector('.ai-custom-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(commands(call, 'save_custom_provider')).toEqual([{ label: '가게 서버', baseUrl: 'https://ai.example.com/v1', model: 'llama-4', key: 'my-own-server-key-123' }]);
    help().querySelector('.ai-help-device').click();
    await flush();
    expect(commands(call, 'save_device_api_key')).toEqual([
      { provider: 'custom', key: 'my-own-server-key-123', consent: true, custom: { label: '가게 서버', base_url: 'https://ai.example.com/v1', model: 'llama-4' } },
    ]);
  });
});

describe('the order editor', () => {
  const orderRowsOf = (audience) =>
    [...document.querySelectorAll(`.ai-order[data-audience="${audience}"] .ai-order-row`)].map((r) =>
      [r.querySelector('.ai-order-num').textContent, r.querySelector('.ai-order-name').textContent, r.querySelector('.ai-order-skip')?.textContent ?? ''].join(' ').trim(),
    );

  it('numbers each audience and marks a company without a key as passed over', async () => {
    const call = program({ api_key_status: statusWith(['openai', 'groq']), model_settings: {}, ai_order_read: ORDERS, ai_check_connection: null });
    await mounted(call);
    expect(orderRowsOf('owner')).toEqual([
      '1. Anthropic (Claude) 키 없음 — 건너뜁니다',
      '2. OpenAI',
      '3. xAI (Grok) 키 없음 — 건너뜁니다',
      '4. Google (Gemini) 키 없음 — 건너뜁니다',
      '5. Groq',
      '6. Meta AI 키 없음 — 건너뜁니다',
    ]);
    expect(orderRowsOf('customer')[0]).toBe('1. Groq');
  });

  it('saves a move at once and a reset for both audiences', async () => {
    const saved = [];
    const call = program({
      api_key_status: statusWith(['openai']),
      model_settings: {},
      ai_order_read: ORDERS,
      ai_check_connection: null,
      ai_order_save: (args) => {
        saved.push(args);
        if (args.order.length === 0) return ORDERS;
        return { ...ORDERS, owner: { order: args.order, custom: true } };
      },
    });
    await mounted(call);
    document.querySelector('.ai-order[data-audience="owner"] .ai-order-down').click();
    expect(document.querySelector('.ai-order-note').textContent).toBe('저장 중…');
    await flush();
    expect(saved[0]).toEqual({ customer: false, order: ['openai', 'anthropic', 'xai', 'google', 'groq', 'meta'] });
    expect(document.querySelector('.ai-order-note').textContent).toBe('저장했습니다.');
    expect(orderRowsOf('owner')[0]).toBe('1. OpenAI');
    document.querySelector('.ai-order-reset').click();
    expect(document.querySelector('.ai-order-note').textContent).toBe('되돌리는 중…');
    await flush();
    expect(saved.slice(1)).toEqual([
      { customer: true, order: [] },
      { customer: false, order: [] },
    ]);
    expect(document.querySelector('.ai-order-note').textContent).toBe('기본값으로 되돌렸습니다.');
  });

  it('shows the refusal of a save in the note', async () => {
    const call = program({ api_key_status: statusWith([]), model_settings: {}, ai_order_read: ORDERS, ai_order_save: new Error('저장하지 못했습니다: No space left on device') });
    await mounted(call);
    document.querySelector('.ai-order[data-audience="customer"] .ai-order-up:not([disabled])').click();
    await flush();
    const note = document.querySelector('.ai-order-note');
    expect(note.textContent).toBe('저장하지 못했습니다: No space left on device');
    expect(note.classList.contains('error')).toBe(true);
  });
});
