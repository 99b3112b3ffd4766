#!/usr/bin/env bash
# Records the shipped flight with each program to each video format and
# prints, per recording: wall and CPU time (the program and ffmpeg together),
# the speed against the flight's real time, the file's size, and what
# ffprobe reports (picture size, aspect ratios, frames). One frame of each
# is kept as a PNG to look at. The lossy formats (mp4, webm) are compared
# with the PNG capture of the same flight (made once per program) at the
# centre of each source pixel's block by build/bin/video_fidelity: frames
# 40-200 and every 50th frame, each frame's mean difference and
# 99th percentile in its worst channel, and how many frames exceed 5.0 / 24.
#
# Usage: bench/recording.sh [outdir]
#   BIN=build/bin  PROGRAMS="flyover200 flyover400"  FORMATS="mp4 webm mkv gif"
#   FLYOVER_VIDEO_SIZE=1600x1200 (square pixels instead of the 4:3 blocks)
#   FIDELITY=0 skips the comparison (and the PNG capture it needs)
#   KEEP=1 keeps the videos in outdir
# Wall times depend on what else the machine does: the load average is
# printed before each run; quote the CPU time beside the wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$(cd "${BIN:-build/bin}" && pwd)
PROGRAMS=${PROGRAMS:-"flyover200 flyover400"}
FORMATS=${FORMATS:-"mp4 webm mkv gif"}
FIDELITY=${FIDELITY:-1}
out=$(realpath -m "${1:-$(mktemp -d)}")
mkdir -p "$out"
flight=$(( $(stat -c %s "$BIN/Flight1.Vox") / 24 ))  # records, 70 a second
seconds=$(awk -v r="$flight" 'BEGIN {printf "%.1f", r / 70}')
echo "flight: $flight records = $seconds s; frames to look at in $out"

# Wall, user and system seconds of a command, into $wall $user $sys.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$out/time" "$@" > /dev/null 2> "$out/err" || { cat "$out/err"; exit 1; }
  read -r wall user sys < "$out/time"
}

for prog in $PROGRAMS; do
  png="$out/$prog-png"
  lossy=0
  for fmt in $FORMATS; do [[ $fmt == mp4 || $fmt == webm ]] && lossy=1; done
  if [[ $FIDELITY == 1 && $lossy == 1 ]]; then
    rm -rf "$png"
    load=$(cut -d' ' -f1 /proc/loadavg)
    timed env FLYOVER_CAPTURE="$png/" "$BIN/$prog"
    awk -v p="$prog" -v w="$wall" -v u="$user" -v s="$sys" -v l="$load" -v mb="$(du -sb "$png" | cut -f1)" \
      'BEGIN {printf "%s png frames (reference): wall %.1f s, cpu %.1f s, %.1f MB, load %s\n", p, w, u + s, mb / 1e6, l}'
  fi
  for fmt in $FORMATS; do
    video="$out/$prog.$fmt"
    load=$(cut -d' ' -f1 /proc/loadavg)
    timed env FLYOVER_CAPTURE="$video" "$BIN/$prog"
    probe=$(ffprobe -v error -count_packets -select_streams v:0 \
      -show_entries stream=width,height,sample_aspect_ratio,display_aspect_ratio,nb_read_packets,pix_fmt \
      -of default=noprint_wrappers=1 "$video" | tr '\n' ' ')
    ffmpeg -v error -y -i "$video" -vf "select=eq(n\,2000)" -frames:v 1 "$out/$prog-$fmt-frame.png"
    awk -v p="$prog" -v f="$fmt" -v w="$wall" -v u="$user" -v s="$sys" -v len="$seconds" \
        -v mb="$(stat -c %s "$video")" -v l="$load" -v probe="$probe" \
      'BEGIN {printf "%s %s: wall %.1f s (%.1fx real time), cpu %.1f s, %.1f MB, load %s | %s\n",
              p, f, w, len / w, u + s, mb / 1e6, l, probe}'
    if [[ -d $png && ($fmt == mp4 || $fmt == webm) ]]; then
      echo "  against the png frames: $("$BIN/video_fidelity" "$video" "$png")"
    fi
    [[ -n "${KEEP:-}" ]] || rm -f "$video"
  done
  [[ -n "${KEEP:-}" ]] || rm -rf "$png"
done
