// The wallet link's card, its approval dialog and its polling, against a
// fake command layer. Sentences are checked against the words the owner
// is meant to read, written out here.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import oracle from './wallet-link-oracle.json';
import { confirmCode, encodeOffer } from '../src/main/wallet-link-offer.js';
import { leftToday, limitAmount, rvnText, startWalletLink, tileWords } from '../src/main/wallet-link-page.js';

const T0 = 1_766_000_000_000;
const PHONE_KEY = '5e'.repeat(32);
const LINK = { linkId: 'ab'.repeat(32), name: '가게 폰', phoneAddresses: ['RPhoneAddr1111111111111111111'], dailySats: '100000000000', spentToday: '150000000', created: T0 - 86_400_000, revoked: false };
const SEND = { id: 'req-1', linkId: LINK.linkId, phoneName: '가게 폰', kind: 'send', to: 'RHk3qLw9PzX8n2TfV6yJcM5bA7dGeU4sKr', sats: '150000000', created: T0 - 1000, expires: T0 + 600_000 };

const offerAt = (now) => ({
  v: 1,
  chain: 'rvn-main',
  account: 0,
  desktopKey: 'a1'.repeat(32),
  name: '데스크탑 지갑',
  xpub: oracle.xpub0,
  firstAddress: oracle.address0,
  nonce: '0f'.repeat(32),
  expires: now + 60_000,
});

let hidden = false;
let handlers;
let call;
let askPass;
let attention;
let page;

const calls = (cmd) => call.mock.calls.filter(([c]) => c === cmd);
const $ = (sel) => document.querySelector(sel);
const click = (sel) => $(sel).click();
const type = (el, value) => {
  el.value = value;
  el.dispatchEvent(new Event('input'));
};
const message = () => $('#wl-message').textContent;
const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

function start(view = { pending: [], links: [] }) {
  handlers = {
    wallet_link_list: () => view,
    wallet_link_inbox: () => ({ ...view, offer: null, online: true, complete: true }),
    wallet_link_cancel: () => null,
    qr_svg: () => '<svg xmlns="http://www.w3.org/2000/svg"/>',
    wallet_lock_state: () => ({ encrypted: true, unlocked: true }),
  };
  call = vi.fn(async (cmd, args) => {
    if (!handlers[cmd]) throw new Error(`unexpected ${cmd}`);
    return handlers[cmd](args);
  });
  page = startWalletLink({ call, askPass, attention, now: () => Date.now() });
  document.body.append(page.card);
  return page.started;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  askPass = vi.fn(async () => 'correct horse battery');
  attention = vi.fn();
  document.body.replaceChildren();
});

afterEach(() => {
  page?.stop();
  vi.useRealTimers();
});

describe('figures', () => {
  it.each([
    ['150000000', '1.5'],
    ['100000000000', '1,000'],
    ['2100000000000000000', '21,000,000,000'],
    ['1', '0.00000001'],
    ['0', '0'],
    ['12a', '?'],
    ['', '?'],
  ])('shows %s sats as %s RVN', (sats, rvn) => {
    expect(rvnText(sats)).toBe(rvn);
  });

  it('never shows a negative amount left for today', () => {
    expect(leftToday({ dailySats: '100', spentToday: '250' })).toBe('0');
    expect(leftToday({ dailySats: '100', spentToday: 'x' })).toBe('0');
    expect(leftToday({ dailySats: '2100000000000000000', spentToday: '5' })).toBeNull();
  });

  it.each([
    ['1,500', '1500'],
    [' 0.00000001 ', '0.00000001'],
    ['21000000000', '21000000000'],
    ['0', null],
    ['0.000000001', null],
    ['21000000000.00000001', null],
    ['1e3', null],
    ['', null],
  ])('reads a daily limit typed as %j as %j', (typed, sent) => {
    expect(limitAmount(typed, false)).toBe(sent);
  });

  it('words the home tile by links and waiting requests', () => {
    expect(tileWords(0, 0)).toEqual({ title: ['폰과 지갑 연결'], text: ['폰에서 이 지갑 잔액을 보고, 돈은 여기서 승인해요'] });
    expect(tileWords(2, 3)).toEqual({ title: ['폰 요청 {0}건 · 눌러서 승인하기', 3], text: ['연결된 폰 {0}대', 2] });
    expect(tileWords(2, 0)).toEqual({ title: ['연결된 폰 {0}대 · 요청 확인 중', 2], text: null });
  });
});

