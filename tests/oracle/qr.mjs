// Reads QR pictures back with jsQR, for comparison with the text the program
// encoded. The program draws its QR codes as SVG: a background rectangle and
// one filled path. This script paints that SVG onto a pixel grid (one pixel per
// SVG unit, the path filled with the non-zero rule) and hands the pixels to jsQR.
//
// stdin:  {"svg": ["<svg ...>", ...]}
// stdout: {"read": [{"bytes": "hex of the decoded payload"} or null when no code
//          was found, ...]} in the same order.

import jsQR from 'jsqr';
import { runDirectly } from './direct.mjs';

function attribute(tag, name) {
  const m = new RegExp(`\\s${name}="([^"]*)"`).exec(tag);
  if (!m) throw new Error(`no ${name} in ${tag.slice(0, 80)}`);
  return m[1];
}

function grey(colour) {
  const m = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(colour);
  if (!m) throw new Error(`colour ${colour} is not #rrggbb`);
  const [r, g, b] = m.slice(1).map((x) => parseInt(x, 16));
  return Math.round(0.299 * r + 0.587 * g + 0.114 * b);
}

// The outlines of a path's data, for the commands M, L, H, V and Z in either
// case; anything else is refused rather than guessed.
function outlines(d) {
  const tokens = d.match(/[MmLlHhVvZz]|-?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/g) ?? [];
  const shapes = [];
  let shape = null;
  let x = 0;
  let y = 0;
  let startX = 0;
  let startY = 0;
  let command = null;
  let i = 0;
  const number = () => {
    const t = tokens[i++];
    if (t === undefined || /[A-Za-z]/.test(t)) throw new Error(`path data ends early: ${d.slice(0, 80)}`);
    return Number(t);
  };
  while (i < tokens.length) {
    if (/[A-Za-z]/.test(tokens[i])) command = tokens[i++];
    switch (command) {
      case 'M':
      case 'm': {
        const nx = number();
        const ny = number();
        x = command === 'm' ? x + nx : nx;
        y = command === 'm' ? y + ny : ny;
        startX = x;
        startY = y;
        shape = [[x, y]];
        shapes.push(shape);
        command = command === 'm' ? 'l' : 'L';
        break;
      }
      case 'L':
      case 'l': {
        const nx = number();
        const ny = number();
        x = command === 'l' ? x + nx : nx;
        y = command === 'l' ? y + ny : ny;
        shape.push([x, y]);
        break;
      }
      case 'H':
      case 'h':
        x = command === 'h' ? x + number() : number();
        shape.push([x, y]);
        break;
      case 'V':
      case 'v':
        y = command === 'v' ? y + number() : number();
        shape.push([x, y]);
        break;
      case 'Z':
      case 'z':
        x = startX;
        y = startY;
        command = null;
        break;
      default:
        throw new Error(`path command ${command} is not read here`);
    }
  }
  return shapes;
}

// Non-zero fill of closed outlines, sampled at pixel centres.
function paint(pixels, width, height, shapes, value) {
  for (let row = 0; row < height; row++) {
    const cy = row + 0.5;
    const crossings = [];
    for (const shape of shapes) {
      for (let k = 0; k < shape.length; k++) {
        const [x0, y0] = shape[k];
        const [x1, y1] = shape[(k + 1) % shape.length];
        if (y0 === y1 || cy < Math.min(y0, y1) || cy >= Math.max(y0, y1)) continue;
        crossings.push({ x: x0 + ((cy - y0) * (x1 - x0)) / (y1 - y0), dir: y1 > y0 ? 1 : -1 });
      }
    }
    crossings.sort((a, b) => a.x - b.x);
    let winding = 0;
    let from = 0;
    for (const c of crossings) {
      const before = winding;
      winding += c.dir;
      if (before === 0 && winding !== 0) from = c.x;
      if (before !== 0 && winding === 0) {
        const to = Math.min(width, Math.ceil(c.x - 0.5));
        for (let col = Math.max(0, Math.ceil(from - 0.5)); col < to; col++) pixels[row * width + col] = value;
      }
    }
  }
}

function read(svg) {
  const open = /<svg\b[^>]*>/.exec(svg)?.[0];
  if (!open) throw new Error('no <svg> element');
  const width = Number(attribute(open, 'width'));
  const height = Number(attribute(open, 'height'));
  if (!(width > 0 && height > 0 && width <= 4096 && height <= 4096)) throw new Error(`size ${width}x${height}`);
  const pixels = new Uint8Array(width * height).fill(255);
  for (const [tag] of svg.matchAll(/<(rect|path)\b[^>]*>/g)) {
    const value = grey(attribute(tag, 'fill'));
    if (tag.startsWith('<rect')) {
      const [x, y, w, h] = ['x', 'y', 'width', 'height'].map((n) => Number(attribute(tag, n)));
      paint(pixels, width, height, [[[x, y], [x + w, y], [x + w, y + h], [x, y + h]]], value);
    } else {
      paint(pixels, width, height, outlines(attribute(tag, 'd')), value);
    }
  }
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let p = 0; p < pixels.length; p++) {
    rgba.fill(pixels[p], p * 4, p * 4 + 3);
    rgba[p * 4 + 3] = 255;
  }
  const code = jsQR(rgba, width, height, { inversionAttempts: 'dontInvert' });
  return code ? { bytes: Buffer.from(code.binaryData).toString('hex') } : null;
}

export async function respond(text) {
  const input = JSON.parse(text);
  return JSON.stringify({ read: (input.svg ?? []).map(read) });
}

await runDirectly(import.meta, respond);
