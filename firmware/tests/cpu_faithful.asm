; What firmware meets at the edges of the P6 instruction set, from the reset vector in
; real mode: the 15-byte instruction limit (#GP), reserved encodings and misplaced
; LOCK (#UD), the multi-byte and hint NOPs, WAIT and the x87 escapes with CR0.MP, EM
; and TS (#NM), the model-specific registers, and identity values and small faults.
; Faults land in handlers that record the vector and resume after the instruction.
; POST codes 41h..47h mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"

GOT     equ 0x0600                  ; the vector of the last fault, FFh when none
SKIP    equ 0x0602                  ; bytes from the faulting instruction to resume at

; expect VECTOR, START, END: the instruction between the labels raised VECTOR (FFh:
; none); the next test starts clean.
%macro expect 3
    cmp byte [GOT], %1
    jne fail
    mov byte [GOT], 0xFF
    mov word [SKIP], %3 - %2
%endmacro

; arm START, END: the handlers resume at END if the instruction at START faults.
%macro arm 2
    mov byte [GOT], 0xFF
    mov word [SKIP], %2 - %1
%endmacro

ROM_BEGIN

start:
    mov ebp, edx                    ; the processor signature the reset left in EDX
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    cld
    mov word [5 * 4], br_handler
    mov word [5 * 4 + 2], 0xF000
    mov word [6 * 4], ud_handler
    mov word [6 * 4 + 2], 0xF000
    mov word [7 * 4], nm_handler
    mov word [7 * 4 + 2], 0xF000
    mov word [13 * 4], gp_handler
    mov word [13 * 4 + 2], 0xF000

    post 0x41                       ; instruction length limit
    arm .l1, .l1e
.l1:
    times 14 db 0x66
    nop                             ; 15 bytes: runs
.l1e:
    expect 0xFF, .l2, .l2e
.l2:
    times 15 db 0x66
    nop                             ; 16 bytes: #GP(0)
.l2e:
    expect 13, .l3, .l3e
.l3:
    times 40 db 0x3E
    mov al, [0]
.l3e:
    expect 13, .u1, .u1e

    post 0x42                       ; reserved encodings, LOCK
.u1:
    db 0xC6, 0x0E, 0x00, 0x10, 0x55 ; C6 /1
.u1e:
    expect 6, .u2, .u2e
.u2:
    db 0x8F, 0x0E, 0x00, 0x10       ; 8F /1
.u2e:
    expect 6, .u3, .u3e
.u3:
    db 0xF0, 0xA2, 0x00, 0x10       ; lock mov [1000h],al
.u3e:
    expect 6, .u4, .u4e
.u4:
    db 0xF0, 0x01, 0xC0             ; lock add ax,ax
.u4e:
    expect 6, .u5, .u5e
.u5:
    lock add [0x1000], al
.u5e:
    expect 0xFF, .n1, .n1e

    post 0x43                       ; multi-byte and hint NOPs
.n1:
    db 0x0F, 0x1F, 0x00             ; nop [bx+si]
    db 0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00
    db 0x0F, 0x18, 0x06, 0xFF, 0xFF ; prefetchnta [ffff]
    db 0x0F, 0x1E, 0xC0
.n1e:
    expect 0xFF, .w1, .w1e

    post 0x44                       ; WAIT and the x87 escapes
.w1:
    wait                            ; TS = 0: nothing
.w1e:
    expect 0xFF, .w2, .w2e
    mov eax, cr0
    or al, 0x0A                     ; MP, TS
    mov cr0, eax
.w2:
    wait
.w2e:
    expect 7, .w3, .w3e
.w3:
    fninit
.w3e:
    expect 7, .w4, .w4e
    mov eax, cr0
    and al, 0xF5
    or al, 0x04                     ; EM
    mov cr0, eax
.w4:
    wait                            ; EM alone: nothing
.w4e:
    expect 0xFF, .w5, .w5e
.w5:
    fld dword [0x1000]
.w5e:
    expect 7, .m1, .m1e
    mov eax, cr0
    and al, 0xF1
    mov cr0, eax

    post 0x45                       ; model-specific registers
    mov ecx, 0x1B
    rdmsr
    cmp eax, 0xFEE00900
    jne fail
    mov ecx, 0x2FF                  ; MTRRdefType: storage
    mov eax, 0x00000C06
    xor edx, edx
    wrmsr
    xor eax, eax
    rdmsr
    cmp eax, 0x00000C06
    jne fail
    mov ecx, 0x3A
    mov eax, 0x12345678
.m1:
    rdmsr                           ; not a P6 MSR: #GP(0)
.m1e:
    expect 13, .i1, .i1e
    cmp eax, 0x12345678
    jne fail

    post 0x46                       ; identity
    mov eax, 1
    cpuid
    cmp eax, ebp
    jne fail
    test edx, 0x800                 ; SEP
    jz fail
    smsw ax
    test al, 0x10                   ; ET
    jz fail
.i1:
    mov ecx, cr1
.i1e:
    expect 6, .i2, .i2e
    mov eax, cr0
    or eax, 0x80000000              ; PG without PE
.i2:
    mov cr0, eax
.i2e:
    expect 13, .i3, .i3e
.i3:
    sysenter                        ; real mode
.i3e:
    expect 13, .i4, .i4e
    xor ecx, ecx
.i4:
    rdpmc
.i4e:
    expect 0xFF, .i5, .i5e

    post 0x47                       ; BOUND: 16-bit bounds with 32-bit addressing
    mov dword [0x1000], 0x00080004  ; 4..8
    mov ebx, 0x1000
    mov ax, 8
.i5:
    bound ax, [ebx]
.i5e:
    expect 0xFF, .i6, .i6e
    mov ax, 9
.i6:
    bound ax, [ebx]
.i6e:
    cmp byte [GOT], 5
    jne fail

    puts_e9 e9_pass
    post POST_PASS
    halt_forever

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

; Fault handlers: record the vector, resume SKIP bytes after the faulting instruction.
ud_handler:
    mov byte [GOT], 6
    jmp resume
nm_handler:
    mov byte [GOT], 7
    jmp resume
gp_handler:
    mov byte [GOT], 13
    jmp resume
br_handler:
    mov byte [GOT], 5
resume:
    push bp
    mov bp, sp
    push ax
    mov ax, [SKIP]
    add [bp + 2], ax
    pop ax
    pop bp
    iret

e9_pass: db "cpu faithful: pass", 10, 0
e9_fail: db "cpu faithful: fail", 10, 0

ZEL_LIB

ROM_END start
