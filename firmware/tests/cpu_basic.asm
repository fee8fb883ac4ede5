; The processor from the reset vector: arithmetic and flags, string instructions with
; REP, stack frames, near calls and loops, software interrupts through the real-mode
; vector table, a divide error handled and resumed, then protected mode with a flat
; data segment above 1 MB, paging with the accessed/dirty bits, and back to real
; mode. POST codes 31h..3Ah mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    cld

    post 0x31                       ; arithmetic and flags
    mov al, 0x7F
    add al, 1
    jno fail
    jns fail
    mov ax, 0xFFFF
    add ax, 1
    jnc fail
    jnz fail
    mov eax, 0x80000000
    sub eax, 1
    jno fail
    mov bx, 7
    imul bx, bx, 6
    cmp bx, 42
    jne fail
    mov ax, 1000
    mov cl, 7
    div cl                          ; AL = 142, AH = 6
    cmp ax, 0x068E
    jne fail
    mov al, 0x38
    add al, 0x45
    daa
    cmp al, 0x83
    jne fail
    mov ecx, 0x00F00000
    bsf edx, ecx
    cmp edx, 20
    jne fail

    post 0x32                       ; strings: REP STOSW, REP MOVSB, REPE CMPSB
    mov di, 0x1000
    mov ax, 0xA55A
    mov cx, 8
    rep stosw
    mov si, 0x1000
    mov di, 0x2000
    mov cx, 16
    rep movsb
    test cx, cx
    jnz fail
    mov si, 0x1000
    mov di, 0x2000
    mov cx, 16
    repe cmpsb
    jne fail
    mov byte [0x200A], 0
    mov si, 0x1000
    mov di, 0x2000
    mov cx, 16
    repe cmpsb
    je fail
    cmp cx, 5                       ; stopped after the 11th element
    jne fail

    post 0x33                       ; stack frames, calls, loops
    mov bp, 0x1234
    call frame_proc
    cmp ax, 0x5678
    jne fail
    cmp bp, 0x1234
    jne fail
    pusha
    xor ax, ax
    mov si, ax
    popa
    cmp bp, 0x1234
    jne fail
    xor ax, ax
    mov cx, 10
.sum:
    add ax, cx
    loop .sum
    cmp ax, 55
    jne fail

    post 0x34                       ; INT n through the vector table, IRET
    mov word [0x60 * 4], int60_handler
    mov word [0x60 * 4 + 2], cs
    xor dx, dx
    int 0x60
    cmp dx, 0x6060
    jne fail

    post 0x35                       ; divide error: handler resumes after the DIV
    mov word [0 * 4], de_handler
    mov word [0 * 4 + 2], cs
    xor bx, bx
    mov ax, 5
    div bl                          ; 2 bytes: F6 F3
    cmp bx, 0xDEDE
    jne fail

    post 0x36                       ; protected mode, flat data above 1 MB
    lgdt [cs:gdt_desc]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp dword 0x08:(0xF0000 + pm32)

bits 32
pm32:
    mov ax, 0x10
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, 0x7C00
    mov dword [0x200000], 0x13579BDF
    cmp dword [0x200000], 0x13579BDF
    jne pm_fail

    ; Identity-map 4 MB: directory at 10000h, table at 11000h.
    mov edi, 0x11000
    mov eax, 0x003                  ; present, writable
    mov ecx, 1024
.fill:
    stosd
    add eax, 0x1000
    loop .fill
    mov dword [0x10000], 0x11003
    mov edi, 0x10004
    xor eax, eax
    mov ecx, 1023
    rep stosd
    mov eax, 0x10000
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax
    mov dword [0x300000], 0x2468ACE0     ; first write through the page of 300000h
    mov eax, [0x11000 + (0x300000 >> 12) * 4]
    and eax, 0x60
    cmp eax, 0x60                   ; accessed and dirty
    jne pm_fail
    mov eax, [0x11000 + (0x301000 >> 12) * 4]
    test eax, 0x60                  ; untouched page
    jnz pm_fail
    mov eax, cr0
    and eax, 0x7FFFFFFF
    mov cr0, eax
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
    post 0x37
    ; DS keeps its 4-GB limit from protected mode (unreal mode).
    mov esi, 0x200000
    cmp dword [esi], 0x13579BDF
    jne fail

    puts_e9 e9_pass
    post POST_PASS
    halt_forever

bits 32
pm_fail:
    mov al, POST_FAIL
    out PORT_POST, al
.h:
    cli
    hlt
    jmp .h
bits 16

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

frame_proc:
    enter 4, 0
    mov word [bp - 2], 0x5678
    mov ax, [bp - 2]
    leave
    ret

int60_handler:
    mov dx, 0x6060
    iret

de_handler:
    mov bx, 0xDEDE
    push bp
    mov bp, sp
    add word [bp + 2], 2            ; skip the faulting DIV
    pop bp
    iret

align 8
gdt:
    dq 0
    dq 0x00CF9A000000FFFF           ; 08: flat 32-bit code
    dq 0x00CF92000000FFFF           ; 10: flat 32-bit data
    dq 0x00009A0F0000FFFF           ; 18: 16-bit code, base F0000h
    dq 0x008F92000000FFFF           ; 20: 16-bit data, 4-GB limit
gdt_end:
gdt_desc:
    dw gdt_end - gdt - 1
    dd 0xF0000 + gdt

e9_pass: db "cpu basic: pass", 10, 0
e9_fail: db "cpu basic: fail", 10, 0

ZEL_LIB

ROM_END start
