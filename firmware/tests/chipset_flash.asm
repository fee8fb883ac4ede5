; The chipset as firmware sees it, run from the reset vector out of the flash chip
; (an SST 49LF002A): PCI configuration mechanism #1 finds the 82815EP host bridge and
; the ICH2 LPC bridge; with BIOS write enable set, the JEDEC software-ID sequence
; through the E/F legacy window returns the chip's ids (BFh, 57h) and a byte program
; lands in the array; PAM0 shadows the F segment into RAM and back.
; POST 21h-26h mark the steps; ends with AAh (pass) or EEh (fail).
%define ROM_SIZE 0x40000
%include "zel.inc"

PCI_ADDR        equ 0xCF8
PCI_DATA        equ 0xCFC

; pci_cfg ADDRESS: select a configuration dword (clobbers EAX, DX)
%macro pci_cfg 1
    mov eax, %1
    mov dx, PCI_ADDR
    out dx, eax
%endmacro

; pci_write_byte ADDRESS, REG, VALUE: one byte of the selected function's register
%macro pci_write_byte 3
    pci_cfg %1 | (%2 & 0xFC)
    mov dx, PCI_DATA + (%2 & 3)
    mov al, %3
    out dx, al
%endmacro

HOST_BRIDGE     equ 0x80000000      ; bus 0, device 0, function 0
LPC_BRIDGE      equ 0x8000F800      ; bus 0, device 31, function 0
BIOS_CNTL       equ 0x4E
PAM0            equ 0x59

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00

    post 0x21
    pci_cfg HOST_BRIDGE
    mov dx, PCI_DATA
    in eax, dx
    cmp eax, 0x11308086
    jne fail

    post 0x22
    pci_cfg LPC_BRIDGE
    mov dx, PCI_DATA
    in eax, dx
    cmp eax, 0x24408086
    jne fail

    ; F000:xxxx is chip offset 30000h + xxxx; the chip decodes command addresses on
    ; A14-A0, so F000:5555 and F000:2AAA are its 5555h and 2AAAh.
    post 0x23
    pci_write_byte LPC_BRIDGE, BIOS_CNTL, 0x01
    mov ax, 0xF000
    mov ds, ax
    mov byte [0x5555], 0xAA
    mov byte [0x2AAA], 0x55
    mov byte [0x5555], 0x90
    mov al, [0x0000]
    mov ah, [0x0001]
    mov byte [0x0000], 0xF0
    cmp ax, 0x57BF
    jne fail
    mov al, [0x0000]
    cmp al, [cs:start]              ; array reads again
    jne fail

    post 0x24
    cmp byte [blank], 0xFF
    jne fail
    mov byte [0x5555], 0xAA
    mov byte [0x2AAA], 0x55
    mov byte [0x5555], 0xA0
    mov byte [blank], 0x5A
    cmp byte [blank], 0x5A
    jne fail
    pci_write_byte LPC_BRIDGE, BIOS_CNTL, 0x00
    mov byte [blank + 1], 0x00      ; write protected now: dropped
    cmp byte [blank + 1], 0xFF
    jne fail

    ; Shadow: read the flash and write RAM, copy the segment onto itself, then read
    ; and write RAM; finally back to the flash.
    post 0x25
    pci_write_byte HOST_BRIDGE, PAM0, 0x20
    mov ax, 0xF000
    mov ds, ax
    mov es, ax
    xor si, si
    xor di, di
    mov cx, 0x4000
    cld
    rep movsd
    pci_write_byte HOST_BRIDGE, PAM0, 0x30
    mov byte [blank + 1], 0x33
    cmp byte [blank + 1], 0x33
    jne fail
    cmp byte [blank], 0x5A          ; the copy carried the programmed byte
    jne fail

    post 0x26
    pci_write_byte HOST_BRIDGE, PAM0, 0x00
    cmp byte [blank + 1], 0xFF      ; the flash again
    jne fail

    puts_e9 e9_pass
    post POST_PASS
    halt_forever

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

ZEL_LIB

e9_pass db "chipset test: pass", 10, 0
e9_fail db "chipset test: FAIL", 10, 0

blank:
    times 16 db 0xFF

ROM_END start
