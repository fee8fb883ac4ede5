; Virtual-8086 mode through 16-bit gates and through tasks (Intel SDM vol. 2A "INT n",
; INTERRUPT-FROM-VIRTUAL-8086-MODE; vol. 3, 7.3 and 20.3.1.1):
; - #GP and INT n from v86 through 16-bit gates to ring 0: the frame is nine words (ten
;   with the error code) holding GS, FS, DS, ES, SS, SP, FLAGS, CS, IP; FLAGS has no
;   room for VM, so the monitor builds the 32-bit frame an IRETD to v86 needs;
; - a JMP to a TSS whose EFLAGS has VM set starts a v86 task; its INT n through a task
;   gate switches out with the v86 state saved in its TSS, and IRET with NT comes back
;   into v86.
; POST 90h..92h mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "pm.inc"

GDT_RAM         equ 0x1000
IDT             equ 0x0800
TSS_A           equ 0x8000
TSS_V           equ 0x8100
STACK0          equ 0x90000
STACK0_V        equ 0x8F000
V86_SS          equ 0x3000
V86_SP          equ 0xFFFE
VAR_GP          equ 0x0600
VAR_46          equ 0x0604

CODE0   equ 0x08
DATA0   equ 0x10
SEL_A   equ 0x18
SEL_V   equ 0x20
CODE_F  equ 0x28                    ; 32-bit code based at F0000h: 16-bit gate targets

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
    mov esp, STACK0

    post 0x90                       ; IDT, TSS A
    mov edi, IDT
    xor ebx, ebx
.all:
    mov eax, LIN(unexpected)
    mov cl, ACC_INTGATE32
    call set_gate32
    inc ebx
    cmp ebx, 0x48
    jb .all
    ; #GP: 16-bit interrupt gate; INT 46h: 16-bit trap gate, DPL 3; INT 47h: task
    ; gate to task A, DPL 3.
    mov dword [IDT + 13 * 8], (CODE_F << 16) | (h_gp16 - $$)
    mov dword [IDT + 13 * 8 + 4], 0x8600
    mov dword [IDT + 0x46 * 8], (CODE_F << 16) | (h_int46 - $$)
    mov dword [IDT + 0x46 * 8 + 4], 0xE700
    mov dword [IDT + 0x47 * 8], SEL_A << 16
    mov dword [IDT + 0x47 * 8 + 4], 0xE500
    lidt [LIN(idt_desc)]
    mov edi, TSS_A
    xor eax, eax
    mov ecx, 0x68 / 4
    rep stosd
    mov dword [TSS_A + 4], STACK0
    mov dword [TSS_A + 8], DATA0
    mov word [TSS_A + 0x66], 0x68
    mov ax, SEL_A
    ltr ax
    xor eax, eax
    mov [VAR_GP], eax
    mov [VAR_46], eax

    post 0x91                       ; IRETD into v86 at IOPL 0: 16-bit gates
    push dword 0                    ; GS
    push dword 0                    ; FS
    push dword 0                    ; DS
    push dword 0                    ; ES
    push dword V86_SS               ; SS
    push dword V86_SP               ; ESP
    push dword 0x00020002           ; EFLAGS: VM, IOPL 0
    push dword 0xF000               ; CS
    push dword v86_entry            ; EIP
    iretd

