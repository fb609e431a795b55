import { afterEach, describe, expect, it, vi } from 'vitest';
import { groupChips, groupError, mountGroupsPanel } from '../src/main/member-groups-panel.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const EVIL = '<img src=x onerror=alert(1)>';

// The program's side of the catalogue, with its rules.
function program(start = [], { getError, setError } = {}) {
  const file = { groups: [...start] };
  const calls = [];
  const invoke = vi.fn(async (cmd, args) => {
    calls.push([cmd, structuredClone(args)]);
    if (cmd === 'member_groups_get') {
      if (getError) throw getError;
      return [...file.groups];
    }
    if (cmd === 'member_groups_set') {
      if (setError) throw setError;
      const groups = args.groups.map((g) => g.trim());
      if (groups.length > 20) throw 'GROUP_INVALID: 분류는 20개까지 만들 수 있습니다.';
      if (groups.some((g) => ![...g].length || [...g].length > 12)) throw 'GROUP_INVALID: 분류 이름은 제어문자 없이 1~12자로 적어 주세요.';
      if (new Set(groups).size !== groups.length) throw 'GROUP_INVALID: 같은 분류 이름을 두 번 쓸 수 없습니다.';
      for (const [from, to] of args.renames ?? []) {
        if (!file.groups.includes(from) || !groups.includes(to)) throw 'GROUP_INVALID: 이름 바꾸기의 이전·새 분류와 중복을 확인해 주세요.';
      }
      file.groups = groups;
      return [...groups];
    }
    throw `알 수 없는 명령: ${cmd}`;
  });
  return { invoke, calls, file, sets: () => calls.filter(([c]) => c === 'member_groups_set').map(([, a]) => a) };
}

async function mount(p, { ask = vi.fn(async () => true), onChange = vi.fn() } = {}) {
  const box = document.createElement('div');
  document.body.append(box);
  const panel = mountGroupsPanel(box, { invoke: p.invoke, t: (s) => s, onChange, ask });
  await panel.loaded;
  return { box, panel, ask, onChange };
}

const rows = () => [...document.querySelectorAll('.group-name-input')];
const rowValues = () => rows().map((i) => i.value);
const shown = () => document.querySelector('.group-result').textContent;
const change = (input, value) => {
  input.value = value;
  input.dispatchEvent(new Event('change', { bubbles: true }));
};

describe('the group catalogue panel', () => {
  it('shows its texts, one 12-character row per name and the add field', async () => {
    await mount(program(['성인반', 'PT']));
    const text = document.body.textContent;
    expect(document.querySelector('.card-title').textContent).toBe('분류');
    expect(text).toContain('성인반·어린이반·PT처럼 회원을 나눠 보세요.');
    expect(text).toContain('건강 상태 같은 민감한 내용은 분류 이름으로 쓰지 마세요.');
    expect(rowValues()).toEqual(['성인반', 'PT']);
    expect(rows().every((i) => i.maxLength === 12)).toBe(true);
    expect(document.querySelector('#group-add-name').getAttribute('placeholder')).toBe('+ 분류 추가');
    expect(document.querySelector('#group-add-name').maxLength).toBe(12);
    expect(document.querySelector('#group-add').textContent).toBe('추가');
    expect(document.querySelector('.group-full').hidden).toBe(true);
  });

  it('saves a changed name at once with a rename from the old name', async () => {
    const p = program(['성인반', 'PT', '어린이반']);
    const { panel, onChange } = await mount(p);
    change(rows()[1], ' PT2 ');
    await panel.settled();
    expect(p.sets()).toEqual([{ groups: ['성인반', ' PT2 ', '어린이반'], renames: [['PT', 'PT2']] }]);
    expect(rowValues()).toEqual(['성인반', 'PT2', '어린이반']);
    expect(onChange).toHaveBeenLastCalledWith(['성인반', 'PT2', '어린이반']);

    // The same name again, or only spaces added around it, saves nothing.
    change(rows()[1], 'PT2 ');
    await panel.settled();
    expect(p.sets()).toHaveLength(1);
  });

  it('deletes a name only after the question, without a rename', async () => {
    const p = program(['성인반', 'PT']);
    const ask = vi.fn(async () => false);
    const { panel, onChange } = await mount(p, { ask });
    rows()[1].closest('li').querySelector('.group-delete').click();
    await panel.settled();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(ask.mock.calls[0][0].text).toContain('모든 회원');
    expect(p.sets()).toEqual([]);
    expect(rowValues()).toEqual(['성인반', 'PT']);

    ask.mockResolvedValue(true);
    rows()[1].closest('li').querySelector('.group-delete').click();
    await panel.settled();
    expect(p.sets()).toEqual([{ groups: ['성인반'], renames: [] }]);
    expect(rowValues()).toEqual(['성인반']);
    expect(onChange).toHaveBeenLastCalledWith(['성인반']);
  });

  it('adds a name and stops adding at 20', async () => {
    const nineteen = Array.from({ length: 19 }, (_, i) => `반${i + 1}`);
    const p = program(nineteen);
    const { panel } = await mount(p);
    const add = document.querySelector('#group-add-name');
    add.value = '  ';
    document.querySelector('#group-add').click();
    await panel.settled();
    expect(p.sets()).toEqual([]);

    add.value = '주말반';
    document.querySelector('#group-add').click();
    await panel.settled();
    expect(p.sets()).toEqual([{ groups: [...nineteen, '주말반'], renames: [] }]);
    expect(add.value).toBe('');
    expect(rows()).toHaveLength(20);
    const full = document.querySelector('.group-full');
    expect(full.hidden).toBe(false);
    expect(full.textContent).toBe('분류는 20개까지 만들 수 있어요');
    expect(add.disabled).toBe(true);
    expect(document.querySelector('#group-add').disabled).toBe(true);

    // Making room opens the field again.
    rows()[0].closest('li').querySelector('.group-delete').click();
    await panel.settled();
    expect(full.hidden).toBe(true);
    expect(add.disabled).toBe(false);
  });

  it.each([
    ['a repeated name', 'PT', '같은 분류 이름을 두 번 쓸 수 없습니다.'],
    ['an empty name', '   ', '분류 이름은 제어문자 없이 1~12자로 적어 주세요.'],
  ])('shows the refusal of %s without its marker and keeps the old name', async (_, typed, said) => {
    const p = program(['성인반', 'PT']);
    const { panel, onChange } = await mount(p);
    change(rows()[0], typed);
    await panel.settled();
    expect(shown()).toBe(said);
    expect(rowValues()).toEqual(['성인반', 'PT']);
    expect(p.file.groups).toEqual(['성인반', 'PT']);
    expect(onChange).not.toHaveBeenCalled();
  });

  it('keeps the typed new name when adding is refused', async () => {
    const p = program(['PT']);
    const { panel } = await mount(p);
    const add = document.querySelector('#group-add-name');
    add.value = 'PT';
    document.querySelector('#group-add').click();
    await panel.settled();
    expect(shown()).toBe('같은 분류 이름을 두 번 쓸 수 없습니다.');
    expect(add.value).toBe('PT');
  });

  it('says when the catalogue cannot be read and offers no adding', async () => {
    await mount(program([], { getError: '회원 분류 설정이 손상되었습니다.' }));
    expect(shown()).toBe('회원 분류 설정이 손상되었습니다.');
    expect(document.querySelector('#group-add').disabled).toBe(true);
  });

  it('shows a name written as markup as text, in its row and in the question', async () => {
    const p = program([EVIL]);
    const ask = vi.fn(async () => false);
    const { panel } = await mount(p, { ask });
    expect(rowValues()).toEqual([EVIL]);
    rows()[0].closest('li').querySelector('.group-delete').click();
    await panel.settled();
    const line = ask.mock.calls[0][0].lines.flat()[0];
    expect(line.textContent).toBe(EVIL);
    expect(document.querySelector('img')).toBeNull();
  });
});

