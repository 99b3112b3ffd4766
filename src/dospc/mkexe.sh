#!/usr/bin/env bash
# Links one DOS program: the objects into an image at offset 0 (link.ld),
# the image as a flat binary, and an MZ header made from the image's symbols.
#   mkexe.sh OUT.EXE WORK_DIR LINKER_SCRIPT OBJECTS...
# The linked ELF file (for nm and objdump), the image and the header stay in
# WORK_DIR.
set -euo pipefail
out=$1 work=$2 script=$3
shift 3
name=$(basename "${out%.*}")
elf=$work/$name.elf
ld -m elf_i386 -T "$script" --gc-sections --no-warn-rwx-segments -o "$elf" "$@"
objcopy -O binary -j .stub16 -j .text -j .rodata -j .init_array -j .data "$elf" "${elf%.elf}.bin"
sym() { nm "$elf" | awk -v s="$1" '$3 == s { print "0x" $1 }'; }
image=$(stat -c %s "${elf%.elf}.bin")
image_end=$(( $(sym dospc_image_end) ))
heap=$(( $(sym dospc_heap_start) ))
stack=$(( $(sym dospc_real_stack) ))
top=$(( $(sym dospc_real_stack_top) ))
# The file holds the image up to its last initialised byte; pad it to the end
# of .data so that .bss starts where the symbols say.
[ "$image" -le "$image_end" ] || { echo "mkexe: image larger than expected" >&2; exit 1; }
truncate -s "$image_end" "${elf%.elf}.bin"
# Memory after the file: .bss, both stacks, and at least 64 KB of heap.
min=$(( (heap - image_end + 15) / 16 + 4096 ))
nasm -f bin -o "${elf%.elf}.hdr" \
  -DFILE_BYTES="$image_end" -DMIN_PARAGRAPHS="$min" -DREAL_STACK_PARAGRAPH=$(( stack / 16 )) \
  -DREAL_STACK_BYTES=$(( top - stack )) -DENTRY=$(( $(sym dospc_entry) )) \
  "$(dirname "$script")/mzheader.asm"
cat "${elf%.elf}.hdr" "${elf%.elf}.bin" > "$out"
# A program that DOS loads below 640 KB beside its data: keep it small.
size=$(stat -c %s "$out")
if [ "$size" -ge 204800 ]; then
  echo "mkexe: $out is $size bytes, over 200 KB" >&2
  rm -f "$out"
  exit 1
fi
