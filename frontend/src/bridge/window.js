// Which window this page lives in, and the few window services the shell
// answers itself. The shell sets window.__SABLEWICK_WINDOW__ before any page
// script runs; the command gate trusts only its own copy of the label.
import { invoke } from './event.js';

export function windowLabel() {
  const label = window.__SABLEWICK_WINDOW__;
  return typeof label === 'string' && label ? label : null;
}

// Shell services travel the command channel under the "shell:" prefix so
// that the shell can take them before the command gate sees them.
export function startDragging() {
  return invoke('shell:start_dragging');
}
