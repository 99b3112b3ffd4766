; The real-mode half of the DOS program and every switch between real mode
; and 32-bit flat protected mode. DOS loads the image at offset 0 of its load
; segment; the code and data descriptors of protected mode have that load
; address as their base, so a C++ pointer is an offset into the image and
; linear address L is the pointer L - base (32-bit wrap-around).
;
; What lives here: the entry (processor checks, descriptor tables, the way
; up), the call-down that runs a real-mode interrupt or far call with a
; register record, the callback slots that lead real-mode vectors to C++
; handlers, and the protected-mode interrupt entry that tells IRQ 0-7 from
; CPU exceptions by the interrupt controller's in-service register. Policy
; (what an IRQ or an exception leads to) is the C++ side's, in machine.cpp.

        cpu     386

SelCode32       equ     08h
SelData32       equ     10h
SelCode16       equ     18h
SelData16       equ     20h

CallbackSlots   equ     16
SlotBytes       equ     8
; The real-mode stack below its top that a callee may use before the
; callback of an interrupt taken on another stack makes a new call-down.
CalleeReserve   equ     512

; RealCall record (dospc.h): the pushad block, then the segment registers,
; the flags, the target and how to call it.
R_EDI   equ 0
R_ESI   equ 4
R_EBP   equ 8
R_EBX   equ 16
R_EDX   equ 20
R_ECX   equ 24
R_EAX   equ 28
R_FLAGS equ 32
R_ES    equ 34
R_DS    equ 36
R_IP    equ 38
R_CS    equ 40
R_KIND  equ 42
RecordBytes equ 44

        extern  dospc_start             ; C++: never returns
        extern  dospc_interrupt         ; C++: (InterruptFrame*)
        extern  dospc_callback          ; C++: (slot)
        extern  dospc_pm_stack_top
        extern  dospc_bss_start
        extern  dospc_bss_end

        global  dospc_entry
        global  dospc_call_real
        global  dospc_image_base
        global  dospc_image_segment
        global  dospc_psp_segment
        global  dospc_real_msw
        global  dospc_slot_offset
        global  dospc_real_stack_segment
        global  dospc_break_handler_offset
        global  dospc_critical_error_offset
        global  dospc_break_flag

; ---------------------------------------------------------------------------
        section .stub16 progbits alloc exec write align=16
        bits    16

dospc_entry:
        cld
        mov     ax, cs
        mov     ds, ax
        mov     [dospc_psp_segment], es

        ; Flip FLAGS bit 14: it reads back as written only on an 80386 or
        ; later (an 8086 holds bits 12-15 at 1, an 80286 in real mode at 0).
        pushf
        pop     ax
        mov     cx, ax
        xor     ax, 4000h
        push    ax
        popf
        pushf
        pop     dx
        push    cx
        popf
        xor     dh, ah
        jnz     .not386

        smsw    ax
        mov     [dospc_real_msw], ax
        test    al, 1
        jnz     .v86

        ; Load address, descriptor bases, the way down.
        xor     eax, eax
        mov     ax, cs
        mov     [dospc_image_segment], ax
        mov     [real_down + 2], ax
        shl     eax, 4
        mov     [dospc_image_base], eax
        mov     bx, gdt + SelCode32
        call    set_base
        mov     bx, gdt + SelData32
        call    set_base
        mov     bx, gdt + SelCode16
        call    set_base
        mov     bx, gdt + SelData16
        call    set_base
        mov     edx, eax
        add     edx, gdt
        mov     [gdtr + 2], edx
        sidt    [real_idtr]

        mov     ax, ss
        mov     [dospc_real_stack_segment], ax
        mov     [real_sp_call], sp      ; the loader's stack stays ours for call-downs

        cli
        lgdt    [gdtr]
        mov     eax, cr0
        or      al, 1
        mov     cr0, eax
        jmp     dword SelCode32:pm_entry

