// Whether the shop can take customer orders right now, read the same way on
// the home page and the status page: the program's answer to
// `service_health`, and the parts it looked at as dots.
import { h } from '../shared/dom.js';
import { formatCount } from '../shared/format.js';

// The program's states, as a dot level. A shop that only works inside the
// room or is still catching up takes orders, so it is a warning; everything
// else stops orders or photos.
const LEVEL = {
  ok: 'ok',
  catching_up: 'warn',
  local_only: 'warn',
  down: 'bad',
  no_orders: 'bad',
  no_photos: 'bad',
};

export function healthLevel(state) {
  return LEVEL[state] ?? 'unknown';
}

// The phone server raises the relay's flag once it holds its port; a relay
// that cannot be asked counts as off, as the tunnel does below.
export async function phoneServerOn(call) {
  try {
    const status = await call('relay_status');
    return status?.running === true;
  } catch {
    return false;
  }
}

// The program only knows its own tunnel child; a tunnel that cannot be
// asked counts as off rather than holding up the whole answer.
export async function tunnelOn(call) {
  try {
    const status = await call('tunnel_status');
    return status?.running === true;
  } catch {
    return false;
  }
}

export async function readHealth(call) {
  const [phoneOn, tunnel] = await Promise.all([phoneServerOn(call), tunnelOn(call)]);
  return call('service_health', { phoneOn, tunnelOn: tunnel });
}

// The four parts behind the answer, each with a level and a short label
// (a Korean pattern with its values).
export function healthParts(v = {}) {
  const onOff = (on) => (on === true ? { level: 'ok', label: ['켜져 있어요'] } : { level: 'bad', label: ['꺼져 있어요'] });
  const behind = Number(v.behind);
  const node =
    v.node !== true
      ? { level: 'bad', label: ['꺼져 있어요'] }
      : behind >= 21
        ? { level: 'warn', label: ['{0}블록 남음', formatCount(behind)] }
        : { level: 'ok', label: ['켜져 있어요'] };
  return [
    { key: 'node', name: '노드', ...node },
    { key: 'ipfs', name: 'IPFS 파일창고', ...onOff(v.ipfs) },
    { key: 'phone', name: '폰 연결', ...onOff(v.phone) },
    { key: 'tunnel', name: '바깥 연결', ...onOff(v.tunnel) },
  ];
}

// The parts as list items with a dot, a name and a state; the home chips and
// the status page's rows differ only in their class names.
export function healthPartItems(v, item, name, state) {
  return healthParts(v).map((part) =>
    h(
      'li',
      { class: item, dataset: { part: part.key } },
      h('span', { class: 'dot', dataset: { level: part.level } }),
      h('span', { class: name, text: part.name }),
      h('span', { class: state, copy: part.label }),
    ),
  );
}
