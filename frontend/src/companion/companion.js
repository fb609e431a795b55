// Zibo's small resident window (the window "zibo-companion").
import { invoke, listen } from '../bridge/event.js';
import { windowLabel } from '../bridge/window.js';
import '../shared/base.css';
import { mountCompanion } from './companion-page.js';
import './companion.css';

const label = windowLabel();
if (label) document.documentElement.dataset.window = label;
mountCompanion({ call: invoke, listen }).start();