; ---- back from the 16-bit gate tests, in task A at ring 0 ----
phase2:
    mov ax, DATA0
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, STACK0
    cmp dword [VAR_GP], 1
    jne fail
    cmp dword [VAR_46], 1
    jne fail

    post 0x92                       ; a v86 task
    mov edi, TSS_V
    xor eax, eax
    mov ecx, 0x68 / 4
    rep stosd
    mov dword [TSS_V + 4], STACK0_V
    mov dword [TSS_V + 8], DATA0
    mov dword [TSS_V + 0x20], v86_task
    mov dword [TSS_V + 0x24], 0x00023002 ; VM, IOPL 3
    mov dword [TSS_V + 0x38], V86_SP
    mov dword [TSS_V + 0x4C], 0xF000 ; CS
    mov dword [TSS_V + 0x50], V86_SS ; SS
    mov dword [TSS_V + 0x54], 0x4000 ; DS
    mov word [TSS_V + 0x66], 0x68
    mov word [0x40000], 0x1234      ; what the v86 task finds at DS:0
    mov word [0x40002], 0
    jmp SEL_V:0
    ; The v86 task's INT 47h came here through the task gate.
    str ax
    cmp ax, SEL_A
    jne fail
    cmp word [TSS_A], SEL_V         ; back-link
    jne fail
    pushfd
    test dword [esp], 0x4000        ; NT
    jz fail
    popfd
    gdt_type SEL_A, 0xB
    gdt_type SEL_V, 0xB
    test dword [TSS_V + 0x24], 0x20000 ; the v86 task was saved with VM set
    jz fail
    cmp dword [TSS_V + 0x20], v86_after47
    jne fail
    cmp word [TSS_V + 0x4C], 0xF000
    jne fail
    cmp word [TSS_V + 0x54], 0x4000
    jne fail
    cmp word [TSS_V + 0x50], V86_SS
    jne fail
    cmp dword [TSS_V + 0x34], 0x5A5A ; EBX
    jne fail
    iretd                           ; NT: back into the v86 task
    ; Its second INT 47h.
    cmp word [0x40002], 0x4321
    jne fail
    test dword [TSS_V + 0x24], 0x20000
    jz fail
    gdt_type SEL_V, 0xB
    cmp word [TSS_A], SEL_V
    jne fail
    puts32 e9_pass
    post POST_PASS
.h:
    cli
    hlt
    jmp .h

fail:
    mov ax, DATA0
    mov ds, ax
    mov al, POST_FAIL
    out PORT_POST, al
    puts32 e9_fail
.h:
    cli
    hlt
    jmp .h

unexpected:
    mov al, 0xEF
    out PORT_POST, al
    jmp fail

; ---- ring-0 handlers reached through 16-bit gates; they run in CODE_F (base F0000h,
; so every near jump and call stays where it points) ----

; #GP(0) from v86 through a 16-bit interrupt gate: error code, IP, CS, FLAGS, SP, SS,
; ES, DS, FS, GS, one word each. The CLI is skipped and the v86 program resumes at
; IOPL 3.
h_gp16:
    mov ebp, esp
    mov ax, ds                      ; the data segment registers are null
    test ax, ax
    jnz fail
    mov ax, gs
    test ax, ax
    jnz fail
    mov ax, DATA0
    mov ds, ax
    cmp ebp, STACK0 - 20
    jne fail
    cmp word [ebp], 0               ; error code
    jne fail
    cmp word [ebp + 2], v86_cli     ; the fault points to the CLI
    jne fail
    cmp word [ebp + 4], 0xF000
    jne fail
    test word [ebp + 6], 0x3000     ; IOPL 0
    jnz fail
    cmp word [ebp + 8], V86_SP
    jne fail
    cmp word [ebp + 10], V86_SS
    jne fail
    cmp word [ebp + 12], 0x5000     ; ES
    jne fail
    cmp word [ebp + 14], 0x4000     ; DS
    jne fail
    cmp word [ebp + 16], 0x6000     ; FS
    jne fail
    cmp word [ebp + 18], 0x6100     ; GS
    jne fail
    inc dword [VAR_GP]
    lea esi, [ebp + 2]
    movzx eax, word [esi]
    inc eax                         ; past the CLI
    mov ebx, 0x3000                 ; IOPL 3
    jmp to_v86

