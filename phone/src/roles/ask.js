// The assistant question box of the role pages: one question at a time,
// the desk answers with its own key; answers are text, never markup.
import { call } from './api.js';
import { put, tr } from './dom.js';

export async function askDesk(question, { send = call } = {}) {
  const res = await send('/api/owner-ask', { question });
  if (res.offline) return { ok: false, text: tr('가게 컴퓨터에 닿지 못했습니다. 같은 와이파이인지 확인해 주세요.') };
  if (res.notReady) return { ok: false, text: tr('준비 중') };
  const answer = typeof res.data.answer === 'string' ? res.data.answer.trim() : '';
  if (answer) return { ok: true, text: answer };
  return { ok: false, text: res.error || tr('답을 받지 못했습니다.') };
}

// Wires a form of field + button + output; refuses a second question while one is open.
export function wireAsk(field, button, out, { send = call } = {}) {
  let open = false;
  const go = async () => {
    const q = field.value.trim();
    if (!q || open) return;
    open = true;
    button.disabled = true;
    put(out, tr('생각하는 중…'));
    const r = await askDesk(q, { send });
    put(out, r.text);
    out.classList.toggle('err', !r.ok);
    open = false;
    button.disabled = false;
  };
  button.addEventListener('click', go);
  field.addEventListener('keydown', (e) => {
    // Enter that ends a Korean syllable still being composed is the input
    // method's, not a send: the question would go out a letter short.
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
      e.preventDefault();
      go();
    }
  });
  return go;
}

// After the page scripts: "/zibo.js" says whether the assistant is awake;
// asleep, the tab shows where to wake it (the key never goes on a phone).
export async function mountZibo(host, viewer) {
  const Z = window.Zibo;
  if (!Z || !host) return;
  try {
    if (typeof Z.mount === 'function') {
      await Z.mount(host, viewer, () => {});
      return;
    }
    const st = await Z.status?.();
    if (!st?.awake && typeof Z.sleepingBox === 'function') put(host, Z.sleepingBox(window.t));
  } catch {
    /* the tab keeps its own content */
  }
}
