#!/usr/bin/env bash
# Redraws the character images under public/. Needs node, rsvg-convert
# (librsvg2-bin) and cwebp (webp). The results are committed, so a build
# never runs this.
set -euo pipefail
cd "$(dirname "$0")"
node draw.mjs
pub=../public
mkdir -p "$pub/zibo"
for name in vezav-face vezav-happy vezav-head vezav-hello vezav-sleep vezav-wait vezav-worry; do
  rsvg-convert -w 256 -h 256 "svg/$name.svg" -o "/tmp/$name.png"
  cwebp -quiet -q 88 -alpha_q 100 "/tmp/$name.png" -o "$pub/$name.webp"
done
# The head and the greeting also come as PNG for places that want one.
cp /tmp/vezav-head.png "$pub/vezav-head.png"
cp /tmp/vezav-hello.png "$pub/vezav-hello.png"
# Two paths, the same bytes.
cp "$pub/vezav-face.webp" "$pub/zibo/face.webp"