; INT 46h from v86 through a 16-bit trap gate: IP, CS, FLAGS, SP, SS, ES, DS, FS, GS.
; AH = 1: check the frame and return; AH = 2: the test continues in task A.
h_int46:
    mov ebp, esp
    mov cx, ds
    test cx, cx
    jnz fail
    mov cx, DATA0
    mov ds, cx
    cmp ah, 2
    je .leave
    cmp ah, 1
    jne fail
    cmp ebp, STACK0 - 18
    jne fail
    cmp word [ebp], v86_after46     ; the IP after INT 46h
    jne fail
    cmp word [ebp + 2], 0xF000
    jne fail
    mov cx, [ebp + 4]
    and cx, 0x3000                  ; IOPL 3
    cmp cx, 0x3000
    jne fail
    cmp word [ebp + 6], V86_SP
    jne fail
    cmp word [ebp + 8], V86_SS
    jne fail
    cmp word [ebp + 10], 0x5000
    jne fail
    cmp word [ebp + 12], 0x4000
    jne fail
    cmp word [ebp + 14], 0x6000
    jne fail
    cmp word [ebp + 16], 0x6100
    jne fail
    inc dword [VAR_46]
    mov esi, ebp
    movzx eax, word [esi]
    xor ebx, ebx
    jmp to_v86
.leave:
    jmp dword CODE0:LIN(phase2)

; The 32-bit frame of an IRETD to v86, made from the nine words at ESI (IP, CS, FLAGS,
; SP, SS, ES, DS, FS, GS): EIP = EAX, EFLAGS = FLAGS + VM + the bits in EBX.
to_v86:
    movzx ecx, word [esi + 16]
    push ecx                        ; GS
    movzx ecx, word [esi + 14]
    push ecx                        ; FS
    movzx ecx, word [esi + 12]
    push ecx                        ; DS
    movzx ecx, word [esi + 10]
    push ecx                        ; ES
    movzx ecx, word [esi + 8]
    push ecx                        ; SS
    movzx ecx, word [esi + 6]
    push ecx                        ; ESP
    movzx ecx, word [esi + 4]
    or ecx, 0x20000
    or ecx, ebx
    push ecx                        ; EFLAGS
    movzx ecx, word [esi + 2]
    push ecx                        ; CS
    push eax                        ; EIP
    iretd

ZEL_LIB32
bits 16

; ---- the v86 program of task A (CS = F000h) ----
v86_entry:
    mov ax, 0x4000
    mov ds, ax
    mov ax, 0x5000
    mov es, ax
    mov ax, 0x6000
    mov fs, ax
    mov ax, 0x6100
    mov gs, ax
v86_cli:
    cli                             ; IOPL 0: #GP(0)
    mov ah, 1
    int 0x46
v86_after46:
    mov ax, ds                      ; the rebuilt frame restored the registers
    cmp ax, 0x4000
    jne v86_fail
    mov ax, gs
    cmp ax, 0x6100
    jne v86_fail
    pushf
    pop ax
    and ax, 0x3000
    cmp ax, 0x3000
    jne v86_fail
    mov ah, 2
    int 0x46
v86_fail:
    mov ah, 0xFF
    int 0x46

; ---- task V, started in v86 by its TSS (CS = F000h, DS = 4000h) ----
v86_task:
    cmp word [0], 0x1234
    jne v86_fail
    mov bx, 0x5A5A
    int 0x47                        ; task gate to A
v86_after47:
    cmp bx, 0x5A5A                  ; resumed by A's IRET
    jne v86_fail
    pushf
    pop ax
    and ax, 0x3000
    cmp ax, 0x3000
    jne v86_fail
    mov word [2], 0x4321
    int 0x47
    jmp v86_fail

align 8
gdt:
    dq 0
    DESC 0, 0xFFFFF, ACC_CODE0, 0xC         ; 08: flat 32-bit code, ring 0
    DESC 0, 0xFFFFF, ACC_DATA0, 0xC         ; 10: flat 32-bit data, ring 0
    DESC TSS_A, 0x67, ACC_TSS32, 0x0        ; 18: TSS A (this task)
    DESC TSS_V, 0x67, ACC_TSS32, 0x0        ; 20: TSS V (the v86 task)
    DESC ROM_LINEAR, 0xFFFF, ACC_CODE0, 0x4 ; 28: 32-bit code based at F0000h
gdt_end:
gdt_desc:
    dw gdt_end - gdt - 1
    dd GDT_RAM
idt_desc:
    dw 0x48 * 8 - 1
    dd IDT

e9_pass: db "pm v86 tasks: pass", 10, 0
e9_fail: db "pm v86 tasks: fail", 10, 0

ROM_END start
