// The address index rebuild: how the quiet-time answer reads for the owner,
// and the armed rebuild that starts by itself when the shop is quiet.

export const AUTO_EVERY_MS = 60000;

// A duration in whole hours, or from 24 hours on in days and hours, as a
// Korean pattern with its values.
export function durationCopy(minutes) {
  const hours = Math.max(0, Math.floor(Number(minutes) / 60) || 0);
  if (hours < 24) return ['{0}시간', hours];
  return ['{0}일 {1}시간', Math.floor(hours / 24), hours % 24];
}

const WORDS = {
  no_hours: '가게 영업시간을 아직 안 받았습니다. 「내 가게」에서 문 여는 시간과 닫는 시간을 적어 주시면, 한가한 때를 골라 알아서 하겠습니다.',
  bad_hours: '영업시간을 읽지 못했습니다. 「내 가게」에서 다시 봐 주세요. 아무 때나 시작하지 않겠습니다.',
  always_open: '쉬는 시간이 없는 가게라 한가한 때가 없습니다. 정기 휴무일을 적어 주시거나, 장사에 지장이 없는 때를 골라 「지금 시작」을 눌러 주세요.',
};

// The verdict as pieces: each a Korean text or a pattern array; `controls`
// says whether the arming box and the start button belong under it.
export function windowWords(answer) {
  const kind = answer?.kind;
  if (kind === 'bad_hours' || kind === 'always_open') return { pieces: [WORDS[kind]], controls: kind === 'always_open' };
  if (kind !== 'window') return { pieces: [WORDS.no_hours], controls: false };
  const tight = answer.tight === true ? [' · ', '넉넉하지는 않습니다'] : [];
  if (Number(answer.starts_in_min) <= 0) return { pieces: ['지금이 한가한 때입니다. 시작하면 좋습니다.', ...tight], controls: true };
  return {
    pieces: [durationCopy(answer.starts_in_min), ' ', '뒤부터 한가합니다', ' · ', durationCopy(answer.window_min), ' ', '동안', ...tight],
    controls: true,
  };
}

// Minutes east of UTC, as the program counts them.
export function tzOffsetMin(date = new Date()) {
  return -date.getTimezoneOffset();
}

export function windowArgs(now = new Date()) {
  return { nowUnix: Math.floor(now.getTime() / 1000), tzOffsetMin: tzOffsetMin(now) };
}

// One look: an armed rebuild that is neither running nor done starts only
// when a quiet stretch begins now and is long enough. Answers whether it
// started; every failure on the way is dropped.
export async function autoReindex({ call, now = () => new Date() }) {
  try {
    const state = await call('reindex_state');
    if (state?.armed !== true || state.running === true || state.done === true) return false;
    const win = await call('reindex_window', windowArgs(now()));
    if (win?.kind !== 'window' || Number(win.starts_in_min) !== 0 || win.tight !== false) return false;
    await call('reindex_start');
    return true;
  } catch {
    return false;
  }
}

// At set-up: record indexes finished while the program was closed, then look
// for a quiet time now and every minute.
export function startReindexWatch({ call, background = (job) => job(), every = AUTO_EVERY_MS }) {
  background(() => call('reindex_progress')).catch(() => {});
  const look = () => background(() => autoReindex({ call }));
  look();
  return setInterval(look, every);
}
