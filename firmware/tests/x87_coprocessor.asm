; The coprocessor as a BIOS finds and initialises it: FNINIT, the classic presence
; check through FNSTSW/FNSTCW, FLDCW, a few computations checked bit for bit, an
; FSAVE/FRSTOR round trip, #NM while CR0.EM is set, and an unmasked exception reported
; first through FERR# and IRQ 13 (CR0.NE clear, the handler writes port F0h), then as
; #MF (CR0.NE set). POST codes 41h..47h mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"

DATA      equ 0x500     ; scratch values
SAVE      equ 0x600     ; FNSAVE image (94 bytes in real mode)
IRQ13_HIT equ 0x4F0     ; word: IRQ 13 handler count
MF_HIT    equ 0x4F2     ; word: #MF handler count
NM_HIT    equ 0x4F4     ; word: #NM handler count

%macro vector 2
    mov word [%1 * 4], %2
    mov word [%1 * 4 + 2], 0xF000
%endmacro

ROM_BEGIN
start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    mov word [IRQ13_HIT], 0
    mov word [MF_HIT], 0
    mov word [NM_HIT], 0

    post 0x41                       ; is there a coprocessor?
    fninit
    mov word [DATA], 0x5A5A
    fnstsw [DATA]
    cmp byte [DATA], 0
    jne fail
    mov word [DATA], 0xFFFF
    fnstcw [DATA]
    mov ax, [DATA]
    and ax, 0x103F
    cmp ax, 0x003F
    jne fail
    cmp word [DATA], 0x037F
    jne fail
    mov ax, 0xFFFF
    fnstsw ax
    test ax, ax
    jnz fail

    post 0x42                       ; FLDCW and computations
    mov word [DATA], 0x027F         ; 53-bit precision, to nearest, all masked
    fldcw [DATA]
    fnstcw [DATA + 2]
    cmp word [DATA + 2], 0x027F
    jne fail
    fld1
    fld1
    fadd st0, st0                   ; 2
    faddp st1, st0                  ; 3
    mov word [DATA], 7
    fimul word [DATA]               ; 21
    mov word [DATA], 2
    fidiv word [DATA]               ; 10.5
    fistp word [DATA]               ; to nearest even: 10
    cmp word [DATA], 10
    jne fail
    mov word [DATA], 2
    fild word [DATA]
    fsqrt
    fstp qword [DATA]               ; sqrt(2) as a double: 3FF6A09E667F3BCDh
    cmp dword [DATA], 0x667F3BCD
    jne fail
    cmp dword [DATA + 4], 0x3FF6A09E
    jne fail
    fldpi
    fst dword [DATA]                ; pi as a single: 40490FDBh
    cmp dword [DATA], 0x40490FDB
    jne fail
    mov word [DATA], 4
    ficomp word [DATA]              ; pi < 4
    fnstsw ax
    sahf
    jae fail
    mov word [DATA], 1234
    fild word [DATA]
    fbstp [DATA]                    ; packed BCD 1234
    cmp word [DATA], 0x1234
    jne fail
    cmp byte [DATA + 9], 0
    jne fail
    fnstsw ax
    and ax, 0x3800                  ; the stack is empty again: TOP = 0
    jnz fail

    post 0x43                       ; FSAVE and FRSTOR
    fld1
    fldpi
    fldz
    fnsave [SAVE]
    fnstcw [DATA]
    cmp word [DATA], 0x037F         ; FNSAVE ends with FNINIT
    jne fail
    fnstenv [DATA + 0x10]
    cmp word [DATA + 0x10 + 4], 0xFFFF  ; every register empty
    jne fail
    cmp word [SAVE], 0x027F         ; the saved control word
    jne fail
    cmp word [SAVE + 4], 0x07FF     ; tags: 7 valid (1.0), 6 valid (pi), 5 zero
    jne fail
    frstor [SAVE]
    fnstcw [DATA]
    cmp word [DATA], 0x027F
    jne fail
    ftst                            ; ST(0) = 0
    fnstsw ax
    and ax, 0x4500
    cmp ax, 0x4000
    jne fail
    fstp st0
    fstp dword [DATA]               ; pi
    cmp dword [DATA], 0x40490FDB
    jne fail
    fstp dword [DATA]               ; 1.0
    cmp dword [DATA], 0x3F800000
    jne fail

    post 0x44                       ; #NM while CR0.EM is set
    vector 7, nm_handler
    mov eax, cr0
    or eax, 4
    mov cr0, eax
    fninit                          ; faults, the handler clears EM, runs again
    cmp word [NM_HIT], 1
    jne fail

    post 0x45                       ; the 8259A pair, IRQ 13 open on the slave
    mov al, 0x11
    out 0x20, al
    mov al, 0x08
    out 0x21, al
    mov al, 0x04
    out 0x21, al
    mov al, 0x01
    out 0x21, al
    mov al, 0x11
    out 0xA0, al
    mov al, 0x70
    out 0xA1, al
    mov al, 0x02
    out 0xA1, al
    mov al, 0x01
    out 0xA1, al
    mov al, 0xDF                    ; slave: IRQ 13 open
    out 0xA1, al
    mov al, 0xFB                    ; master: the cascade open
    out 0x21, al
    vector 0x75, irq13_handler

    post 0x46                       ; unmasked zero divide, CR0.NE clear: IRQ 13
    fninit
    mov word [DATA], 0x037B         ; ZM unmasked
    fldcw [DATA]
    fld1
    fldz
    fdivp st1, st0                  ; ZE and ES stand; nothing written, no pop
    fnstsw ax
    test ax, 0x0080
    jz fail
    sti
    fwait                           ; FERR#: IRQ 13, handler, then on
    cli
    cmp word [IRQ13_HIT], 1
    jne fail
    fnstsw ax
    test ax, 0x0084
    jnz fail
    fstp st0                        ; the divisor
    fstp dword [DATA]               ; the dividend 1.0 unchanged
    cmp dword [DATA], 0x3F800000
    jne fail

    post 0x47                       ; the same with CR0.NE set: #MF
    vector 16, mf_handler
    mov eax, cr0
    or eax, 0x20
    mov cr0, eax
    fld1
    fldz
    fdivp st1, st0
    fld1                            ; #MF before it loads anything
    cmp word [MF_HIT], 1
    jne fail
    fnstsw ax
    and ax, 0x3800
    cmp ax, 0x2800                  ; three registers: 1.0, 0 and the 1.0 loaded after
    jne fail
    fninit

    post POST_PASS
    puts_e9 e9_pass
    halt_forever

fail:
    post POST_FAIL
    puts_e9 e9_fail
    halt_forever

nm_handler:
    inc word [NM_HIT]
    push eax
    mov eax, cr0
    and eax, ~4
    mov cr0, eax
    pop eax
    iret

irq13_handler:
    push ax
    inc word [IRQ13_HIT]
    xor al, al
    out 0xF0, al                    ; the chipset's coprocessor error latch
    fnclex
    mov al, 0x20
    out 0xA0, al
    out 0x20, al
    pop ax
    iret

mf_handler:
    inc word [MF_HIT]
    fnclex
    iret

e9_pass: db "x87 coprocessor: pass", 10, 0
e9_fail: db "x87 coprocessor: fail", 10, 0

ZEL_LIB

ROM_END start
