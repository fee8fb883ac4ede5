; Mode 13h (320 x 200, 256 colours) programmed straight into the VGA registers, three
; DAC entries, and a few pixels drawn through the chain-4 window; the headless
; driver's --screen capture must show them. Ends with POST AAh and a halt.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "vga_regs.inc"

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    cld
    post 0x31
    vga_set_regs mode13

    post 0x32
    ; DAC entries 1, 2, 3: red, green, blue at full intensity (6-bit components).
    mov dx, 0x3C8
    mov al, 1
    out dx, al
    inc dx
    mov si, dac
    mov cx, 9
.dac:
    cs lodsb
    out dx, al
    loop .dac

    post 0x33
    mov ax, 0xA000
    mov es, ax
    ; A 20 x 20 red square with its corner at (10, 20).
    mov di, 20 * 320 + 10
    mov bx, 20
.row:
    mov al, 1
    mov cx, 20
    rep stosb
    add di, 320 - 20
    dec bx
    jnz .row
    mov byte [es:199 * 320 + 319], 2    ; green, bottom right
    mov byte [es:0], 3                  ; blue, top left

    post POST_PASS
    halt_forever

VGA_LIB

mode13: db 0x63
        db 0x01, 0x0F, 0x00, 0x0E
        db 0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00
        db 0x00, 0x00, 0x00, 0x9C, 0x0E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF
        db 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF
        db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A
        db 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00
dac:    db 63, 0, 0, 0, 63, 0, 0, 0, 63

ROM_END start
