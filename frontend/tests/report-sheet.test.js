import { afterEach, describe, expect, it, vi } from 'vitest';
import { openReportSheet } from '../src/main/report-sheet.js';

const flush = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

const PREVIEW = { hidden: false, lines: ['2026-12-28 UpdateTip: new best=[가림] height=2001', 'cookie [가림]'], redacted: 2 };

// The program's side: answers per command; `send` and `flush` see the arguments.
function program({ preview = PREVIEW, parked = { count: 0, bytes: 0 }, send, flushed } = {}) {
  return vi.fn(async (cmd, args) => {
    if (cmd === 'report_log_preview') return preview;
    if (cmd === 'report_parked') return typeof parked === 'function' ? parked() : parked;
    if (cmd === 'report_send') return send(args);
    if (cmd === 'report_flush') return flushed();
    throw new Error(`unexpected ${cmd}`);
  });
}

const $ = (sel) => document.querySelector(sel);
const button = (text) => [...document.querySelectorAll('.report-sheet button')].find((b) => b.textContent === text);

async function open(call, over = {}) {
  openReportSheet({ call, page: 'orders', ...over });
  await flush();
}

describe('the problem report sheet', () => {
  it('shows the log excerpt as it would go before anything is sent', async () => {
    const call = program();
    await open(call);
    expect($('.report-log-text').textContent).toBe(PREVIEW.lines.join('\n'));
    expect($('.report-log-note').textContent).toBe('마지막 2줄이 이대로 갑니다. 가린 줄 2개.');
    expect(call.mock.calls.map(([cmd]) => cmd).sort()).toEqual(['report_log_preview', 'report_parked']);
  });

  it('shows no log while a restore from recovery words hides it', async () => {
    await open(program({ preview: { hidden: true, lines: [], redacted: 0 } }));
    expect($('.report-log').hidden).toBe(true);
    expect($('.report-log-note').textContent).toBe('복구 단어로 지갑을 되살리는 중이라 노드 기록은 보이지도 보내지도 않아요.');
  });

  it('sends the line, the chosen category, the screen and the log choice', async () => {
    const send = vi.fn(() => ({ sent: true, parked: false }));
    await open(program({ send }), { text: '주문 목록이 비어 보여요' });
    button('보내기가 안 돼요').click();
    $('.report-with-log').click(); // off
    button('보내기').click();
    await flush();
    expect(send).toHaveBeenCalledWith({ description: '주문 목록이 비어 보여요', includeLog: false, context: { page: 'orders' }, category: 'send-failed' });
    expect($('.report-status').textContent).toBe('보냈어요. 고맙습니다. 답장 없이 고쳐질 수도 있어요.');
    expect($('.report-text').value).toBe('');
  });

  it('asks for the line instead of sending an empty report', async () => {
    const send = vi.fn();
    await open(program({ send }));
    $('.report-text').value = '   ';
    button('보내기').click();
    await flush();
    expect(send).not.toHaveBeenCalled();
    expect(document.activeElement).toBe($('.report-text'));
  });

  it('says a report was kept, counts what waits and sends it again', async () => {
    let waiting = 2;
    const call = program({
      parked: () => ({ count: waiting, bytes: 100 * waiting }),
      send: () => {
        waiting += 1;
        return { sent: false, parked: true };
      },
      flushed: () => {
        waiting = 1;
        return { sent: 2, left: 1 };
      },
    });
    await open(call);
    expect($('.report-parked').hidden).toBe(false);
    expect($('.report-parked-text').textContent).toBe('보내지 못한 신고 2건이 이 컴퓨터에 있어요.');

    $('.report-text').value = '결제 화면이 안 떠요';
    button('보내기').click();
    await flush();
    expect($('.report-status').textContent).toBe('지금은 보내지 못해 이 컴퓨터에 두었어요. 인터넷이 되면 「다시 보내기」를 눌러 주세요.');
    expect($('.report-parked-text').textContent).toBe('보내지 못한 신고 3건이 이 컴퓨터에 있어요.');

    button('다시 보내기').click();
    await flush();
    expect($('.report-status').textContent).toBe('2건을 보냈어요. 남은 신고 1건.');
    expect($('.report-parked-text').textContent).toBe('보내지 못한 신고 1건이 이 컴퓨터에 있어요.');
  });

  it('shows the program refusal as it says it', async () => {
    const send = vi.fn(() => {
      throw '신고가 너무 깁니다. 짧게 줄여 주세요.';
    });
    await open(program({ send }), { text: 'x' });
    button('보내기').click();
    await flush();
    expect($('.report-status').textContent).toBe('신고가 너무 깁니다. 짧게 줄여 주세요.');
    expect(button('보내기').disabled).toBe(false);
  });

  it('hides the unsent line when nothing waits', async () => {
    await open(program());
    expect($('.report-parked').hidden).toBe(true);
    expect(button('다시 보내기').hidden).toBe(true);
  });
});
