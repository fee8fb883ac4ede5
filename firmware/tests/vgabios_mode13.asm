; A video option ROM started the way a system BIOS starts it (55AAh signature, shadowed
; into C0000h through the i815EP's PAM registers 5Ah-5Bh, init entry at C000:0003),
; then mode 13h through INT 10h, a pixel written with INT 10h AH=0Ch read back from
; A0000h and with AH=0Dh. Needs a VGA BIOS as vga/rom. POST AAh pass, EEh fail.
%define ROM_SIZE 0x40000
%include "zel.inc"

PCI_ADDR  equ 0xCF8
PCI_DATA  equ 0xCFC
PAM_DWORD equ 0x80000058
PIXEL_X   equ 123
PIXEL_Y   equ 45
COLOUR    equ 0x2C

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    cld
    post 0x51
    ; Every vector an IRET; the BIOS data area's base memory size.
    xor di, di
    mov cx, 256
.vectors:
    mov word [di], dummy_iret
    mov word [di + 2], 0xF000
    add di, 4
    loop .vectors
    mov word [0x413], 640

    post 0x52
    push ds
    mov ax, 0xC000
    mov ds, ax
    cmp word [0], 0xAA55
    pop ds
    jne fail
    mov bl, 0x22                ; C0000h-CFFFFh: read the adapter, write RAM
    call set_pam
    push ds
    mov ax, 0xC000
    mov ds, ax
    mov es, ax
    xor si, si
    xor di, di
    mov cx, 0x8000
    rep movsw
    pop ds
    xor ax, ax
    mov es, ax
    mov bl, 0x33                ; read and write RAM while the video BIOS starts
    call set_pam

    post 0x53
    call 0xC000:0x0003
    cli
    cld
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 0x7C00

    post 0x54
    mov ax, 0x0013
    int 0x10
    mov ah, 0x0C
    mov al, COLOUR
    xor bh, bh
    mov cx, PIXEL_X
    mov dx, PIXEL_Y
    int 0x10

    post 0x55
    push es
    mov ax, 0xA000
    mov es, ax
    cmp byte [es:PIXEL_Y * 320 + PIXEL_X], COLOUR
    pop es
    jne fail
    mov ah, 0x0D
    xor bh, bh
    mov cx, PIXEL_X
    mov dx, PIXEL_Y
    int 0x10
    cmp al, COLOUR
    jne fail

    puts_e9 e9_pass
    post POST_PASS
    halt_forever

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

dummy_iret:
    iret

; set_pam: BL = attribute for C0000h-C7FFFh (5Ah) and C8000h-CFFFFh (5Bh).
set_pam:
    mov eax, PAM_DWORD
    mov dx, PCI_ADDR
    out dx, eax
    mov dx, PCI_DATA + 2
    mov al, bl
    out dx, al
    inc dx
    out dx, al
    ret

ZEL_LIB

e9_pass: db "vgabios test: mode 13h pixel through INT 10h reads back; pass", 10, 0
e9_fail: db "vgabios test: FAIL", 10, 0

ROM_END start