.not386:
        mov     dx, msg_not386
        mov     al, 1
        jmp     .stop
.v86:
        mov     dx, msg_v86
        mov     al, 2
.stop:
        push    ax
        mov     ah, 09h
        int     21h
        pop     ax
        mov     ah, 4Ch
        int     21h

; EAX = linear base; BX = descriptor whose base bits 0-31 get it.
set_base:
        mov     [bx + 2], ax
        push    eax
        shr     eax, 16
        mov     [bx + 4], al
        mov     [bx + 7], ah
        pop     eax
        ret

; ---- The real-mode side of a call-down ------------------------------------
; Entered from 16-bit protected mode with SS:SP at the record on the real
; stack. Runs the target with the record's registers and stores the results
; back into the record.
real_call:
        mov     ax, cs
        mov     ds, ax
        mov     ss, [dospc_real_stack_segment]
        movzx   esp, word [real_sp_call]
        lidt    [real_idtr]
        mov     bp, sp
        mov     ax, [bp + R_FLAGS]
        cmp     word [bp + R_KIND], 0
        jne     .far_call
        ; As INT n: the caller's flags go on the stack for the handler's
        ; IRET, and the handler starts with IF and TF clear.
        push    ax
        and     ax, ~0300h
.far_call:
        ; A far call runs with the caller's flags. Either way IRET makes
        ; the jump, so the flags take effect with it.
        push    cs
        push    word .back
        push    ax
        push    word [bp + R_CS]
        push    word [bp + R_IP]
        mov     eax, [bp + R_EAX]
        mov     ebx, [bp + R_EBX]
        mov     ecx, [bp + R_ECX]
        mov     edx, [bp + R_EDX]
        mov     esi, [bp + R_ESI]
        mov     edi, [bp + R_EDI]
        mov     es, [bp + R_ES]
        mov     ds, [bp + R_DS]
        mov     ebp, [bp + R_EBP]
        iret
.back:
        push    ebp
        pushf
        mov     bp, sp
        mov     [bp + 6 + R_EAX], eax
        mov     [bp + 6 + R_EBX], ebx
        mov     [bp + 6 + R_ECX], ecx
        mov     [bp + 6 + R_EDX], edx
        mov     [bp + 6 + R_ESI], esi
        mov     [bp + 6 + R_EDI], edi
        mov     [bp + 6 + R_ES], es
        mov     [bp + 6 + R_DS], ds
        pop     ax
        mov     [bp + 6 + R_FLAGS], ax
        pop     eax
        mov     [bp + 6 + R_EBP], eax
        cli
        mov     ax, cs
        mov     ds, ax
        lidt    [pm_idtr]
        lgdt    [gdtr]
        mov     eax, cr0
        or      al, 1
        mov     cr0, eax
        jmp     dword SelCode32:pm_call_back

; ---- Callback slots -----------------------------------------------------------
; Slot k: "push k; jmp callback". A real-mode vector that holds a slot's
; far address leads, in real mode, to the C++ handler of that slot.
        align   8
slots:
%assign k 0
%rep CallbackSlots
        push    word k
        jmp     near real_callback
        align   SlotBytes
%assign k k + 1
%endrep

real_callback:
        ; Stack (any): slot, IP, CS, FLAGS of the interrupt or call.
        pushad
        push    ds
        push    es
        push    fs
        push    gs
        mov     ax, cs
        mov     ds, ax
        cli
        ; A new call-down from the handler goes below everything in use on
        ; the real stack: below this frame when it is on the real stack,
        ; else below what the interrupted callee may have used of it.
        push    word [real_sp_call]
        mov     ax, ss
        mov     cx, sp
        mov     dx, [real_sp_call]
        sub     dx, CalleeReserve
        cmp     ax, [dospc_real_stack_segment]
        jne     .other_stack
        mov     dx, sp
        sub     dx, 16
