// Zibo's small movements: a damped bob that settles instead of looping, so
// the figure looks alive when it appears and then keeps still.

export function prefersReducedMotion() {
  return Boolean(globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches);
}

// Starts a bob on `el` (transform only, through the CSSOM). Returns a stop
// function that leaves the element at rest.
export function bob(el, { lift = 10, stiffness = 60, damping = 4.2 } = {}) {
  if (!el || prefersReducedMotion() || typeof requestAnimationFrame !== 'function') return () => {};
  let y = -lift;
  let v = 0;
  let last = null;
  let frame = 0;
  const step = (now) => {
    const dt = last === null ? 1 / 60 : Math.min(0.05, (now - last) / 1000);
    last = now;
    const a = -stiffness * y - damping * v;
    v += a * dt;
    y += v * dt;
    el.style.transform = `translateY(${y.toFixed(2)}px)`;
    if (Math.abs(y) < 0.05 && Math.abs(v) < 0.05) {
      el.style.transform = '';
      frame = 0;
      return;
    }
    frame = requestAnimationFrame(step);
  };
  frame = requestAnimationFrame(step);
  return () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    el.style.transform = '';
  };
}
