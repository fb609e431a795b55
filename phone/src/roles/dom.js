// Element building for the role pages. Every text goes in through
// textContent: menu names, member names and memos are typed by people and
// must never become markup on a page that shares the wallet's origin.

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = String(value);
    else if (key === 'on') for (const [name, fn] of Object.entries(value)) node.addEventListener(name, fn);
    else if (key === 'hidden') node.hidden = true;
    else if (key === 'disabled') node.disabled = true;
    else if (key === 'value') node.value = String(value);
    else if (key === 'checked') node.checked = true;
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  fill(node, children);
  return node;
}

function fill(node, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function put(node, ...children) {
  node.replaceChildren();
  fill(node, children);
  return node;
}

// Translation through "/i18n.js" when it has loaded; the Korean source is
// the fallback. Values fill {0}, {1}, {2} after the lookup, so a name that
// happens to look like a Korean sentence is never translated.
// A piece joined to a value ("확인 대기 " before an amount) is looked up
// without its outer spaces, which the dictionary's keys never have, and keeps
// them around the translation.
export function tr(text, ...args) {
  const look = typeof window !== 'undefined' && typeof window.t === 'function' ? window.t : (s) => s;
  const source = String(text);
  const lead = source.match(/^\s*/)[0];
  const tail = source.slice(lead.length).match(/\s*$/)[0];
  const core = source.slice(lead.length, source.length - tail.length);
  const found = look(core);
  let out = found === core || found === null || found === undefined ? source : lead + String(found) + tail;
  args.forEach((a, i) => {
    out = out.split(`{${i}}`).join(a === null || a === undefined ? '' : String(a));
  });
  return out;
}

// A sentence with one part in bold ("손님이 QR을 찍으면" + bold "번호표가 여기 뜹니다.").
export function withBold(tag, plain, bold, cls) {
  return el(tag, { class: cls }, tr(plain), ' ', el('b', { text: tr(bold) }));
}