.other_stack:
        mov     [real_sp_call], dx
        movzx   ebx, ax                 ; the interrupted stack, kept in
        movzx   ecx, cx                 ; registers across the switch
        lidt    [pm_idtr]
        lgdt    [gdtr]
        mov     eax, cr0
        or      al, 1
        mov     cr0, eax
        jmp     dword SelCode32:pm_callback

; Back from a callback: SS:SP in BX:CX, at the saved real_sp_call.
real_callback_back:
        mov     ax, cs
        mov     ds, ax
        mov     ss, bx
        mov     sp, cx
        lidt    [real_idtr]
        pop     word [real_sp_call]
        pop     gs
        pop     fs
        pop     es
        pop     ds
        popad
        add     sp, 2
        iret

; ---- Ctrl+Break, Ctrl+C and critical errors -------------------------------
; INT 1Bh (the BIOS saw Ctrl+Break) and INT 23h (DOS saw Ctrl+C): the main
; line ends the program at its next operation (machine.cpp, CheckBreak).
break_handler:
        mov     byte [cs:dospc_break_flag], 1
        iret
; INT 24h: fail the call; the program reports the error it gets back.
critical_error_handler:
        mov     al, 3
        iret

; ---- Data the real-mode side reads through CS = DS ------------------------
        align   8
gdt:
        dq      0
        dw      0FFFFh, 0
        db      0, 9Ah, 0CFh, 0         ; 08h: code, 32-bit, 4 GB
        dw      0FFFFh, 0
        db      0, 92h, 0CFh, 0         ; 10h: data, 32-bit, 4 GB
        dw      0FFFFh, 0
        db      0, 9Ah, 00h, 0          ; 18h: code, 16-bit, 64 KB
        dw      0FFFFh, 0
        db      0, 92h, 00h, 0          ; 20h: data, 16-bit, 64 KB
gdt_end:
gdtr:   dw      gdt_end - gdt - 1
        dd      0
real_idtr:
        dw      3FFh
        dd      0
pm_idtr:
        dw      256 * 8 - 1
        dd      0
real_down:      dw      0, 0            ; real_call or real_callback_back

dospc_image_base:        dd 0
dospc_image_segment:     dw 0
dospc_psp_segment:       dw 0
dospc_real_msw:          dw 0
dospc_real_stack_segment: dw 0
dospc_slot_offset:       dw slots
dospc_break_handler_offset:  dw break_handler
dospc_critical_error_offset: dw critical_error_handler
dospc_break_flag:        db 0
        align   2
real_sp_call:            dw 0           ; top of free real stack for a call-down

msg_not386:     db "This program requires at least an i386sx!", 0Ah, "$"
msg_v86:        db "Cannot run in a virtual environment!", 0Ah, "$"

; ---- 16-bit protected mode: the step between 32-bit code and real mode --
; Segment registers with 64 KB limits for real mode, protection off, then the
; far jump through real_down, whose offset the 32-bit side has set.
pm16_down:
        mov     ax, SelData16
        mov     ds, ax
        mov     es, ax
        mov     fs, ax
        mov     gs, ax
        mov     ss, ax
        mov     eax, cr0
        and     al, 0FEh
        mov     cr0, eax
        jmp     far [real_down]

; ---------------------------------------------------------------------------
        section .text
        bits    32

; Every 32-bit entry from the mode switch: the flat data selector in all
; segment registers.
%macro flat_segments 0
        mov     ax, SelData32
        mov     ds, ax
        mov     es, ax
        mov     fs, ax
        mov     gs, ax
        mov     ss, ax
%endmacro

pm_entry:
        flat_segments
        mov     esp, dospc_pm_stack_top
        ; DOS does not clear the memory after the file's image: .bss holds
        ; whatever the last program left there.
        cld
        xor     eax, eax
        mov     edi, dospc_bss_start
        mov     ecx, dospc_bss_end
        sub     ecx, edi
        rep stosb
        mov     [pm_esp], esp
        call    build_idt
        lidt    [pm_idtr]
        fninit
        call    dospc_start
