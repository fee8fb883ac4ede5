; Hardware task switching (Intel SDM vol. 3, chapter 7): JMP to a TSS and back, CALL
; through a task gate with the back-link, NT and both busy bits, IRET with NT back to
; the caller, busy-TSS and IRET-to-available-TSS faults, the T bit, a divide error and
; a not-present fault through task gates (the latter into a 16-bit TSS with its error
; code pushed on the new task's stack), a timer interrupt through a task gate, and the
; I/O permission bitmap of a ring-3 task.
; POST 70h..78h mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "pm.inc"

GDT_RAM         equ 0x1000
IDT             equ 0x0800
TSS_A           equ 0x8000
TSS_B           equ 0x8100
TSS_D           equ 0x8200
TSS_E           equ 0x8300
TSS_F           equ 0x8400
TSS_G           equ 0x8500
VAR_VEC         equ 0x0600
VAR_ERR         equ 0x0604
VAR_SKIP        equ 0x0608
VAR_DR6         equ 0x060C
VAR_DBEIP       equ 0x0610
VAR_DBTR        equ 0x0614
VAR_DCOUNT      equ 0x0618
VAR_NPERR       equ 0x061C
VAR_TICKS       equ 0x0620
VAR_GPCOUNT     equ 0x0624
VAR_GDONE       equ 0x0628

; Selectors.
CODE0   equ 0x08
DATA0   equ 0x10
SEL_A   equ 0x18
SEL_B   equ 0x20
GATE_B  equ 0x28
SEL_D   equ 0x30
SEL_E   equ 0x38
SEL_F   equ 0x40
CODE3   equ 0x4B
DATA3   equ 0x53
SEL_G   equ 0x58
GATE_A3 equ 0x63
NP_DATA equ 0x68
CODE_F  equ 0x70
STACK_F equ 0x78

; gdt_type SELECTOR, TYPE: fail unless the descriptor's type field is TYPE.
%macro gdt_type 2
    mov al, [GDT_RAM + (%1 & ~7) + 5]
    and al, 0x0F
    cmp al, %2
    jne fail
%endmacro

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    cld
    ; The GDT goes to RAM: the busy bits and back-links are written there.
    mov si, gdt
    mov di, GDT_RAM
    mov cx, gdt_end - gdt
    cs rep movsb
    o32 lgdt [cs:gdt_desc]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp dword CODE0:LIN(pm32)

bits 32
pm32:
    mov ax, DATA0
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, 0x90000

    post 0x70                       ; IDT, TSS A, LTR
    mov edi, IDT
    xor ebx, ebx
.all:
    mov eax, LIN(unexpected)
    mov cl, ACC_INTGATE32
    call set_gate32
    inc ebx
    cmp ebx, 0x22
    jb .all
    mov ebx, 1
    mov eax, LIN(h_db)
    mov cl, ACC_INTGATE32
    call set_gate32
    mov ebx, 10
    mov eax, LIN(h_ts)
    mov cl, ACC_INTGATE32
    call set_gate32
    mov ebx, 13
    mov eax, LIN(h_gp)
    mov cl, ACC_INTGATE32
    call set_gate32
    ; Task gates: #DE to task D, #NP to task F, IRQ 0 (vector 20h) to task E.
    mov dword [IDT + 0 * 8], SEL_D << 16
    mov dword [IDT + 0 * 8 + 4], 0x8500
    mov dword [IDT + 11 * 8], SEL_F << 16
    mov dword [IDT + 11 * 8 + 4], 0x8500
    mov dword [IDT + 0x20 * 8], SEL_E << 16
    mov dword [IDT + 0x20 * 8 + 4], 0x8500
    lidt [LIN(idt_desc)]
    mov edi, TSS_A
    mov eax, 0
    mov ebx, 0x90000
    mov ecx, CODE0
    mov edx, DATA0
    call init_tss32
    mov ax, SEL_A
    ltr ax

    post 0x71                       ; JMP to a TSS and JMP back
    mov edi, TSS_B
    mov eax, LIN(task_b1)
    mov ebx, 0x88000
    mov ecx, CODE0
    mov edx, DATA0
    call init_tss32
    mov dword [TSS_B + 0x28], 0xB0B0B0B0 ; EAX
    mov word [TSS_B], 0x7777        ; back-link: a JMP leaves it alone
    clts
    mov ebx, 0x12345678
    jmp SEL_B:0
after_jmp_b:
    cmp ebx, 0x12345678             ; A's registers came back from its TSS
    jne fail
    str ax
    cmp ax, SEL_A
    jne fail
    gdt_type SEL_A, 0xB
    gdt_type SEL_B, 0x9
    cmp dword [TSS_A + 0x38], 0x90000 ; A's ESP was saved
    jne fail

    post 0x72                       ; CALL through a task gate, IRET back
    mov dword [TSS_B + 0x20], LIN(task_b2)
    pushfd
    test dword [esp], 0x4000
    jnz fail
    popfd
    call GATE_B:0
    str ax
    cmp ax, SEL_A
    jne fail
    gdt_type SEL_A, 0xB
    gdt_type SEL_B, 0x9             ; IRET freed the task it left
    test dword [TSS_B + 0x24], 0x4000 ; ... and saved it with NT clear
    jnz fail
    pushfd
    test dword [esp], 0x4000        ; the caller's NT is untouched
    jnz fail
    popfd
    cmp dword [VAR_GPCOUNT], 2
    jne fail

    post 0x73                       ; IRET with NT to a TSS that is not busy: #TS
    mov word [TSS_A], SEL_B
    mov dword [VAR_VEC], 0
    mov dword [VAR_SKIP], 1
    pushfd
    or dword [esp], 0x4000
    popfd
    iretd
    cmp dword [VAR_VEC], 10
    jne fail
    cmp dword [VAR_ERR], SEL_B
    jne fail
    str ax
    cmp ax, SEL_A
    jne fail
    gdt_type SEL_B, 0x9

    post 0x74                       ; T bit: #DB before the new task's first instruction
    mov dword [TSS_B + 0x20], LIN(task_b3)
    mov word [TSS_B + 0x64], 1
    xor eax, eax
    mov dr6, eax
    jmp SEL_B:0
    mov word [TSS_B + 0x64], 0
    test dword [VAR_DR6], 0x8000    ; DR6.BT
    jz fail
    cmp dword [VAR_DBEIP], LIN(task_b3)
    jne fail
    cmp dword [VAR_DBTR], SEL_B
    jne fail

    post 0x75                       ; divide error through a task gate
    mov edi, TSS_D
    mov eax, LIN(task_d)
    mov ebx, 0x87000
    mov ecx, CODE0
    mov edx, DATA0
    call init_tss32
    mov eax, 5
    xor edx, edx
    xor ecx, ecx
    div ecx
    cmp dword [VAR_DCOUNT], 1
    jne fail
    cmp eax, 5
    jne fail
    gdt_type SEL_D, 0x9
    gdt_type SEL_A, 0xB

    post 0x76                       ; #NP through a task gate into a 16-bit TSS
    mov edi, TSS_F
    xor eax, eax
    mov ecx, 0x2C / 4
    rep stosd
    mov word [TSS_F + 0x0E], task_f - $$ ; IP in the F000-based code segment
    mov word [TSS_F + 0x10], 2      ; FLAGS
    mov word [TSS_F + 0x1A], 0x1000 ; SP
    mov word [TSS_F + 0x22], DATA0  ; ES
    mov word [TSS_F + 0x24], CODE_F ; CS
    mov word [TSS_F + 0x26], STACK_F ; SS
    mov word [TSS_F + 0x28], DATA0  ; DS
    mov ax, NP_DATA
    mov ds, ax
    mov ax, ds
    cmp ax, DATA0
    jne fail
    cmp dword [VAR_NPERR], NP_DATA
    jne fail
    gdt_type SEL_F, 0x1

    post 0x77                       ; timer interrupt through a task gate
    mov edi, TSS_E
    mov eax, LIN(task_e)
    mov ebx, 0x86000
    mov ecx, CODE0
    mov edx, DATA0
    call init_tss32
    mov al, 0x11                    ; 8259A: ICW1..ICW4, vectors 20h..27h
    out 0x20, al
    mov al, 0x20
    out 0x21, al
    mov al, 0x04
    out 0x21, al
    mov al, 0x01
    out 0x21, al
    mov al, 0xFE                    ; IRQ 0 only
    out 0x21, al
    mov al, 0x34                    ; 8254 counter 0, mode 2, about 1 kHz
    out 0x43, al
    mov al, 0xA9
    out 0x40, al
    mov al, 0x04
    out 0x40, al
    sti
.wait:
    cmp dword [VAR_TICKS], 3
    jb .wait
    cli
    mov al, 0xFF
    out 0x21, al
    gdt_type SEL_E, 0x9
    str ax
    cmp ax, SEL_A
    jne fail

    post 0x78                       ; I/O permission bitmap of a ring-3 task
    mov edi, TSS_G
    mov eax, LIN(task_g)
    mov ebx, 0x84000
    mov ecx, CODE3
    mov edx, DATA3
    call init_tss32
    mov dword [TSS_G + 4], 0x83000  ; ESP0
    mov dword [TSS_G + 8], DATA0    ; SS0
    mov edi, TSS_G + 0x68           ; ports 0..FFh: only 80h..87h allowed
    mov al, 0xFF
    mov ecx, 33
    rep stosb
    mov byte [TSS_G + 0x68 + 0x10], 0
    mov dword [VAR_GPCOUNT], 0
    call SEL_G:0
    cmp dword [VAR_GDONE], 1
    jne fail
    cmp dword [VAR_GPCOUNT], 2
    jne fail
    in al, 0x61                     ; CPL 0 = IOPL: no bitmap check
    puts32 e9_pass
    post POST_PASS
.h:
    cli
    hlt
    jmp .h

fail:
    mov al, POST_FAIL
    out PORT_POST, al
    mov ax, cs
    test ax, 3
    jnz .h
    puts32 e9_fail
.h:
    cli
    hlt
    jmp .h

; init_tss32: the 32-bit TSS at EDI: EIP = EAX, ESP = EBX, CS = ECX, the other
; selectors EDX, EFLAGS 2, no I/O bitmap.
init_tss32:
    push eax
    push ecx
    push edi
    xor eax, eax
    mov ecx, 0x68 / 4
    rep stosd
    pop edi
    pop ecx
    pop eax
    mov [edi + 0x20], eax
    mov dword [edi + 0x24], 2
    mov [edi + 0x38], ebx
    mov [edi + 0x48], edx
    mov [edi + 0x4C], ecx
    mov [edi + 0x50], edx
    mov [edi + 0x54], edx
    mov [edi + 0x58], edx
    mov [edi + 0x5C], edx
    mov word [edi + 0x66], 0x68
    ret

task_b1:
    cmp eax, 0xB0B0B0B0
    jne fail
    str ax
    cmp ax, SEL_B
    jne fail
    gdt_type SEL_A, 0x9             ; JMP freed the old task
    gdt_type SEL_B, 0xB
    cmp word [TSS_B], 0x7777
    jne fail
    pushfd
    test dword [esp], 0x4000
    jnz fail
    popfd
    smsw ax
    test al, 8                      ; CR0.TS set by the switch
    jz fail
    cmp dword [TSS_A + 0x20], LIN(after_jmp_b) ; A's saved EIP is past its JMP
    jne fail
    jmp SEL_A:0

task_b2:
    str ax
    cmp ax, SEL_B
    jne fail
    cmp word [TSS_B], SEL_A         ; back-link
    jne fail
    pushfd
    test dword [esp], 0x4000        ; NT
    jz fail
    popfd
    gdt_type SEL_A, 0xB
    gdt_type SEL_B, 0xB
    mov dword [VAR_GPCOUNT], 0
    mov dword [VAR_SKIP], 7
    call SEL_A:0                    ; busy: #GP(18h)
    cmp dword [VAR_ERR], SEL_A
    jne fail
    jmp SEL_A:0                     ; busy: #GP(18h)
    cmp dword [VAR_ERR], SEL_A
    jne fail
    iretd

task_b3:
    jmp SEL_A:0

task_d:
    cmp word [TSS_D], SEL_A
    jne fail
    inc dword [VAR_DCOUNT]
    add dword [TSS_A + 0x20], 2     ; past DIV ECX
    iretd
    jmp task_d

task_e:
    inc dword [VAR_TICKS]
    mov al, 0x20
    out 0x20, al
    iretd
    jmp task_e

; Runs in a 32-bit code segment based at F0000h with a 16-bit stack (the 16-bit TSS
; holds only IP and SP).
task_f:
    pop eax                         ; the error code, on this task's stack
    mov [VAR_NPERR], eax
    cmp sp, 0x1000
    jne fail
    cmp word [TSS_F], SEL_A
    jne fail
    add dword [TSS_A + 0x20], 2     ; past MOV DS, AX
    iretd
    jmp task_f

; Ring 3, IOPL 0: the bitmap decides.
task_g:
    mov ax, cs
    and ax, 3
    cmp ax, 3
    jne fail
    in al, 0x80                     ; allowed
    mov dword [VAR_SKIP], 2
    in al, 0x61                     ; refused: #GP(0)
    mov dword [VAR_SKIP], 3
    in ax, 0x7F                     ; one of its two ports refused: #GP(0)
    in ax, 0x80                     ; both allowed
    cmp dword [VAR_GPCOUNT], 2
    jne .out
    mov dword [VAR_GDONE], 1
.out:
    iretd

; #GP and #TS: record the vector and error code, step over VAR_SKIP bytes; #TS
; also clears NT in the interrupted EFLAGS (it comes from an IRET with NT set).
h_gp:
    mov dword [VAR_VEC], 13
    jmp h_fault
h_ts:
    mov dword [VAR_VEC], 10
    and dword [esp + 12], ~0x4000
h_fault:
    push eax
    mov eax, [esp + 4]
    mov [VAR_ERR], eax
    mov eax, [VAR_SKIP]
    add [esp + 8], eax
    inc dword [VAR_GPCOUNT]
    pop eax
    add esp, 4
    iretd

h_db:
    push eax
    mov eax, dr6
    mov [VAR_DR6], eax
    mov eax, [esp + 4]
    mov [VAR_DBEIP], eax
    str ax
    movzx eax, ax
    mov [VAR_DBTR], eax
    pop eax
    iretd

unexpected:
    mov al, 0xEF
    out PORT_POST, al
    jmp fail

ZEL_LIB32
bits 16

align 8
gdt:
    dq 0
    DESC 0, 0xFFFFF, ACC_CODE0, 0xC         ; 08: flat 32-bit code, ring 0
    DESC 0, 0xFFFFF, ACC_DATA0, 0xC         ; 10: flat 32-bit data, ring 0
    DESC TSS_A, 0x67, ACC_TSS32, 0x0        ; 18: TSS A (this task)
    DESC TSS_B, 0x67, ACC_TSS32, 0x0        ; 20: TSS B
    GATE SEL_B, 0, 0x85, 0                  ; 28: task gate to B
    DESC TSS_D, 0x67, ACC_TSS32, 0x0        ; 30: TSS D (divide error)
    DESC TSS_E, 0x67, ACC_TSS32, 0x0        ; 38: TSS E (timer)
    DESC TSS_F, 0x2B, 0x81, 0x0             ; 40: 16-bit TSS F (#NP)
    DESC 0, 0xFFFFF, ACC_CODE3, 0xC         ; 48: flat 32-bit code, ring 3
    DESC 0, 0xFFFFF, ACC_DATA3, 0xC         ; 50: flat 32-bit data, ring 3
    DESC TSS_G, 0x88, ACC_TSS32, 0x0        ; 58: TSS G with an I/O bitmap
    GATE SEL_A, 0, 0xE5, 0                  ; 60: task gate to A, DPL 3
    DESC 0, 0xFFFFF, 0x13, 0xC              ; 68: data, not present
    DESC ROM_LINEAR, 0xFFFF, ACC_CODE0, 0x4 ; 70: 32-bit code based at F0000h
    DESC 0x80000, 0xFFFF, ACC_DATA0, 0x0    ; 78: 16-bit stack at 80000h
gdt_end:
gdt_desc:
    dw gdt_end - gdt - 1
    dd GDT_RAM
idt_desc:
    dw 0x22 * 8 - 1
    dd IDT

e9_pass: db "pm tasks: pass", 10, 0
e9_fail: db "pm tasks: fail", 10, 0

ROM_END start
