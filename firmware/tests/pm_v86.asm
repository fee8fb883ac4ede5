; Virtual-8086 mode (Intel SDM vol. 3, chapter 20): a ring-0 monitor enters v86 by
; IRETD and, at IOPL 0, emulates INT n and IRET from its #GP handler (20.3.1.1), counts
; the IOPL-sensitive CLI/STI/PUSHF/POPF it refuses (20.2.7), refuses port I/O without
; a bitmap; STR, LAR and VERR raise #UD. At IOPL 3 the same sensitive instructions run
; and INT n goes straight through a 32-bit gate to ring 0 with the v86 segment
; registers on the stack (20.3.1.1, Figure 20-2).
; POST 80h and 81h mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "pm.inc"

GDT_RAM         equ 0x1000
IDT             equ 0x0800
TSS             equ 0x8000
STACK0          equ 0x90000
V86_SS          equ 0x3000
VAR_INTS        equ 0x0600
VAR_IRETS       equ 0x0604
VAR_SENS        equ 0x0608
VAR_IO          equ 0x060C
VAR_UD          equ 0x0610

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    cld
    mov si, gdt
    mov di, GDT_RAM
    mov cx, gdt_end - gdt
    cs rep movsb
    ; The v86 program's interrupt vector 42h, in the real-mode table at 0.
    mov word [0x42 * 4], v86_int42
    mov word [0x42 * 4 + 2], 0xF000
    o32 lgdt [cs:gdt_desc]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp dword 0x08:LIN(pm32)

bits 32
pm32:
    mov ax, 0x10
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, STACK0

    post 0x80                       ; IDT, TSS with the ring-0 stack
    mov edi, IDT
    xor ebx, ebx
.all:
    mov eax, LIN(unexpected)
    mov cl, ACC_INTGATE32
    call set_gate32
    inc ebx
    cmp ebx, 0x45
    jb .all
    mov ebx, 6
    mov eax, LIN(h_ud)
    mov cl, ACC_INTGATE32
    call set_gate32
    mov ebx, 13
    mov eax, LIN(h_gp)
    mov cl, ACC_INTGATE32
    call set_gate32
    mov ebx, 0x44
    mov eax, LIN(h_int44)
    mov cl, ACC_INTGATE32 | 0x60    ; DPL 3: v86 code at IOPL 3 may use it
    call set_gate32
    lidt [LIN(idt_desc)]
    mov edi, TSS
    xor eax, eax
    mov ecx, 0x68 / 4
    rep stosd
    mov dword [TSS + 4], STACK0
    mov dword [TSS + 8], 0x10
    mov word [TSS + 0x66], 0x68     ; no I/O bitmap within the limit
    mov ax, 0x18
    ltr ax
    xor eax, eax
    mov [VAR_INTS], eax
    mov [VAR_IRETS], eax
    mov [VAR_SENS], eax
    mov [VAR_IO], eax
    mov [VAR_UD], eax

    post 0x81                       ; IRETD into v86 at IOPL 0
    push dword 0                    ; GS
    push dword 0                    ; FS
    push dword 0                    ; DS
    push dword 0                    ; ES
    push dword V86_SS               ; SS
    push dword 0xFFFE               ; ESP
    push dword 0x00020002           ; EFLAGS: VM, IOPL 0
    push dword 0xF000               ; CS
    push dword v86_entry            ; EIP
    iretd

fail:
    mov al, POST_FAIL
    out PORT_POST, al
    puts32 e9_fail
.h:
    cli
    hlt
    jmp .h

; The monitor: #GP from v86. Frame: [ebp+4] error, +8 EIP, +12 CS, +16 EFLAGS,
; +20 ESP, +24 SS, then ES, DS, FS, GS.
h_gp:
    push ebp
    mov ebp, esp
    push eax
    push ebx
    push esi
    mov ax, 0x10
    mov ds, ax
    test dword [ebp + 16], 0x20000
    jz fail
    cmp dword [ebp + 4], 0
    jne fail
    movzx esi, word [ebp + 12]
    shl esi, 4
    movzx eax, word [ebp + 8]
    add esi, eax                    ; linear CS:IP
    movzx ebx, word [ebp + 24]
    shl ebx, 4                      ; SS base
    mov al, [esi]
    cmp al, 0xCD
    je .int_n
    cmp al, 0xCF
    je .iret
    cmp al, 0xE4
    je .io
    cmp al, 0xFA
    je .sensitive
    cmp al, 0xFB
    je .sensitive
    cmp al, 0x9C
    je .sensitive
    cmp al, 0x9D
    je .sensitive
    jmp fail
