; Instructions that change after the processor has decoded them: code that rewrites
; the instruction just ahead of it (through CS, through a second segment, by a string
; store, by a doubleword store that starts on the page before), code in the flash
; chip reprogrammed between two passes, and code patched through a second linear
; mapping of its page with paging on. Every patched instruction has run before it is
; rewritten, so a stale decoding shows as a wrong sum. POST 61h..66h mark the steps;
; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "pm.inc"

PCI_ADDR        equ 0xCF8
PCI_DATA        equ 0xCFC
LPC_BIOS_CNTL   equ 0x8000F84C      ; bus 0, device 31, function 0, register 4Ch (4Eh is byte 2)

RAM_SEG         equ 0x0900          ; RAM copies run at 0900:0000 (linear 9000h)
EDGE_SEG        equ 0x0A00          ; ... or at 0A00:0000 (linear A000h, a page start)
PAGE_DIR        equ 0x10000
PAGE_TABLE0     equ 0x11000         ; identity, 0-4 MB
PAGE_TABLE1     equ 0x12000         ; linear 400000h -> physical 9000h
ALIAS           equ 0x400000

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    cld

    post 0x61                       ; the immediate just ahead, written through CS
    mov si, patch_cs
    mov cx, patch_cs_end - patch_cs
    mov dx, RAM_SEG
    call copy_to_ram
    call RAM_SEG:0
    cmp dh, 6
    jne fail

    post 0x62                       ; the same through DS = CS - 1 (offset + 10h)
    mov si, patch_alias
    mov cx, patch_alias_end - patch_alias
    mov dx, RAM_SEG
    call copy_to_ram
    call RAM_SEG:0
    cmp dh, 6
    jne fail

    post 0x63                       ; the same by STOSB
    mov si, patch_string
    mov cx, patch_string_end - patch_string
    mov dx, RAM_SEG
    call copy_to_ram
    call RAM_SEG:0
    cmp dh, 6
    jne fail

    post 0x64                       ; a doubleword from 9FFEh rewrites A000h-A001h
    mov si, patch_edge
    mov cx, patch_edge_end - patch_edge
    mov dx, EDGE_SEG
    call copy_to_ram
    xor bl, bl
    xor dh, dh
    call EDGE_SEG:0
    cmp dh, 6
    jne fail

    post 0x65                       ; the flash reprogrammed under running code
    mov eax, LPC_BIOS_CNTL
    mov dx, PCI_ADDR
    out dx, eax
    mov dx, PCI_DATA + 2
    mov al, 0x01                    ; BIOS write enable
    out dx, al
    push ds
    mov ax, 0xF000
    mov ds, ax
    mov bl, 0
    mov cx, 2
.pass:
    cmp cx, 1
    jne .run                        ; the first pass runs the chip's original bytes
    mov byte [0x5555], 0xAA         ; byte program (the chip decodes A14-A0)
    mov byte [0x2AAA], 0x55
    mov byte [0x5555], 0xA0
    mov byte [.flash_imm + 1], 0x42
.run:
.flash_imm:
    mov al, 0xFF
    add bl, al
    loop .pass
    pop ds
    cmp bl, 0x41                    ; FFh + 42h
    jne fail
    call flash_fn                   ; decoded now, reprogrammed below, called again
    mov bl, al
    push ds
    mov ax, 0xF000
    mov ds, ax
    mov byte [0x5555], 0xAA
    mov byte [0x2AAA], 0x55
    mov byte [0x5555], 0xA0
    mov byte [flash_fn + 1], 0x24
    pop ds
    call flash_fn
    cmp bl, 0xFF
    jne fail
    cmp al, 0x24
    jne fail

    post 0x66                       ; flat protected mode with paging: a second mapping
    o32 lgdt [cs:gdt_desc]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp dword 0x08:LIN(pm32)

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

