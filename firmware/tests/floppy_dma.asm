; The floppy controller as a BIOS drives it: the reset pulse and its four interrupt
; reports, SPECIFY, RECALIBRATE and SEEK with SENSE INTERRUPT STATUS, then READ DATA
; and WRITE DATA moving sectors through DMA channel 2, each completion awaited with
; IRQ 6 while the processor sleeps in HLT (so the DMA cycles run in the halt state).
; The test makes drive A a 1.44 MB image formatted by mtools with our boot sector
; ("ZELBOOT" at offset 1F0h), "SECTOR71" at the start of cylinder 1 head 1 sector 18,
; and checks the sector this ROM writes at cylinder 2 head 0 sector 1.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "storage.inc"

BUF0    equ 0x8000
BUF1    equ 0x9000
BUF2    equ 0xA000
RESULT  equ 0x0700          ; 7 result bytes

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    cld
    post 0x40
    ; the CMOS announces drive A (1.44 MB, code 4) and no hard disk
    mov si, cmos_table
    call cmos_check
    jc fail
    call pic_setup
    mov al, 6
    call irq_unmask

    ; reset pulse: DOR bit 2 low, then high again
    mov dx, 0x3F2
    mov al, 0x08
    out dx, al
    mov al, 0x0C
    out dx, al
    mov bl, 6
    call wait_irq
    jc fail
    mov cl, 0xC0
.sense4:
    call sense_int
    jc fail
    cmp al, cl
    jne fail
    test ah, ah
    jnz fail
    inc cl
    cmp cl, 0xC4
    jb .sense4
    call sense_int              ; nothing left: invalid command, one byte 80h
    jnc fail
    post 0x41

    mov al, 0x03                ; SPECIFY: step rate, head unload, head load, DMA
    call fdc_out
    mov al, 0xDF
    call fdc_out
    mov al, 0x02
    call fdc_out
    mov dx, 0x3F2
    mov al, 0x1C                ; motor A on, DMA/IRQ enabled, running, drive 0
    out dx, al

    mov al, 0x07                ; RECALIBRATE drive 0
    call fdc_out
    xor al, al
    call fdc_out
    mov bl, 6
    call wait_irq
    jc fail
    call sense_int
    jc fail
    cmp ax, 0x0020              ; PCN 0, ST0 seek end
    jne fail
    mov al, 0x0F                ; SEEK drive 0 head 1 to cylinder 1
    call fdc_out
    mov al, 0x04
    call fdc_out
    mov al, 1
    call fdc_out
    mov dx, 0x3F4
    in al, dx
    test al, 0x80               ; busy seeking: no request for master
    jnz fail
    mov bl, 6
    call wait_irq
    jc fail
    call sense_int
    jc fail
    cmp ax, 0x0124
    jne fail
    post 0x42

    ; READ DATA: cylinder 0 head 0 sectors 1-2 into BUF0 (1024 bytes, terminal count)
    mov ax, BUF0
    mov cx, 1023
    mov bl, 0x46                ; single transfer, write to memory, channel 2
    call dma_setup
    mov si, cmd_read_0
    call fdc_command
    mov bl, 6
    call wait_irq
    jc fail
    call results
    jc fail
    test byte [RESULT], 0xC0
    jnz fail
    cmp byte [RESULT + 5], 3    ; next sector
    jne fail
    cmp word [BUF0 + 510], 0xAA55
    jne fail
    cmp dword [BUF0 + 0x1F0], 'ZELB'
    jne fail
    cmp word [BUF0 + 0x200], 0xFFF0    ; FAT: media descriptor F0h, FFh
    jne fail
    post 0x43

    ; READ DATA: cylinder 1 head 1 sector 18 (logical sector 71) into BUF1
    mov ax, BUF1
    mov cx, 511
    mov bl, 0x46
    call dma_setup
    mov si, cmd_read_71
    call fdc_command
    mov bl, 6
    call wait_irq
    jc fail
    call results
    jc fail
    test byte [RESULT], 0xC0
    jnz fail
    cmp dword [BUF1], 'SECT'
    jne fail
    cmp dword [BUF1 + 4], 'OR71'
    jne fail
    post 0x44

    ; WRITE DATA: BUF2 to cylinder 2 head 0 sector 1
    mov di, BUF2
    xor cx, cx
