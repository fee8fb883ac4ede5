; COM1 as a BIOS probes it: the divisor latch (12 = 9600 baud) read back, the scratch
; register, loopback with the modem-control lines mirrored in the modem status and a
; byte coming back with IRQ 4 while the processor sleeps in HLT, then a line sent
; through the transmitter holding register for the host to capture.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "storage.inc"

COM1 equ 0x3F8

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    cld
    post 0x50
    call pic_setup
    mov al, 4
    call irq_unmask

    mov dx, COM1 + 3
    mov al, 0x80                ; DLAB
    out dx, al
    mov dx, COM1
    mov al, 12
    out dx, al
    inc dx
    xor al, al
    out dx, al
    mov dx, COM1
    in al, dx
    cmp al, 12
    jne fail
    mov dx, COM1 + 3
    mov al, 0x03                ; 8 data bits, 1 stop, no parity, DLAB off
    out dx, al
    in al, dx
    cmp al, 0x03
    jne fail
    mov dx, COM1
    in al, dx                   ; receive buffer now, not the divisor
    mov dx, COM1 + 7
    mov al, 0x55
    out dx, al
    in al, dx
    cmp al, 0x55
    jne fail
    mov dx, COM1 + 5
    in al, dx
    and al, 0x60                ; transmitter empty
    cmp al, 0x60
    jne fail
    post 0x51

    mov dx, COM1 + 4
    mov al, 0x1F                ; loopback, DTR, RTS, OUT1, OUT2
    out dx, al
    mov dx, COM1 + 6
    in al, dx
    and al, 0xF0
    cmp al, 0xF0
    jne fail
    mov dx, COM1 + 1
    mov al, 0x01                ; received-data interrupt
    out dx, al
    mov dx, COM1
    mov al, 'Z'
    out dx, al
    mov dx, COM1 + 5
    in al, dx
    test al, 0x40               ; still shifting out
    jnz fail
    mov bl, 4
    call wait_irq
    jc fail
    mov dx, COM1 + 2
    in al, dx
    cmp al, 0x04                ; received data available
    jne fail
    mov dx, COM1 + 5
    in al, dx
    test al, 0x01
    jz fail
    mov dx, COM1
    in al, dx
    cmp al, 'Z'
    jne fail
    mov dx, COM1 + 5
    in al, dx
    test al, 0x01
    jnz fail
    post 0x52

    mov dx, COM1 + 1
    xor al, al
    out dx, al
    mov dx, COM1 + 4
    mov al, 0x03                ; loopback off
    out dx, al
    mov si, line
.send:
    cs lodsb
    test al, al
    jz .sent
    mov ah, al
    mov dx, COM1 + 5
.wait:
    in al, dx
    test al, 0x20
    jz .wait
    mov dx, COM1
    mov al, ah
    out dx, al
    jmp .send
.sent:
    mov dx, COM1 + 5
.drain:
    in al, dx
    test al, 0x40
    jz .drain
    post 0xAA
    halt_forever

fail:
    post 0xEE
    halt_forever

line: db "zel COM1: hello", 13, 10, "second line", 10, 0

STORAGE_LIB
ZEL_LIB

ROM_END start
