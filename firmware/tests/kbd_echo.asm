; Keyboard echo: every byte the keyboard controller hands over at port 60h is written
; to the debug console as two hexadecimal digits and a blank. The controller starts
; translating to scan code set 1 (command byte bit 6); after the release of Enter in
; set 1 (9Ch) the ROM writes command byte 04h (translation off, IRQs off), so the
; keyboard's own set 2 comes through, and prints "| " at the switch. A make code of P
; (19h in set 1, 4Dh in set 2) makes the ROM read port 60h as a word, which the
; controller answers with a panic: the host's panic front end is tested with it.
; Writes POST AAh when it starts listening and never halts.
%define ROM_SIZE 0x40000
%include "zel.inc"

PORT_KBD_DATA   equ 0x60
PORT_KBD_STATUS equ 0x64

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    xor bl, bl                  ; BL = 1 once set 2 is on
    post POST_PASS

listen:
    in al, PORT_KBD_STATUS
    test al, 1                  ; output buffer full
    jz listen
    in al, PORT_KBD_DATA
    mov ah, al
    call put_hex
    cmp ah, 0x19
    je provoke_panic
    cmp ah, 0x4D
    je provoke_panic
    test bl, bl
    jnz listen
    cmp ah, 0x9C
    jne listen
    ; Command 60h: the next byte at port 60h is the command byte (IBM PS/2 8042).
.wait_input:
    in al, PORT_KBD_STATUS
    test al, 2                  ; input buffer full
    jnz .wait_input
    mov al, 0x60
    out PORT_KBD_STATUS, al
.wait_input2:
    in al, PORT_KBD_STATUS
    test al, 2
    jnz .wait_input2
    mov al, 0x04
    out PORT_KBD_DATA, al
    mov bl, 1
    mov al, '|'
    out PORT_E9, al
    mov al, ' '
    out PORT_E9, al
    jmp listen

provoke_panic:
    in ax, PORT_KBD_DATA
    jmp listen

; put_hex: AH as two hexadecimal digits and a blank on port E9h (clobbers AL, CX).
put_hex:
    mov al, ah
    shr al, 4
    call .digit
    mov al, ah
    and al, 0x0F
    call .digit
    mov al, ' '
    out PORT_E9, al
    ret
.digit:
    add al, '0'
    cmp al, '9'
    jbe .out
    add al, 'A' - '9' - 1
.out:
    out PORT_E9, al
    ret

ZEL_LIB

ROM_END start
