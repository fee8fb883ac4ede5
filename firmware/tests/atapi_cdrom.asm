; The ATAPI CD-ROM on the primary slave as a BIOS finds and reads it: the packet
; signature, IDENTIFY DEVICE aborted, IDENTIFY PACKET DEVICE, TEST UNIT READY, READ
; CAPACITY, READ(10) of the primary volume descriptor, and REQUEST SENSE after a read
; beyond the disc. Completions are awaited with IRQ 14 in HLT. With no medium in the
; drive the ROM stops at POST ABh after checking the NOT READY / medium not present
; sense; with a disc it ends with AAh.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "storage.inc"

BUF     equ 0x2000
ST_BSY  equ 0x80
ST_DRQ  equ 0x08
ST_ERR  equ 0x01

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    cld
    post 0x60
    call pic_setup
    mov al, 14
    call irq_unmask
    mov dx, 0x1F6
    mov al, 0xB0                ; device 1
    out dx, al
    call wait_not_busy
    jc fail
    mov dx, 0x1F4
    in al, dx
    cmp al, 0x14
    jne fail
    inc dx
    in al, dx
    cmp al, 0xEB
    jne fail

    mov dx, 0x1F7               ; IDENTIFY DEVICE: a packet device aborts it
    mov al, 0xEC
    out dx, al
    mov bl, 14
    call wait_irq
    jc fail
    mov dx, 0x1F7
    in al, dx
    test al, ST_ERR
    jz fail
    mov dx, 0x1F1
    in al, dx
    test al, 0x04
    jz fail
    mov dx, 0x1F5
    in al, dx
    cmp al, 0xEB
    jne fail

    mov dx, 0x1F7               ; IDENTIFY PACKET DEVICE
    mov al, 0xA1
    out dx, al
    mov bl, 14
    call wait_irq
    jc fail
    mov dx, 0x1F7
    in al, dx
    test al, ST_DRQ
    jz fail
    mov di, BUF
    mov cx, 256
    mov dx, 0x1F0
    rep insw
    cmp word [BUF], 0x85C0
    jne fail
    post 0x61

    mov si, pkt_tur
    call packet
    jc fail
    call packet_data
    jnc .ready
    mov si, pkt_sense           ; no disc: NOT READY, medium not present
    call packet
    jc fail
    call packet_data
    jc fail
    cmp byte [BUF + 2], 0x02
    jne fail
    cmp byte [BUF + 12], 0x3A
    jne fail
    post 0xAB
    halt_forever
.ready:
    post 0x62

    mov si, pkt_capacity
    call packet
    jc fail
    call packet_data
    jc fail
    cmp dword [BUF + 4], 0x00080000    ; 2048, big-endian
    jne fail
    cmp word [BUF], 0           ; last block below 64k blocks
    jne fail
    cmp byte [BUF + 2], 0
    jne fail
    cmp byte [BUF + 3], 16      ; at least the volume descriptors
    jb fail
    post 0x63

    mov si, pkt_read16
    call packet
    jc fail
    call packet_data
    jc fail
    cmp byte [BUF], 1           ; primary volume descriptor
    jne fail
    cmp dword [BUF + 1], 'CD00'
    jne fail
    cmp byte [BUF + 5], '1'
    jne fail
    cmp dword [BUF + 40], 'ZELC'   ; volume identifier given by the test
    jne fail
    post 0x64

    mov si, pkt_read_bad
    call packet
    jc fail
    call packet_data
    jnc fail
    mov dx, 0x1F1
    in al, dx
    shr al, 4
    cmp al, 0x05                ; ILLEGAL REQUEST
    jne fail
    mov si, pkt_sense
    call packet
    jc fail
    call packet_data
    jc fail
    cmp byte [BUF], 0xF0
    jne fail
    cmp byte [BUF + 2], 0x05
    jne fail
    cmp byte [BUF + 12], 0x21   ; logical block address out of range
    jne fail
    post 0xAA
    halt_forever

fail:
    post 0xEE
    halt_forever

pkt_tur:      db 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
pkt_sense:    db 0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0
pkt_capacity: db 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
pkt_read16:   db 0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0, 0, 0
pkt_read_bad: db 0x28, 0, 0x7F, 0xFF, 0xFF, 0x00, 0, 0, 1, 0, 0, 0

wait_not_busy:
    mov cx, 0xFFFF
    mov dx, 0x1F7
.poll:
    in al, dx
    test al, ST_BSY
    jz .ok
    loop .poll
    stc
    ret
.ok:
    clc
    ret

; packet: PACKET command with a 2048-byte limit, then the 12 bytes at CS:SI.
packet:
    mov dx, 0x1F1
    xor al, al
    out dx, al
    mov dx, 0x1F4
    out dx, al
    inc dx
    mov al, 0x08
    out dx, al
    mov dx, 0x1F7
    mov al, 0xA0
    out dx, al
    mov cx, 0xFFFF
.poll:
    in al, dx
    test al, ST_BSY
    jnz .next
    test al, ST_DRQ
    jnz .send
.next:
    loop .poll
    stc
    ret
.send:
    mov dx, 0x1F2               ; interrupt reason: command out
    in al, dx
    and al, 3
    cmp al, 1
    jne .bad
    mov dx, 0x1F0
    mov cx, 6
.word:
    cs lodsw
    out dx, ax
    loop .word
    clc
    ret
.bad:
    stc
    ret

; packet_data: the data blocks into BUF until the command completes; CF on ERR.
packet_data:
    mov di, BUF
.next:
    mov bl, 14
    call wait_irq
    jc .bad
    mov dx, 0x1F7
    in al, dx
    test al, ST_ERR
    jnz .bad
    test al, ST_DRQ
    jz .done
    mov dx, 0x1F4
    in al, dx
    mov cl, al
    inc dx
    in al, dx
    mov ch, al
    shr cx, 1
    mov dx, 0x1F0
    rep insw
    jmp .next
.done:
    clc
    ret
.bad:
    stc
    ret

STORAGE_LIB
ZEL_LIB

ROM_END start
