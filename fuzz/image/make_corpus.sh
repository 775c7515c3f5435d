#!/bin/sh
# Regenerates the seed corpus of fuzz_image: small pictures in every format the decoder
# knows, written by ImageMagick and by our own writers (quelmoth-tool image-convert).
# Usage: make_corpus.sh [PATH/TO/quelmoth-tool]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/corpus"
tool=${1:-}
command -v convert >/dev/null || { echo "make_corpus.sh: ImageMagick's convert is needed" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# Source pictures: a colour gradient with alpha and a plasma-like pattern, kept tiny.
convert -size 9x7 gradient:red-blue \( -size 9x7 gradient:white-black \) -alpha off \
    -compose CopyOpacity -composite -depth 8 "$tmp/alpha.png"
convert -size 8x6 -seed 3 plasma:fractal -depth 8 "$tmp/plasma.png"

m() { convert "$@"; }
m "$tmp/plasma.png" -compress None "$out/plain24.tga"
m "$tmp/plasma.png" -compress RLE "$out/rle24.tga"
m "$tmp/alpha.png" -compress RLE "$out/rle32.tga"
m "$tmp/plasma.png" -type Palette "$out/mapped.tga"
m "$tmp/plasma.png" -type Grayscale "$out/grey.tga"
m "$tmp/plasma.png" -type Palette "BMP3:$out/pal8.bmp"
m "$tmp/plasma.png" "BMP3:$out/rgb24.bmp"
m "$tmp/alpha.png" "$out/argb32.bmp"
m "$tmp/plasma.png" -define bmp:subtype=RGB565 "$out/rgb565.bmp"
m "$tmp/plasma.png" -type Palette "$out/pal.pcx"
m "$tmp/plasma.png" -type TrueColor "$out/rgb.pcx"
m "$tmp/plasma.png" "$out/rgb.psd"
m "$tmp/plasma.png" -type Grayscale "$out/grey.psd"
m "$tmp/plasma.png" -define dds:compression=none "$out/rgb.dds"
m "$tmp/alpha.png" -define dds:compression=dxt1 "$out/dxt1.dds"
m "$tmp/alpha.png" -define dds:compression=dxt5 "$out/dxt5.dds"
m "$tmp/plasma.png" "$out/rgb.png"
m "$tmp/alpha.png" "$out/rgba.png"
m "$tmp/plasma.png" -type Palette "$out/pal.png"
m "$tmp/plasma.png" -quality 80 "$out/rgb.jpg"
m "$tmp/plasma.png" -type Grayscale "$out/grey.jpg"
m "$tmp/plasma.png" -type Palette "PCX:$tmp/p1.pcx"
m "$tmp/plasma.png" -resize 4x3! -type Palette "PCX:$tmp/p2.pcx"
m "$tmp/p1.pcx" "$tmp/p2.pcx" "DCX:$out/two.dcx"

if [ -n "$tool" ]; then
    w() { "$tool" image-convert "$@"; }
    w "$tmp/alpha.png" "$out/ours32.tga"
    w "$tmp/plasma.png" "$out/ours24.bmp"
    w "$tmp/alpha.png" "$out/ours32.bmp"
    w "$tmp/alpha.png" "$out/ours.png"
    w "$out/dxt5.dds" "$out/ours_dxt5.dds"
    w "$out/rgb.dds" "$out/ours_rgb.dds"
fi

# A texture container header (accepted by the header check, refused when decoded): magic,
# code, 1x1, one level chunk of 9 bytes.
printf 'ATEXDXT1\001\000\001\000\011\000\000\000\001\000\000\000\000' > "$out/container.atex"
ls "$out" | wc -l
