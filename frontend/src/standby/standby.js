// The standby screen: a quiet full screen while the shop is idle. Only
// standby_state and standby_exit pass the gate from here; both arrive later.
import '../bridge/event.js';
import { startPage } from '../shared/page.js';
import { bob } from '../shared/physics.js';
import './standby.css';

startPage();
bob(document.querySelector('.standby-figure'), { lift: 14, stiffness: 30, damping: 2.2 });
