// The standby screen: a read-only full screen for a big monitor at the
// counter. Only standby_state and standby_exit pass the gate from here.
import { invoke, listen } from '../bridge/event.js';
import { startPage } from '../shared/page.js';
import { startStandby } from './standby-page.js';
import './standby.css';

startPage();
startStandby({ invoke, listen });
