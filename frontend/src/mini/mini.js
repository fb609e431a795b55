// The mini window: a small read-only view of the wallet and the node. Only
// its own five commands pass the gate from here.
import { invoke } from '../bridge/event.js';
import { startPage } from '../shared/page.js';
import { showLoading, showReady, showRefused } from './mini-view.js';
import './mini.css';

startPage();

const slot = document.querySelector('[data-slot="mini"]');

async function load() {
  showLoading(slot);
  try {
    showReady(slot, await invoke('mini_state'));
  } catch (err) {
    showRefused(slot, err, load);
  }
}

load();
