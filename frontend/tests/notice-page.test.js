import { afterEach, describe, expect, it, vi } from 'vitest';
import { drawHeld } from '../src/main/assets-page.js';
import { ageOf, mountNotices, rootName } from '../src/main/notice-page.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const NOW_MS = 1_800_000_000_000;
const EVIL = '<img src=x onerror=alert(1)>';
const TXID = 'a'.repeat(64);

// A program answering the page's commands; `hold` keeps one command's answer
// until released.
function program({ channels = ['SHOP', 'SHOP/VIP'], channelsError, broadcastError, messages = [], inboxError, ready = { ready: true, how: '' }, readyError, pubError } = {}) {
  const calls = [];
  const held = {};
  const invoke = vi.fn(async (cmd, args) => {
    calls.push([cmd, args === undefined ? undefined : structuredClone(args)]);
    if (held[cmd]) await held[cmd].promise;
    switch (cmd) {
      case 'my_channels':
        if (channelsError) throw channelsError;
        return { channels };
      case 'broadcast':
        if (broadcastError) throw broadcastError;
        return { txid: TXID, cid: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG' };
      case 'inbox':
        if (inboxError) throw inboxError;
        return { messages };
      case 'pubsub_ready':
        if (readyError) throw readyError;
        return ready;
      case 'pubsub_send':
        if (pubError) throw pubError;
        return null;
    }
    throw `알 수 없는 명령: ${cmd}`;
  });
  const hold = (cmd) => {
    let release;
    held[cmd] = { promise: new Promise((r) => (release = r)) };
    return () => {
      delete held[cmd];
      release();
    };
  };
  return { invoke, calls, hold, of: (cmd) => calls.filter(([c]) => c === cmd).map(([, a]) => a) };
}

async function mount(options = {}, shopName = () => '소나무 카페') {
  document.body.innerHTML = '<section class="page" id="page-msg"><div data-slot="msg"></div></section>';
  const p = program(options);
  const view = mountNotices({ root: document, call: p.invoke, shopName, now: () => NOW_MS });
  await view.start();
  await flush();
  return { p, view, $: (s) => document.querySelector(s), tab: (id) => document.querySelector(`[data-msg-tab="${id}"]`) };
}

describe('the send tab', () => {
  it('lists the channels and says where the notice goes', async () => {
    const { p, $ } = await mount();
    expect(p.of('my_channels')).toHaveLength(1);
    expect([...$('#msg-channel').options].map((o) => [o.value, o.textContent])).toEqual([
      ['SHOP', 'SHOP'],
      ['SHOP/VIP', 'SHOP/VIP'],
    ]);
    expect($('.msg-channel-note').textContent).toBe('이 자산을 가진 사람 전원에게 갑니다');
    expect($('#msg-send').disabled).toBe(false);
    expect($('.msg-lede').textContent).toBe('자산을 가진 사람 전원에게 갑니다. 답장은 받을 수 없습니다.');
    expect($('.msg-back').textContent).toBe('← 가게');
    expect($('.msg-back').dataset.goto).toBe('shop');
    expect([...document.querySelectorAll('[data-msg-tab]')].map((b) => b.textContent)).toEqual(['공지 보내기', '받은 공지', '서버끼리 대화']);
    expect($('#msg-title').placeholder).toBe('이번 주 휴무 안내');
    expect($('#msg-body').placeholder).toBe('9월 20일 하루 쉽니다');
    const warning = $('.msg-warning');
    expect(warning.querySelector('b').textContent).toBe('지울 수 없습니다.');
    expect(warning.textContent).toBe(
      '보낸 공지는 지울 수 없습니다. 공개 장부에 영구히 남고 누구나 볼 수 있습니다.보낼 때마다 네트워크 수수료가 듭니다. 답장은 오지 않습니다 — 이건 방송입니다.',
    );
  });

  it('keeps the button disabled without channels and shows the failure of the list', async () => {
    let { $ } = await mount({ channels: [] });
    expect($('.msg-channel-note').textContent).toBe('보낼 수 있는 채널이 없습니다. 자산을 발행하면 그 자산이 채널이 됩니다.');
    expect($('#msg-send').disabled).toBe(true);
    ({ $ } = await mount({ channelsError: '노드에 연결할 수 없습니다.' }));
    expect($('.msg-channel-note').textContent).toBe('노드에 연결할 수 없습니다.');
    expect($('#msg-send').disabled).toBe(true);
  });

  it('sends the chosen channel, title and body, then shows the transaction and empties the fields', async () => {
    const { p, $ } = await mount();
    const release = p.hold('broadcast');
    $('#msg-channel').value = 'SHOP/VIP';
    $('#msg-title').value = ' 휴무 ';
    $('#msg-body').value = EVIL;
    $('#msg-send').click();
    await flush();
    expect($('#msg-send').disabled).toBe(true);
    expect($('.msg-result').textContent).toBe('IPFS 파일창고에 올리고 공개 장부에 기록하는 중…');
    release();
    await flush();
    expect(p.of('broadcast')).toEqual([{ channel: 'SHOP/VIP', title: ' 휴무 ', body: EVIL }]);
    const sent = $('.msg-sent');
    expect(sent.querySelector('b').textContent).toBe('보냈습니다');
    expect(sent.querySelector('.msg-txid').textContent).toBe(`트랜잭션 ${TXID}`);
    expect(sent.textContent).toContain('되돌릴 수 없습니다. 고칠 것이 있으면 정정 공지를 하나 더 보내야 합니다.');
    expect($('#msg-title').value).toBe('');
    expect($('#msg-body').value).toBe('');
    expect($('#msg-send').disabled).toBe(false);
  });

  it('shows a refusal in a warning box and keeps the fields', async () => {
    const refusal = `이전 지급 결과가 미확인입니다. ${EVIL}`;
    const { $ } = await mount({ broadcastError: refusal });
    $('#msg-title').value = '제목';
    $('#msg-send').click();
    await flush();
    const box = $('.msg-failed');
    expect(box.classList.contains('warn')).toBe(true);
    expect(box.textContent).toBe(refusal);
    expect(box.querySelector('img')).toBeNull();
    expect($('#msg-title').value).toBe('제목');
    expect($('#msg-send').disabled).toBe(false);
  });

  it('opens on the send tab from an asset with its root name chosen when it is a channel', async () => {
    const { p, view, $, tab } = await mount();
    tab('inbox').click();
    await flush();
    await view.openSend('SHOP/VIP!');
    expect(tab('send').classList.contains('on')).toBe(true);
    expect(p.of('my_channels')).toHaveLength(2);
    expect($('#msg-channel').value).toBe('SHOP');
    $('#msg-channel').value = 'SHOP/VIP';
    await view.openSend('OTHER!');
    expect($('#msg-channel').value).toBe('SHOP/VIP');
  });

  it('names the root of an asset', () => {
    for (const [asset, root] of [
      ['SHOP', 'SHOP'],
      ['SHOP!', 'SHOP'],
      ['SHOP/VIP!', 'SHOP'],
      ['SHOP#TICKET', 'SHOP'],
      ['SHOP~NEWS', 'SHOP'],
      [null, ''],
    ])
      expect(rootName(asset)).toBe(root);
  });
});

describe('the asset panel', () => {
  it('offers "공지 보내기" only on assets the wallet owns', () => {
    const onNotice = vi.fn();
    const onOpen = vi.fn();
    const list = drawHeld(
      [
        { name: 'SHOP', amount: 1, mine: true, ipfs_hash: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG' },
        { name: 'OTHER', amount: 2, mine: false },
      ],
      onOpen,
      undefined,
      onNotice,
    );
    document.body.append(list);
    const buttons = [...list.querySelectorAll('.asset-notice')];
    expect(buttons.map((b) => [b.textContent, b.dataset.notice])).toEqual([['공지 보내기', 'SHOP']]);
    buttons[0].click();
    expect(onNotice).toHaveBeenCalledWith('SHOP');
    expect(onOpen).not.toHaveBeenCalled();
  });
});

describe('the inbox tab', () => {
  const notice = (title, body) => ({ zulto_notice: { version: 1, title, body, image: null } });

  it('reads the inbox when opened and shows each entry as text', async () => {
    const messages = [
      { channel: 'SHOP!', cid: 'Qm1', time: NOW_MS / 1000 - 30, expires: null, notice: notice(EVIL, `${EVIL}\n둘째 줄`) },
      { channel: 'CAFE!', cid: 'Qm2', time: NOW_MS / 1000 - 7200, expires: null, notice: notice('', '내용만') },
      { channel: null, cid: '', time: null, expires: null, notice: null },
      { channel: 'BAR!', cid: 'Qm3', time: String(NOW_MS / 1000 - 3 * 86400), expires: null, notice: { other: 1 } },
    ];
    const { p, $, tab } = await mount({ messages });
    const release = p.hold('inbox');
    tab('inbox').click();
    await flush();
    expect($('.msg-inbox').textContent).toBe('불러오는 중…');
    release();
    await flush();
    expect($('.msg-count').textContent).toBe('4건');
    const entries = [...document.querySelectorAll('.msg-entry')];
    const shown = entries.map((e) => [
      e.querySelector('.msg-heading').textContent,
      (e.querySelector('.msg-text') ?? e.querySelector('.msg-missing')).textContent,
      e.querySelector('.msg-meta').textContent,
    ]);
    expect(shown).toEqual([
      [EVIL, `${EVIL}\n둘째 줄`, 'SHOP! · 방금'],
      ['CAFE!', '내용만', 'CAFE! · 2시간 전'],
      ['공지', '내용을 불러오지 못했습니다', ''],
      ['BAR!', '내용을 불러오지 못했습니다', 'BAR! · 3일 전'],
    ]);
    expect(document.querySelector('.msg-inbox img')).toBeNull();
    expect(entries[2].querySelector('.msg-missing').classList.contains('muted')).toBe(true);

    $('#msg-inbox-load').click();
    await flush();
    expect(p.of('inbox')).toHaveLength(2);
  });

  it('says when nothing came and shows a failure', async () => {
    let { $, tab } = await mount({ messages: [] });
    tab('inbox').click();
    await flush();
    expect($('.msg-empty').textContent).toBe('받은 공지가 없습니다. 어떤 자산을 갖고 있으면 그 발행자의 공지가 여기 옵니다.');
    expect($('.msg-count').textContent).toBe('0건');
    ({ $, tab } = await mount({ inboxError: '노드에 연결할 수 없습니다.' }));
    tab('inbox').click();
    await flush();
    expect($('.msg-inbox').textContent).toBe('노드에 연결할 수 없습니다.');
  });

  it('counts ages in minutes, hours and days', () => {
    const now = 1_000_000 * 1000;
    for (const [time, age] of [
      [1_000_000, ['방금']],
      [1_000_000 + 50, ['방금']],
      [1_000_000 - 59, ['방금']],
      [1_000_000 - 60, ['{0}분 전', 1]],
      [1_000_000 - 3599, ['{0}분 전', 59]],
      [1_000_000 - 3600, ['{0}시간 전', 1]],
      [1_000_000 - 86399, ['{0}시간 전', 23]],
      [1_000_000 - 86400, ['{0}일 전', 1]],
      ['999000', ['{0}분 전', 16]],
      // The node's own text: 1970-01-12 13:46:40 UTC is 1 000 000 s.
      ['1970-01-12 13:46:40', ['방금']],
      ['1970-01-12 12:46:40', ['{0}시간 전', 1]],
      ['soon', null],
      [{}, null],
    ])
      expect(ageOf(time, now)).toEqual(age);
  });
});

describe('the pubsub tab', () => {
  it('shows whether pubsub is on and enables sending only then', async () => {
    let { $, tab } = await mount();
    expect($('#msg-ps-send').disabled).toBe(true);
    tab('pubsub').click();
    await flush();
    expect($('.msg-ready').textContent).toBe('서버끼리 직접 대화할 수 있습니다. 서버도 수수료도 없습니다.');
    expect($('.msg-ready .good').textContent).toBe('서버끼리 직접 대화할 수 있습니다.');
    expect($('#msg-ps-send').disabled).toBe(false);

    const how = `IPFS 파일창고 설정에서 Pubsub.Enabled 를 켜고 파일창고를 다시 시작하면 켜집니다. ${EVIL}`;
    ({ $, tab } = await mount({ ready: { ready: false, how } }));
    tab('pubsub').click();
    await flush();
    expect($('.msg-ready b').textContent).toBe('아직 켜져 있지 않습니다.');
    expect($('.msg-ready br')).not.toBeNull();
    expect($('.msg-ready').textContent).toBe(`아직 켜져 있지 않습니다.${how}`);
    expect($('.msg-ready img')).toBeNull();
    expect($('#msg-ps-send').disabled).toBe(true);
  });

  it('leaves the box as it was when the command fails', async () => {
    const { $, tab } = await mount({ readyError: 'x' });
    tab('pubsub').click();
    await flush();
    expect($('.msg-ready').textContent).toBe('');
    expect($('#msg-ps-send').disabled).toBe(true);
  });

  it('sends the trimmed topic and text with the shop name, and nothing when either is empty', async () => {
    const { p, $, tab } = await mount();
    tab('pubsub').click();
    await flush();
    $('#msg-ps-topic').value = '  zulto-도매-2026 ';
    $('#msg-ps-text').value = '   ';
    $('#msg-ps-send').click();
    $('#msg-ps-topic').value = ' ';
    $('#msg-ps-text').value = '안녕하세요';
    $('#msg-ps-send').click();
    await flush();
    expect(p.of('pubsub_send')).toEqual([]);

    $('#msg-ps-topic').value = '  zulto-도매-2026 ';
    $('#msg-ps-text').value = ' 원두 20kg 다음 주에 가능할까요? ';
    $('#msg-ps-send').click();
    await flush();
    expect(p.of('pubsub_send')).toEqual([{ topic: 'zulto-도매-2026', from: '소나무 카페', text: '원두 20kg 다음 주에 가능할까요?' }]);
    expect($('#msg-ps-text').value).toBe('');
    expect($('.msg-ps-note').textContent).toBe('보냈습니다. 상대가 켜져 있어야 받습니다.');
    expect($('.msg-ps-note .good').textContent).toBe('보냈습니다.');
  });

  it('shows a refusal in the note line and sends an empty name when there is none', async () => {
    const { p, $, tab } = await mount({ pubError: 'IPFS 파일창고가 거부했습니다: 403 Forbidden' }, () => undefined);
    tab('pubsub').click();
    await flush();
    $('#msg-ps-topic').value = 't';
    $('#msg-ps-text').value = '말';
    $('#msg-ps-send').click();
    await flush();
    expect(p.of('pubsub_send')).toEqual([{ topic: 't', from: '', text: '말' }]);
    expect($('.msg-ps-note').textContent).toBe('IPFS 파일창고가 거부했습니다: 403 Forbidden');
    expect($('#msg-ps-text').value).toBe('말');
  });
});
