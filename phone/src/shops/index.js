// "/shops.bundle.js": the directory's relay reader (rvnLiveShopAddress), the
// market tab and the assistant button.
import { liveShopAddress, queryRelays, relaysOfPage } from './relays.js';
import { createMarket } from './market.js';
import { h, getJson } from '../wallet/ui.js';
import { answerLine } from '../shared/lib/ask.js';

const relays = relaysOfPage(document);
window.rvnLiveShopAddress = (asset, key) => liveShopAddress(asset, key, { relays });

function position() {
  return new Promise((resolve, reject) => {
    if (!navigator.geolocation || !window.isSecureContext) return reject(new Error('no position'));
    navigator.geolocation.getCurrentPosition((p) => resolve({ lat: p.coords.latitude, lon: p.coords.longitude }), reject, { timeout: 8000, maximumAge: 300000 });
  });
}

function wireMarket() {
  const root = document.getElementById('market');
  const shopsTab = document.getElementById('tab-shops');
  const itemsTab = document.getElementById('tab-items');
  if (!root || !shopsTab || !itemsTab) return;
  let market = null;
  const choose = (items) => {
    document.body.dataset.tab = items ? 'items' : 'shops';
    document.getElementById('directory').hidden = items;
    root.hidden = !items;
    if (items && !market) {
      market = createMarket({ root, storage: localStorage, position, query: (filter, ms) => queryRelays(relays, filter, { timeoutMs: ms }) });
      market.load();
    }
  };
  shopsTab.addEventListener('click', () => choose(false));
  itemsTab.addEventListener('click', () => choose(true));
  const follow = () => (location.hash === '#items' ? itemsTab : shopsTab).click();
  window.addEventListener('hashchange', follow);
  follow();
}

async function wireAssistant() {
  const btn = document.getElementById('ask');
  if (!btn) return;
  const r = await getJson(fetch, '/api/ai-status');
  const awake = r.ok && r.body?.awake === true;
  for (const el of document.querySelectorAll('[data-assistant]')) el.hidden = !awake;
  btn.addEventListener('click', () => {
    const sheet = document.getElementById('sheet');
    const q = h('textarea', { rows: '3' });
    const out = h('p', { role: 'status' });
    sheet.replaceChildren(h('div', { class: 'card' },
      h('h2', { text: '지보에게 물어보기' }), q,
      h('button', { text: '묻기', on: { click: async () => {
        const question = q.value.trim();
        if (!question) return;
        out.textContent = '…';
        const a = await getJson(fetch, '/api/ask', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ question, lang: (document.documentElement.lang || 'ko').slice(0, 2) }) });
        out.textContent = answerLine(a);
      } } }),
      out,
      h('button', { text: '닫기', on: { click: () => { sheet.hidden = true; } } })));
    sheet.hidden = false;
  });
}

function init() {
  wireMarket();
  wireAssistant();
}
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
else init();
