/* The DOS program's image: linked at offset 0 of its load segment, the
   real-mode half first (it must stay within the first 64 KB), then the
   32-bit code and data. Only what the file holds is loaded; .bss, the two
   stacks and the heap after them are memory the EXE header asks DOS for. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(dospc_entry)

SECTIONS
{
  . = 0;
  .stub16 : { *(.stub16) }
  ASSERT(. < 0x10000, "the real-mode half must stay within 64 KB")
  .text : ALIGN(16) { *(.text .text.*) }
  .rodata : ALIGN(16) { *(.rodata .rodata.*) }
  .init_array : ALIGN(4) {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .data : ALIGN(16) { *(.data .data.*) }
  . = ALIGN(16);
  dospc_image_end = .;
  .bss (NOLOAD) : ALIGN(16) {
    dospc_bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    dospc_bss_end = .;
    dospc_real_stack = .;
    . += 4096;
    dospc_real_stack_top = .;
    . += 65536;
    dospc_pm_stack_top = .;
  }
  . = ALIGN(16);
  dospc_heap_start = .;
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gcc_except_table*) *(.fini_array*) *(.dtors*) }
}
