// The node's own cards on the status page: its version and speed, memory
// for catching up, the address index rebuild, what to do when the chain
// stops or breaks, the node's log, and its restart. Each card loads on its
// own and shows its failure in place.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatCount } from '../shared/format.js';
import { errorState, loadingState, settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';
import { roomToStart } from './disk-check.js';
import { startOutcome } from './node-start.js';
import { windowArgs, windowWords } from './reindex-window.js';

export const RESTART_PAUSE_MS = 3000;
export const AFTER_RESTART_MS = 4000;
// The node's usual cache; above it a caught-up node holds memory the till needs.
export const USUAL_CACHE_MB = 450;
export const NODE_STOPPED = '노드를 껐어요. 다시 켜려면 「노드 켜기」를 눌러 주세요.';
export const NODE_WAS_OFF = '노드는 이미 꺼져 있었어요.';

const one = new Intl.NumberFormat('en-US', { maximumFractionDigits: 1, minimumFractionDigits: 1 });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The version as the node prints it, from its "v" and first digit on, with
// a warning mark when it is too old to follow the chain; null when unknown.
export function versionText(answer) {
  const line = typeof answer?.line === 'string' ? answer.line : '';
  if (!line) return null;
  const at = line.search(/v\d/);
  return (at >= 0 ? line.slice(at) : line) + (answer.ok === false ? ' ⚠️' : '');
}

// Blocks left to fetch, or null while the node cannot say.
export function behindCount(nodeResult) {
  if (!nodeResult?.ok) return null;
  const s = nodeResult.value ?? {};
  const behind = Number(s.behind);
  return s.behind_honest === true && behind > 0 ? behind : null;
}

export function isBehind(nodeResult) {
  if (!nodeResult?.ok) return false;
  const s = nodeResult.value ?? {};
  return Number(s.behind) > 0 || s.synced === false;
}

export function speedCopy(rate) {
  const r = Number(rate);
  return Number.isFinite(r) && r > 0 ? ['초당 {0}블록', one.format(r)] : ['재는 중… (20초)'];
}

// The time left at the measured rate: minutes under an hour (at least one),
// hours under two days, days after that.
export function remainingCopy(behind, rate) {
  const b = Number(behind);
  const r = Number(rate);
  if (!(b > 0) || !(r > 0)) return null;
  const seconds = b / r;
  if (seconds < 3600) return ['약 {0}분', Math.max(1, Math.round(seconds / 60))];
  if (seconds < 48 * 3600) return ['약 {0}시간', Math.round(seconds / 3600)];
  return ['약 {0}일', Math.round(seconds / 86400)];
}

// The node's estimate with one decimal, never rounded up to a finished look.
export function reindexPercent(progress) {
  const p = Math.max(0, Math.min(1, Number(progress) || 0));
  return one.format(Math.floor(p * 1000) / 10);
}

// Which memory card the node screen shows.
export function cacheCard(nodeResult, advice) {
  if (!nodeResult?.ok) return null;
  if (isBehind(nodeResult)) return 'boost';
  if (advice?.ok && Number(advice.value?.now) > USUAL_CACHE_MB) return 'restore';
  return null;
}

export function fact(name, dd) {
  return h('div', { class: 'fact' }, h('dt', { text: name }), dd);
}

function copyDd(copy) {
  return h('dd', { copy });
}

// The clipboard may be refused (no focus, no permission); the owner then
// still has the text on screen to select by hand.
export async function copyText(text, clipboard = globalThis.navigator?.clipboard) {
  try {
    if (!clipboard?.writeText) return false;
    await clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function createNodeCards({
  root,
  call,
  background = (job) => job(),
  nodeWatch,
  starter = null,
  confirm = askConfirm,
  wait = sleep,
  openSettings = () => {},
  clipboard,
  now = () => new Date(),
}) {
  const part = (name) => root.querySelector(`.part[data-part="${name}"]`);
  const nodeCard = part('node');
  const boostCard = part('boost');
  const restoreCard = part('restore');
  const reindexCard = part('reindex');
  const brokenCard = part('broken');
  const stalledCard = part('stalled');
  const logCard = part('log');

  const more = nodeCard ? h('dl', { class: 'facts two node-more' }) : null;
  const actionsNote = h('div', { class: 'node-actions-note', attrs: { 'aria-live': 'polite' } });
  const data = { node: null, version: null, rate: 0, stalled: null };
  let restarting = false;

  // Version and speed rows under the node's figures.
  function drawMore() {
    if (!more) return;
    const v = data.version;
    const shown = v?.ok ? versionText(v.value) : null;
    const behind = isBehind(data.node);
    const left = remainingCopy(behindCount(data.node), data.rate);
    replace(
      more,
      fact('노드 판', shown ? h('dd', { class: ['mono', v.value?.ok === false ? 'warn-text' : ''], translate: 'no', text: shown }) : h('dd', { text: v ? '확인 못 함' : '…' })),
      behind ? fact('속도', copyDd(speedCopy(data.rate))) : null,
      behind ? fact('남은 시간', left ? copyDd(left) : h('dd', { text: '모름' })) : null,
    );
    const say = v?.ok && v.value?.ok === false && v.value.say ? v.value.say : '';
    const old = nodeCard.querySelector('.version-warn');
    if (say) {
      const p = h('p', { class: 'notice warn version-warn', text: say });
      if (old) old.replaceWith(p);
      else more.after(p);
    } else old?.remove();
  }

  // The program's own children (the IPFS daemon) end with services_stop; the
  // node runs on its own, so it is asked to stop itself and followed until its
  // folder is free. Then both start again, and the restart counts only when
  // the node started.
  async function restart(out) {
    if (!(await roomToStart({ call, confirm }))) return replace(out, h('p', { class: 'setting-note', text: '켜지 않았어요. 공간을 마련한 뒤 다시 눌러 주세요.' }));
    replace(out, loadingState('다시 켜는 중…'));
    await settle(call('services_stop'));
    const stopped = await settle(call('node_stop'));
    if (!stopped.ok) return replace(out, h('p', { class: 'setting-note error', text: shownError(stopped.error) }));
    await wait(RESTART_PAUSE_MS);
    const started = await settle(call('services_start'));
    const outcome = startOutcome(started);
    const report = started.ok ? (started.value ?? {}) : {};
    const others = (Array.isArray(report.skipped) ? report.skipped : []).filter((s) => s && s.what !== '노드' && typeof s.why === 'string' && s.why);
    replace(
      out,
      h('p', { class: ['setting-note', outcome.started ? '' : 'error'], text: outcome.started ? '다시 켰습니다' : outcome.text }),
      others.map((s) => h('p', { class: 'muted small' }, raw('span', `${s.what ?? ''}: `), h('span', { text: s.why }))),
    );
    wait(AFTER_RESTART_MS).then(() => refresh());
  }

  function nodeActions() {
    if (!nodeCard) return;
    const restartBtn = h('button', { type: 'button', class: 'ghost-btn small', text: '노드 껐다 켜기' });
    const stopBtn = h('button', { type: 'button', class: 'ghost-btn small', text: '노드 끄기' });
    // A node that cannot be reached is offered a start, not a restart or a stop.
    const startBtn = h('button', { type: 'button', class: 'primary-btn small', text: '노드 켜기', hidden: true });
    startBtn.addEventListener('click', async () => {
      if (!starter) return;
      startBtn.disabled = true;
      try {
        await starter.start();
      } finally {
        startBtn.disabled = false;
      }
      refresh();
    });
    starter?.subscribe((s) => {
      startBtn.disabled = s.busy;
      // A start from any place shows here too: it is this node's news.
      replace(actionsNote, s.text ? h('p', { class: 'setting-note', text: s.text }) : null);
    });
    nodeWatch?.subscribe?.((result) => {
      const off = Boolean(starter) && result?.ok === false;
      startBtn.hidden = !off;
      restartBtn.hidden = stopBtn.hidden = off;
    });
    restartBtn.addEventListener('click', async () => {
      if (restarting) return;
      if (!(await confirm({ title: '노드를 다시 시작할까요?', text: '잠시 멈췄다가 켜집니다.' }))) return;
      restarting = true;
      restartBtn.disabled = stopBtn.disabled = true;
      try {
        await restart(actionsNote);
      } finally {
        restarting = false;
        restartBtn.disabled = stopBtn.disabled = false;
      }
    });
    stopBtn.addEventListener('click', async () => {
      if (restarting) return;
      if (!(await confirm({ title: '노드를 끌까요?', text: '가게 주문 확인과 지갑이 잠시 멈춥니다.', confirm: '끄기', danger: true }))) return;
      stopBtn.disabled = restartBtn.disabled = true;
      replace(actionsNote, h('p', { class: 'setting-note', text: '노드를 끄는 중… 1분쯤 걸릴 수 있어요.' }));
      // The node runs on its own, outside the program's children: it is asked
      // to stop itself and followed until its folder is free.
      const answer = await settle(call('node_stop'));
      stopBtn.disabled = restartBtn.disabled = false;
      if (!answer.ok) {
        replace(actionsNote, h('p', { class: 'setting-note error', text: shownError(answer.error) }));
        return;
      }
      replace(actionsNote, h('p', { class: 'setting-note', text: answer.value?.was_running === false ? NODE_WAS_OFF : NODE_STOPPED }));
      refresh();
    });
    const body = nodeCard.querySelector('[data-slot="parts-node"]');
    body.after(h('div', { class: 'card-body node-extra' }, more, h('div', { class: 'node-actions' }, restartBtn, stopBtn, startBtn), actionsNote));
  }

  // --- memory for catching up -------------------------------------------

  function settingsHint() {
    return h(
      'p',
      { class: 'muted small' },
      h('span', { text: '「노드 설정 열기」에서 「메모리 사용」을 2000 이상으로 직접 정하셔도 됩니다.' }),
      ' ',
      h('button', { type: 'button', class: 'link-btn', text: '노드 설정 열기', on: { click: () => openSettings() } }),
    );
  }

  function drawBoost(advice) {
    const body = boostCard.querySelector('[data-slot="parts-boost"]');
    if (!advice) return replace(body, loadingState());
    if (!advice.ok) return replace(body, errorState(advice.error, () => loadCache()), settingsHint());
    const a = advice.value ?? {};
    const mb = (n) => raw('dd', `${formatCount(n)} MB`);
    if (a.worth_it !== true) {
      return replace(
        body,
        h('dl', { class: 'facts two' }, fact('지금 메모리', mb(a.now))),
        h('p', { class: 'muted', text: '이미 넉넉합니다. 더 올려도 크게 안 빨라집니다.' }),
      );
    }
    const out = h('div', { class: 'cache-result', attrs: { 'aria-live': 'polite' } });
    const button = h('button', { type: 'button', class: 'primary-btn', text: '빠르게 따라잡기' });
    button.addEventListener('click', async () => {
      button.disabled = true;
      replace(out);
      let answer;
      try {
        answer = await call('dbcache_boost');
      } catch (err) {
        replace(out, h('p', { class: 'setting-note error', text: shownError(err) }));
        button.disabled = false;
        return;
      }
      replace(out, h('p', { class: 'setting-note', copy: ['{0}MB로 정했습니다', formatCount(answer?.set ?? answer?.mb)] }));
      const yes = await confirm({ title: '노드를 껐다 켤까요?', text: '그래야 적용됩니다. 재색인은 이어서 합니다 — 처음부터 다시 하지 않습니다. 몇 분 동안 결제 확인이 멈춥니다.' });
      if (yes) await restart(out);
      button.disabled = false;
    });
    replace(
      body,
      h('p', { class: 'part-line', text: a.lower === true ? '지금 잡아 둔 메모리가 이 컴퓨터의 빈 메모리보다 많습니다. 줄이면 노드가 멈추는 것을 막을 수 있습니다.' : '노드에 메모리를 더 주면 장부를 훨씬 빨리 훑습니다.' }),
      h('dl', { class: 'facts two' }, fact('지금 메모리', mb(a.now)), fact('권하는 값', mb(a.suggest))),
      a.why ? h('p', { class: 'muted small', text: a.why }) : null,
      a.measured === false
        ? h(
            'div',
            { class: 'notice warn' },
            h('span', { text: '이 컴퓨터의 메모리를 못 읽어서 8GB 로 셈했습니다. 실제와 다르면 「노드 설정 열기」에서 직접 정하세요.' }),
            ' ',
            h('button', { type: 'button', class: 'link-btn', text: '노드 설정 열기', on: { click: () => openSettings() } }),
          )
        : null,
      h('div', { class: 'setting-actions' }, button),
      out,
    );
  }

  function drawRestore(advice) {
    const body = restoreCard.querySelector('[data-slot="parts-restore"]');
    const a = advice.value ?? {};
    const out = h('div', { class: 'cache-result', attrs: { 'aria-live': 'polite' } });
    const button = h('button', { type: 'button', class: 'ghost-btn', text: '메모리 되돌리기' });
    button.addEventListener('click', async () => {
      button.disabled = true;
      replace(out);
      try {
        const answer = await call('dbcache_restore');
        if (answer?.changed !== true) {
          replace(out, h('p', { class: 'setting-note', text: '이미 기본값입니다' }));
        } else {
          const yes = await confirm({ title: '노드를 껐다 켤까요?', text: '그래야 적용됩니다. 그동안 결제 확인이 멈추고, 얼마나 걸릴지는 장부 크기에 따라 다릅니다.' });
          if (yes) await restart(out);
          else replace(out, h('p', { class: 'setting-note', text: '450 MB 로 정했습니다. 다음에 켤 때 적용됩니다.' }));
        }
      } catch (err) {
        replace(out, h('p', { class: 'setting-note error', text: shownError(err) }));
      } finally {
        button.disabled = false;
      }
    });
    replace(
      body,
      h('dl', { class: 'facts two' }, fact('지금', raw('dd', `${formatCount(a.now)} MB`)), fact('되돌릴 값', raw('dd', `${USUAL_CACHE_MB} MB`))),
      h('p', { class: 'muted', text: '다 따라잡았습니다. 이제 이만큼 필요 없습니다 — 계산대 메모리를 노드가 계속 물고 있으면 주문 화면이 느려집니다.' }),
      h('div', { class: 'setting-actions' }, button),
      out,
    );
  }

  async function loadCache() {
    if (!boostCard || !restoreCard) return;
    const node = data.node;
    if (!node?.ok) {
      boostCard.hidden = restoreCard.hidden = true;
      return;
    }
    if (isBehind(node)) {
      boostCard.hidden = false;
      restoreCard.hidden = true;
      drawBoost(null);
    }
    const advice = await settle(call('dbcache_suggest'));
    const which = cacheCard(data.node, advice);
    boostCard.hidden = which !== 'boost';
    restoreCard.hidden = which !== 'restore';
    if (which === 'boost') drawBoost(advice);
    else if (which === 'restore') drawRestore(advice);
  }

  // --- address index rebuild ---------------------------------------------

  // `again` is false on the one reload after the node said the indexes answer.
  async function loadReindex(again = true) {
    if (!reindexCard) return;
    const body = reindexCard.querySelector('[data-slot="parts-reindex"]');
    const dot = reindexCard.querySelector('.part-head .dot');
    replace(body, loadingState());
    let state;
    try {
      state = (await call('reindex_state')) ?? {};
    } catch (err) {
      if (dot) dot.dataset.level = 'unknown';
      return replace(body, errorState(err, () => loadReindex()));
    }
    const intro = h('p', { class: 'muted', text: '켜면 손님 지갑이 우리 서버 없이 이 노드에서 잔액을 봅니다. 켜는 데 장부를 한 번 다시 훑어야 해서 몇 시간 걸리고, 그동안 입금 확인이 멈춥니다.' });
    if (state.running === true) {
      if (dot) dot.dataset.level = 'warn';
      const p = await settle(call('reindex_progress'));
      if (p.ok && p.value?.answers === true && again !== false) return loadReindex(false);
      const fill = h('span', { class: 'syncbar-fill' });
      if (p.ok) fill.style.width = `${reindexPercent(p.value?.progress)}%`;
      return replace(
        body,
        h('p', { class: 'part-line', text: '다시 훑는 중이에요' }),
        p.ok
          ? [
              h('span', { class: 'syncbar wide syncing', 'aria-hidden': 'true' }, fill),
              h(
                'dl',
                { class: 'facts two' },
                fact('진행', raw('dd', `${reindexPercent(p.value?.progress)}%`)),
                fact('블록', p.value?.blocks === null || p.value?.blocks === undefined ? h('dd', { text: '모름' }) : raw('dd', formatCount(p.value.blocks))),
              ),
            ]
          : errorState(p.error, () => loadReindex()),
        h('p', { class: 'muted small', text: '끝날 때까지 입금 확인이 멈춰요. 컴퓨터를 켜 두세요.' }),
      );
    }
    if (state.done === true) {
      if (dot) dot.dataset.level = 'ok';
      return replace(body, h('p', { class: 'part-line', text: '켜져 있어요' }), h('p', { class: 'muted small', text: '이 노드로 지갑도 열 수 있어요.' }));
    }
    if (dot) dot.dataset.level = 'idle';
    const win = await settle(call('reindex_window', windowArgs(now())));
    const words = windowWords(win.ok ? win.value : null);
    const verdict = h(
      'p',
      { class: 'reindex-verdict' },
      words.pieces.map((piece) => (Array.isArray(piece) ? h('span', { copy: piece }) : piece.trim() === '' || piece === ' · ' ? piece : h('span', { text: piece }))),
    );
    if (!words.controls) return replace(body, intro, verdict);

    const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
    const box = h('input', { type: 'checkbox', checked: state.armed === true });
    box.addEventListener('change', async () => {
      const wanted = box.checked;
      box.disabled = true;
      note.classList.remove('error');
      replace(note);
      try {
        box.checked = (await call('reindex_arm', { on: wanted })) === true;
      } catch (err) {
        box.checked = !wanted;
        note.classList.add('error');
        replace(note, shownError(err));
      } finally {
        box.disabled = false;
      }
    });
    const start = h('button', { type: 'button', class: 'primary-btn', text: '지금 시작' });
    start.addEventListener('click', async () => {
      if (!(await confirm({ title: '지금 시작할까요?', text: '지금 시작하면 몇 시간 동안 입금 확인이 멈춥니다. 시작할까요?', confirm: '지금 시작' }))) return;
      start.disabled = true;
      note.classList.remove('error');
      replace(note, loadingState('노드를 다시 띄우는 중… 몇 분 걸릴 수 있어요.'));
      try {
        await call('reindex_start');
        await loadReindex();
      } catch (err) {
        note.classList.add('error');
        replace(note, shownError(err));
        start.disabled = false;
      }
    });
    replace(
      body,
      intro,
      verdict,
      h('label', { class: 'check-row' }, box, h('span', { text: '한가해지면 알아서 시작하기' })),
      h('div', { class: 'setting-actions' }, start),
      note,
    );
  }

  // --- chain health -----------------------------------------------------

  async function loadBroken() {
    if (!brokenCard) return;
    if (data.node?.ok !== false) {
      brokenCard.hidden = true;
      return;
    }
    const verdict = await settle(call('chain_broken'));
    const v = verdict.ok ? (verdict.value ?? {}) : {};
    if (!(v.known === true && v.broken === true)) {
      brokenCard.hidden = true;
      return;
    }
    brokenCard.hidden = false;
    const body = brokenCard.querySelector('[data-slot="parts-broken"]');
    const out = h('div', { class: 'heal-result', attrs: { 'aria-live': 'polite' } });
    const button = h('button', { type: 'button', class: 'primary-btn', text: '장부 고치기' });
    button.addEventListener('click', async () => {
      if (!(await confirm({ title: '장부를 다시 계산할까요?', text: v.how || '' }))) return;
      button.disabled = true;
      replace(out, loadingState());
      try {
        const answer = await call('chain_heal');
        replace(
          out,
          answer?.note ? h('p', { class: 'setting-note', text: answer.note }) : null,
          answer?.ok === false ? h('p', { class: 'notice warn', text: '노드를 다시 켜지 못했어요. 「노드 껐다 켜기」로 한 번 더 해 봐 주세요.' }) : null,
        );
      } catch (err) {
        replace(out, h('p', { class: 'setting-note error', text: shownError(err) }));
        button.disabled = false;
      }
    });
    replace(
      body,
      v.why ? h('p', { class: 'part-line', text: v.why }) : null,
      v.how ? h('p', { class: 'muted', text: v.how }) : null,
      h('div', { class: 'setting-actions' }, button),
      out,
    );
  }

  function drawStalled() {
    if (!stalledCard) return;
    const s = data.stalled?.ok ? (data.stalled.value ?? {}) : {};
    const show = isBehind(data.node) && s.known === true && s.stalled === true;
    stalledCard.hidden = !show;
    if (!show) return;
    replace(
      stalledCard.querySelector('[data-slot="parts-stalled"]'),
      h('dl', { class: 'facts two' }, fact('받은 블록', raw('dd', formatCount(s.blocks))), fact('늘지 않은 지', copyDd(['{0}분', formatCount(s.quiet_min)]))),
      s.why ? h('p', { class: 'muted', text: s.why }) : null,
    );
  }

  async function loadStalled() {
    if (!isBehind(data.node)) {
      data.stalled = null;
      drawStalled();
      return;
    }
    data.stalled = await settle(call('sync_stalled'));
    const rate = Number(data.stalled.value?.rate);
    if (data.stalled.ok && Number.isFinite(rate)) data.rate = rate;
    drawStalled();
    drawMore();
  }

  function logPanel() {
    if (!logCard) return;
    const body = logCard.querySelector('[data-slot="parts-log"]');
    const out = h('div', { class: 'log-out' });
    const button = h('button', { type: 'button', class: 'ghost-btn', text: '노드가 뭐 하는지 보기' });
    button.addEventListener('click', async () => {
      button.disabled = true;
      replace(out, loadingState());
      try {
        const tail = (await call('node_log_tail')) ?? {};
        if (tail.ok !== true) {
          replace(out, h('p', { class: 'muted', text: tail.why || '' }), tail.path ? raw('p', tail.path, 'mono small muted') : null);
        } else {
          const lines = Array.isArray(tail.lines) ? tail.lines.filter((l) => typeof l === 'string') : [];
          const text = lines.join('\n');
          const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
          const copy = h('button', { type: 'button', class: 'ghost-btn small', text: '이 글자 복사' });
          copy.addEventListener('click', async () => {
            const ok = await copyText(text, clipboard);
            note.classList.toggle('error', !ok);
            replace(note, ok ? '복사했어요.' : '복사하지 못했어요. 위 글자를 직접 골라 복사해 주세요.');
          });
          replace(
            out,
            h('div', { class: 'log-head' }, raw('span', tail.path ?? '', 'mono log-path'), raw('span', `${one.format(Number(tail.size_mb) || 0)} MB`, 'muted small')),
            raw('pre', text, 'log-box mono'),
            h('div', { class: 'setting-actions' }, copy),
            note,
          );
        }
      } catch (err) {
        replace(out, errorState(err));
      } finally {
        button.disabled = false;
      }
    });
    replace(body, h('p', { class: 'muted', text: '노드가 남긴 기록의 마지막 줄들을 보여 드려요. 도움을 청할 때 이 글자를 보내 주시면 돼요.' }), h('div', { class: 'setting-actions' }, button), out);
  }

  async function loadVersion() {
    data.version = await settle(call('node_version'));
    drawMore();
  }

  async function nodeNow() {
    await Promise.resolve(nodeWatch?.refresh?.()).catch(() => {});
    data.node = nodeWatch?.last ?? null;
    drawMore();
  }

  nodeActions();
  logPanel();
  drawMore();

  function refresh() {
    return background(async () => {
      await Promise.all([loadVersion(), loadReindex(), nodeNow().then(() => Promise.all([loadCache(), loadBroken(), loadStalled()]))]);
    });
  }

  // Between page opens the speed is measured again while the node is behind.
  function tick() {
    return background(async () => {
      data.node = nodeWatch?.last ?? data.node;
      await loadStalled();
    });
  }

  return { refresh, tick };
}
