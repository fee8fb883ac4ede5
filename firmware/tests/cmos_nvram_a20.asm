; CMOS contents generated from the machine's configuration, an NVRAM byte kept across
; machine re-creation through the CMOS image file, and A20 switched off and on through
; the keyboard controller's output port (8042 command D1h).
;
; A run that finds NVRAM byte 40h unset checks the values the device manager generated
; (when CMOS 15h shows them: a machine with a CMOS image file keeps the image's bytes
; instead), stores the marker and ends with POST A1h; a run that finds the marker ends
; with AAh. So one machine with a CMOS image, created twice, ends A1h then AAh.
; Expects memory/megs = 16: base memory 640 KiB, extended 15360 KiB (3C00h).
%define ROM_SIZE 0x40000
%include "zel.inc"

NVRAM_MARK_INDEX equ 0x40
NVRAM_MARK       equ 0x5A
POST_FIRST_RUN   equ 0xA1

; cmos_read INDEX -> AL (NMI stays enabled: bit 7 of the index clear)
%macro cmos_read 1
    mov al, %1
    out 0x70, al
    in al, 0x71
%endmacro

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 0x7C00
    post 0x31
    ; A20 through the keyboard controller: off, the 1 MiB wrap is visible; on again.
    post 0x33
    call kbc_wait_input
    mov al, 0xD1
    out 0x64, al
    call kbc_wait_input
    mov al, 0xDD            ; output port: reset line high, A20 (bit 1) off
    out 0x60, al
    call kbc_wait_input
    mov ax, 0xFFFF
    mov es, ax
    mov byte [0x0500], 0x11
    mov byte [es:0x0510], 0x22      ; FFFF:0510 = 100500h folds onto 000500h
    cmp byte [0x0500], 0x22
    jne fail

    post 0x34
    mov al, 0xD1
    out 0x64, al
    call kbc_wait_input
    mov al, 0xDF            ; A20 on
    out 0x60, al
    call kbc_wait_input
    mov byte [es:0x0510], 0x33
    cmp byte [0x0500], 0x22
    jne fail
    cmp byte [es:0x0510], 0x33
    jne fail

    ; NVRAM across machine re-creation.
    post 0x35
    cmos_read NVRAM_MARK_INDEX
    cmp al, NVRAM_MARK
    je .second_run
    cmos_read 0x15
    cmp al, 0x80
    jne .store_mark
    call check_generated
    puts_e9 e9_values
.store_mark:
    mov al, NVRAM_MARK_INDEX
    out 0x70, al
    mov al, NVRAM_MARK
    out 0x71, al
    puts_e9 e9_first
    post POST_FIRST_RUN
    halt_forever
.second_run:
    puts_e9 e9_pass
    post POST_PASS
    halt_forever

; The memory sizes the device manager wrote (IBM AT CMOS layout) and the checksum.
check_generated:

    ; Memory sizes the device manager wrote (IBM AT CMOS layout).
    cmos_read 0x15
    cmp al, 0x80
    jne fail_near
    cmos_read 0x16
    cmp al, 0x02
    jne fail_near
    cmos_read 0x17
    cmp al, 0x00
    jne fail_near
    cmos_read 0x18
    cmp al, 0x3C
    jne fail_near
    cmos_read 0x31
    cmp al, 0x3C
    jne fail_near

    ; The checksum at 2Eh (high) / 2Fh (low) is the sum of 10h-2Dh.
    post 0x32
    xor bx, bx
    mov cl, 0x10
.sum:
    mov al, cl
    out 0x70, al
    in al, 0x71
    xor ah, ah
    add bx, ax
    inc cl
    cmp cl, 0x2E
    jb .sum
    cmos_read 0x2E
    cmp al, bh
    jne fail_near
    cmos_read 0x2F
    cmp al, bl
    jne fail_near

    ret
fail_near:
    jmp fail

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

; Waits until the 8042 input buffer is empty (status bit 1 clear).
kbc_wait_input:
    in al, 0x64
    test al, 0x02
    jnz kbc_wait_input
    ret

ZEL_LIB

e9_values: db "cmos test: configuration values ok", 10, 0
e9_first: db "cmos test: first run, NVRAM marker stored", 10, 0
e9_pass:  db "cmos test: pass", 10, 0
e9_fail:  db "cmos test: FAIL", 10, 0

ROM_END start
