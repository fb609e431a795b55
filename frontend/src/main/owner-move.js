// Moving an ownership token to another wallet. Whoever holds the token may
// make more of the asset, so the owner is walked through it one question at
// a time and types the token's name back before anything is sent. Any empty
// or cancelled answer ends the move without a word: the owner changed their
// mind, there is nothing to report.
import { raw } from '../shared/dom.js';
import { particle } from '../shared/particle.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';
import { promptPassword, promptText, showMessage } from './dialog.js';

export const MOVE_TEXTS = {
  whichTitle: '어느 주인 자격입니까',
  whichText: '이 컴퓨터에 있는 것: {0}',
  unknownTitle: '없는 이름입니다',
  unknownText: '이 컴퓨터에 「{0}」 은 없습니다.',
  unknownTextVowel: '이 컴퓨터에 「{0}」 는 없습니다.',
  whereTitle: '어느 주소로 옮길까요',
  whereText: '받는 지갑의 주소입니다. 한 글자만 틀려도 영영 못 되찾습니다 — 앞뒤 네 글자를 눈으로 대조하세요.',
  sureTitle: '정말 옮깁니까',
  sureText: '옮기면 「{0}」 로 새 자산을 만들 권리가 **그 지갑으로 넘어갑니다.** 되돌릴 수 없습니다.',
  sureTextConsonant: '옮기면 「{0}」 으로 새 자산을 만들 권리가 **그 지갑으로 넘어갑니다.** 되돌릴 수 없습니다.',
  sureType: '계속하려면 아래에 「{0}」 을 글자 그대로 적어 주세요.',
  sureTypeVowel: '계속하려면 아래에 「{0}」 를 글자 그대로 적어 주세요.',
  passTitle: '지갑 암호',
  passNote: '한 번만 열고 바로 잠급니다.',
  doneTitle: '옮겼습니다',
  doneText: '블록에 담기면 저쪽 지갑에서 보입니다.',
  doneTxid: '거래번호',
  failTitle: '옮기지 못했습니다',
};

const T = MOVE_TEXTS;

// A text naming the token, in the form whose particle the token's last sound
// takes ("SHOP! 으로", "BREAD! 로"); each form is looked up whole for the translations.
export function aboutToken(key, token) {
  const form = {
    unknownText: particle(token, '은') === '는' ? 'unknownTextVowel' : 'unknownText',
    sureText: particle(token, '(으)로') === '으로' ? 'sureTextConsonant' : 'sureText',
    sureType: particle(token, '를') === '를' ? 'sureTypeVowel' : 'sureType',
  }[key];
  return [T[form], token];
}
const DIALOGS = { promptText, promptPassword, showMessage };
const blank = (v) => v === null || v === undefined || String(v).trim() === '';

// Runs the move for one of `tokens` (the held ownership-token names).
// Resolves { txid } after a move, null when it ended without one (cancelled,
// an unknown name, or the program refused).
export async function moveOwnerToken({ call, tokens, dialogs = DIALOGS }) {
  const held = (tokens ?? []).filter((n) => typeof n === 'string' && n);
  if (!held.length) return null;

  let token = held[0];
  if (held.length > 1) {
    const typed = await dialogs.promptText({ title: T.whichTitle, text: [T.whichText, held.join(', ')] });
    if (blank(typed)) return null;
    token = typed.trim();
    if (!held.includes(token)) {
      await dialogs.showMessage({ title: T.unknownTitle, text: aboutToken('unknownText', token) });
      return null;
    }
  }

  const to = await dialogs.promptText({ title: T.whereTitle, text: T.whereText });
  if (blank(to)) return null;

  const confirm = await dialogs.promptText({ title: T.sureTitle, text: aboutToken('sureText', token), lines: [aboutToken('sureType', token)] });
  if (blank(confirm)) return null;

  // A wallet without a pass phrase has nothing to type here; asking would
  // leave it no way to move the token at all. Only a wallet known to be
  // unencrypted skips the question.
  const lock = await settle(call('wallet_lock_state'));
  let passphrase = null;
  if (!(lock.ok && lock.value?.encrypted === false)) {
    passphrase = await dialogs.promptPassword({ title: T.passTitle, note: T.passNote });
    if (blank(passphrase)) return null;
  }

  const moved = await settle(call('move_owner_token', { asset: token, confirmName: confirm.trim(), toAddress: to.trim(), passphrase }));
  if (!moved.ok) {
    await dialogs.showMessage({ title: T.failTitle, text: shownError(moved.error) });
    return null;
  }
  const txid = typeof moved.value === 'string' ? moved.value : '';
  await dialogs.showMessage({ title: T.doneTitle, text: T.doneText, lines: ['', T.doneTxid, raw('span', txid, 'mono modal-txid')] });
  return { txid };
}
