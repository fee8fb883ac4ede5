; Text mode 3 programmed straight into the VGA registers, two glyphs loaded into
; character map 0 of plane 2 the way a video BIOS loads a font, and a few cells
; written in odd/even mode; the headless driver's --screen capture must show them
; (PNG) and spell them (UTF-8 text). Ends with POST AAh and a halt.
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
    post 0x41
    vga_set_regs mode03

    post 0x42
    ; Plane 2 alone, sequential addressing, A0000h window (IBM VGA Technical
    ; Reference, loading a character font).
    mov dx, 0x3C4
    mov ax, 0x0402
    out dx, ax
    mov ax, 0x0704
    out dx, ax
    mov dx, 0x3CE
    mov ax, 0x0204
    out dx, ax
    mov ax, 0x0005
    out dx, ax
    mov ax, 0x0406
    out dx, ax
    mov ax, 0xA000
    mov es, ax
    mov di, 'Z' * 32
    mov si, glyph_z
    mov cx, 16
    rep cs movsb
    mov di, 0xB0 * 32
    mov si, glyph_shade
    mov cx, 16
    rep cs movsb
    ; Back to text: planes 0 and 1, odd/even, B8000h window.
    mov dx, 0x3C4
    mov ax, 0x0302
    out dx, ax
    mov ax, 0x0204
    out dx, ax
    mov dx, 0x3CE
    mov ax, 0x0004
    out dx, ax
    mov ax, 0x1005
    out dx, ax
    mov ax, 0x0E06
    out dx, ax

    post 0x43
    mov ax, 0xB800
    mov es, ax
    xor di, di
    mov cx, 80 * 25
    mov ax, 0x0720
    rep stosw
    mov word [es:0], 0x1F5A             ; 'Z', white on blue
    mov word [es:2], 0x1F5A
    mov word [es:160], 0x4EB0           ; light shade, yellow on red
    ; Cursor after the two letters; shape: lines 14-15.
    mov dx, 0x3D4
    mov ax, 0x0E0A
    out dx, ax
    mov ax, 0x0F0B
    out dx, ax
    mov ax, 0x000E
    out dx, ax
    mov ax, 0x020F
    out dx, ax

    post POST_PASS
    halt_forever

VGA_LIB

mode03: db 0x67
        db 0x00, 0x03, 0x00, 0x02
        db 0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00
        db 0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF
        db 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF
        db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A
        db 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00
glyph_z:     db 0x00, 0x00, 0xFE, 0xC6, 0x8C, 0x18, 0x30, 0x60, 0xC2, 0xC6, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00
glyph_shade: db 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88

ROM_END start
