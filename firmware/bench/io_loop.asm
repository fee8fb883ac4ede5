; Benchmark workload: a BIOS delay loop, reading port 61h and writing port 80h.
%define ROM_SIZE 0x40000
%include "zel.inc"

ROM_BEGIN
start:
    cli
.loop:
    in al, 0x61
    out 0x80, al
    dec cx
    jmp .loop
ROM_END start
