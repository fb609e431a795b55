// @vitest-environment node
// Recipients' photos: matching files to roster lines, the 3 : 4 cut and the
// size steps of photos and marks.
import { describe, expect, it } from 'vitest';
import { cropBox, cutPhoto, fitSize, isVisiblePicture, matchPhotos, shrinkMark, sortPictures, stepSizes } from '../src/main/cert-roster-photos.js';

describe('matching photos to lines', () => {
  const files = (...names) => names.map((name) => ({ name }));

  it.each([
    ['a named .jpg picks the .jpg of two', [{ recipient: '김하늘', photo: '김하늘.jpg' }], files('김하늘.png', '김하늘.jpg'), [1], []],
    ['a bare name with both files stays unmatched and ambiguous', [{ recipient: '김하늘', photo: '김하늘' }], files('김하늘.jpg', '김하늘.png'), [-1], [0]],
    ['an empty photo column keys by the recipient', [{ recipient: 'Kim  Ha', photo: '' }], files('kim ha.JPEG'), [0], []],
    ['a name with an extension matching neither of two is ambiguous', [{ recipient: 'x', photo: '김하늘.gif' }], files('김하늘.jpg', '김하늘.png'), [-1], [0]],
    ['no file, no match, not ambiguous', [{ recipient: '이도윤', photo: '' }], files('김하늘.jpg'), [-1], []],
    ['a line with neither name nor photo takes nothing', [{ recipient: '', photo: '' }], files('.jpg'), [-1], []],
  ])('%s', (_, lines, given, matches, ambiguous) => {
    const got = matchPhotos(lines, given);
    expect(got.matches).toEqual(matches);
    expect(got.ambiguous).toEqual(ambiguous);
  });

  it('lists the files no line took', () => {
    const got = matchPhotos([{ recipient: '김하늘' }], files('김하늘.jpg', '남은 사진.png', '또.webp'));
    expect(got.unused).toEqual([1, 2]);
  });

  it.each([
    ['반1/김하늘.jpg', true],
    ['.김하늘.jpg', false],
    ['.사진/김하늘.jpg', false],
    ['__MACOSX/반1/김하늘.jpg', false],
    ['반1/김하늘.txt', false],
    ['김하늘.HEIC', true],
  ])('%s is a picture to take: %s', (path, taken) => {
    expect(isVisiblePicture(path)).toBe(taken);
  });

  it('takes chosen folder pictures in Korean order with numbers by value', () => {
    const got = sortPictures([{ path: '반/사진10.jpg' }, { path: '반/사진2.jpg' }, { path: '반/나.jpg' }, { path: '반/가.jpg' }]);
    expect(got.map((f) => f.path)).toEqual(['반/가.jpg', '반/나.jpg', '반/사진2.jpg', '반/사진10.jpg']);
  });
});

describe('the 3 : 4 cut', () => {
  it.each([
    ['a landscape picture: full height, centred, no spare height', 1600, 900, { sx: 462.5, sy: 0, sw: 675, sh: 900 }],
    ['a tall picture: full width, 15 % of the spare height from the top', 900, 1600, { sx: 0, sy: 60, sw: 900, sh: 1200 }],
    ['an exact 3 : 4 picture is kept whole', 600, 800, { sx: 0, sy: 0, sw: 600, sh: 800 }],
  ])('%s', (_, width, height, box) => {
    expect(cropBox(width, height)).toEqual(box);
  });

  it('centres on the largest face inside the picture with its centre at 40 % height', () => {
    const faces = [
      { x: 100, y: 100, width: 50, height: 50 },
      { x: 700, y: 500, width: 200, height: 200 },
      { x: 2000, y: 500, width: 900, height: 900 },
    ];
    // Face centre (800, 600); box 675 × 900.
    expect(cropBox(1600, 900, faces)).toEqual({ sx: 800 - 337.5, sy: 0, sw: 675, sh: 900 });
    expect(cropBox(900, 1600, [{ x: 350, y: 600, width: 200, height: 200 }])).toEqual({ sx: 0, sy: 700 - 480, sw: 900, sh: 1200 });
    expect(cropBox(900, 1600, [{ x: 350, y: 1400, width: 200, height: 200 }]).sy).toBe(400);
  });

  it('never enlarges and halves at most twice on the way down', () => {
    expect(fitSize(300, 400, 800)).toEqual({ width: 300, height: 400 });
    expect(fitSize(3000, 4000, 800)).toEqual({ width: 600, height: 800 });
    expect(stepSizes({ width: 3000, height: 4000 }, { width: 600, height: 800 })).toEqual([
      { width: 1500, height: 2000 },
      { width: 750, height: 1000 },
      { width: 600, height: 800 },
    ]);
    expect(stepSizes({ width: 12000, height: 16000 }, { width: 600, height: 800 })).toHaveLength(3);
    expect(stepSizes({ width: 900, height: 1200 }, { width: 600, height: 800 })).toEqual([{ width: 600, height: 800 }]);
  });
});