.fill:
    mov al, cl
    xor al, 0x5A
    stosb
    inc cx
    cmp cx, 512
    jb .fill
    mov dword [BUF2], 'ZELW'
    mov ax, BUF2
    mov cx, 511
    mov bl, 0x4A                ; single transfer, read from memory, channel 2
    call dma_setup
    mov si, cmd_write
    call fdc_command
    mov bl, 6
    call wait_irq
    jc fail
    call results
    jc fail
    test byte [RESULT], 0xC0
    jnz fail
    post 0x45

    ; READ DATA of sector 20 on an 18-sector track: abnormal termination
    mov ax, BUF1
    mov cx, 511
    mov bl, 0x46
    call dma_setup
    mov si, cmd_read_bad
    call fdc_command
    mov bl, 6
    call wait_irq
    jc fail
    call results
    jc fail
    mov al, [RESULT]
    and al, 0xC0
    cmp al, 0x40
    jne fail
    post 0xAA
    halt_forever

cmos_table:
    db 0x10, 0xFF, 0x40, 0
    db 0x14, 0xC1, 0x01, 0
    db 0x12, 0xFF, 0x00, 0
    db 0x19, 0xFF, 0x00, 0
    db 0, 0, 0, 0

fail:
    post 0xEE
    halt_forever

cmd_read_0:   db 9, 0xE6, 0x00, 0, 0, 1, 2, 18, 0x1B, 0xFF
cmd_read_71:  db 9, 0xE6, 0x04, 1, 1, 18, 2, 18, 0x1B, 0xFF
cmd_write:    db 9, 0xC5, 0x00, 2, 0, 1, 2, 18, 0x1B, 0xFF
cmd_read_bad: db 9, 0xE6, 0x00, 0, 0, 20, 2, 20, 0x1B, 0xFF

; fdc_out: AL to the FIFO once the controller asks for a byte (RQM, DIO = 0).
fdc_out:
    push cx
    push dx
    mov ah, al
    mov cx, 0xFFFF
    mov dx, 0x3F4
.poll:
    in al, dx
    and al, 0xC0
    cmp al, 0x80
    je .ok
    loop .poll
    pop dx
    pop cx
    stc
    ret
.ok:
    mov al, ah
    mov dx, 0x3F5
    out dx, al
    pop dx
    pop cx
    clc
    ret

; fdc_in: AL from the FIFO once a result byte waits (RQM, DIO = 1); CF when none.
fdc_in:
    push cx
    push dx
    mov cx, 0xFFFF
    mov dx, 0x3F4
.poll:
    in al, dx
    and al, 0xC0
    cmp al, 0xC0
    je .ok
    cmp al, 0x80                ; back to idle: no (more) result bytes
    je .none
    loop .poll
.none:
    pop dx
    pop cx
    stc
    ret
.ok:
    mov dx, 0x3F5
    in al, dx
    pop dx
    pop cx
    clc
    ret

; sense_int: SENSE INTERRUPT STATUS; AL = ST0, AH = PCN. CF when only 80h came back.
sense_int:
    mov al, 0x08
    call fdc_out
    call fdc_in
    jc .bad
    mov bl, al
    cmp al, 0x80
    je .one
    call fdc_in
    jc .bad
    mov ah, al
    mov al, bl
    clc
    ret
.one:
    stc
.bad:
    ret

; fdc_command: the counted bytes at CS:SI.
fdc_command:
    cs lodsb
    mov cl, al
    xor ch, ch
.next:
    cs lodsb
    push cx
    call fdc_out
    pop cx
    loop .next
    ret

; results: the seven result bytes into RESULT.
results:
    mov di, RESULT
    mov cx, 7
.next:
    push cx
    call fdc_in
    pop cx
    jc .bad
    stosb
    loop .next
    clc
.bad:
    ret

; dma_setup: channel 2, address AX (page 0), count CX, mode BL.
dma_setup:
    push ax
    mov al, 0x06                ; mask channel 2
    out 0x0A, al
    out 0x0C, al                ; flip-flop
    mov al, bl
    out 0x0B, al
    pop ax
    out 0x04, al
    mov al, ah
    out 0x04, al
    xor al, al
    out 0x81, al
    mov al, cl
    out 0x05, al
    mov al, ch
    out 0x05, al
    mov al, 0x02                ; unmask channel 2
    out 0x0A, al
    ret

STORAGE_LIB
ZEL_LIB

ROM_END start