; copy_to_ram: CX bytes from CS:SI to DX:0000.
copy_to_ram:
    push ds
    push es
    push cs
    pop ds
    mov es, dx
    xor di, di
    rep movsb
    pop es
    pop ds
    ret

; Each routine adds three passes' immediates into DH: 1 + 2 + 3 = 6.
patch_cs:                           ; at RAM_SEG:0000
    mov bl, 1
    xor dh, dh
.again:
    mov [cs:.imm + 1 - patch_cs], bl
.imm:
    mov al, 0
    add dh, al
    inc bl
    cmp bl, 4
    jne .again
    retf
patch_cs_end:

patch_alias:                        ; at RAM_SEG:0000, written through RAM_SEG - 1
    push ds
    mov ax, RAM_SEG - 1
    mov ds, ax
    mov bl, 1
    xor dh, dh
.again:
    mov [.imm + 1 - patch_alias + 0x10], bl
.imm:
    mov al, 0
    add dh, al
    inc bl
    cmp bl, 4
    jne .again
    pop ds
    retf
patch_alias_end:

patch_string:                       ; at RAM_SEG:0000
    push es
    push cs
    pop es
    mov bl, 1
    xor dh, dh
.again:
    mov di, .imm + 1 - patch_string
    mov al, bl
    stosb
.imm:
    mov al, 0
    add dh, al
    inc bl
    cmp bl, 4
    jne .again
    pop es
    retf
patch_string_end:

patch_edge:                         ; at EDGE_SEG:0000 = linear A000h; BL = DH = 0, DS = 0
    mov al, 0                       ; its immediate is rewritten from 9FFEh
    add dh, al
    inc bl
    cmp bl, 4
    je .done
    movzx ecx, bl
    shl ecx, 24
    or ecx, 0x00B00000              ; bytes A000h-A001h: B0h (the opcode kept), BL
    mov [0x9FFE], ecx
    jmp patch_edge
.done:
    retf
patch_edge_end:

flash_fn:
    mov al, 0xFF
    ret

bits 32
pm32:
    mov ax, 0x10
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, 0x7C00
    mov edi, PAGE_DIR               ; two page tables: identity, and the alias
    xor eax, eax
    mov ecx, 3 * 1024
    rep stosd
    mov dword [PAGE_DIR], PAGE_TABLE0 | 3
    mov dword [PAGE_DIR + 4], PAGE_TABLE1 | 3
    mov edi, PAGE_TABLE0
    mov eax, 3
    mov ecx, 1024
.pte:
    stosd
    add eax, 0x1000
    loop .pte
    mov dword [PAGE_TABLE1], RAM_SEG * 16 | 3
    mov esi, LIN(patch_paged)
    mov edi, RAM_SEG * 16
    mov ecx, patch_paged_end - patch_paged
    rep movsb
    mov eax, PAGE_DIR
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax
    jmp .paged
.paged:
    mov eax, RAM_SEG * 16
    call eax
    cmp dh, 6
    jne pm_fail
    puts32 e9_pass
    post POST_PASS
    halt_forever
pm_fail:
    puts32 e9_fail
    post POST_FAIL
    halt_forever

patch_paged:                        ; at linear 9000h, also mapped at ALIAS
    mov bl, 1
    xor dh, dh
.again:
    mov [ALIAS + .imm + 1 - patch_paged], bl
.imm:
    mov al, 0
    add dh, al
    inc bl
    cmp bl, 4
    jne .again
    ret
patch_paged_end:

ZEL_LIB32

bits 16
ZEL_LIB

align 8
gdt:
    dq 0
    DESC 0, 0xFFFFF, ACC_CODE0, 0xC ; 08h: flat 32-bit code
    DESC 0, 0xFFFFF, ACC_DATA0, 0xC ; 10h: flat 32-bit data
gdt_end:
gdt_desc:
    dw gdt_end - gdt - 1
    dd LIN(gdt)

e9_pass: db "code cache test: pass", 10, 0
e9_fail: db "code cache test: FAIL", 10, 0

ROM_END start
