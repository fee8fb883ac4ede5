; A ROM for the debugger in the headless driver: a watched write at F000:0080, a
; watched read at F000:0090 and a breakpoint target at F000:0100, at fixed offsets so
; the tests can name them. POST 41h before the write, 42h after it, 43h before the
; breakpoint target; AAh = reached the end.
%define ROM_SIZE 0x40000
%include "zel.inc"

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    post 0x41
    jmp write_part

    times 0x80 - ($ - $$) db 0x90
write_part:
    mov word [0x0500], 0x1234       ; F000:0080, C7 06 00 05 34 12
    post 0x42
    jmp read_part

    times 0x90 - ($ - $$) db 0x90
read_part:
    mov bx, [0x0600]                ; F000:0090
    post 0x43
    jmp target

    times 0x100 - ($ - $$) db 0x90
target:
    inc ax                          ; F000:0100
    post POST_PASS
    halt_forever

ROM_END start
