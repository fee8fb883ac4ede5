; Faults in protected mode, each recovered through the IDT: #GP for a selector beyond
; the GDT, #NP and #SS for not-present segments, #GP through a null DS, for a write
; into code and beyond a limit, #UD, then the debug registers: a data breakpoint
; (a trap after the write, with and without paging), an instruction breakpoint (a
; fault, resumed with RF), and a page fault with CR2. Every handler records vector,
; error code, faulting EIP, DR6 and CR2, then resumes after the instruction.
; POST 50h..5Ah mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "pm.inc"

IDT             equ 0x0800
VAR_VEC         equ 0x0600
VAR_ERR         equ 0x0604
VAR_SKIP        equ 0x0608          ; bytes to skip on return (0 for traps)
VAR_DR6         equ 0x060C
VAR_EIP         equ 0x0610
VAR_CR2         equ 0x0614
VAR_COUNT       equ 0x0618
PAGE_DIR        equ 0x10000
PAGE_TABLE0     equ 0x11000
WATCHED         equ 0x7000

; expect VECTOR, ERROR, EIP-LABEL: the last fault recorded, else fail.
%macro expect 3
    cmp dword [VAR_VEC], %1
    jne fail
    cmp dword [VAR_ERR], %2
    jne fail
    cmp dword [VAR_EIP], LIN(%3)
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
    mov esp, 0x90000

    ; IDT: every exception to `unexpected`, then the ones this ROM provokes.
    mov edi, IDT
    xor ebx, ebx
.all:
    mov eax, LIN(unexpected)
    mov cl, ACC_INTGATE32
    call set_gate32
    inc ebx
    cmp ebx, 32
    jb .all
%macro hook 2
    mov ebx, %1
    mov eax, LIN(%2)
    mov cl, ACC_INTGATE32
    call set_gate32
%endmacro
    hook 1, h_db
    hook 6, h_ud
    hook 11, h_np
    hook 12, h_ss
    hook 13, h_gp
    hook 14, h_pf
    lidt [LIN(idt_desc)]

    post 0x50                       ; #GP(80h): a selector beyond the GDT
    mov dword [VAR_SKIP], 2
    mov ax, 0x80
gp_sel:
    mov ds, ax
    expect 13, 0x80, gp_sel
    mov ax, ds
    cmp ax, 0x10                    ; DS unchanged
    jne fail

    post 0x51                       ; #NP(28h): data segment not present
    mov ax, 0x28
np_sel:
    mov ds, ax
    expect 11, 0x28, np_sel

    post 0x52                       ; #SS(30h): stack segment not present
    mov ax, 0x30
ss_sel:
    mov ss, ax
    expect 12, 0x30, ss_sel
    mov ax, ss
    cmp ax, 0x10
    jne fail

    post 0x53                       ; #GP(0): an access through a null DS
    mov dword [VAR_SKIP], 5
    xor ax, ax
    mov ds, ax
null_ds:
    mov eax, [0x1000]
    mov ax, 0x10
    mov ds, ax
    expect 13, 0, null_ds

    post 0x54                       ; #GP(0): a write into a code segment
    mov ax, 0x08
    mov ds, ax                      ; readable code may sit in DS
code_write:
    mov [0x1000], eax
    mov ax, 0x10
    mov ds, ax
    expect 13, 0, code_write

    post 0x55                       ; #GP(0): beyond a 4-KB limit
    mov dword [VAR_SKIP], 6
    mov ax, 0x38
    mov es, ax
    mov eax, [es:0x0FFC]            ; the last dword inside is fine
limit:
    mov eax, [es:0x1000]
    mov ax, 0x10
    mov es, ax
    expect 13, 0, limit

    post 0x56                       ; #UD
    mov dword [VAR_SKIP], 2
undefined:
    ud2
    expect 6, 0xFFFFFFFF, undefined

    post 0x57                       ; a 4-byte write breakpoint: #DB after the write
    mov dword [VAR_SKIP], 0
    call data_breakpoint

    post 0x58                       ; the same through the page tables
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
    mov dword [PAGE_DIR], PAGE_TABLE0 | 3
    mov eax, PAGE_DIR
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax
    call data_breakpoint

    post 0x59                       ; an instruction breakpoint: #DB before, RF resumes
    xor eax, eax
    mov dr6, eax
    mov eax, LIN(bp_exec)
    mov dr1, eax
    mov eax, 0x00000004             ; L1, execute, 1 byte
    mov dr7, eax
    mov dword [VAR_COUNT], 0
    xor edx, edx
