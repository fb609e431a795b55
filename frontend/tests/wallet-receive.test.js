import { afterEach, describe, expect, it, vi } from 'vitest';
import { qrFileName, receiveCard, receiveView } from '../src/main/wallet-receive.js';

const OWN = 'RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1Uq';
const REFUSED = '노드가 이 주소를 이 지갑의 받는 주소로 확인해 주지 않았어요. 보여 드리지 않을게요.';
const REUSED = '아직 받은 적 없는 주소라 다시 보여 드려요. 돈이 들어오면 다음에는 새 주소가 나와요.';
const FRESH = '새로 만든 주소예요. 돈이 들어올 때까지 「받기」를 누르면 이 주소가 다시 나와요.';
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="232" height="232"><rect width="232" height="232" fill="#ffffff"/></svg>';
const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => {
  document.body.innerHTML = '';
});

describe('which receive answers are shown', () => {
  it.each([
    ['an unused address shown again', { address: OWN, reused: true, mine: true }, { ok: true, address: OWN, text: REUSED }],
    ['a new address', { address: OWN, reused: false, mine: true }, { ok: true, address: OWN, text: FRESH }],
    ['surrounding white space', { address: ` ${OWN}\n`, reused: false, mine: true }, { ok: true, address: OWN }],
    ['a test-chain address', { address: 'mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef', reused: false, mine: true }, { ok: true }],
    ['not confirmed as this wallet\'s', { address: OWN, reused: true, mine: false }, { ok: false, text: REFUSED }],
    ['mine missing', { address: OWN, reused: true }, { ok: false, text: REFUSED }],
    ['a character outside Base58', { address: 'RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1U0', mine: true }, { ok: false, text: REFUSED }],
    ['one character short', { address: OWN.slice(0, -1), mine: true }, { ok: false, text: REFUSED }],
    ['a pay-to-script address', { address: 'r' + OWN.slice(1), mine: true }, { ok: false, text: REFUSED }],
    ['no address', { mine: true }, { ok: false, text: REFUSED }],
  ])('%s', (_, answer, expected) => {
    expect(receiveView(answer)).toMatchObject(expected);
  });

  it('proposes the QR file name from the first eight characters', () => {
    expect(qrFileName(OWN)).toBe('RVN-RKd7mJc3.svg');
  });
});

describe('the receive card', () => {
  function program({ answer = { address: OWN, reused: true, mine: true }, path = '/home/minji/RVN-RKd7mJc3.svg' } = {}) {
    return vi.fn(async (cmd, args) => {
      switch (cmd) {
        case 'receive_address':
          return args.fresh ? { address: OWN, reused: false, mine: true } : answer;
        case 'qr_svg':
          return SVG;
        case 'shell:save_dialog':
          return path;
        case 'receive_qr_save':
          return { path: `${args.path}` };
        default:
          return null;
      }
    });
  }

  async function mount(call) {
    const view = receiveCard({ call });
    document.body.append(view.card);
    await view.load();
    await flush();
    return view;
  }

  it('asks for the shown address first and a new one on the button, and draws the QR as a picture', async () => {
    const call = program();
    const view = await mount(call);
    expect(call).toHaveBeenCalledWith('receive_address', { fresh: false });
    expect(view.card.querySelector('.recv-address').textContent).toBe(OWN);
    expect(view.card.querySelector('.recv-line').textContent).toBe(REUSED);
    expect(call).toHaveBeenCalledWith('qr_svg', { text: OWN });
    const img = view.card.querySelector('.recv-qr-img');
    expect(decodeURIComponent(img.getAttribute('src'))).toBe(`data:image/svg+xml;charset=utf-8,${SVG}`);
    expect(view.card.querySelector('.recv-qr svg')).toBe(null);

    view.card.querySelector('#recv-new').click();
    await flush();
    expect(call).toHaveBeenCalledWith('receive_address', { fresh: true });
    expect(view.card.querySelector('.recv-line').textContent).toBe(FRESH);
  });

  it('refuses an address the node did not confirm, without a QR or a save button', async () => {
    const call = program({ answer: { address: OWN, reused: true, mine: false } });
    const view = await mount(call);
    expect(view.card.querySelector('.recv-refused').textContent).toBe(REFUSED);
    expect(view.card.querySelector('.recv-address')).toBe(null);
    expect(call).not.toHaveBeenCalledWith('qr_svg', expect.anything());
    expect(view.card.querySelector('#recv-save').disabled).toBe(true);
  });

  it('saves the QR where the owner chose and shows the path written', async () => {
    const call = program();
    const view = await mount(call);
    view.card.querySelector('#recv-save').click();
    await flush();
    expect(call).toHaveBeenCalledWith('shell:save_dialog', expect.objectContaining({ defaultName: 'RVN-RKd7mJc3.svg', filters: [{ name: 'SVG', extensions: ['svg'] }] }));
    expect(call).toHaveBeenCalledWith('receive_qr_save', { address: OWN, path: '/home/minji/RVN-RKd7mJc3.svg' });
    expect(view.card.querySelector('.recv-saved').textContent).toBe('QR 그림을 저장했어요. /home/minji/RVN-RKd7mJc3.svg');
  });

  it('writes nothing when the save dialog is closed', async () => {
    const call = program({ path: null });
    const view = await mount(call);
    view.card.querySelector('#recv-save').click();
    await flush();
    expect(call).not.toHaveBeenCalledWith('receive_qr_save', expect.anything());
    expect(view.card.querySelector('#recv-save').disabled).toBe(false);
  });
});