// A picture kit that records what was drawn and encodes to blobs of the
// sizes given per attempt.
function kit({ width = 3000, height = 4000, sizes = [1000], type = 'image/jpeg', undecodable = false } = {}) {
  const drawn = [];
  let n = 0;
  return {
    drawn,
    decode: async () => {
      if (undecodable) throw new Error('bad');
      return { source: 'picture', width, height, release() {} };
    },
    faces: async () => [],
    draw: (source, box, steps, opts) => ({ box, steps, opts }),
    encode: async (canvas, mime, quality) => {
      drawn.push({ long: Math.max(canvas.steps.at(-1).width, canvas.steps.at(-1).height), mime, quality, white: canvas.opts.white });
      return { size: sizes[Math.min(n++, sizes.length - 1)], type: mime };
    },
    dataUrl: async (blob) => `data:${blob.type};size=${blob.size}`,
    type,
  };
}

describe('photo sizes', () => {
  it('stores the photo as JPEG 0.85 at 800 pixels on white when it fits in 380 KiB', async () => {
    const k = kit({ sizes: [380 * 1024] });
    expect(await cutPhoto({}, k)).toBe(`data:image/jpeg;size=${380 * 1024}`);
    expect(k.drawn).toEqual([{ long: 800, mime: 'image/jpeg', quality: 0.85, white: true }]);
  });

  it('makes it again at 640 pixels and 0.72 when larger, and gives up after that', async () => {
    const k = kit({ sizes: [380 * 1024 + 1, 200_000] });
    expect(await cutPhoto({}, k)).toBe('data:image/jpeg;size=200000');
    expect(k.drawn.map((d) => [d.long, d.quality])).toEqual([
      [800, 0.85],
      [640, 0.72],
    ]);
    await expect(cutPhoto({}, kit({ sizes: [500_000, 390_000] }))).rejects.toThrow(/^사진이 너무 커요\.$/);
  });

  it('says which formats it cannot read', async () => {
    await expect(cutPhoto({}, kit({ undecodable: true }))).rejects.toThrow('이 사진 형식을 읽지 못했어요(HEIC 는 JPG 로 바꿔 주세요)');
  });

  it('shrinks marks to 1,200 pixels, JPEG on white at 0.88, others as PNG, 800 when still over 1,400 KiB', async () => {
    const jpeg = kit({ width: 4000, height: 2000, sizes: [1400 * 1024 + 1, 900_000] });
    expect(await shrinkMark({ type: 'image/jpeg' }, jpeg)).toBe('data:image/jpeg;size=900000');
    expect(jpeg.drawn).toEqual([
      { long: 1200, mime: 'image/jpeg', quality: 0.88, white: true },
      { long: 800, mime: 'image/jpeg', quality: 0.88, white: true },
    ]);
    const png = kit({ width: 500, height: 300, sizes: [10_000] });
    expect(await shrinkMark({ type: 'image/webp' }, png)).toBe('data:image/png;size=10000');
    expect(png.drawn).toEqual([{ long: 500, mime: 'image/png', quality: undefined, white: false }]);
  });
});
