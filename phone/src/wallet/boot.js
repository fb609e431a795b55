// "/wallet-boot.js": the last of the wallet's checked scripts; by the time it
// runs the integrity bootstrap has verified and loaded the others in order.
if (window.SWWallet) window.SWWallet.start();