.halt:  hlt
        jmp     .halt

; One gate per vector, each to its own entry below.
build_idt:
        mov     edi, idt
        mov     esi, interrupt_entries
        mov     ecx, 256
.gate:  lodsd
        mov     [edi], ax
        mov     word [edi + 2], SelCode32
        mov     word [edi + 4], 8E00h   ; present, ring 0, 32-bit interrupt gate
        shr     eax, 16
        mov     [edi + 6], ax
        add     edi, 8
        loop    .gate
        mov     eax, [dospc_image_base]
        add     eax, idt
        mov     [pm_idtr + 2], eax
        ret

; void dospc_call_real(RealCall* record)
dospc_call_real:
        push    ebp
        push    ebx
        push    esi
        push    edi
        pushfd
        cli
        mov     esi, [esp + 24]
        push    esi
        push    dword [pm_esp]
        movzx   eax, word [real_sp_call]
        push    eax
        ; The record goes onto the real stack, under what is in use there.
        sub     eax, RecordBytes
        and     eax, ~3
        mov     [real_sp_call], ax
        movzx   edi, word [dospc_real_stack_segment]
        shl     edi, 4
        sub     edi, [dospc_image_base]
        add     edi, eax
        mov     ecx, RecordBytes / 4
        rep movsd
        mov     [pm_esp], esp
        mov     word [real_down], real_call
        jmp     SelCode16:pm16_down

pm_call_back:
        flat_segments
        mov     esp, [pm_esp]
        cld
        movzx   esi, word [real_sp_call]
        movzx   eax, word [dospc_real_stack_segment]
        shl     eax, 4
        sub     eax, [dospc_image_base]
        add     esi, eax
        pop     eax
        mov     [real_sp_call], ax
        pop     dword [pm_esp]
        pop     edi
        mov     ecx, RecordBytes / 4
        rep movsd
        popfd
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

; Entered from real_callback with the interrupted SS:SP in EBX:ECX.
pm_callback:
        flat_segments
        mov     esp, [pm_esp]
        cld
        push    ebx
        push    ecx
        push    dword [pm_esp]
        mov     [pm_esp], esp
        ; The slot number, pushed first by the slot: above the saved word,
        ; four segment registers and the pushad block.
        mov     eax, ebx
        shl     eax, 4
        add     eax, ecx
        sub     eax, [dospc_image_base]
        movzx   eax, word [eax + 2 + 8 + 32]
        push    eax
        call    dospc_callback
        add     esp, 4
        cli
        pop     dword [pm_esp]
        pop     ecx
        pop     ebx
        mov     word [real_down], real_callback_back
        jmp     SelCode16:pm16_down

; ---- Protected-mode interrupts --------------------------------------------
; Frame for dospc_interrupt: gs, fs, es, ds, the pushad block, the vector,
; then what the processor pushed (an error code first for some exceptions).
%macro entry 1
interrupt_entry_%1:
        push    dword %1
        jmp     interrupt_common
%endmacro
%assign v 0
%rep 256
        entry   v
%assign v v + 1
%endrep

interrupt_common:
        pushad
        push    ds
        push    es
        push    fs
        push    gs
        mov     ax, SelData32
        mov     ds, ax
        mov     es, ax
        cld
        push    esp
        call    dospc_interrupt
        add     esp, 4
        pop     gs
        pop     fs
        pop     es
        pop     ds
        popad
        add     esp, 4
        iretd

        section .rodata
        align   4
interrupt_entries:
%assign v 0
%rep 256
        dd      interrupt_entry_ %+ v
%assign v v + 1
%endrep

        section .bss
        alignb  8
idt:    resb    256 * 8
pm_esp: resd    1

        section .note.GNU-stack noalloc noexec nowrite progbits
