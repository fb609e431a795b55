// Every page of the main window calls the program through this wrapper. It
// adds what the pages share: the busy bar for calls the owner is waiting on,
// one answer for the status reads that all pages make at start, the locked
// words warning, and fresh status rows after a service starts or stops.
import { seedCase, shownError } from '../shared/errors.js';

export const USER_WINDOW_MS = 1500;
export const BUSY_DELAY_MS = 400;
export const BUSY_MAX_MS = 12000;
export const SHARE_WINDOW_MS = 1500;
export const STATUS_AGAIN_MS = 1500;

const SHARED_AT_START = new Set(['wallet_balance', 'node_status']);
const SERVICE_COMMANDS = new Set([
  'services_start',
  'services_stop',
  'node_stop',
  'start_phone_server',
  'miner_start',
  'miner_stop',
  'tunnel_start',
  'tunnel_stop',
]);
// Its own page explains the locked words in place.
const NO_SEED_BOX = new Set(['artist_profile_set']);

function noArgs(args) {
  return args === undefined || args === null || (typeof args === 'object' && Object.keys(args).length === 0);
}

export function createCommands({
  invoke,
  showBusy = () => {},
  hideBusy = () => {},
  onSeedLocked = () => {},
  refreshStatus = () => {},
  now = () => Date.now(),
}) {
  const loadedAt = now();
  let lastInput = -Infinity;
  let sawInput = false;
  let backgroundDepth = 0;
  let userCalls = 0;
  let busyShown = false;
  let busyCap = null;
  const shared = new Map();

  function setBusy(on) {
    if (on === busyShown) return;
    busyShown = on;
    if (on) {
      showBusy();
      busyCap = setTimeout(() => setBusy(false), BUSY_MAX_MS);
    } else {
      clearTimeout(busyCap);
      busyCap = null;
      hideBusy();
    }
  }

  function sharing() {
    return !sawInput && now() - loadedAt < SHARE_WINDOW_MS;
  }

  function afterService() {
    refreshStatus();
    setTimeout(refreshStatus, STATUS_AGAIN_MS);
  }

  function track(cmd, promise) {
    const isUsers = backgroundDepth === 0 && now() - lastInput < USER_WINDOW_MS;
    let done = false;
    if (isUsers) {
      userCalls++;
      setTimeout(() => {
        if (!done) setBusy(true);
      }, BUSY_DELAY_MS);
    }
    const finish = () => {
      done = true;
      if (isUsers && --userCalls === 0) setBusy(false);
      if (SERVICE_COMMANDS.has(cmd)) afterService();
    };
    return promise.then(
      (value) => {
        finish();
        return value;
      },
      (err) => {
        finish();
        if (seedCase(err) === 'LOCKED' && !NO_SEED_BOX.has(cmd)) onSeedLocked(cmd, shownError(err));
        throw err;
      },
    );
  }

  function call(cmd, args = {}) {
    if (SHARED_AT_START.has(cmd) && noArgs(args) && sharing()) {
      const pending = shared.get(cmd);
      if (pending) return pending;
      const fresh = track(cmd, invoke(cmd, {}));
      shared.set(cmd, fresh);
      const forget = () => shared.get(cmd) === fresh && shared.delete(cmd);
      fresh.then(forget, forget);
      return fresh;
    }
    return track(cmd, invoke(cmd, args));
  }

  // Reads the page makes on its own (timers, refreshes) run inside this so
  // that they never bring up the busy bar.
  async function background(job) {
    backgroundDepth++;
    try {
      return await job();
    } finally {
      backgroundDepth--;
    }
  }

  function noteInput() {
    lastInput = now();
    sawInput = true;
  }

  return { call, background, noteInput };
}
