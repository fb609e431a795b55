// Signing a text with one of this wallet's addresses, for every page that
// has to prove a request comes from this wallet. The program signs without
// asking when the wallet is open or has no pass phrase; only a locked wallet
// makes the owner type it, and then for this one signature.
import { errorText } from '../shared/errors.js';
import { promptPassword } from './dialog.js';

export const NO_PASSPHRASE = '비밀번호를 넣지 않아 서명하지 않았어요.';
// The program's refusal for a locked wallet says the wallet is locked.
const LOCKED = /잠겨/;

// Resolves with the program's answer {address, message, signature}; rejects
// with the sentence to show.
export async function signWithWallet(call, address, message, { prompt = promptPassword } = {}) {
  try {
    return await call('sign_message', { address, message });
  } catch (err) {
    if (!LOCKED.test(errorText(err))) throw err;
  }
  const passphrase = await prompt({ title: '지갑 암호', note: '한 번만 열고 바로 잠급니다.' });
  if (!passphrase) throw NO_PASSPHRASE;
  return call('sign_message', { address, message, passphrase });
}
