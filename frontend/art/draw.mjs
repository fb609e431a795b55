// Draws Zibo, the small night-blue bird of the program, in the poses the
// pages use. Run art/render.sh to turn the drawings into the committed
// images under public/; the pages never load these SVG files themselves.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), 'svg');
mkdirSync(out, { recursive: true });

const INK = '#14213a';
const BODY_TOP = '#4f86d0';
const BODY_BOTTOM = '#2a4f8e';
const WING = '#2c5699';
const BELLY = '#e4edf9';
const BEAK = '#f5b942';
const CHEEK = '#f2899b';
const FOOT = '#e8a23a';

const defs = `<defs>
  <linearGradient id="body" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="${BODY_TOP}"/>
    <stop offset="1" stop-color="${BODY_BOTTOM}"/>
  </linearGradient>
  <radialGradient id="shine" cx="0.35" cy="0.25" r="0.6">
    <stop offset="0" stop-color="#ffffff" stop-opacity="0.28"/>
    <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
  </radialGradient>
</defs>`;

const openEyes = (dx = 0, dy = 0) => `
  <circle cx="${78 + dx}" cy="${100 + dy}" r="9.5" fill="${INK}"/>
  <circle cx="${122 + dx}" cy="${100 + dy}" r="9.5" fill="${INK}"/>
  <circle cx="${81.5 + dx}" cy="${96 + dy}" r="3.2" fill="#fff"/>
  <circle cx="${125.5 + dx}" cy="${96 + dy}" r="3.2" fill="#fff"/>`;

const smileEyes = `
  <path d="M69 102 Q78 91 87 102" fill="none" stroke="${INK}" stroke-width="5" stroke-linecap="round"/>
  <path d="M113 102 Q122 91 131 102" fill="none" stroke="${INK}" stroke-width="5" stroke-linecap="round"/>`;

const sleepEyes = `
  <path d="M69 100 Q78 108 87 100" fill="none" stroke="${INK}" stroke-width="4.5" stroke-linecap="round"/>
  <path d="M113 100 Q122 108 131 100" fill="none" stroke="${INK}" stroke-width="4.5" stroke-linecap="round"/>`;

const beak = (open = false) =>
  open
    ? `<path d="M91 111 Q100 104 109 111 L100 117 Z" fill="${BEAK}"/><path d="M93 117 Q100 126 107 117 Z" fill="#d9962a"/>`
    : `<path d="M91 111 Q100 104 109 111 Q100 123 91 111 Z" fill="${BEAK}"/>`;

const cheeks = (opacity = 0.55) => `
  <ellipse cx="66" cy="119" rx="8.5" ry="5" fill="${CHEEK}" opacity="${opacity}"/>
  <ellipse cx="134" cy="119" rx="8.5" ry="5" fill="${CHEEK}" opacity="${opacity}"/>`;

const tuft = `<path d="M97 56 C92 40 104 30 114 34 C106 38 106 46 112 52 C106 50 100 52 97 56 Z" fill="${BODY_TOP}"/>`;

const wing = (side, angle) => {
  const cx = side === 'left' ? 44 : 156;
  return `<ellipse cx="${cx}" cy="126" rx="14" ry="25" fill="${WING}" transform="rotate(${angle} ${cx} 108)"/>`;
};

const feet = `
  <path d="M84 168 L84 178 M78 178 L90 178" stroke="${FOOT}" stroke-width="4.5" stroke-linecap="round"/>
  <path d="M116 168 L116 178 M110 178 L122 178" stroke="${FOOT}" stroke-width="4.5" stroke-linecap="round"/>`;

const shadow = `<ellipse cx="100" cy="184" rx="48" ry="6.5" fill="#000" opacity="0.16"/>`;

function bird({ eyes = openEyes(), mouth = beak(), leftWing = 18, rightWing = -18, blush = 0.55, extra = '', squash = 1 }) {
  const body = `<g transform="translate(100 172) scale(1 ${squash}) translate(-100 -172)">
    ${wing('left', leftWing)}
    ${wing('right', rightWing)}
    ${tuft}
    <ellipse cx="100" cy="112" rx="62" ry="60" fill="url(#body)"/>
    <ellipse cx="100" cy="112" rx="62" ry="60" fill="url(#shine)"/>
    <ellipse cx="100" cy="134" rx="40" ry="35" fill="${BELLY}"/>
    ${eyes}
    ${cheeks(blush)}
    ${mouth}
  </g>`;
  return `${shadow}${feet}${body}${extra}`;
}

const svg = (viewBox, size, content) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}" width="${size}" height="${size}">${defs}${content}</svg>\n`;

const zz = `
  <path d="M150 40 L166 40 L150 56 L166 56" fill="none" stroke="#9fc3f5" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>
  <path d="M170 18 L180 18 L170 28 L180 28" fill="none" stroke="#9fc3f5" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>`;

const dots = `
  <circle cx="142" cy="40" r="5" fill="#9fc3f5"/>
  <circle cx="158" cy="32" r="5" fill="#9fc3f5" opacity="0.75"/>
  <circle cx="174" cy="24" r="5" fill="#9fc3f5" opacity="0.5"/>`;

const brows = `
  <path d="M68 84 L86 89" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>
  <path d="M132 84 L114 89" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`;

const sweat = `<path d="M150 70 C144 80 144 88 150 90 C156 88 156 80 150 70 Z" fill="#a9d4ff"/>`;

const waveLines = `
  <path d="M176 66 Q183 72 180 82" fill="none" stroke="#9fc3f5" stroke-width="3.5" stroke-linecap="round"/>
  <path d="M186 58 Q195 68 191 82" fill="none" stroke="#9fc3f5" stroke-width="3" stroke-linecap="round" opacity="0.7"/>`;

const poses = {
  base: bird({}),
  happy: bird({ eyes: smileEyes, mouth: beak(true), leftWing: 48, rightWing: -48, blush: 0.75 }),
  hello: bird({ eyes: smileEyes, mouth: beak(true), rightWing: -118, extra: waveLines }),
  sleep: bird({ eyes: sleepEyes, blush: 0.35, leftWing: 10, rightWing: -10, squash: 0.96, extra: zz }),
  wait: bird({ eyes: openEyes(3, -3), extra: dots }),
  worry: bird({ eyes: openEyes(0, 2) + brows, leftWing: 6, rightWing: -6, blush: 0.3, extra: sweat }),
};

writeFileSync(join(out, 'vezav-happy.svg'), svg('0 0 200 200', 256, poses.happy));
writeFileSync(join(out, 'vezav-hello.svg'), svg('0 0 200 200', 256, poses.hello));
writeFileSync(join(out, 'vezav-sleep.svg'), svg('0 0 200 200', 256, poses.sleep));
writeFileSync(join(out, 'vezav-wait.svg'), svg('0 0 200 200', 256, poses.wait));
writeFileSync(join(out, 'vezav-worry.svg'), svg('0 0 200 200', 256, poses.worry));
// Head: the round upper body with the tuft, for the brand mark and avatars.
writeFileSync(join(out, 'vezav-head.svg'), svg('30 26 140 140', 256, poses.base));
// Face: eyes, cheeks and beak, for small round badges.
writeFileSync(join(out, 'vezav-face.svg'), svg('46 58 108 108', 256, poses.base));
