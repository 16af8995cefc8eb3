#!/usr/bin/env bash
# Renders the PNG, ICO and ICNS icons from icon.svg (needs ImageMagick and rsvg-convert; the
# results are committed, so the build does not run this).
set -euo pipefail
cd "$(dirname "$0")"
png() { convert -background none -density 384 icon.svg -resize "$1x$1" -strip "PNG32:$2"; }
png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png
png 512 icon.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for s in 16 24 32 48 64 256; do png "$s" "$tmp/$s.png"; done
convert "$tmp"/{16,24,32,48,64,256}.png icon.ico
# ICNS: the magic "icns", the total length, then (type, length, PNG) entries.
png 1024 "$tmp/1024.png"
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
entries = [(b'ic07', '128x128.png'), (b'ic08', '128x128@2x.png'), (b'ic09', 'icon.png'),
           (b'ic10', tmp + '/1024.png')]
body = b''
for kind, path in entries:
    data = open(path, 'rb').read()
    body += kind + struct.pack('>I', len(data) + 8) + data
open('icon.icns', 'wb').write(b'icns' + struct.pack('>I', len(body) + 8) + body)
PY
