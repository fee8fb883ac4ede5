; Benchmark workload: loads and stores to RAM in real mode.
%define ROM_SIZE 0x40000
%include "zel.inc"

ROM_BEGIN
start:
    cli
    mov ax, 0x1000
    mov ds, ax
    mov es, ax
    xor si, si
    xor eax, eax
.loop:
    mov ebx, [si]
    add ebx, eax
    mov [si + 4], ebx
    mov cx, [si + 8]
    mov [si + 12], cx
    inc eax
    add si, 16
    and si, 0x7FF0
    jmp .loop
ROM_END start
