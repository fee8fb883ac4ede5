; Special-key bar: the ROM reads every byte the keyboard controller hands over at port
; 60h and compares it with the bytes the eight buttons must produce, in the bar's order
; (Ctrl+Alt+Del, Ctrl+Esc, Alt+Tab, Alt+Esc, Ctrl+Tab, Ctrl+F6, F1, F12), as set-1
; scan codes with 80h added for a release (IBM PC AT Technical Reference, keyboard
; scan codes; the 8042 translates while command byte bit 6 is set, as after reset).
; Each byte is echoed on port E9h as two hexadecimal digits and a blank. POST 11h: the
; ROM listens. All bytes right: "keys ok", POST AAh, halt. A wrong byte: "wrong",
; POST EEh, halt.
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
    xor bx, bx                  ; index into the expected bytes
    post 0x11

next_byte:
    in al, PORT_KBD_STATUS
    test al, 1                  ; output buffer full
    jz next_byte
    in al, PORT_KBD_DATA
    mov ah, al
    call put_hex
    cmp ah, [cs:expected + bx]
    jne wrong
    inc bx
    cmp bx, expected_end - expected
    jb next_byte
    puts_e9 msg_ok
    post POST_PASS
    halt_forever

wrong:
    puts_e9 msg_wrong
    post POST_FAIL
    halt_forever

; put_hex: AH as two hexadecimal digits and a blank on port E9h (clobbers AL).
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

expected:
    db 0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D   ; Ctrl+Alt+Del
    db 0x1D, 0x01, 0x81, 0x9D               ; Ctrl+Esc
    db 0x38, 0x0F, 0x8F, 0xB8               ; Alt+Tab
    db 0x38, 0x01, 0x81, 0xB8               ; Alt+Esc
    db 0x1D, 0x0F, 0x8F, 0x9D               ; Ctrl+Tab
    db 0x1D, 0x40, 0xC0, 0x9D               ; Ctrl+F6
    db 0x3B, 0xBB                           ; F1
    db 0x58, 0xD8                           ; F12
expected_end:

msg_ok:    db "keys ok", 0
msg_wrong: db "wrong", 0

ZEL_LIB

ROM_END start
