; Benchmark workload: flat 32-bit protected mode with paging on, loads and stores that
; cross pages. Page tables identity-map the first 4 MiB with 4 KiB pages.
%define ROM_SIZE 0x40000
%include "zel.inc"

PD_BASE equ 0x10000          ; page directory
PT_BASE equ 0x11000          ; one page table: 1024 entries x 4 KiB = 4 MiB

ROM_BEGIN
start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    ; Page directory entry 0 -> PT_BASE; page table identity map, present + writable.
    mov ax, PD_BASE >> 4
    mov es, ax
    xor di, di
    mov eax, PT_BASE | 3
    stosd
    mov ax, PT_BASE >> 4
    mov es, ax
    xor di, di
    mov eax, 3
    mov cx, 1024
.pte:
    stosd
    add eax, 0x1000
    loop .pte
    ; Top 64 KiB of the address space (this ROM) is reached through the same table
    ; only below 4 MiB, so run from the F-segment alias at F0000h.
    lgdt [cs:gdt_desc]
    mov eax, cr0
    or eax, 1
    mov cr0, eax
    jmp dword 0x08:(0xF0000 + pm32)

bits 32
pm32:
    mov ax, 0x10
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, 0x9000
    mov eax, PD_BASE
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax
    jmp .flush
.flush:
    mov esi, 0x200000
    xor eax, eax
.loop:
    mov ebx, [esi]
    add ebx, eax
    mov [esi + 0x0FFC], ebx     ; the next page
    mov ecx, [esi + 0x1FFE]     ; straddles a page boundary
    mov [esi + 8], ecx
    inc eax
    add esi, 0x1010
    and esi, 0x000FFFFF
    or esi, 0x00200000
    jmp .loop

bits 16
align 8
gdt:
    dq 0
    dq 0x00CF9A000000FFFF       ; 08h: flat 32-bit code
    dq 0x00CF92000000FFFF       ; 10h: flat 32-bit data
gdt_desc:
    dw gdt_desc - gdt - 1
    dd 0xF0000 + gdt
ROM_END start
