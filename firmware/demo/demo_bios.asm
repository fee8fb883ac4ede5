; The demo machine's firmware: announces itself on the debug console and the BIOS
; message port, walks through a few POST codes and halts.
%define ROM_SIZE 0x40000
%include "zel.inc"

ROM_BEGIN

start:
    cli
    post 0x01
    ; A stack in low RAM for the calls below.
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    post 0x02
    puts_e9 banner
    puts_msg banner
    post 0x03
    puts_e9 done
    post POST_PASS
    halt_forever

ZEL_LIB

banner: db "ZEL demo BIOS: reset vector reached, debug console on port E9h", 10, 0
done:   db "ZEL demo BIOS: nothing more to do; halting", 10, 0

ROM_END start
