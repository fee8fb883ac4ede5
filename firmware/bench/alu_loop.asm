; Benchmark workload: integer ALU loop in real mode on 32-bit registers.
%define ROM_SIZE 0x40000
%include "zel.inc"

ROM_BEGIN
start:
    cli
    mov eax, 1
    mov ebx, 3
    xor ecx, ecx
    mov edx, 5
    mov esi, 0x12345678
.loop:
    add eax, ebx
    xor edx, eax
    sub ebx, ecx
    inc ecx
    and edx, 0x00FFFFFF
    or eax, edx
    shl ebx, 1
    adc eax, 0
    ror esi, 3
    cmp ecx, esi
    jne .loop
    jmp .loop
ROM_END start
