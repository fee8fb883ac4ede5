; The VBE display extension from firmware: 640 x 480 at 8 bits per pixel through the
; index/data ports FF80h/FF81h, two DAC entries, and pixels written through the
; 64 KB banks of the A0000h window; the headless driver's --screen capture must show
; them. Ends with POST AAh and a halt.
%define ROM_SIZE 0x40000
%include "zel.inc"

VBE_INDEX equ 0xFF80
VBE_DATA  equ 0xFF81

; vbe_write INDEX, VALUE
%macro vbe_write 2
    mov dx, VBE_INDEX
    mov ax, %1
    out dx, ax
    mov dx, VBE_DATA
    mov ax, %2
    out dx, ax
%endmacro

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    cld
    post 0x51
    ; The interface must answer with its identification before anything else.
    mov dx, VBE_INDEX
    xor ax, ax
    out dx, ax
    mov dx, VBE_DATA
    in ax, dx
    cmp ax, 0xB0C0
    jne fail
    vbe_write 1, 640
    vbe_write 2, 480
    vbe_write 3, 0              ; 8 bits per pixel
    vbe_write 4, 1

    post 0x52
    ; DAC entry 1 white, entry 2 yellow (6-bit components).
    mov dx, 0x3C8
    mov al, 1
    out dx, al
    inc dx
    mov si, dac
    mov cx, 6
.dac:
    cs lodsb
    out dx, al
    loop .dac

    post 0x53
    mov ax, 0xA000
    mov es, ax
    ; Bank 0: the first line white.
    xor di, di
    mov cx, 640
    mov al, 1
    rep stosb
    ; Bank 4 starts at byte 262144 = line 409, column 384: a yellow pixel there, and
    ; one at the last pixel of the screen (byte 307199 = bank 4, offset AFFFh).
    vbe_write 5, 4
    mov byte [es:0], 2
    mov byte [es:0xAFFF], 2

    post POST_PASS
    halt_forever

fail:
    post POST_FAIL
    halt_forever

ZEL_LIB

dac: db 63, 63, 63, 63, 63, 0

ROM_END start