describe('making an offer', () => {
  it('does nothing while the consent box is unchecked', async () => {
    await start();
    expect($('#wl-make').disabled).toBe(true);
    expect($('.wl-hint').hidden).toBe(false);
    click('#wl-make');
    await tick();
    expect(askPass).not.toHaveBeenCalled();
    $('#wl-consent').click();
    expect($('#wl-make').disabled).toBe(false);
    expect($('.wl-hint').hidden).toBe(true);
  });

  it('makes no call when the pass-phrase dialog is closed without an answer', async () => {
    await start();
    askPass.mockResolvedValueOnce(null);
    $('#wl-consent').click();
    click('#wl-make');
    await tick();
    expect(askPass).toHaveBeenCalledWith({ title: '지갑 비밀번호 재인증', note: '폰과 연결할 받기 전용 번호를 만든 뒤 지갑을 바로 잠가요.' });
    expect(calls('wallet_link_offer')).toEqual([]);
  });

  async function openOffer() {
    const offer = offerAt(Date.now());
    handlers.wallet_link_offer = () => offer;
    $('#wl-consent').click();
    click('#wl-make');
    await tick();
    return offer;
  }

  it('shows the QR of the offer text and keeps polling every 1 500 ms after the countdown reached 0', async () => {
    await start();
    const offer = await openOffer();
    expect(calls('wallet_link_offer')[0][1]).toEqual({ passphrase: 'correct horse battery', name: '데스크탑 지갑' });
    expect(calls('qr_svg')[0][1]).toEqual({ text: encodeOffer(offer) });
    expect($('#wl-qr-img')).not.toBeNull();
    expect(message()).toBe('폰의 지갑 고르기 → 「데스크탑 지갑 연결」에서 이 QR 을 찍어 주세요.');
    expect($('.wl-countdown').textContent).toBe('남은 시간 60초');

    await tick(60_000);
    expect($('#wl-qr-img')).toBeNull();
    expect($('.wl-countdown').textContent).toBe('1분이 지나 QR 을 숨겼어요. 폰에서 이미 찍었다면 그대로 기다려 주세요.');
    expect($('#wl-qr-again').hidden).toBe(false);

    const before = calls('wallet_link_inbox').length;
    await tick(4500);
    expect(calls('wallet_link_inbox').length - before).toBe(3);

    // The phone that scanned in time still completes the link.
    const code = confirmCode(offer, PHONE_KEY);
    handlers.wallet_link_inbox = () => ({ pending: [], links: [], offer: { stage: 'confirm', code, phoneKey: PHONE_KEY, phoneAddresses: ['RPhoneA', 'RPhoneB'], offer }, online: true, complete: true });
    await tick(1500);
    expect($('#wl-confirm').hidden).toBe(false);
    expect($('#wl-qr').hidden).toBe(true);
    expect($('#wl-code').textContent).toBe(`${code.slice(0, 3)} ${code.slice(3)}`);
    expect([...document.querySelectorAll('.wl-address')].map((a) => a.textContent)).toEqual(['RPhoneA', 'RPhoneB']);

    handlers.wallet_link_confirm = () => ({ linkId: LINK.linkId, dailySats: '2100000000000000000' });
    $('#wl-nolimit').click();
    click('#wl-same');
    await tick();
    expect(calls('wallet_link_confirm')[0][1]).toEqual({ dailyRvn: '21000000000', phoneName: '내 폰' });
    expect(message()).toBe('연결했어요. 폰에서 이 컴퓨터 지갑의 잔액과 받는 주소를 볼 수 있어요.');
    expect($('#wl-consent').checked).toBe(false);
    expect($('#wl-make').disabled).toBe(true);
    expect($('#wl-confirm').hidden).toBe(true);
  });

  it('cancels when the phone sends a code other than the one worked out here', async () => {
    await start();
    const offer = await openOffer();
    const code = confirmCode(offer, PHONE_KEY);
    const other = String((Number(code) + 1) % 1_000_000).padStart(6, '0');
    handlers.wallet_link_inbox = () => ({ pending: [], links: [], offer: { stage: 'confirm', code: other, phoneKey: PHONE_KEY, phoneAddresses: ['RPhoneA'], offer }, online: true, complete: true });
    await tick(1500);
    expect(message()).toBe('확인 숫자를 맞춰 보지 못해 연결하지 않았어요.');
    expect($('#wl-confirm').hidden).toBe(true);
    expect($('#wl-qr').hidden).toBe(true);
    expect(calls('wallet_link_cancel')).toHaveLength(1);
  });

  it('closes with the phone\'s cancellation and stops polling for the offer', async () => {
    await start();
    await openOffer();
    handlers.wallet_link_inbox = () => ({ pending: [], links: [], offer: { stage: 'cancelled' }, online: false, complete: false });
    await tick(1500);
    expect(message()).toBe('폰에서 연결을 취소했어요. 연결하지 않았어요. 처음부터 다시 해 주세요.');
    expect($('#wl-live').textContent).toBe('인터넷에 닿지 못해 폰 요청을 아직 못 받아요. 잠시 뒤 저절로 다시 확인해요.');
    const before = calls('wallet_link_inbox').length;
    await tick(30_000);
    expect(calls('wallet_link_inbox').length).toBe(before);
  });

  it('shows the limit and the phone name preset again for the next phone', async () => {
    await start();
    const confirmStage = (offer) => ({ stage: 'confirm', code: confirmCode(offer, PHONE_KEY), phoneKey: PHONE_KEY, phoneAddresses: ['RPhoneA'], offer });
    const first = await openOffer();
    handlers.wallet_link_inbox = () => ({ pending: [], links: [], offer: confirmStage(first), online: true, complete: true });
    await tick(1500);
    $('#wl-limit').value = '5';
    $('#wl-phone-name').value = '가게 폰';
    $('#wl-nolimit').click();
    handlers.wallet_link_confirm = () => ({ linkId: LINK.linkId, dailySats: '2100000000000000000' });
    click('#wl-same');
    await tick();
    expect(message()).toBe('연결했어요. 폰에서 이 컴퓨터 지갑의 잔액과 받는 주소를 볼 수 있어요.');

    const second = await openOffer();
    handlers.wallet_link_inbox = () => ({ pending: [], links: [], offer: confirmStage(second), online: true, complete: true });
    await tick(1500);
    expect($('#wl-confirm').hidden).toBe(false);
    expect($('#wl-limit').value).toBe('1000');
    expect($('#wl-limit').disabled).toBe(false);
    expect($('#wl-nolimit').checked).toBe(false);
    expect($('#wl-phone-name').value).toBe('내 폰');
  });
});

