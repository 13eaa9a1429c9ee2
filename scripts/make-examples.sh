#!/usr/bin/env bash
# Makes the demo sounds in examples/ (or the folder given): short synthesised sounds, in all
# three formats the sound board plays. The files are committed; run this again only to change
# them. Needs ffmpeg.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-$top/examples}"
mkdir -p "$out"

# sound NAME.EXT SECONDS EXPRESSION [encoder options...]
# EXPRESSION is a function of the time t in seconds, in ffmpeg's expression language.
sound() {
  local file=$1 seconds=$2 expression=$3
  shift 3
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "aevalsrc='${expression}':s=44100:d=${seconds}" \
    -af "afade=t=out:st=$(awk "BEGIN { printf \"%.3f\", $seconds - 0.05 }"):d=0.05" \
    -ac 1 -map_metadata -1 -fflags +bitexact -flags:a +bitexact "$@" "$out/$file"
}

# A small bell: three partials dying away.
sound bel.wav 2 \
  '0.3*exp(-3*t)*(sin(2*PI*880*t)+0.5*sin(2*PI*1320*t)+0.25*sin(2*PI*2640*t))' -c:a pcm_s16le
# A drum hit: a low tone falling from 100 to 60 Hz, with a short burst of noise on top.
sound trom.wav 0.8 \
  '0.6*exp(-9*t)*sin(2*PI*(60*t+40/15*(1-exp(-15*t))))+0.2*exp(-40*t)*(2*random(0)-1)' -c:a pcm_s16le
# A water drop: a quick rising chirp.
sound druppel.wav 0.5 \
  '0.5*exp(-12*t)*sin(2*PI*(500*t+1500*t*t))' -c:a pcm_s16le
# A C major chord that swells in and fades.
sound akkoord.mp3 2.5 \
  '0.2*(1-exp(-30*t))*exp(-1.2*t)*(sin(2*PI*261.63*t)+sin(2*PI*329.63*t)+sin(2*PI*392*t))' \
  -c:a libmp3lame -b:a 96k
# A whoosh: a tone sweeping up three octaves, swelling and fading.
sound zoef.mp3 1.2 \
  '0.4*sin(PI*t/1.2)*sin(2*PI*200*1.2/log(8)*(pow(8,t/1.2)-1))' -c:a libmp3lame -b:a 96k
# A gong: four inharmonic partials with a slow decay.
sound gong.wma 2.9 \
  '0.2*(1-exp(-60*t))*(exp(-1.1*t)*sin(2*PI*110*t)+exp(-1.5*t)*sin(2*PI*171*t)+0.7*exp(-2*t)*sin(2*PI*263*t)+0.5*exp(-2.6*t)*sin(2*PI*397*t))' \
  -c:a wmav2 -b:a 96k
# A whistle with a little vibrato.
sound fluitje.wma 1.5 \
  '0.3*sin(PI*t/1.5)*sin(2*PI*(1200*t-30/(2*PI*6)*cos(2*PI*6*t)))' -c:a wmav2 -b:a 96k
