import { afterEach, describe, expect, it } from 'vitest';
import { mountProfile, nameConfirmed, talkNameCard } from '../src/main/talk-name.js';
import { talkPage } from '../src/main/talk-page.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const ME = 'a'.repeat(64);
const UNCONFIRMED = '이름이 저장됐는지 확인하지 못했어요. 잠시 뒤 다시 눌러 주세요.';
const signed = (content) => ({ id: 'f'.repeat(64), pubkey: ME, created_at: 1, kind: 0, tags: [], content: JSON.stringify(content), sig: 's' });

// Answers per command: a value, a function of the args, or an Error to refuse.
function bridge(answers) {
  const calls = [];
  const call = async (cmd, args = {}) => {
    calls.push([cmd, args]);
    let answer = answers[cmd];
    if (typeof answer === 'function') answer = answer(args);
    if (answer instanceof Error) throw answer.message;
    return answer ?? null;
  };
  return { call, named: (cmd) => calls.filter(([c]) => c === cmd).map(([, a]) => a) };
}

// The profile the relays hold, and what talk_profile_set does with a name.
const relays = (entry = { name: '소나무 빵집', about: ' 동네 빵집', picture: 'https://a.example/p.png' }) => ({
  talk_me: { pubkey: ME },
  talk_profiles: (args) => (args.pubkeys.includes(ME) && entry ? { [ME]: entry } : {}),
  talk_profile_set: (args) => signed({ name: args.name, about: args.about, picture: args.picture }),
});

afterEach(() => document.body.replaceChildren());

