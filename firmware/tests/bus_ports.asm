; The device bus as firmware sees it: POST codes, the BIOS message port, the debug
; console, all-ones reads of unclaimed ports by width, the ports that read 0, and the
; fast-A20 bit of port 92h. Ends with POST AAh (pass) or EEh (fail), then halts.
%define ROM_SIZE 0x40000
%include "zel.inc"

UNCLAIMED_PORT equ 0x1234

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    post 0x11
    puts_msg msg_line
    puts_e9 e9_hello

    post 0x12
    mov dx, UNCLAIMED_PORT
    in al, dx
    cmp al, 0xFF
    jne fail
    in ax, dx
    cmp ax, 0xFFFF
    jne fail
    in eax, dx
    cmp eax, 0xFFFFFFFF
    jne fail

    post 0x13
    mov dx, 0x452
    in al, dx
    test al, al
    jnz fail
    mov dx, 0x2E5
    in ax, dx
    test ax, ax
    jnz fail

    post 0x14
    in al, PORT_A20
    and al, 0xFE
    or al, 0x02
    out PORT_A20, al
    in al, PORT_A20
    test al, 0x02
    jz fail
    and al, 0xFC
    out PORT_A20, al
    in al, PORT_A20
    test al, 0x02
    jnz fail

    puts_e9 e9_pass
    post POST_PASS
    halt_forever

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

ZEL_LIB

msg_line: db "bus test: BIOS message line", 10, 0
e9_hello: db "bus test: debug console", 10, 0
e9_pass:  db "bus test: pass", 10, 0
e9_fail:  db "bus test: FAIL", 10, 0

ROM_END start
