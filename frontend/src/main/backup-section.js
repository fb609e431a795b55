// Fills the settings pane "백업과 복구" when the window starts: the daily
// automatic backup and the survey must not wait for the owner to open the
// settings page.
import { h, replace } from '../shared/dom.js';
import { backupPane } from './backup-pane.js';
import { openDropDialog, dropZoneCard } from './restore-drop.js';
import { restoreRow } from './restore-row.js';
import { moveCard } from './node-card.js';
import { openSeedWords } from './seed-words.js';
import { LEDE } from './backup-pane.js';
import { openWordsRestore, watchAtStart } from './words-restore.js';

export const REACTION_EVENT = 'zibo-reaction';

export function mountBackupSection({ root = document, call, background, openLockCard = () => {}, nodeWatch = null, starter = null }) {
  const pane = root.querySelector('.pane[data-pane-id="backup"]');
  const slot = pane?.querySelector('[data-slot="backup"]');
  // The shell's picker; a picked file may be read like a dropped one.
  const pick = (ask) => call('shell:open_dialog', ask).catch(() => null);
  const openDrop = (paths, { mixed = false } = {}) => openDropDialog({ paths, mixed, call, starter });
  const upper = backupPane({
    call,
    background,
    pick,
    react: (name) => window.dispatchEvent(new CustomEvent(REACTION_EVENT, { detail: name })),
    openSeed: () => openSeedWords({ call, starter }),
  });
  const lower = restoreRow({
    call,
    pick,
    openDrop,
    openWords: () => openWordsRestore({ call, openLockCard }),
  });
  if (slot) {
    replace(
      slot,
      h('p', { class: 'lede', text: LEDE }),
      ...upper.groups,
      lower.group,
      dropZoneCard({ pick, openDrop }),
      moveCard({ call }),
    );
  }
  upper.atStart();
  upper.followNode(nodeWatch);
  upper.startAuto();
  // A restore left waiting for its search of old transactions goes on at the
  // next quiet time, whether or not its dialog is open.
  watchAtStart({ call }).catch(() => {});
  return { openDrop, onOpen: upper.onOpen, backup: upper, restore: lower };
}