describe('linked phones', () => {
  it('lists a phone with its limit, what went out today and what is left', async () => {
    await start({ pending: [], links: [LINK, { ...LINK, linkId: 'cd'.repeat(32), name: '끊은 폰', revoked: true }] });
    const rows = document.querySelectorAll('.wl-link');
    expect(rows).toHaveLength(1);
    expect(rows[0].querySelector('.wl-link-line').textContent).toMatch(/^하루 한도 1,000 RVN · 오늘 나간 것 1\.5 RVN · .+ 연결$/);
    expect(rows[0].querySelector('.wl-left').textContent).toBe('오늘 남은 한도 998.5 RVN');
  });

  it.each(['0', '1.123456789', '21000000001', 'abc'])('refuses the limit %j on the page without a call', async (typed) => {
    await start({ pending: [], links: [LINK] });
    click('.wl-change');
    const field = $('.wl-editor input[type="text"]');
    expect(field.value).toBe('1000');
    field.value = typed;
    click('.wl-edit-save');
    await tick();
    expect(message()).toBe('하루 한도는 0보다 큰 RVN 수로 적어 주세요. 제한을 두지 않으려면 「한도 없음」을 고르세요.');
    expect(document.activeElement).toBe(field);
    expect(askPass).not.toHaveBeenCalled();
    expect(calls('wallet_link_set_limit')).toEqual([]);
  });

  it('sends a limit typed with thousands commas without them', async () => {
    await start({ pending: [], links: [LINK] });
    handlers.wallet_link_set_limit = () => ({ pending: [], links: [{ ...LINK, dailySats: '150000000000' }] });
    click('.wl-change');
    const field = $('.wl-editor input[type="text"]');
    field.value = '1,500';
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await tick();
    expect(askPass).toHaveBeenCalledWith({ title: '지갑 비밀번호 재인증', note: '폰 요청으로 하루에 나갈 수 있는 돈을 바꿔요. 확인한 뒤 지갑을 바로 잠가요.' });
    expect(calls('wallet_link_set_limit')[0][1]).toEqual({ linkId: LINK.linkId, dailyRvn: '1500', passphrase: 'correct horse battery' });
    expect(message()).toBe('「가게 폰」 하루 한도를 1,500 RVN(으)로 바꿨어요.');
    expect($('.wl-editor')).toBeNull();
  });

  it('asks about the edited phone even when the phone unlinked while the pass phrase was asked', async () => {
    await start({ pending: [], links: [LINK] });
    let answer;
    askPass.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    handlers.wallet_link_set_limit = () => {
      throw '이미 끊었거나 없는 연결이에요.';
    };
    click('.wl-change');
    click('.wl-edit-save');
    await tick();
    handlers.wallet_link_inbox = () => ({ pending: [], links: [{ ...LINK, revoked: true }], offer: null, online: true, complete: true });
    await tick(500);
    expect($('.wl-editor')).toBeNull();
    answer('correct horse battery');
    await tick();
    expect(calls('wallet_link_set_limit')[0][1]).toEqual({ linkId: LINK.linkId, dailyRvn: '1000', passphrase: 'correct horse battery' });
    expect(message()).toBe('이미 끊었거나 없는 연결이에요.');
  });

  it('enables "끊기" again when the revocation fails', async () => {
    await start({ pending: [], links: [LINK] });
    handlers.wallet_link_revoke = () => {
      throw '연결 기록을 읽지 못했어요.';
    };
    click('.wl-revoke');
    await tick();
    expect(message()).toBe('연결 기록을 읽지 못했어요.');
    expect($('#wl-message').classList.contains('error')).toBe(true);
    expect($('.wl-revoke').disabled).toBe(false);
  });
});

