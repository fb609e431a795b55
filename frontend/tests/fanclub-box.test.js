import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountFanclubBox, roomsOf } from '../src/main/fanclub-box.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const EVIL = '<img src=x onerror=alert(1)>';
const LIMITS = {
  no_expiry: '「1년 회원권」처럼 기간을 정할 수는 없습니다.',
  read_is_open: '자산으로 잠근 방은 「쓰기」만 막습니다.',
  other_apps: '이 규칙은 우리 앱과 우리 릴레이가 지킵니다.',
  room_claim: '방에 붙은 자산 이름은 그 방을 만든 분이 스스로 적은 것입니다.',
};
const room = (id, name) => ({ id, name, about: '', created_at: 1_700_000_000 });
const GROUPS = [
  { asset: 'ALBUM', i_issued: true, rooms: [room('r1', '앨범 팬 방'), room('r2', null)], room_count: 2, need_room: false },
  { asset: 'MINE', i_issued: true, rooms: [], room_count: 0, need_room: true },
  { asset: 'PHOTO', i_issued: false, rooms: [room('r3', EVIL)], room_count: 1, need_room: false },
  { asset: 'THEIRS', i_issued: false, rooms: [], room_count: 0, need_room: true },
];
const ROOMS = { ok: true, groups: GROUPS, with_room: 2, assets_why: null, rooms_why: null, say: '자산 4개 중 2개에 팬 방이 있습니다.', limits: LIMITS };
const SENT = {
  sent: [{ asset: 'ALBUM', room: 'r1', room_name: '앨범 팬 방', event: 'e1' }],
  failed: [
    { asset: 'ALBUM', room: 'r2', room_name: '이름 없는 방', why: '이 방은 ALBUM 을 가진 분만 글을 쓸 수 있습니다.' },
    { asset: EVIL, room: null, why: '자산 이름에 쓸 수 없는 글자가 있습니다' },
  ],
  sent_count: 1,
  failed_count: 2,
  say: '1곳에 보내고 2곳에는 못 보냈습니다. 못 간 곳만 다시 보내시면 됩니다.',
  caveat: '릴레이 한 곳이라도 받으면 보낸 것으로 칩니다. 모든 릴레이와 모든 프로그램에 뜬다고 보장할 수는 없습니다.',
  limits: LIMITS,
};

function program({ rooms = ROOMS, holders, announce = SENT } = {}) {
  const calls = [];
  const pending = {};
  const invoke = vi.fn((cmd, args) => {
    calls.push([cmd, structuredClone(args)]);
    switch (cmd) {
      case 'fan_rooms':
        return rooms instanceof Error ? Promise.reject(rooms.message) : Promise.resolve(structuredClone(rooms));
      case 'fan_holders':
        if (holders) return Promise.resolve(holders);
        return new Promise((resolve) => (pending.holders = resolve));
      case 'fan_announce':
        return Promise.resolve(structuredClone(announce));
    }
    return Promise.reject(`알 수 없는 명령: ${cmd}`);
  });
  return { invoke, calls, pending, of: (cmd) => calls.filter(([c]) => c === cmd).map(([, a]) => a) };
}

async function opened(p, options = {}) {
  const box = document.createElement('div');
  box.id = 'fanclub-box';
  document.body.append(box);
  const view = mountFanclubBox(box, { invoke: p.invoke, ...options });
  const fold = box.querySelector('details');
  fold.open = true;
  fold.dispatchEvent(new Event('toggle'));
  await flush();
  return { box, view, fold };
}

const row = (box, asset) => box.querySelector(`.fan-row[data-asset="${asset}"]`);
const choose = (box, asset) => {
  const c = row(box, asset).querySelector('input[type=checkbox]');
  c.checked = true;
  c.dispatchEvent(new Event('change'));
};

