; Privilege levels: a TSS loaded with LTR (busy bit set in the GDT), IRETD down to
; ring 3 (ring-0 data registers nulled on the way), a 32-bit call gate up to ring 0
; with two dword parameters copied to the inner stack and RETF 8 back, INT through a
; DPL-3 interrupt gate and #GP through a DPL-0 one, privileged instructions refused
; at CPL 3, LAR/VERR/VERW/ARPL and a data-segment load across levels, a conforming
; code segment entered at CPL 3, and a parameterless gate back to ring 0 to finish.
; POST 60h..68h mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "pm.inc"

GDT_RAM         equ 0x1000
IDT             equ 0x0800
TSS             equ 0x8000
STACK0          equ 0x90000
STACK3          equ 0xA0000
VAR_VEC         equ 0x0600
VAR_ERR         equ 0x0604
VAR_SKIP        equ 0x0608
VAR_CS          equ 0x060C

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    cld
    ; The GDT goes to RAM so that LTR can mark the TSS busy there.
    mov si, gdt
    mov di, GDT_RAM
    mov cx, gdt_end - gdt
    cs rep movsb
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

    post 0x60                       ; TSS and IDT, LTR
    mov edi, TSS
    xor eax, eax
    mov ecx, 0x68 / 4
    rep stosd
    mov dword [TSS + 4], STACK0     ; ESP0
    mov dword [TSS + 8], 0x10       ; SS0
    mov edi, IDT
    xor ebx, ebx
.all:
    mov eax, LIN(unexpected)
    mov cl, ACC_INTGATE32
    call set_gate32
    inc ebx
    cmp ebx, 0x82
    jb .all
    mov ebx, 13
    mov eax, LIN(h_gp)
    mov cl, ACC_INTGATE32
    call set_gate32
    mov ebx, 0x80
    mov eax, LIN(h_int80)
    mov cl, ACC_INTGATE32 | 0x60    ; DPL 3: software may call it from ring 3
    call set_gate32
    lidt [LIN(idt_desc)]
    mov ax, 0x28
    ltr ax
    str bx
    cmp bx, 0x28
    jne fail
    mov al, [GDT_RAM + 0x28 + 5]
    and al, 0x0F
    cmp al, 0x0B                    ; busy 32-bit TSS
    jne fail

    post 0x61                       ; IRETD to ring 3 with IOPL 3
    push dword 0x23                 ; SS
    push dword STACK3               ; ESP
    pushfd
    or dword [esp], 0x3000          ; IOPL 3: ring 3 may use the POST port
    push dword 0x1B                 ; CS
    push dword LIN(ring3)           ; EIP
    iretd

ring3:
    mov ax, cs
    and ax, 3
    cmp ax, 3
    jne fail
    mov ax, ss
    cmp ax, 0x23
    jne fail
    mov ax, ds                      ; the ring-0 data selector did not survive
    test ax, ax
    jnz fail
    mov ax, 0x23
    mov ds, ax
    mov es, ax

    post 0x62                       ; call gate to ring 0 with two parameters
    push dword 0x1111
    push dword 0x2222
    mov ebp, esp
    call 0x33:0
    lea ecx, [ebp + 8]
    cmp esp, ecx                    ; RETF 8 released the parameters
    jne fail
    cmp eax, 0x3333
    jne fail

    post 0x63                       ; INT through a DPL-3 gate and IRETD back
    xor ebx, ebx
    int 0x80
    cmp ebx, 0x80C0DE
    jne fail

    post 0x64                       ; INT through a DPL-0 gate: #GP(vector*8+2)
    mov dword [VAR_SKIP], 2
    int 0x81
    cmp dword [VAR_VEC], 13
    jne fail
    cmp dword [VAR_ERR], 0x81 * 8 + 2
    jne fail
    cmp dword [VAR_CS], 0x1B
    jne fail

    post 0x65                       ; privileged instructions at CPL 3: #GP(0)
%macro refused 2                    ; instruction, its length
    mov dword [VAR_VEC], 0
    mov dword [VAR_ERR], 0xFFFF
    mov dword [VAR_SKIP], %2
    %1
    cmp dword [VAR_VEC], 13
    jne fail
    cmp dword [VAR_ERR], 0
    jne fail
