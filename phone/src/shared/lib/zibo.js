// Whether the desk's assistant (지보) is awake. Phones never hold the
// assistant's key: they only ask, and the desk answers with its own. So the
// pages ask once whether it is awake and show an assistant place only then;
// anything but a clear "awake" counts as asleep, so no button is shown that
// would fail when pressed.

export const FACE_SLEEP = '/vezav-sleep.webp';
export const FACE_HELLO = '/vezav-hello.webp';

export function installZibo(win) {
  const doc = win.document;
  let asked = null;

  function status() {
    if (!asked) {
      asked = (async () => {
        try {
          const res = await win.fetch('/api/ai-status', { cache: 'no-store' });
          if (!res.ok) return { awake: false };
          const answer = await res.json();
          if (!answer || typeof answer !== 'object') return { awake: false };
          return { ...answer, awake: answer.awake === true };
        } catch {
          return { awake: false };
        }
      })();
    }
    return asked;
  }

  function sleepingBox(t) {
    const say = typeof t === 'function' ? t : (text) => text;
    const box = doc.createElement('div');
    box.className = 'zibo-sleeping';
    const face = doc.createElement('img');
    face.src = FACE_SLEEP;
    face.alt = '';
    face.width = 96;
    face.height = 96;
    const line = (tag, text) => {
      const el = doc.createElement(tag);
      el.textContent = say(text);
      return el;
    };
    const where = doc.createElement('p');
    where.append(line('b', '가게 컴퓨터 → Sablewick Desktop → 설정 → AI'));
    box.append(
      face,
      line('p', '지보가 자고 있어요'),
      line('p', '지보는 가게 컴퓨터의 열쇠로 깨어납니다.'),
      where,
      line('p', '거기서 한 번만 넣으면 이 폰에서도 깨어납니다.'),
    );
    return box;
  }

  // viewer: "owner" or "staff" get the sleeping box while asleep; a guest
  // (customer) host is hidden entirely.
  async function mount(host, viewer, drawAwake) {
    if (!host) return false;
    const { awake } = await status();
    if (awake) {
      host.hidden = false;
      if (typeof drawAwake === 'function') drawAwake(host);
      return true;
    }
    if (viewer === 'owner' || viewer === 'staff') {
      host.replaceChildren(sleepingBox(win.t));
      host.hidden = false;
    } else {
      host.hidden = true;
    }
    return false;
  }

  const api = { status, mount, sleepingBox, FACE_SLEEP, FACE_HELLO };
  return api;
}
