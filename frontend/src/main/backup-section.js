// Fills the settings pane "백업과 복구" when the window starts: the daily
// automatic backup and the survey must not wait for the owner to open the
// settings page.
import { h, replace } from '../shared/dom.js';
import { showMessage } from './dialog.js';
import { backupPane } from './backup-pane.js';
import { openDropDialog, dropZoneCard } from './restore-drop.js';
import { restoreRow } from './restore-row.js';
import { moveCard } from './node-card.js';
import { openSeedWords } from './seed-words.js';
import { LEDE } from './backup-pane.js';

export const REACTION_EVENT = 'zibo-reaction';

export function mountBackupSection({ root = document, call, background, nodeWatch = null }) {
  const pane = root.querySelector('.pane[data-pane-id="backup"]');
  const slot = pane?.querySelector('[data-slot="backup"]');
  // The shell's picker; a picked file may be read like a dropped one.
  const pick = (ask) => call('shell:open_dialog', ask).catch(() => null);
  const openDrop = (paths, { mixed = false } = {}) => openDropDialog({ paths, mixed, call });
  const upper = backupPane({
    call,
    background,
    pick,
    react: (name) => window.dispatchEvent(new CustomEvent(REACTION_EVENT, { detail: name })),
    openSeed: () => openSeedWords({ call }),
  });
  const lower = restoreRow({
    call,
    pick,
    openDrop,
    openWords: () =>
      showMessage({
        title: '복구 단어로 되살리기',
        text: '복구 단어로 지갑을 되살리는 창은 아직 열 수 없어요. 지갑 백업 파일이나 가게 백업이 있으면 「백업에서 되돌리기」를 써 주세요.',
      }),
  });
  if (slot) {
    replace(
      slot,
      h('p', { class: 'lede', text: LEDE }),
      ...upper.groups,
      lower.group,
      dropZoneCard({ pick, openDrop }),
      moveCard(),
    );
  }
  upper.atStart();
  upper.followNode(nodeWatch);
  upper.startAuto();
  return { openDrop, onOpen: upper.onOpen, backup: upper, restore: lower };
}