.sensitive:
    inc dword [VAR_SENS]
    inc word [ebp + 8]
    jmp .ret
.io:
    inc dword [VAR_IO]
    add word [ebp + 8], 2
    jmp .ret
.int_n:
    movzx eax, byte [esi + 1]
    cmp eax, 0x41
    je fail                         ; the v86 program's failure call
    cmp eax, 0x43                   ; the v86 program asks for IOPL 3
    jne .emulate
    or dword [ebp + 16], 0x3000
    add word [ebp + 8], 2
    jmp .ret
.emulate:                           ; as the 8086 would: FLAGS, CS, IP on its stack
    inc dword [VAR_INTS]
    mov esi, [eax * 4]              ; the real-mode vector
    sub word [ebp + 20], 6
    movzx eax, word [ebp + 20]
    add ebx, eax
    mov ax, [ebp + 16]
    mov [ebx + 4], ax
    mov ax, [ebp + 12]
    mov [ebx + 2], ax
    mov ax, [ebp + 8]
    add ax, 2
    mov [ebx], ax
    mov [ebp + 8], si
    shr esi, 16
    mov [ebp + 12], si
    and dword [ebp + 16], ~0x300    ; IF and TF
    jmp .ret
.iret:
    inc dword [VAR_IRETS]
    movzx esi, word [ebp + 20]
    add esi, ebx
    mov ax, [esi]
    mov [ebp + 8], ax
    mov ax, [esi + 2]
    mov [ebp + 12], ax
    movzx eax, word [esi + 4]
    and eax, ~0x3000                ; IOPL stays the monitor's
    and dword [ebp + 16], 0xFFFF3000
    or [ebp + 16], eax
    add word [ebp + 20], 6
.ret:
    pop esi
    pop ebx
    pop eax
    pop ebp
    add esp, 4
    iretd

h_ud:
    test dword [esp + 8], 0x20000
    jz fail
    inc dword [ss:VAR_UD]
    add dword [esp], 3              ; each refused instruction is 3 bytes long
    iretd

; INT 44h at IOPL 3: through the 32-bit gate to ring 0. Frame: EIP, CS, EFLAGS, ESP,
; SS, ES, DS, FS, GS; the data registers are null on entry.
h_int44:
    mov ax, ds
    test ax, ax
    jnz fail
    mov ax, 0x10
    mov ds, ax
    cmp dword [esp + 4], 0xF000
    jne fail
    test dword [esp + 8], 0x20000
    jz fail
    cmp dword [esp + 16], V86_SS
    jne fail
    cmp dword [esp + 24], 0x4000    ; DS of the v86 program
    jne fail
    cmp esp, STACK0 - 36
    jne fail
    cmp dword [VAR_INTS], 1
    jne fail
    cmp dword [VAR_IRETS], 1
    jne fail
    cmp dword [VAR_SENS], 4         ; only at IOPL 0
    jne fail
    cmp dword [VAR_IO], 1
    jne fail
    cmp dword [VAR_UD], 3
    jne fail
    puts32 e9_pass
    post POST_PASS
.h:
    cli
    hlt
    jmp .h

unexpected:
    mov al, 0xEF
    out PORT_POST, al
    jmp fail

ZEL_LIB32
bits 16

; ---- the v86 program (CS = F000h) ----
v86_entry:
    xor ax, ax
    int 0x42                        ; emulated by the monitor
    cmp ax, 0x4242
    jne v86_fail
    cli
    sti
    pushf
    popf
    in al, 0x61                     ; no bitmap: refused
    str ax
    lar ax, bx
    verr ax
    int 0x43                        ; to IOPL 3
    cli
    sti
    pushf
    pop ax
    and ax, 0x3000
    cmp ax, 0x3000
    jne v86_fail
    pushf
    popf
    mov ax, 0x4000
    mov ds, ax
    int 0x44
v86_fail:
    int 0x41

v86_int42:
    mov ax, 0x4242
    iret

align 8
gdt:
    dq 0
    DESC 0, 0xFFFFF, ACC_CODE0, 0xC         ; 08: flat 32-bit code, ring 0
    DESC 0, 0xFFFFF, ACC_DATA0, 0xC         ; 10: flat 32-bit data, ring 0
    DESC TSS, 0x67, ACC_TSS32, 0x0          ; 18: TSS
gdt_end:
gdt_desc:
    dw gdt_end - gdt - 1
    dd GDT_RAM
idt_desc:
    dw 0x45 * 8 - 1
    dd IDT

e9_pass: db "pm v86: pass", 10, 0
e9_fail: db "pm v86: fail", 10, 0

ROM_END start
