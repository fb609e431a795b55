import { afterEach, describe, expect, it, vi } from 'vitest';
import { nameCard } from '../src/main/shop-identity.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const flush = async () => {
  for (let i = 0; i < 12; i++) await new Promise((r) => setTimeout(r, 0));
};
const $ = (sel) => document.querySelector(sel);

// The program's side: the shop name commands, the name rules and what the
// new-asset sheet asks on its way to the confirmation. `taken` holds the
// names already on the chain; `over` replaces single commands.
const full = (typed) => `SW.S.${typed.trim().toUpperCase().replace(/[^A-Z0-9.]/g, '_')}`;
function program({ taken = [], over = {} } = {}) {
  const answers = {
    shop_asset_name: ({ input }) => full(input),
    shop_name_free: ({ name }) => !taken.includes(full(name)),
    validate_name: ({ name }) => ({ valid: true, problems: [], kind: name.includes('/') ? 'sub' : 'root', burn: name.includes('/') ? 100 : 500 }),
    asset_kinds: () => [
      { id: 'root', name: '루트 자산', burn: 500, form: 'ZULTO', one_line: '새 이름 하나.', examples: [], not_for: '' },
      { id: 'sub', name: '하위 자산', burn: 100, form: 'ZULTO/MUSIC', one_line: '갈래.', examples: [], not_for: '' },
    ],
    owner_tokens: () => [],
    name_taken: ({ name }) => taken.includes(name),
    wallet_balance: () => ({ confirmed: 800, unconfirmed: 0 }),
    sweep_hold: () => null,
    ...over,
  };
  return vi.fn(async (cmd, args = {}) => {
    if (!answers[cmd]) throw `unexpected ${cmd}`;
    const value = await answers[cmd](args);
    if (value instanceof Error) throw value.message;
    return value;
  });
}

async function check(call, typed, options = {}) {
  const { card } = nameCard({ call, ...options });
  document.body.append(card);
  const input = $('#shop-name-input');
  input.value = typed;
  input.dispatchEvent(new Event('input'));
  $('#shop-name-check').click();
  await flush();
}

describe('registering a free shop name', () => {
  it('offers the root name with its burn, and the button opens the new-asset sheet on that name', async () => {
    const call = program();
    await check(call, 'my cafe');
    expect($('.shop-name-answer').textContent).toContain('이 이름으로 등록할 수 있습니다.');
    const button = $('#shop-name-register');
    expect(button.textContent).toBe('SW.S.MY_CAFE 등록하기 · 500 RVN 소각');

    button.click();
    // The sheet's module loads on the first press.
    await vi.waitFor(() => expect($('#wizard-name')).not.toBeNull(), { timeout: 10000 });
    await flush();
    // The sheet opens on the name step, the root kind chosen and the name checked.
    expect($('#wizard .wizard-step-title').textContent).toBe('이름');
    expect($('#wizard-name').value).toBe('SW.S.MY_CAFE');
    expect($('.name-verdict').textContent).toBe('쓸 수 있는 이름입니다');
    expect(call).toHaveBeenCalledWith('name_taken', { name: 'SW.S.MY_CAFE' });

    // Its confirmation states the same burn the card did.
    for (let step = 2; step < 5; step++) $('#wizard-next').click();
    await flush();
    expect($('.wizard-burn-amount').textContent).toBe('500 RVN 소각');
    expect($('.wizard-summary').textContent).toContain('루트 자산');
  });

  it.each([
    ['a name someone holds', { taken: ['SW.S.MY_CAFE'] }, '이미 누가 쓰고 있는 이름입니다.'],
    ['a chain that cannot be asked', { over: { shop_name_free: () => new Error('노드에 닿지 못했습니다') } }, '노드에 닿지 못했습니다'],
    ['a name the rules refuse', { over: { validate_name: () => ({ valid: false, problems: ['x'], kind: 'root', burn: 500 }) } }, '이 이름으로 등록할 수 있습니다.'],
    ['a name the rules read as no root name', { over: { validate_name: () => ({ valid: true, problems: [], kind: 'sub', burn: 100 }) } }, '이 이름으로 등록할 수 있습니다.'],
  ])('offers no button for %s', async (_, setup, text) => {
    await check(program(setup), 'my cafe');
    expect($('.shop-name-answer').textContent).toContain(text);
    expect($('#shop-name-register')).toBeNull();
  });

  it('drops the answer, button and all, once the owner types another name', async () => {
    let release;
    const call = program({ over: { shop_name_free: () => new Promise((r) => (release = r)) } });
    await check(call, 'my cafe');
    const input = $('#shop-name-input');
    input.value = 'other';
    input.dispatchEvent(new Event('input'));
    release(true);
    await flush();
    expect($('#shop-name-register')).toBeNull();
    expect($('.shop-name-answer').textContent).toBe('');
  });
});
