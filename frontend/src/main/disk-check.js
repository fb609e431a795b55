// The free-space check before the node starts: the program measures the
// volume of the node's folder, and when it is short the owner decides. A node
// that fills its disk stops in the middle of writing the chain, so a start on
// a short disk is never made without asking.
import { settle } from '../shared/states.js';

export const SHORT_TITLE = '저장 공간이 모자라요. 그래도 켤까요?';
export const SHORT_ADVICE = '노드가 공간을 다 쓰면 장부를 쓰다가 멈춥니다. 안 쓰는 파일을 지우거나 「노드 설정」에서 가지치기를 켠 뒤 켜는 편이 안전해요.';

// Resolves true when the node may start: enough room, a volume the program
// could not measure (the start itself then tells), or the owner's yes.
export async function roomToStart({ call, confirm }) {
  const check = await settle(call('start_disk_check'));
  const c = check.ok && check.value && typeof check.value === 'object' ? check.value : null;
  if (c?.short !== true) return true;
  // The program's sentence carries the measured and the needed figure.
  const said = typeof c.message === 'string' && c.message ? c.message : '';
  return (await confirm({ title: SHORT_TITLE, text: SHORT_ADVICE, lines: said ? [said] : [], confirm: '그래도 켜기', danger: true })) === true;
}
