// A command that needed the wallet's words failed because the wallet is
// locked. The page the owner is looking at gets one box that can open the
// wallet, after which the page's own view is loaded again.
import { h } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { promptPassword, showMessage } from './dialog.js';

export const UNLOCK_SECONDS = 60;
const RELOAD_PREFIXES = ['identity_', 'shop', 'talk_'];

export function createSeedBox({ call, currentSection, reloaders = new Map() }) {
  function reload(cmd) {
    const prefix = RELOAD_PREFIXES.find((p) => cmd.startsWith(p));
    if (prefix) reloaders.get(prefix)?.();
  }

  return function onSeedLocked(cmd, text) {
    const section = currentSection();
    if (!section || section.querySelector('.seed-box')) return;
    const button = h('button', { type: 'button', class: 'primary-btn small', text: '지갑 열기' });
    const box = h('div', { class: 'seed-box', attrs: { role: 'alert' } }, h('p', { class: 'seed-text', text }), button);
    const head = section.querySelector('.page-head');
    if (head) head.after(box);
    else section.prepend(box);

    button.addEventListener('click', async () => {
      button.disabled = true;
      try {
        const lock = await call('wallet_lock_state');
        if (lock?.encrypted === true && lock?.unlocked !== true) {
          const passphrase = await promptPassword({ title: '지갑 암호', note: '지갑을 열면 방금 하던 일을 다시 시도합니다.' });
          if (!passphrase) return;
          await call('unlock_for', { passphrase, seconds: UNLOCK_SECONDS });
        }
      } catch (err) {
        await showMessage({ title: '지갑을 열지 못했습니다', text: shownError(err), button: '닫기' });
        return;
      } finally {
        button.disabled = false;
      }
      box.remove();
      reload(cmd);
    });
  };
}
