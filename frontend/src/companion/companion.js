// Zibo's small resident window. Its commands (bubble, clicks, moves, voice)
// arrive later; for now the bird only greets.
import '../bridge/event.js';
import { startPage } from '../shared/page.js';
import { bob } from '../shared/physics.js';
import './companion.css';

startPage();
bob(document.querySelector('.companion-figure'));
