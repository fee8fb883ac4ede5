; The BIOS shadows itself: F0000h-FFFFFh is copied from the flash window into RAM
; through the i815EP's PAM register 59h (bits 5:4: 10b write RAM / read bus, then 11b
; read and write RAM, then 01b read-only RAM), and execution continues from the copy.
; To prove the code runs from RAM, a patched immediate in the shadow (the flash still
; holds the original) must be what the processor executes, including after the PAM
; change that brings the shadow into view. Ends with POST AAh (pass) or EEh (fail).
%define ROM_SIZE 0x40000
%include "zel.inc"

PCI_ADDR   equ 0xCF8
PCI_DATA   equ 0xCFC
PAM0_DWORD equ 0x80000058       ; host bridge 0:0.0, registers 58h-5Bh; 59h is byte 1

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    post 0x41
    ; Identify the host bridge: vendor 8086h, device 1130h.
    mov eax, 0x80000000
    mov dx, PCI_ADDR
    out dx, eax
    mov dx, PCI_DATA
    in eax, dx
    cmp eax, 0x11308086
    jne fail

    post 0x42
    mov bl, 0x20                ; reads from the flash window, writes to RAM
    call set_pam0
    push ds
    push es
    mov ax, 0xF000
    mov ds, ax
    mov es, ax
    xor si, si
    xor di, di
    mov cx, 0x8000
    cld
    rep movsw                   ; the F segment onto itself: flash -> RAM
    pop es
    pop ds

    post 0x43
    mov bl, 0x30                ; read and write RAM
    call set_pam0
    ; Patch the shadow copy's immediate: the flash keeps 11h.
    push ds
    mov ax, 0xF000
    mov ds, ax
    mov byte [patched + 1], 0x5A
    pop ds
    mov bl, 0x10                ; read-only RAM: the shadow is now the BIOS
    call set_pam0
    ; Data reads see the shadow...
    push ds
    mov ax, 0xF000
    mov ds, ax
    cmp byte [patched + 1], 0x5A
    pop ds
    jne fail
    post 0x44
    ; ...and so must instruction fetches, even of code fetched from the flash before.
    jmp near continue_in_ram

continue_in_ram:
    post 0x45
patched:
    mov al, 0x11
    cmp al, 0x5A
    jne fail
    ; Writes with read-only shadow go to the bus: the shadow copy stays as it is.
    push ds
    mov ax, 0xF000
    mov ds, ax
    mov byte [patched + 1], 0x77
    cmp byte [patched + 1], 0x5A
    pop ds
    jne fail

    puts_e9 e9_pass
    post POST_PASS
    halt_forever

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

; set_pam0: register 59h of the host bridge = BL (other bytes of the dword kept).
set_pam0:
    mov eax, PAM0_DWORD
    mov dx, PCI_ADDR
    out dx, eax
    mov dx, PCI_DATA + 1
    mov al, bl
    out dx, al
    ret

ZEL_LIB

e9_pass: db "shadow test: running from the RAM copy; pass", 10, 0
e9_fail: db "shadow test: FAIL", 10, 0

ROM_END start
