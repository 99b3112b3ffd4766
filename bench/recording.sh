#!/usr/bin/env bash
# Records the shipped flight with each program to each video format and
# prints, per recording: wall and CPU time (the program and ffmpeg together),
# the speed against the flight's real time, the file's size, and what
# ffprobe reports (picture size, aspect ratios, frames). One frame of each
# is kept as a PNG to look at.
#
# Usage: bench/recording.sh [outdir]
#   BIN=build/bin  PROGRAMS="flyover200 flyover400"  FORMATS="mp4 webm mkv gif"
#   FLYOVER_VIDEO_SIZE=1600x1200 (square pixels instead of the 4:3 blocks)
#   KEEP=1 keeps the videos in outdir
# Wall times depend on what else the machine does: the load average is
# printed before each run; quote the CPU time beside the wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$(cd "${BIN:-build/bin}" && pwd)
PROGRAMS=${PROGRAMS:-"flyover200 flyover400"}
FORMATS=${FORMATS:-"mp4 webm mkv gif"}
out=$(realpath -m "${1:-$(mktemp -d)}")
mkdir -p "$out"
flight=$(( $(stat -c %s "$BIN/Flight1.Vox") / 24 ))  # records, 70 a second
seconds=$(awk -v r="$flight" 'BEGIN {printf "%.1f", r / 70}')
echo "flight: $flight records = $seconds s; frames to look at in $out"
for prog in $PROGRAMS; do
  for fmt in $FORMATS; do
    video="$out/$prog.$fmt"
    load=$(cut -d' ' -f1 /proc/loadavg)
    /usr/bin/time -f "%e %U %S" -o "$out/time" \
      env FLYOVER_CAPTURE="$video" "$BIN/$prog" > /dev/null 2> "$out/err" || { cat "$out/err"; exit 1; }
    read -r wall user sys < "$out/time"
    probe=$(ffprobe -v error -count_packets -select_streams v:0 \
      -show_entries stream=width,height,sample_aspect_ratio,display_aspect_ratio,nb_read_packets,pix_fmt \
      -of default=noprint_wrappers=1 "$video" | tr '\n' ' ')
    ffmpeg -v error -y -i "$video" -vf "select=eq(n\,2000)" -frames:v 1 "$out/$prog-$fmt-frame.png"
    awk -v p="$prog" -v f="$fmt" -v w="$wall" -v u="$user" -v s="$sys" -v len="$seconds" \
        -v mb="$(stat -c %s "$video")" -v l="$load" -v probe="$probe" \
      'BEGIN {printf "%s %s: wall %.1f s (%.1fx real time), cpu %.1f s, %.1f MB, load %s | %s\n",
              p, f, w, len / w, u + s, mb / 1e6, l, probe}'
    [[ -n "${KEEP:-}" ]] || rm -f "$video"
  done
done
