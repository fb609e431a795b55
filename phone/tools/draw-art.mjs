// Draws the phone server's pictures once, from the SVG below, into art/:
// the symbol (icon.svg, favicon-32.png, rvn-icon-192.png, rvn-icon-512.png)
// and the assistant Zibo's seven faces (vezav-<name>.webp, 256 by 256).
// Run by hand when the drawings change (node tools/draw-art.mjs); the results
// are committed, so building the program needs no browser. Rasterising uses
// Debian's Chromium through playwright-core.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const art = join(dirname(fileURLToPath(import.meta.url)), '..', 'art');
const CREAM = '#faf7f2';
const NAVY = '#232a52';
const ORANGE = '#e7731f';

// The bird's head in side view, reduced to a sign: crest, head, beak, eye.
// `eye` draws the eye (the expression); `extra` adds marks around the head.
function bird({ eye, extra = '', background = CREAM }) {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512" width="512" height="512">
<rect width="512" height="512" fill="${background}"/>
<path d="M150 170 L118 52 L226 128 L252 36 L312 150 Z" fill="${NAVY}"/>
<circle cx="228" cy="290" r="176" fill="${NAVY}"/>
<path d="M372 232 L496 300 L366 352 Z" fill="${ORANGE}"/>
${eye}
${extra}
</svg>`;
}

const openEye = `<circle cx="292" cy="236" r="56" fill="${CREAM}"/><circle cx="306" cy="238" r="26" fill="${NAVY}"/>`;
const symbol = bird({ eye: openEye });

const faces = {
  face: bird({ eye: openEye }),
  head: bird({ eye: openEye, background: 'none' }),
  hello: bird({
    eye: openEye,
    extra: `<path d="M60 420 C40 340 70 300 110 330 C120 360 110 400 96 440 Z" fill="${ORANGE}"/>`,
  }),
  wait: bird({
    eye: `<circle cx="292" cy="236" r="56" fill="${CREAM}"/><rect x="232" y="176" width="120" height="58" fill="${NAVY}"/><circle cx="306" cy="254" r="22" fill="${NAVY}"/>`,
    extra: `<circle cx="160" cy="470" r="14" fill="${ORANGE}"/><circle cx="210" cy="470" r="14" fill="${ORANGE}"/><circle cx="260" cy="470" r="14" fill="${ORANGE}"/>`,
  }),
  happy: bird({
    eye: `<path d="M246 252 Q292 180 338 252" stroke="${CREAM}" stroke-width="26" fill="none" stroke-linecap="round"/>`,
    extra: `<circle cx="330" cy="330" r="26" fill="${ORANGE}" opacity="0.55"/>`,
  }),
  worry: bird({
    eye: `${openEye}<path d="M238 160 L350 196" stroke="${ORANGE}" stroke-width="22" stroke-linecap="round"/>`,
    extra: `<path d="M430 120 Q454 160 430 176 Q406 160 430 120 Z" fill="#6fa8dc"/>`,
  }),
  sleep: bird({
    eye: `<path d="M244 244 Q292 284 340 244" stroke="${CREAM}" stroke-width="24" fill="none" stroke-linecap="round"/>`,
    extra: `<text x="372" y="150" font-family="sans-serif" font-weight="900" font-size="96" fill="${ORANGE}">z</text><text x="440" y="92" font-family="sans-serif" font-weight="900" font-size="60" fill="${ORANGE}">z</text>`,
  }),
};

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
try {
  const page = await browser.newPage();
  // Each picture is drawn onto a canvas of the wanted size and read back in
  // the wanted format.
  async function raster(svg, size, type) {
    const url = `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
    const data = await page.evaluate(
      async ({ url, size, type }) => {
        const img = new Image();
        img.src = url;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = size;
        canvas.height = size;
        canvas.getContext('2d').drawImage(img, 0, 0, size, size);
        return canvas.toDataURL(type, 0.9);
      },
      { url, size, type },
    );
    return Buffer.from(data.slice(data.indexOf(',') + 1), 'base64');
  }
  writeFileSync(join(art, 'icon.svg'), symbol);
  writeFileSync(join(art, 'favicon-32.png'), await raster(symbol, 32, 'image/png'));
  writeFileSync(join(art, 'rvn-icon-192.png'), await raster(symbol, 192, 'image/png'));
  writeFileSync(join(art, 'rvn-icon-512.png'), await raster(symbol, 512, 'image/png'));
  for (const [name, svg] of Object.entries(faces))
    writeFileSync(join(art, `vezav-${name}.webp`), await raster(svg, 256, 'image/webp'));
} finally {
  await browser.close();
}