%endmacro
    refused hlt, 1
    refused clts, 2
    refused wbinvd, 2
    refused {mov eax, dr7}, 3

    post 0x66                       ; selector tests and loads across levels
    mov bx, 0x10
    verr bx
    jz fail
    lar eax, bx
    jz fail
    mov bx, 0x23
    verw bx
    jnz fail
    mov ax, 0x10
    arpl ax, bx
    jnz fail
    cmp ax, 0x13
    jne fail
    mov dword [VAR_VEC], 0
    mov dword [VAR_SKIP], 2
    mov ax, 0x10
    mov fs, ax                      ; DPL 0 data at CPL 3: #GP(10h)
    cmp dword [VAR_VEC], 13
    jne fail
    cmp dword [VAR_ERR], 0x10
    jne fail

    post 0x67                       ; conforming code runs at the caller's level
    xor eax, eax
    call 0x40:LIN(conforming)
    cmp eax, 3
    jne fail
    mov ax, cs
    cmp ax, 0x1B
    jne fail

    post 0x68                       ; a gate without parameters back to ring 0
    call 0x3B:0

; ---- ring 0 ----
back_to_ring0:
    mov ax, cs
    cmp ax, 0x08
    jne fail
    mov ax, ss
    cmp ax, 0x10
    jne fail
    cmp dword [esp + 4], 0x1B       ; the ring-3 caller
    jne fail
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
    jz fail0
    call 0x4B:0                     ; CPL 3 cannot halt: up to ring 0 first
fail0:
    puts32 e9_fail
.h:
    cli
    hlt
    jmp .h

; gate_entry: through the call gate at 30h; returns the sum of the two parameters.
gate_entry:
    xor eax, eax
    mov cx, cs
    cmp cx, 0x08
    jne .out
    mov cx, ss
    cmp cx, 0x10
    jne .out
    cmp esp, STACK0 - 24
    jne .out
    cmp dword [esp + 4], 0x1B       ; caller CS
    jne .out
    cmp dword [esp + 16], STACK3 - 8 ; caller ESP, after its two pushes
    jne .out
    cmp dword [esp + 20], 0x23      ; caller SS
    jne .out
    mov eax, [esp + 8]              ; 2222h: pushed last, lowest on both stacks
    cmp eax, 0x2222
    jne .zero
    add eax, [esp + 12]
    jmp .out
.zero:
    xor eax, eax
.out:
    retf 8

conforming:
    mov ax, cs
    and eax, 3
    retf

h_int80:
    cmp dword [esp + 4], 0x1B       ; from ring 3 ...
    jne .out
    cmp dword [esp + 16], 0x23      ; ... with its SS on the ring-0 stack
    jne .out
    cmp esp, STACK0 - 20
    jne .out
    mov ebx, 0x80C0DE
.out:
    iretd

h_gp:
    push eax
    mov dword [ss:VAR_VEC], 13
    mov eax, [esp + 4]
    mov [ss:VAR_ERR], eax
    mov eax, [esp + 12]
    mov [ss:VAR_CS], eax
    mov eax, [ss:VAR_SKIP]
    add [esp + 8], eax
    pop eax
    add esp, 4                      ; the error code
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
    DESC 0, 0xFFFFF, ACC_CODE3, 0xC         ; 18: flat 32-bit code, ring 3
    DESC 0, 0xFFFFF, ACC_DATA3, 0xC         ; 20: flat 32-bit data, ring 3
    DESC TSS, 0x67, ACC_TSS32, 0x0          ; 28: TSS
    GATE 0x08, LIN(gate_entry - $$), ACC_CALLGATE32 | 0x60, 2     ; 30: call gate, DPL 3, 2 dwords
    GATE 0x08, LIN(back_to_ring0 - $$), ACC_CALLGATE32 | 0x60, 0  ; 38: call gate, DPL 3
    DESC 0, 0xFFFFF, 0x9F, 0xC              ; 40: conforming code, DPL 0
    GATE 0x08, LIN(fail0 - $$), ACC_CALLGATE32 | 0x60, 0          ; 48: call gate, DPL 3
gdt_end:
gdt_desc:
    dw gdt_end - gdt - 1
    dd GDT_RAM
idt_desc:
    dw 0x82 * 8 - 1
    dd IDT

e9_pass: db "pm rings: pass", 10, 0
e9_fail: db "pm rings: fail", 10, 0

ROM_END start