bp_exec:
    inc edx
    xor eax, eax
    mov dr7, eax
    cmp edx, 1
    jne fail
    cmp dword [VAR_COUNT], 1
    jne fail
    expect 1, 0xFFFFFFFF, bp_exec
    test dword [VAR_DR6], 2         ; B1
    jz fail

    post 0x5A                       ; #PF: a write to an unmapped page
    mov dword [VAR_SKIP], 10
page_fault:
    mov dword [0x40000000], 1
    cmp dword [VAR_VEC], 14
    jne fail
    mov eax, [VAR_ERR]
    and eax, 7
    cmp eax, 2                      ; supervisor write to a page not present
    jne fail
    cmp dword [VAR_EIP], LIN(page_fault)
    jne fail
    cmp dword [VAR_CR2], 0x40000000
    jne fail

    puts32 e9_pass
    post POST_PASS
.h:
    cli
    hlt
    jmp .h

fail:
    puts32 e9_fail
    post POST_FAIL
.h:
    cli
    hlt
    jmp .h

; data_breakpoint: DR0 = WATCHED, 4-byte write breakpoint; a write traps once, a read
; does not.
data_breakpoint:
    xor eax, eax
    mov dr6, eax
    mov eax, WATCHED
    mov dr0, eax
    mov eax, 0x000D0001             ; L0, R/W0 = 01 (write), LEN0 = 11 (4 bytes)
    mov dr7, eax
    mov dword [VAR_COUNT], 0
    mov ebx, 0x5EED
    mov [WATCHED + 2], bx           ; overlaps the watched dword
.next:
    mov ecx, [WATCHED]              ; reads do not match a write breakpoint
    xor eax, eax
    mov dr7, eax
    cmp dword [VAR_COUNT], 1
    jne fail
    cmp dword [VAR_VEC], 1
    jne fail
    cmp dword [VAR_EIP], LIN(.next)  ; a trap: the next instruction is stacked
    jne fail
    test dword [VAR_DR6], 1         ; B0
    jz fail
    cmp word [WATCHED + 2], 0x5EED  ; the write happened
    jne fail
    ret

; ---- handlers: record, skip VAR_SKIP bytes, resume (data through SS: DS may be null) ----
%macro handler_err 2
%1:
    mov dword [ss:VAR_VEC], %2
    pop dword [ss:VAR_ERR]
    jmp resume
%endmacro
%macro handler_noerr 2
%1:
    mov dword [ss:VAR_VEC], %2
    mov dword [ss:VAR_ERR], 0xFFFFFFFF
    jmp resume
%endmacro
handler_noerr h_db, 1
handler_noerr h_ud, 6
handler_err h_np, 11
handler_err h_ss, 12
handler_err h_gp, 13
handler_err h_pf, 14

resume:
    push eax
    mov eax, [esp + 4]              ; EIP of the fault (or of the next instruction)
    mov [ss:VAR_EIP], eax
    mov eax, [ss:VAR_SKIP]
    add [esp + 4], eax
    mov eax, dr6
    mov [ss:VAR_DR6], eax
    mov eax, cr2
    mov [ss:VAR_CR2], eax
    or dword [esp + 12], 0x10000    ; RF: an instruction breakpoint does not hit again
    inc dword [ss:VAR_COUNT]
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
    DESC 0, 0xFFFFF, ACC_CODE0, 0xC         ; 08: flat 32-bit code
    DESC 0, 0xFFFFF, ACC_DATA0, 0xC         ; 10: flat 32-bit data
    DESC ROM_LINEAR, 0xFFFF, ACC_CODE0, 0x0 ; 18: 16-bit code at F0000h
    DESC 0, 0xFFFFF, ACC_DATA0, 0x8         ; 20: 16-bit data, 4-GB limit
    DESC 0, 0xFFFFF, 0x13, 0xC              ; 28: data, not present
    DESC 0, 0xFFFFF, 0x13, 0xC              ; 30: writable data, not present
    DESC 0x100000, 0x0FFF, ACC_DATA0, 0x4   ; 38: 4-KB data at 1 MB
gdt_end:
gdt_desc:
    dw gdt_end - gdt - 1
    dd LIN(gdt)
idt_desc:
    dw 32 * 8 - 1
    dd IDT

e9_pass: db "pm faults: pass", 10, 0
e9_fail: db "pm faults: fail", 10, 0

ROM_END start
