// "/wallet.bundle.js": the wallet and its community screens, started by
// "/wallet-boot.js" once every checked script has loaded.
import { createWallet } from './app.js';
import { createCommunity } from './community.js';

window.SWWallet = {
  start() {
    if (window.SWWallet.instance) return window.SWWallet.instance;
    const community = createCommunity();
    const wallet = createWallet({ community });
    community.attach(wallet);
    window.SWWallet.instance = wallet;
    wallet.start();
    return wallet;
  },
};