describe('the talk name', () => {
  it('counts a name saved only when the signed answer carries it', () => {
    const cases = [
      [signed({ name: '빵집' }), '빵집', true],
      [signed({ name: '빵집 ' }), '빵집', false],
      [signed({ name: '다른 이름' }), '빵집', false],
      [{ ...signed({ name: '빵집' }), id: 7 }, '빵집', false],
      [{ id: 'f'.repeat(64), content: 'not json' }, '빵집', false],
      [null, '빵집', false],
    ];
    for (const [answer, sent, ok] of cases) expect([answer, nameConfirmed(answer, sent)]).toEqual([answer, ok]);
  });

  it('saves no name over an introduction it could not read, and saves once the read works', async () => {
    let reachable = false;
    const answers = relays();
    const b = bridge({ ...answers, talk_profiles: (args) => (reachable ? answers.talk_profiles(args) : new Error('릴레이에 닿지 못했습니다')) });
    const card = talkNameCard({ call: b.call });
    document.body.append(card.el);
    await card.load();
    const input = card.el.querySelector('[data-field="talk-name"]');
    input.value = '솔 빵집';
    card.el.querySelector('[data-act="talk-name-save"]').click();
    await flush();
    expect(b.named('talk_profile_set')).toEqual([]);
    expect(card.el.textContent).toContain('지금 소개를 읽지 못해 이름을 바꾸지 않았어요. 소개가 지워지지 않게 잠시 뒤 다시 눌러 주세요.');
    reachable = true;
    card.el.querySelector('[data-act="talk-name-save"]').click();
    await flush();
    expect(b.named('talk_profile_set')).toEqual([{ name: '솔 빵집', about: ' 동네 빵집', picture: 'https://a.example/p.png' }]);
  });

  it('reads the name back and saves it trimmed, keeping the introduction and picture the relays hold', async () => {
    const b = bridge(relays());
    const card = talkNameCard({ call: b.call });
    document.body.append(card.el);
    await card.load();
    const input = card.el.querySelector('[data-field="talk-name"]');
    expect(b.named('talk_profiles')).toEqual([{ pubkeys: [ME] }]);
    expect(input.value).toBe('소나무 빵집');
    expect(card.el.querySelector('[data-field="talk-about"]')).toBeNull();
    input.value = '  솔 빵집 ';
    card.el.querySelector('[data-act="talk-name-save"]').click();
    await flush();
    expect(b.named('talk_profile_set')).toEqual([{ name: '솔 빵집', about: ' 동네 빵집', picture: 'https://a.example/p.png' }]);
    expect(input.value).toBe('솔 빵집');
    expect(card.el.querySelector('.talk-line').textContent).toBe('이름을 저장했어요.');
  });

  it('says when the save cannot be confirmed, and shows a refusal as text', async () => {
    const answers = relays(null);
    const b = bridge(answers);
    const card = talkNameCard({ call: b.call });
    document.body.append(card.el);
    await card.load();
    const input = card.el.querySelector('[data-field="talk-name"]');
    const line = card.el.querySelector('.talk-line');
    expect(input.value).toBe('');
    input.value = '빵집';
    for (const answer of [{ event: {} }, signed({ name: '남의 이름' })]) {
      answers.talk_profile_set = answer;
      card.el.querySelector('[data-act="talk-name-save"]').click();
      await flush();
      expect(line.textContent).toBe(UNCONFIRMED);
    }
    // Nothing known from the relays: the introduction and picture go empty.
    expect(b.named('talk_profile_set')[0]).toEqual({ name: '빵집', about: '', picture: '' });
    answers.talk_profile_set = new Error('<i>이름이 너무 깁니다. 40자 아래로 줄여 주세요.</i>');
    card.el.querySelector('[data-act="talk-name-save"]').click();
    await flush();
    expect(line.textContent).toBe('<i>이름이 너무 깁니다. 40자 아래로 줄여 주세요.</i>');
    expect(line.classList.contains('error')).toBe(true);
    expect(card.el.querySelectorAll('i')).toHaveLength(0);
  });

  it('puts the new name beside the own posts on the talk page at once', async () => {
    const mine = { id: 'm1', pubkey: ME, created_at: 5, kind: 1, tags: [], content: '내 글', sig: '' };
    const b = bridge({ ...relays(), talk_rooms: [], talk_read: [mine] });
    const page = talkPage({ call: b.call, storage: null });
    document.body.append(page.el);
    await page.load();
    await flush();
    const author = () => page.el.querySelector('.talk-post[data-id="m1"] .talk-author').textContent;
    expect(author()).toBe('소나무 빵집');
    page.el.querySelector('.talk-me [data-field="talk-name"]').value = '솔 빵집';
    page.el.querySelector('.talk-me [data-act="talk-name-save"]').click();
    await flush();
    expect(b.named('talk_profile_set')[0].name).toBe('솔 빵집');
    expect(author()).toBe('솔 빵집');
    page.stop();
  });

  it('edits the same name, introduction and picture on the profile page', async () => {
    document.body.innerHTML = '<section id="page-profile"><div data-slot="profile"></div></section>';
    const b = bridge(relays());
    const view = mountProfile({ root: document, call: b.call });
    await view.load();
    const field = (name) => document.querySelector(`#page-profile [data-field="${name}"]`);
    expect([field('talk-name').value, field('talk-about').value, field('talk-picture').value]).toEqual(['소나무 빵집', ' 동네 빵집', 'https://a.example/p.png']);
    field('talk-about').value = ' 아침 7시에 엽니다 ';
    field('talk-picture').value = '';
    document.querySelector('#page-profile [data-act="talk-name-save"]').click();
    await flush();
    expect(b.named('talk_profile_set')).toEqual([{ name: '소나무 빵집', about: '아침 7시에 엽니다', picture: '' }]);
    expect(document.querySelector('#page-profile .talk-line').textContent).toBe('이름을 저장했어요.');
  });
});

describe('the talk name read again', () => {
  it('shows the name saved elsewhere, but keeps what the owner is typing', async () => {
    const entry = { name: '옛 이름', about: '', picture: '' };
    const b = bridge({ ...relays(entry) });
    const card = talkNameCard({ call: b.call });
    document.body.append(card.el);
    await card.load();
    const input = card.el.querySelector('[data-field="talk-name"]');
    expect(input.value).toBe('옛 이름');
    entry.name = '새 이름';
    await card.load();
    expect(input.value).toBe('새 이름');
    input.value = '쓰는 중';
    input.dispatchEvent(new Event('input'));
    entry.name = '또 다른 이름';
    await card.load();
    expect(input.value).toBe('쓰는 중');
  });
});