describe('the error markers', () => {
  it.each([
    ['GROUP_INVALID: 회원 분류는 5개까지 지정할 수 있습니다.', '회원 분류는 5개까지 지정할 수 있습니다.'],
    ['NOT_MEMBER: 회원이 아닌 표입니다.', '회원이 아닌 표입니다.'],
    ['MEMBER_REDACTED: 이미 정보가 지워진 회원입니다.', '이미 정보가 지워진 회원입니다.'],
    [new Error('GROUP_INVALID: 가게 목록에 있는 분류를 골라 주세요.'), '가게 목록에 있는 분류를 골라 주세요.'],
    ['회원 분류 설정이 손상되었습니다.', '회원 분류 설정이 손상되었습니다.'],
    ['분류가 GROUP_INVALID: 처럼 보여도', '분류가 GROUP_INVALID: 처럼 보여도'],
  ])('%s', (err, said) => {
    expect(groupError(err)).toBe(said);
  });

  it('are stripped from a refusal the panel shows', async () => {
    const p = program(['PT'], { setError: 'MEMBER_REDACTED: 이미 정보가 지워진 회원입니다.' });
    const { panel } = await mount(p);
    change(rows()[0], 'PT2');
    await panel.settled();
    expect(shown()).toBe('이미 정보가 지워진 회원입니다.');
  });
});

describe('the member sheet group chips', () => {
  const CATALOGUE = ['성인반', 'PT', '어린이반', '주말반', '새벽반', '저녁반', EVIL];
  const chip = (name) => [...document.querySelectorAll('.chip-btn')].find((c) => c.dataset.group === name);
  const chosen = () => [...document.querySelectorAll('.chip-btn.on')].map((c) => c.textContent);

  function mountChips(selected = []) {
    const box = document.createElement('div');
    document.body.append(box);
    const onChange = vi.fn();
    const chips = groupChips(box, { catalogue: CATALOGUE, selected, onChange });
    return { chips, onChange };
  }

  it('picks at most five groups and says so', () => {
    const { chips, onChange } = mountChips(['PT']);
    expect(document.body.textContent).toContain('분류는 한 회원에 5개까지 고를 수 있어요');
    for (const name of ['성인반', '어린이반', '주말반', '새벽반']) chip(name).click();
    expect(chips.selected()).toEqual(['PT', '성인반', '어린이반', '주말반', '새벽반']);
    expect(chip('저녁반').disabled).toBe(true);
    chip('저녁반').click();
    expect(chips.selected()).toHaveLength(5);
    expect(onChange).toHaveBeenCalledTimes(4);

    chip('PT').click();
    expect(chips.selected()).toEqual(['성인반', '어린이반', '주말반', '새벽반']);
    expect(onChange).toHaveBeenLastCalledWith(['성인반', '어린이반', '주말반', '새벽반']);
    expect(chip('저녁반').disabled).toBe(false);
  });

  it('drops chosen names that left the catalogue and repeats', () => {
    const { chips } = mountChips(['PT', 'PT', '없어진 반']);
    expect(chips.selected()).toEqual(['PT']);
    chips.update({ catalogue: ['성인반'], selected: ['PT', '성인반'] });
    expect(chips.selected()).toEqual(['성인반']);
    expect(chosen()).toEqual(['성인반']);
  });

  it('shows a group written as markup as text', () => {
    mountChips([EVIL]);
    expect(chosen()).toEqual([EVIL]);
    expect(document.querySelector('img')).toBeNull();
  });
});
