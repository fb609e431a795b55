// "/wallet-integrity.js": the only script the wallet page runs directly.
import { startIntegrity } from './integrity.js';

startIntegrity();
