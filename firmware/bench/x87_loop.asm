; Benchmark workload: x87 loads, additions, multiplications and stores of doubles in
; real mode, as firmware's fixed-point conversions of sensor readings do.
%define ROM_SIZE 0x40000
%include "zel.inc"

ROM_BEGIN
start:
    cli
    mov ax, 0x1000
    mov ds, ax
    fninit
    mov dword [0], 0                ; x = 1.0
    mov dword [4], 0x3FF00000
    mov dword [8], 0x54442D18       ; pi
    mov dword [12], 0x400921FB
    mov dword [16], 0               ; 0.5
    mov dword [20], 0x3FE00000
.loop:
    fld qword [0]
    fadd qword [8]
    fmul qword [16]
    fstp qword [0]                  ; x = (x + pi) / 2 settles on pi
    fld qword [8]
    fmul qword [0]
    fstp qword [24]
    jmp .loop
ROM_END start
