; The MZ header of the DOS program: no relocations (the real-mode half finds
; its segment in CS), the image after a 32-byte header, and the memory after
; the image (.bss, stacks, a minimum heap) as the minimum allocation. The
; values come from the linked image: nasm -f bin -D... (see mkexe.sh).
        bits    16
        db      "MZ"
        dw      (FILE_BYTES + 32) % 512           ; bytes in the last page
        dw      (FILE_BYTES + 32 + 511) / 512     ; pages
        dw      0                                 ; relocations
        dw      2                                 ; header paragraphs
        dw      MIN_PARAGRAPHS                    ; memory after the image
        dw      0FFFFh                            ; as much as there is
        dw      REAL_STACK_PARAGRAPH              ; SS, load-relative
        dw      REAL_STACK_BYTES                  ; SP
        dw      0                                 ; checksum
        dw      ENTRY                             ; IP
        dw      0                                 ; CS, load-relative
        dw      1Ch                               ; relocation table
        dw      0                                 ; overlay
        times   32 - ($ - $$) db 0
