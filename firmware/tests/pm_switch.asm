; Protected mode and back from the reset vector: LGDT/SGDT, CR0.PE and a far jump
; into flat 32-bit code, the selector tests (LAR, LSL, VERR, VERW), far pointers
; (LFS, LGS), a far CALL and RETF at the same level, two-level paging with a page
; mapped away from its identity, SMSW/LMSW, then 16-bit protected mode, real mode
; again with a 4-GB data limit kept ("unreal"), and the CPUID/RDTSC/MSR identity.
; POST 40h..4Ah mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "pm.inc"

PAGE_DIR        equ 0x10000
PAGE_TABLE0     equ 0x11000         ; identity, 0-4 MB
PAGE_TABLE1     equ 0x12000         ; linear 40000000h -> physical 300000h
SCRATCH         equ 0x0500

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    cld

    post 0x40                       ; the GDT register in real mode
    o32 lgdt [cs:gdt_desc]
    o32 sgdt [SCRATCH]
    cmp word [SCRATCH], gdt_end - gdt - 1
    jne fail
    cmp dword [SCRATCH + 2], LIN(gdt)
    jne fail
    smsw ax
    test al, 1
    jnz fail

    post 0x41                       ; into flat 32-bit protected mode
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp dword 0x08:LIN(pm32)

bits 32
pm32:
    mov ax, 0x10
    mov ds, ax
    mov es, ax
    mov fs, ax
    mov gs, ax
    mov ss, ax
    mov esp, 0x90000
    smsw ax
    test al, 1
    jz pm_fail
    sldt ax
    test ax, ax
    jnz pm_fail

    post 0x42                       ; selector tests on the GDT
    mov bx, 0x08
    lar eax, bx
    jnz pm_fail
    cmp eax, 0x00CF9B00
    jne pm_fail
    lsl eax, bx
    jnz pm_fail
    cmp eax, 0xFFFFFFFF
    jne pm_fail
    verr bx
    jnz pm_fail
    verw bx                         ; code is never writable
    jz pm_fail
    mov bx, 0x10
    verw bx
    jnz pm_fail
    mov bx, 0x18
    lsl eax, bx
    cmp eax, 0xFFFF
    jne pm_fail
    mov bx, 0x40                    ; beyond the GDT limit
    lar eax, bx
    jz pm_fail
    mov bx, 0x28                    ; not present: VERR still tells the type
    verr bx
    jnz pm_fail

    post 0x43                       ; far pointers and a far call at the same level
    lfs esi, [LIN(far_ptr)]
    cmp esi, 0x12345678
    jne pm_fail
    mov ax, fs
    cmp ax, 0x10
    jne pm_fail
    xor ecx, ecx
    call 0x08:LIN(far_proc)
    cmp ecx, 0xC0DE
    jne pm_fail
    call far [LIN(far_proc_ptr)]
    cmp ecx, 0xC0DE + 1
    jne pm_fail

    post 0x44                       ; paging: identity 0-4 MB, 40000000h -> 300000h
    mov edi, PAGE_TABLE0
    mov eax, 0x003
    mov ecx, 1024
.fill:
    stosd
    add eax, 0x1000
    loop .fill
    mov edi, PAGE_DIR
    xor eax, eax
    mov ecx, 1024
    rep stosd
    mov edi, PAGE_TABLE1
    mov ecx, 1024
    rep stosd
    mov dword [PAGE_DIR], PAGE_TABLE0 | 3
    mov dword [PAGE_DIR + (0x40000000 >> 22) * 4], PAGE_TABLE1 | 3
    mov dword [PAGE_TABLE1], 0x300003
    mov dword [0x300000], 0
    mov eax, PAGE_DIR
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax
    mov dword [0x40000004], 0xCAFEF00D
    cmp dword [0x300004], 0xCAFEF00D
    jne pm_fail
    mov eax, [PAGE_TABLE1]
    and eax, 0x60
    cmp eax, 0x60                   ; accessed and dirty
    jne pm_fail
    mov eax, cr3
    cmp eax, PAGE_DIR
    jne pm_fail
    ; Code keeps running from the ROM through the identity map.
    mov eax, cr0
    and eax, 0x7FFFFFFF
    mov cr0, eax
    cmp dword [0x40000004], 0xCAFEF00D   ; paging off: nothing there
    je pm_fail

    post 0x45                       ; LMSW cannot leave protected mode
    xor eax, eax
    lmsw ax
    smsw ax
    test al, 1
    jz pm_fail

    post 0x46                       ; 16-bit protected mode, then real mode
    mov dword [0x200000], 0x13579BDF
    jmp 0x18:pm16

bits 16
pm16:
    mov ax, 0x20
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov eax, cr0
    and al, 0xFE
    mov cr0, eax
    jmp 0xF000:real_again

real_again:
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    post 0x47                       ; DS keeps its 4-GB limit from protected mode
    mov esi, 0x200000
    cmp dword [esi], 0x13579BDF
    jne fail

    post 0x48                       ; the processor's identity
    xor eax, eax
    cpuid
    cmp ebx, 0x756E6547             ; "Genu"
    jne fail
    cmp ecx, 0x6C65746E             ; "ntel"
    jne fail
    mov eax, 1
    cpuid
    cmp eax, 0x00000673
    jne fail

    post 0x49                       ; time stamp counter moves on
    rdtsc
    mov ebx, eax
    nop
    rdtsc
    sub eax, ebx
    cmp eax, 333 * 3                ; RDTSC, MOV and NOP: one tick each
    jne fail

    post 0x4A                       ; model-specific registers keep what is written
    mov ecx, 0x2FF
    mov edx, 0x00000C06
    mov eax, 0x00000006
    wrmsr
    xor eax, eax
    xor edx, edx
    rdmsr
    cmp edx, 0x00000C06
    jne fail
    cmp eax, 0x00000006
    jne fail

    puts_e9 e9_pass
    post POST_PASS
    halt_forever

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

bits 32
far_proc:
    inc ecx
    cmp ecx, 1
    jne .second
    mov ecx, 0xC0DE
.second:
    retf

pm_fail:
    puts32 e9_fail
    post POST_FAIL
.h:
    cli
    hlt
    jmp .h

ZEL_LIB32
bits 16

align 8
gdt:
    dq 0
    DESC 0, 0xFFFFF, ACC_CODE0, 0xC         ; 08: flat 32-bit code
    DESC 0, 0xFFFFF, ACC_DATA0, 0xC         ; 10: flat 32-bit data
    DESC ROM_LINEAR, 0xFFFF, ACC_CODE0, 0x0 ; 18: 16-bit code at F0000h
    DESC 0, 0xFFFFF, ACC_DATA0, 0x8         ; 20: 16-bit data, 4-GB limit
    DESC 0, 0xFFFFF, 0x13, 0xC              ; 28: data, not present
gdt_end:
gdt_desc:
    dw gdt_end - gdt - 1
    dd LIN(gdt)

far_ptr:
    dd 0x12345678
    dw 0x10
far_proc_ptr:
    dd LIN(far_proc)
    dw 0x08

e9_pass: db "pm switch: pass", 10, 0
e9_fail: db "pm switch: fail", 10, 0

ZEL_LIB

ROM_END start