describe('the fan club box', () => {
  it('stays folded and asks nothing until opened, then reads the assets once', async () => {
    const p = program();
    const box = document.createElement('div');
    document.body.append(box);
    mountFanclubBox(box, { invoke: p.invoke });
    await flush();
    const fold = box.querySelector('details');
    expect(fold.open).toBe(false);
    expect(box.querySelector('summary').textContent).toBe('팬클럽');
    expect(p.invoke).not.toHaveBeenCalled();
    fold.open = true;
    fold.dispatchEvent(new Event('toggle'));
    await flush();
    fold.open = false;
    fold.dispatchEvent(new Event('toggle'));
    fold.open = true;
    fold.dispatchEvent(new Event('toggle'));
    await flush();
    expect(p.of('fan_rooms')).toHaveLength(1);
  });

  it('shows the cautions unchanged, the summary and one row per asset as the groups say', async () => {
    const p = program();
    const { box } = await opened(p);
    const limits = box.querySelector('.fan-limits');
    expect(limits.querySelector('strong').textContent).toBe('먼저 아셔야 할 것');
    expect([...limits.querySelectorAll('li')].map((li) => li.textContent)).toEqual(Object.values(LIMITS));
    expect(box.querySelector('.fan-say').textContent).toBe('자산 4개 중 2개에 팬 방이 있습니다.');

    // A group with a room can be chosen; one without shows the bare name.
    expect(row(box, 'ALBUM').querySelector('input[type=checkbox]')).not.toBeNull();
    expect(row(box, 'MINE').querySelector('input[type=checkbox]')).toBeNull();
    expect(row(box, 'MINE').querySelector('.fan-asset').textContent).toBe('MINE');
    expect(row(box, 'ALBUM').querySelector('.fan-mine').textContent).toBe('내가 낸 자산');
    expect(row(box, 'PHOTO').querySelector('.fan-mine')).toBeNull();

    expect(row(box, 'ALBUM').querySelector('.fan-room-line').textContent).toBe('방 2곳앨범 팬 방 · 이름 없는 방');
    expect(row(box, 'MINE').querySelector('.fan-room-line p').textContent).toBe(
      '아직 방이 없습니다. 「방 만들기」를 누르면 「이야기」로 가고, 이 자산이 골라져 있습니다.',
    );
    expect(row(box, 'MINE').querySelector('.fan-make-room').textContent).toBe('방 만들기');
    expect(row(box, 'THEIRS').querySelector('.fan-make-room')).toBeNull();
    expect(row(box, 'THEIRS').querySelector('.fan-room-line').textContent).toBe(
      '제가 낸 자산이 아닙니다 — 팬 방은 낸 분이 엽니다. 그래도 여시려면 「이야기 → 방 만들기」에서 이 자산을 고르세요.',
    );
    // A room name that is markup stays text.
    expect(row(box, 'PHOTO').querySelector('.fan-room-names').textContent).toBe(EVIL);
    expect(box.querySelector('img')).toBeNull();
  });

  it('says what could not be read in a warning', async () => {
    const p = program({ rooms: { ...ROOMS, ok: false, groups: [], say: '자산을 읽지 못했습니다: 노드가 꺼져 있습니다' } });
    const { box } = await opened(p);
    const say = box.querySelector('.fan-say p');
    expect(say.textContent).toBe('자산을 읽지 못했습니다: 노드가 꺼져 있습니다');
    expect(say.classList.contains('warn')).toBe(true);
    expect(box.querySelectorAll('.fan-row')).toHaveLength(0);

    const failing = program({ rooms: new Error('예상하지 못한 문제') });
    const other = await opened(failing);
    expect(other.box.querySelector('.fan-say').textContent).toContain('예상하지 못한 문제');
  });

  it('opens the room maker with the asset and the name it suggests', async () => {
    const p = program();
    const openRoomMaker = vi.fn();
    const { box } = await opened(p, { openRoomMaker });
    row(box, 'MINE').querySelector('.fan-make-room').click();
    expect(openRoomMaker).toHaveBeenCalledWith({ asset: 'MINE', name: 'MINE 팬 방' });
  });

  it('counts fans under the row, reading 세는 중… meanwhile, in the order the answer is shown', async () => {
    const p = program();
    const { box } = await opened(p);
    const button = row(box, 'ALBUM').querySelector('.fan-count');
    expect(button.textContent).toBe('팬 수 세기');
    button.click();
    await flush();
    expect(button.textContent).toBe('세는 중…');
    expect(button.disabled).toBe(true);
    expect(p.of('fan_holders')).toEqual([{ asset: 'ALBUM' }]);
    p.pending.holders({
      asset: 'ALBUM',
      holders: null,
      counted: false,
      say: 'ALBUM — 몇 분이 가졌는지는 아직 못 셌습니다.',
      why: '노드가 답하지 않았습니다: 연결이 끊겼습니다 노드가 장부를 다 훑으면 셀 수 있습니다.',
      ok_without: '이 숫자가 없어도 공지를 보내는 데는 지장이 없습니다.',
      limits: LIMITS,
    });
    await flush();
    expect(button.textContent).toBe('팬 수 세기');
    const answer = row(box, 'ALBUM').querySelector('.fan-holders');
    expect(answer.querySelector('strong').textContent).toBe('ALBUM — 몇 분이 가졌는지는 아직 못 셌습니다.');
    expect([...answer.querySelectorAll('[data-part]')].map((e) => e.dataset.part)).toEqual(['say', 'why', 'ok_without']);

    const counted = program({
      holders: { asset: 'PHOTO', holders: 7, say: 'PHOTO 을(를) 가진 주소가 7곳입니다.', caveat: '주소의 개수입니다.', privacy: '누가 가졌는지 주소 목록은 보여 드리지 않습니다.', limits: LIMITS },
    });
    document.body.innerHTML = '';
    const second = await opened(counted);
    row(second.box, 'PHOTO').querySelector('.fan-count').click();
    await flush();
    const shown = row(second.box, 'PHOTO').querySelector('.fan-holders');
    expect([...shown.querySelectorAll('[data-part]')].map((e) => e.dataset.part)).toEqual(['say', 'caveat', 'privacy']);
    expect(shown.querySelector('strong').textContent).toBe('PHOTO 을(를) 가진 주소가 7곳입니다.');
  });

  it('checks the choice and the text before it asks, and sends nothing when either is missing', async () => {
    const p = program();
    const ask = vi.fn(async () => true);
    const { box } = await opened(p, { ask });
    const send = box.querySelector('#fan-send');
    box.querySelector('#fan-text').value = '새 음반이 나왔어요';
    send.click();
    await flush();
    expect(box.querySelector('.fan-result').textContent).toBe('어느 자산의 방에 보낼지 골라 주세요.');
    choose(box, 'ALBUM');
    box.querySelector('#fan-text').value = '  \n ';
    send.click();
    await flush();
    expect(box.querySelector('.fan-result').textContent).toBe('보낼 내용이 없습니다.');
    expect(ask).not.toHaveBeenCalled();
    expect(p.of('fan_announce')).toEqual([]);
  });

  it('asks with the numbers of assets and rooms, and a no sends nothing', async () => {
    const p = program();
    const ask = vi.fn(async () => false);
    const { box } = await opened(p, { ask });
    choose(box, 'ALBUM');
    choose(box, 'PHOTO');
    box.querySelector('#fan-text').value = '새 음반';
    box.querySelector('#fan-send').click();
    await flush();
    expect(ask).toHaveBeenCalledTimes(1);
    const { title, lines } = ask.mock.calls[0][0];
    expect(title).toBe('이 글을 보낼까요?');
    expect(lines.map((l) => l.textContent).join('')).toBe(
      '자산 2개, 방 3곳에 갑니다. 올린 글은 되돌릴 수 없고, 자산이 없는 분도 읽을 수 있습니다.',
    );
    expect(p.of('fan_announce')).toEqual([]);
  });

  it('sends with a null link when the field is empty and shows where it went and where not', async () => {
    const p = program();
    const { box } = await opened(p, { ask: async () => true });
    choose(box, 'ALBUM');
    box.querySelector('#fan-text').value = '새 음반이 나왔어요';
    box.querySelector('#fan-send').click();
    await flush();
    expect(p.of('fan_announce')).toEqual([{ assets: ['ALBUM'], text: '새 음반이 나왔어요', link: null }]);
    const result = box.querySelector('.fan-result');
    expect(result.querySelector('.fan-sent-say').textContent).toBe(SENT.say);
    expect(result.querySelector('.fan-went h4').textContent).toBe('간 곳');
    expect(result.querySelector('.fan-went li').textContent).toContain('앨범 팬 방');
    expect(result.querySelector('.fan-missed h4').textContent).toBe('못 간 곳');
    const missed = [...result.querySelectorAll('.fan-missed li')];
    expect(missed[0].querySelector('.fan-why').textContent).toBe('이 방은 ALBUM 을 가진 분만 글을 쓸 수 있습니다.');
    expect(missed[1].querySelector('.fan-place').textContent).toBe(EVIL);
    expect(result.querySelector('.fan-sent').lastElementChild.textContent).toBe(SENT.caveat);
    expect(box.querySelector('img')).toBeNull();

    box.querySelector('#fan-link').value = ' https://a.kr/album ';
    box.querySelector('#fan-send').click();
    await flush();
    expect(p.of('fan_announce')[1].link).toBe('https://a.kr/album');
  });

  it('shows the refusal of the program as the send result', async () => {
    const p = program();
    p.invoke.mockImplementation(async (cmd) => {
      if (cmd === 'fan_rooms') return structuredClone(ROOMS);
      throw '방 목록을 읽지 못해 아무 곳에도 보내지 않았습니다: 릴레이가 답하지 않았습니다.';
    });
    const { box } = await opened(p, { ask: async () => true });
    choose(box, 'PHOTO');
    box.querySelector('#fan-text').value = '공지';
    box.querySelector('#fan-send').click();
    await flush();
    expect(box.querySelector('.fan-result').textContent).toBe('방 목록을 읽지 못해 아무 곳에도 보내지 않았습니다: 릴레이가 답하지 않았습니다.');
    expect(box.querySelector('#fan-send').disabled).toBe(false);
  });

  it('counts the rooms of the chosen groups only', () => {
    expect(roomsOf(GROUPS, new Set(['ALBUM', 'PHOTO']))).toBe(3);
    expect(roomsOf(GROUPS, new Set(['MINE']))).toBe(0);
  });
});
