// Look-alike names over a listing of 1,000 products against computing the
// names' skeletons alone: the pair search should cost no more than the
// skeletons themselves (a ratio of at least 0.5). Rounds alternate between
// the two so both see the same machine state; the figure is the median.
//   node bench/lookalikes.mjs [rounds]
import { allLookalikes, normalTitle, skeleton } from '../src/main/market-listings.js';

const rounds = Number(process.argv[2] ?? 41);
// mulberry32: a fixed listing on every run.
let seed = 0x5eed;
function rand() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
}
const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
const word = (n) => Array.from({ length: n }, () => LETTERS[Math.floor(rand() * LETTERS.length)]).join('');

// Mostly distinct names of 4 to 20 characters, one in ten a near copy of an
// earlier one, titles in Korean and English.
const products = [];
for (let i = 0; i < 1000; i++) {
  let work = word(4 + Math.floor(rand() * 17));
  if (i > 10 && rand() < 0.1) {
    const base = products[Math.floor(rand() * i)].asset.slice(5);
    work = base.replace(/O/, '0').replace(/I/, '1') + (rand() < 0.5 ? 'X' : '');
  }
  products.push({ asset: `SW.${'GMBTX'[i % 5]}.${work}`.slice(0, 30), title: rand() < 0.5 ? `노래 ${word(5)}` : `Song of ${word(6)}!` });
}

const time = (fn) => {
  const t = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t) / 1e6;
};
let sink = 0;
const skeletonsOnly = () => (sink += products.map((p) => skeleton(p.asset)).length);
const keysOnly = () => (sink += products.map((p) => skeleton(p.asset) + normalTitle(p.title)).length);
const lookalikes = () => (sink += allLookalikes(products).length);

for (let i = 0; i < 5; i++) (skeletonsOnly(), keysOnly(), lookalikes());
const runs = { skeletons: [], keys: [], lookalikes: [] };
for (let r = 0; r < rounds; r++) {
  runs.skeletons.push(time(skeletonsOnly));
  runs.keys.push(time(keysOnly));
  runs.lookalikes.push(time(lookalikes));
}
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const m = Object.fromEntries(Object.entries(runs).map(([k, v]) => [k, median(v)]));
const pairs = allLookalikes(products).reduce((n, l) => n + l.length, 0) / 2;
console.log(`products 1000, similar pairs ${pairs}, rounds ${rounds}`);
console.log(`median ms: skeletons ${m.skeletons.toFixed(3)}, skeletons+titles ${m.keys.toFixed(3)}, lookalikes ${m.lookalikes.toFixed(3)}`);
console.log(`ratio skeletons/lookalikes ${(m.skeletons / m.lookalikes).toFixed(2)}, skeletons+titles/lookalikes ${(m.keys / m.lookalikes).toFixed(2)}`);
if (sink < 0) console.log(sink);
