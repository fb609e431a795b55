import { afterEach, describe, expect, it, vi } from 'vitest';
import { imagePrompt, mountAssistant, pictureOf, promoError, startingProvider } from '../src/main/assistant-page.js';

const flush = async () => {
  for (let i = 0; i < 40; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

const ALL = ['anthropic', 'openai', 'google', 'groq', 'xai', 'meta', 'custom'];
const status = (keys) => ({ available: Object.fromEntries(ALL.map((id) => [id, keys.includes(id)])), custom_label: '' });
const ORDERS = { customer: { order: [], custom: false }, owner: { order: ['anthropic', 'openai', 'xai', 'google', 'groq', 'meta'], custom: false } };
// The first 16 characters decode to the PNG signature.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB';

function program(answers) {
  return vi.fn(async (cmd, args) => {
    const answer = typeof answers[cmd] === 'function' ? answers[cmd](args) : answers[cmd];
    if (answer && typeof answer === 'object' && 'reject' in answer) throw answer.reject;
    return answer === undefined ? null : answer;
  });
}

async function mounted(answers, options = {}) {
  document.body.innerHTML = '<section id="page-zibo"><div data-slot="zibo-assistant"></div></section>';
  const call = program({ api_key_status: status(['openai', 'google']), ai_order_read: ORDERS, shop_load: { menu: [{ name: '라떼', price: 4500 }] }, ...answers });
  const view = mountAssistant({ root: document, call, storage: { getItem: () => null }, now: () => 1766200000000, ...options });
  await view.load();
  return { call, view };
}

const commands = (call, name) => call.mock.calls.filter(([cmd]) => cmd === name).map(([, args]) => args);
const say = async (text) => {
  document.querySelector('.zibo-input').value = text;
  document.querySelector('.zibo-form').dispatchEvent(new Event('submit', { cancelable: true }));
  await flush();
};
const bubbles = () => [...document.querySelectorAll('.zibo-bubble')].map((b) => `${b.className.replace('zibo-bubble ', '')}: ${b.textContent}`);

describe('the guide chat', () => {
  it('sends the turn with the state and the conversation so far, and shows the reply and its proposals', async () => {
    const navigate = vi.fn();
    const replies = [
      { reply: '오늘 휴무로 바꿀 초안을 만들었어요.', actions: [{ type: 'closed', today: true, note: '재료 소진' }, { type: 'go', screen: 'orders' }, { type: 'launch_rocket' }] },
      { reply: '네, 그렇게 할게요.', actions: [] },
    ];
    const { call } = await mounted({ ai_chat: () => replies.shift() }, { navigate });
    await say('오늘 문 닫아요');
    const first = commands(call, 'ai_chat')[0];
    expect(first.provider).toBe('openai');
    expect(first.message).toBe('오늘 문 닫아요');
    expect(first.history).toEqual([]);
    expect(first.state.menu).toEqual([{ name: '라떼', price: 4500 }]);
    expect(bubbles()[0]).toBe('owner: 오늘 문 닫아요');
    expect(bubbles()[1]).toBe('zibo: 오늘 휴무로 바꿀 초안을 만들었어요.');
    const cards = [...document.querySelectorAll('.zibo-proposal')];
    expect(cards.map((c) => c.dataset.action)).toEqual(['closed', 'go']);
    expect(cards[0].textContent).toContain('아직 저장하지 않은 초안이에요.');
    cards[1].querySelector('button').click();
    expect(navigate).toHaveBeenCalledWith({ page: 'shop', tab: 'orders' });
    // Nothing but the proposal's own button ran anything.
    expect(call.mock.calls.map(([cmd]) => cmd).filter((c) => !['api_key_status', 'ai_order_read', 'shop_load', 'ai_chat'].includes(c))).toEqual([]);

    await say('고마워');
    expect(commands(call, 'ai_chat')[1].history).toEqual([
      { role: 'owner', text: '오늘 문 닫아요' },
      { role: 'zibo', text: '오늘 휴무로 바꿀 초안을 만들었어요.' },
    ]);
  });

  it('shows a refusal in the chat and keeps the box usable', async () => {
    await mounted({ ai_chat: { reject: 'API 키가 저장되어 있지 않습니다. 설정에서 넣어 주세요.' } });
    await say('안녕');
    expect(bubbles().at(-1)).toBe('error: API 키가 저장되어 있지 않습니다. 설정에서 넣어 주세요.');
    expect(document.querySelector('.zibo-send').disabled).toBe(false);
  });

  it('without a usable key sends nothing and points to the settings', async () => {
    const navigate = vi.fn();
    const { call } = await mounted({ api_key_status: status([]) }, { navigate });
    expect(document.querySelector('.zibo-no-key').hidden).toBe(false);
    await say('안녕');
    expect(commands(call, 'ai_chat')).toEqual([]);
    document.querySelector('.zibo-no-key button').click();
    expect(navigate).toHaveBeenCalledWith({ page: 'settings', pane: 'ai' });
  });
});

describe('a proposed picture', () => {
  const long = '원'.repeat(310);

  it('asks first, then makes it with the chosen company and offers to save it through the save dialog', async () => {
    const ask = vi.fn().mockResolvedValue(true);
    const { call } = await mounted(
      {
        ai_chat: { reply: '그림을 만들어 볼까요?', actions: [{ type: 'image_prepare', prompt: `  ${long}  ` }] },
        ai_image: { provider: 'openai', model: 'gpt-image-2.5-flare', mime: 'image/png', b64: PNG },
        'shell:save_dialog': '/home/owner/그림/zibo.png',
        image_save: { path: '/home/owner/그림/zibo.png' },
      },
      { ask },
    );
    await say('포스터 그려 줘');
    expect(bubbles()).toContain('zibo: 그림 만들기를 사장님께 물어봤습니다');
    const asked = ask.mock.calls[0][0];
    expect(asked.title).toBe('그림 한 장을 만들까요?');
    expect(asked.confirm).toBe('만들기');
    expect(asked.lines[0].textContent).toBe(`「${'원'.repeat(300)}」 — 내 AI 키(구글 또는 OpenAI)로 만들고, 한 장마다 요금이 나갑니다.`);
    expect(commands(call, 'ai_image')).toEqual([{ prompt: '원'.repeat(300), prefer: 'openai' }]);
    const img = document.querySelector('.zibo-picture-img');
    expect(img.getAttribute('src')).toBe(`data:image/png;base64,${PNG}`);
    document.querySelector('.zibo-picture-save').click();
    await flush();
    expect(commands(call, 'shell:save_dialog')).toEqual([{ title: '그림 저장', defaultName: 'zibo-1766200000000.png', filters: [{ name: 'Image', extensions: ['png', 'jpg', 'webp'] }] }]);
    expect(commands(call, 'image_save')).toEqual([{ path: '/home/owner/그림/zibo.png', b64: PNG }]);
    expect(document.querySelector('.zibo-picture-note').textContent).toBe('그림을 저장했습니다 — /home/owner/그림/zibo.png');
  });

  it('makes nothing when the owner says no, and nothing is saved when the dialog is cancelled', async () => {
    const ask = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const { call, view } = await mounted({ ai_image: { provider: 'google', model: 'm', mime: 'image/jpeg', b64: '/9j/4AAQSkZJRgABAQ' }, 'shell:save_dialog': null }, { ask });
    await view.prepareImage({ prompt: '가게 사진' });
    expect(commands(call, 'ai_image')).toEqual([]);
    await view.prepareImage({ prompt: '가게 사진' });
    await flush();
    document.querySelector('.zibo-picture-save').click();
    await flush();
    expect(commands(call, 'shell:save_dialog')[0].defaultName).toBe('zibo-1766200000000.jpg');
    expect(commands(call, 'image_save')).toEqual([]);
  });

  it.each([
    [{ b64: '' }, null],
    [{ b64: 'abc<script>' }, null],
    [{ b64: 42 }, null],
    [{ b64: PNG, mime: 'image/gif' }, 'image/png'],
    [{ b64: PNG, mime: 'image/webp' }, 'image/webp'],
  ])('an answer %j is shown as %s', (answer, mime) => {
    expect(pictureOf(answer)?.mime ?? null).toBe(mime);
  });

  it('refuses an answer without a picture, and shows a failure, in the chat', async () => {
    const answers = [{ provider: 'openai', mime: 'image/png', b64: 'not base64!' }, { reject: 'google: 그림이 오지 않았습니다(요청이 거절됐을 수 있어요).' }];
    const { view } = await mounted({ ai_image: () => answers.shift() }, { ask: async () => true });
    await view.prepareImage({ prompt: '포스터' });
    expect(bubbles().at(-1)).toBe('zibo: 그림을 받지 못했습니다.');
    await view.prepareImage({ prompt: '포스터' });
    expect(bubbles().at(-1)).toBe('zibo: google: 그림이 오지 않았습니다(요청이 거절됐을 수 있어요).');
    expect(document.querySelector('.zibo-picture')).toBeNull();
  });

  it('does nothing for an empty prompt', () => {
    expect(imagePrompt({ prompt: '   ' })).toBe('');
    expect(imagePrompt({})).toBe('');
  });
});

describe('two opinions', () => {
  const sides = () => [...document.querySelectorAll('.zibo-side')].map((s) => `${s.querySelector('.zibo-side-name').textContent}: ${s.querySelector('.zibo-side-text').textContent}`);
  const ask = async (q) => {
    document.querySelector('[data-mode="debate"]').click();
    document.querySelector('.zibo-debate-input').value = q;
    document.querySelector('.zibo-debate-ask').closest('form').dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
  };

  it('shows both sides, a failed one under a question mark', async () => {
    await mounted({ ai_debate: { a: { provider: '', error: '제공자 오류: 키가 틀렸습니다 [키 가림]' }, b: { provider: 'openai', text: '하세요.' } } });
    await ask('할인할까요?');
    expect(sides()).toEqual(['?: 제공자 오류: 키가 틀렸습니다 [키 가림]', 'OpenAI: 하세요.']);
  });

  it('with one key asks that company alone', async () => {
    const { call } = await mounted({
      api_key_status: status(['google']),
      ai_debate: { reject: '두 곳 이상의 API 키가 있어야 합니다. 설정에서 하나 더 넣어 주세요.' },
      ai_ask_owner: { provider: 'google', text: '평일 오후가 좋아요.' },
    });
    await ask('할인할까요?');
    expect(commands(call, 'ai_ask_owner')).toEqual([{ provider: 'google', question: '할인할까요?' }]);
    expect(sides()).toEqual(['Google (Gemini): 평일 오후가 좋아요.']);
  });
});

describe('promotion drafts', () => {
  const make = async (request, target = '') => {
    document.querySelector('.zibo-promo-input').value = request;
    document.querySelector('.zibo-promo-target').value = target;
    document.querySelector('.zibo-promo-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
  };

  it('lays out the four drafts in channel order, untrimmed', async () => {
    const { call } = await mounted({ ai_promo: { x: '  X 글 #라떼', instagram: '인스타 글', kakao: '카톡 글', local: '동네 글' } });
    await make('새 원두 알리기');
    expect(commands(call, 'ai_promo')).toEqual([{ provider: 'openai', language: 'ko', request: '새 원두 알리기' }]);
    const cards = [...document.querySelectorAll('.zibo-draft')];
    expect(cards.map((c) => c.dataset.channel)).toEqual(['x', 'instagram', 'kakao', 'local']);
    expect(cards[0].querySelector('.zibo-draft-text').textContent).toBe('  X 글 #라떼');
    await make('앱 소개', 'app');
    expect(commands(call, 'ai_promo')[1].target).toBe('app');
  });

  it.each([
    ['No owner AI key', '홍보 글을 쓸 AI 키가 없어요. 이 컴퓨터 → 지보와 AI에서 넣어 주세요.'],
    ['Invalid promotion draft', 'AI가 초안을 알아볼 수 없는 모양으로 보냈어요. 다시 눌러 주세요.'],
    ['[AI_LIMIT] 오늘 쓸 수 있는 AI 횟수를 다 썼습니다.', '오늘 쓸 수 있는 AI 횟수를 다 썼습니다.'],
    ['2곳 모두 실패했습니다. 마지막 이유: 제공자 오류: HTTP 500', '2곳 모두 실패했습니다. 마지막 이유: 제공자 오류: HTTP 500'],
  ])('words the refusal %j for the owner', (refusal, shown) => {
    expect(promoError(refusal)).toBe(shown);
  });
});

describe('the company the picker starts on', () => {
  it.each([
    [['openai', 'google'], ['anthropic', 'openai', 'google'], {}, 'openai'],
    [['openai', 'google'], ['anthropic', 'openai', 'google'], { openai: 401 }, 'google'],
    [['openai'], ['openai'], { openai: 401 }, 'openai'],
    [[], ['openai'], {}, ''],
  ])('usable %j, order %j, turned away %j: %s', (usable, order, rejected, want) => {
    expect(startingProvider(usable, order, rejected)).toBe(want);
  });
});