describe('the approval dialog', () => {
  const review = { id: SEND.id, short: false, kind: 'send', to: SEND.to, sats: SEND.sats, feeSats: '226000', totalSats: '150226000', fingerprint: 'f1'.repeat(32), phoneName: '가게 폰', expires: SEND.expires, isMine: false };

  it('asks for the last 4 characters of a "send" address, in any case, before "승인"', async () => {
    await start({ pending: [SEND], links: [LINK] });
    handlers.wallet_link_review = () => review;
    const approve = $('.wl-approve');
    expect(approve.textContent).toBe('승인');
    await tick();
    expect($('.modal-title').textContent).toBe('폰이 다른 곳으로 보내 달래요');
    expect($('.wl-fee').textContent).toBe('0.00226 RVN');
    expect($('.wl-total').textContent).toBe('1.50226 RVN');
    expect(approve.textContent).toBe('승인하고 1.5 RVN 보내기');
    expect(approve.disabled).toBe(true);
    type($('.wl-tail'), '4skx');
    expect(approve.disabled).toBe(true);
    type($('.wl-tail'), ' 4SKR ');
    expect(approve.disabled).toBe(false);
    type($('.wl-tail'), '4skr');
    expect(approve.disabled).toBe(false);

    handlers.wallet_link_approve = () => ({ txid: '9a'.repeat(32) });
    handlers.wallet_link_list = () => ({ pending: [], links: [LINK] });
    approve.click();
    await tick();
    expect(calls('wallet_link_approve')[0][1]).toEqual({ id: SEND.id, fingerprint: review.fingerprint, passphrase: null });
    expect($('.wl-dialog')).toBeNull();
    expect(message()).toBe('보냈어요. 거래 번호 9a9a9a9a9a9a9a9a…');
  });

  it('shows the pass-phrase field when the approval is refused because the wallet is locked', async () => {
    await start({ pending: [SEND], links: [LINK] });
    handlers.wallet_link_review = () => review;
    await tick();
    expect($('.wl-pass-row').hidden).toBe(true);
    type($('.wl-tail'), '4sKr');
    handlers.wallet_link_approve = () => {
      throw '지갑이 잠겨 있어요. 암호를 넣어 주세요.';
    };
    $('.wl-approve').click();
    await tick();
    expect($('.wl-status').textContent).toBe('지갑이 잠겨 있어요. 암호를 넣어 주세요.');
    expect($('.wl-pass-row').hidden).toBe(false);
    expect(calls('wallet_link_review')).toHaveLength(2);
    expect($('.wl-approve').disabled).toBe(true);
    type($('.wl-pass'), 'correct horse battery');
    expect($('.wl-approve').disabled).toBe(false);
  });

  it('shows what went wrong with recording beside the sent transaction', async () => {
    await start({ pending: [{ ...SEND, kind: 'fill', to: LINK.phoneAddresses[0] }], links: [LINK] });
    handlers.wallet_link_review = () => ({ ...review, kind: 'fill', to: LINK.phoneAddresses[0] });
    await tick();
    expect($('.modal-title').textContent).toBe('내 컴퓨터 → 「가게 폰」 폰으로 보내기');
    expect($('.wl-tail')).toBeNull();
    expect($('.wl-dialog').textContent).not.toContain('null');
    handlers.wallet_link_approve = () => ({ txid: '9a'.repeat(32), warning: '보냈지만 기록하지 못했어요.' });
    handlers.wallet_link_list = () => ({ pending: [], links: [LINK] });
    $('.wl-approve').click();
    await tick();
    expect(message()).toBe('보냈어요. 거래 번호 9a9a9a9a9a9a9a9a…보냈지만 기록하지 못했어요.');
  });

  it.each([
    ['a send', () => ({ txid: '9a'.repeat(32) }), '보냈어요. 거래 번호 9a9a9a9a9a9a9a9a…'],
    [
      'an unknown outcome',
      () => {
        throw '보냈는지 확인하지 못했어요. 다시 보내지 말고 거래 내역을 확인해 주세요.';
      },
      '보냈는지 확인하지 못했어요. 다시 보내지 말고 거래 내역을 확인해 주세요.',
    ],
  ])('still tells the outcome of %s when the dialog was put off while it was being sent', async (_, answer, line) => {
    await start({ pending: [{ ...SEND, kind: 'fill' }], links: [LINK] });
    handlers.wallet_link_review = () => ({ ...review, kind: 'fill' });
    await tick();
    let finish;
    handlers.wallet_link_approve = () => new Promise((resolve) => (finish = resolve)).then(answer);
    $('.wl-approve').click();
    await tick();
    expect($('.wl-status').textContent).toBe('보내는 중…');
    click('.wl-later');
    expect($('.wl-dialog')).toBeNull();
    const lists = calls('wallet_link_list').length;
    handlers.wallet_link_list = () => ({ pending: [], links: [LINK] });
    finish();
    await tick();
    expect(message()).toBe(line);
    expect(calls('wallet_link_list').length).toBe(lists + 1);
  });

  it('keeps the approve button as it was when the request expires untouched', async () => {
    await start({ pending: [{ ...SEND, kind: 'fill', expires: T0 + 10_000 }], links: [LINK] });
    handlers.wallet_link_review = () => review;
    await tick();
    expect($('.wl-approve').disabled).toBe(false);
    vi.setSystemTime(T0 + 20_000);
    await tick(0);
    expect($('.wl-approve').disabled).toBe(false);
  });

  it('puts a request off with "나중에" and closes when it is no longer pending', async () => {
    await start({ pending: [SEND], links: [LINK] });
    handlers.wallet_link_review = () => review;
    await tick();
    click('.wl-later');
    expect($('.wl-dialog')).toBeNull();
    expect(message()).toBe('요청은 그대로 기다려요(10분 안에 승인하지 않으면 저절로 거절돼요).');
    await tick(3000);
    expect($('.wl-dialog')).toBeNull();
    click('#wl-look');
    expect($('.wl-dialog')).not.toBeNull();
    handlers.wallet_link_inbox = () => ({ pending: [], links: [LINK], offer: null, online: true, complete: true });
    await tick(3000);
    expect($('.wl-dialog')).toBeNull();
    expect(message()).toBe('요청이 끝났어요(시간이 지났거나 연결이 끊겼어요).');
  });

  it('asks for attention only when a new request arrives while the window is hidden', async () => {
    await start({ pending: [], links: [LINK] });
    handlers.wallet_link_inbox = () => ({ pending: [SEND], links: [LINK], offer: null, online: true, complete: true });
    await tick(500);
    expect(attention).not.toHaveBeenCalled();
    click('.wl-later');
    hidden = true;
    handlers.wallet_link_inbox = () => ({ pending: [SEND, { ...SEND, id: 'req-2' }], links: [LINK], offer: null, online: true, complete: true });
    await tick(3000);
    expect(attention).toHaveBeenCalledTimes(1);
    // Hidden, the next look comes after 10 s, and the same list asks nothing more.
    await tick(9000);
    expect(calls('wallet_link_inbox')).toHaveLength(2);
    await tick(1000);
    expect(calls('wallet_link_inbox')).toHaveLength(3);
    expect(attention).toHaveBeenCalledTimes(1);
  });
});
