; The IDE master disk as a BIOS drives it: IDENTIFY DEVICE, READ SECTORS in LBA and
; CHS addressing, WRITE SECTORS read back, out-of-range requests ending with ERR and
; IDNF or ABRT, and a 1 MiB sequential PIO read, each completion awaited with IRQ 14
; while the processor sleeps in HLT. The test makes the image: 64 cylinders, 4 heads,
; 17 sectors; sector n holds n as a dword, then bytes (n + offset) AND FFh.
; POST B0h marks the start of the 1 MiB read, AAh the pass, EEh a failure.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "storage.inc"

CYLS    equ 64
HEADS   equ 4
SPT     equ 17
TOTAL   equ CYLS * HEADS * SPT
BUF     equ 0x1000
ST_BSY  equ 0x80
ST_DRDY equ 0x40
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
    post 0x30
    ; the CMOS announces exactly this disk: type 47 with its geometry, no floppy
    mov si, cmos_table
    call cmos_check
    jc fail
    call pic_setup
    mov al, 14
    call irq_unmask
    mov dx, 0x1F6
    mov al, 0xA0
    out dx, al
    call wait_ready
    jc fail

    ; IDENTIFY DEVICE
    mov dx, 0x1F7
    mov al, 0xEC
    out dx, al
    call wait_data
    jc fail
    mov di, BUF
    mov cx, 256
    mov dx, 0x1F0
    rep insw
    cmp word [BUF + 0 * 2], 0x0040
    jne fail
    cmp word [BUF + 1 * 2], CYLS
    jne fail
    cmp word [BUF + 3 * 2], HEADS
    jne fail
    cmp word [BUF + 6 * 2], SPT
    jne fail
    cmp word [BUF + 60 * 2], TOTAL & 0xFFFF
    jne fail
    cmp word [BUF + 61 * 2], TOTAL >> 16
    jne fail
    cmp word [BUF + 27 * 2], 'Z' * 256 + 'E'    ; model string, first character high
    jne fail
    mov dx, 0x1F7
    in al, dx
    test al, ST_DRQ | ST_BSY
    jnz fail
    post 0x31

    ; READ SECTORS, LBA 100, two sectors
    mov al, 2
    mov bl, 100
    xor cx, cx
    mov bh, 0xE0
    call task_file
    mov al, 0x20
    call command
    mov si, 100
    call read_check
    jc fail
    mov si, 101
    call read_check
    jc fail
    mov dx, 0x1F7
    in al, dx
    test al, ST_DRQ | ST_ERR
    jnz fail
    post 0x32

    ; READ SECTORS, CHS cylinder 1 head 2 sector 5 = LBA (1 * 4 + 2) * 17 + 4 = 106
    mov al, 1
    mov bl, 5
    mov cx, 1
    mov bh, 0xA2
    call task_file
    mov al, 0x20
    call command
    mov si, 106
    call read_check
    jc fail
    post 0x33

    ; WRITE SECTORS, LBA 4000 (0FA0h, beyond the 1 MiB read below): C3h XOR offset,
    ; then read back
    mov al, 1
    mov bl, 0xA0
    mov cx, 0x0F
    mov bh, 0xE0
    call task_file
    mov al, 0x30
    call command
    call wait_drq                ; DRQ for the first sector comes without an interrupt
    jc fail
    mov di, BUF
    xor cx, cx
.fill:
    mov al, cl
    xor al, 0xC3
    stosb
    inc cx
    cmp cx, 512
    jb .fill
    mov si, BUF
    mov cx, 256
    mov dx, 0x1F0
    rep outsw
    mov bl, 14
    call wait_irq
    jc fail
    mov dx, 0x1F7
    in al, dx
    test al, ST_ERR | ST_DRQ | ST_BSY
    jnz fail
    mov al, 1
    mov bl, 0xA0
    mov cx, 0x0F
    mov bh, 0xE0
    call task_file
    mov al, 0x20
    call command
    call wait_data
    jc fail
    mov di, BUF
    mov cx, 256
    mov dx, 0x1F0
    rep insw
    xor bx, bx
.cmp:
    mov al, bl
    xor al, 0xC3
    cmp [BUF + bx], al
    jne fail
    inc bx
    cmp bx, 512
    jb .cmp
    post 0x34

    ; Out of range: LBA TOTAL-1, two sectors -> ERR, IDNF
    mov al, 2
    mov bl, (TOTAL - 1) & 0xFF
    mov cx, (TOTAL - 1) >> 8
    mov bh, 0xE0
    call task_file
    mov al, 0x20
    call command
    mov ah, 0x10
    call expect_error
    jc fail
    ; CHS sector 0 -> ERR, ABRT
    mov al, 1
    mov bl, 0
    xor cx, cx
    mov bh, 0xA0
    call task_file
    mov al, 0x20
    call command
    mov ah, 0x04
    call expect_error
    jc fail
    ; CHS head 5 of 4 -> ERR, IDNF
    mov al, 1
    mov bl, 1
    xor cx, cx
    mov bh, 0xA5
    call task_file
    mov al, 0x20
    call command
    mov ah, 0x10
    call expect_error
    jc fail
    post 0x35

    ; 1 MiB: LBA 0-2047 in eight READ SECTORS of 256 (count 0)
    post 0xB0
    xor si, si
.chunk:
    mov ax, si
    mov cl, ah                  ; LBA bits 8-15 = cylinder low
    xor ch, ch
    xor al, al
    mov bl, 0
    mov bh, 0xE0
    call task_file
    mov al, 0x20
    call command
.sector:
    call read_check
    jc fail
    inc si
    test si, 0xFF
    jnz .sector
    cmp si, 2048
    jb .chunk
    post 0xAA
    halt_forever

; register, mask, expected value (a zero mask ends the table)
cmos_table:
    db 0x12, 0xFF, 0xF0, 0
    db 0x19, 0xFF, 0x2F, 0
    db 0x1A, 0xFF, 0x00, 0
    db 0x1B, 0xFF, CYLS, 0
    db 0x1C, 0xFF, 0, 0
    db 0x1D, 0xFF, HEADS, 0
    db 0x23, 0xFF, SPT, 0
    db 0x10, 0xFF, 0x00, 0
    db 0x14, 0xC1, 0x00, 0
    db 0, 0, 0, 0

fail:
    post 0xEE
    halt_forever

; task_file: AL sector count, BL sector number, CX cylinder, BH drive/head.
task_file:
    mov dx, 0x1F2
    out dx, al
    inc dx
    mov al, bl
    out dx, al
    inc dx
    mov al, cl
    out dx, al
    inc dx
    mov al, ch
    out dx, al
    inc dx
    mov al, bh
    out dx, al
    ret

command:
    mov dx, 0x1F7
    out dx, al
    ret

; wait_ready: BSY clear and DRDY set, by polling.
wait_ready:
    mov cx, 0xFFFF
    mov dx, 0x1F7
.poll:
    in al, dx
    test al, ST_BSY
    jnz .next
    test al, ST_DRDY
    jnz .ok
.next:
    loop .poll
    stc
    ret
.ok:
    clc
    ret

wait_drq:
    mov cx, 0xFFFF
    mov dx, 0x1F7
.poll:
    in al, dx
    test al, ST_BSY
    jnz .next
    test al, ST_DRQ
    jnz .ok
.next:
    loop .poll
    stc
    ret
.ok:
    clc
    ret

; wait_data: IRQ 14, then status without ERR and with DRQ.
wait_data:
    mov bl, 14
    call wait_irq
    jc .bad
    mov dx, 0x1F7
    in al, dx
    test al, ST_ERR | ST_BSY
    jnz .bad
    test al, ST_DRQ
    jz .bad
    clc
    ret
.bad:
    stc
    ret

; read_check: one sector into BUF; it must be LBA SI.
read_check:
    call wait_data
    jc .bad
    mov di, BUF
    mov cx, 256
    mov dx, 0x1F0
    rep insw
    cmp [BUF], si
    jne .bad
    cmp word [BUF + 2], 0
    jne .bad
    mov ax, si
    add ax, 300
    cmp [BUF + 300], al
    jne .bad
    clc
    ret
.bad:
    stc
    ret

; expect_error: IRQ 14, status ERR without DRQ, error register bits AH set.
expect_error:
    mov bl, 14
    call wait_irq
    jc .bad
    mov dx, 0x1F7
    in al, dx
    test al, ST_ERR
    jz .bad
    test al, ST_DRQ | ST_BSY
    jnz .bad
    mov dx, 0x1F1
    in al, dx
    test al, ah
    jz .bad
    clc
    ret
.bad:
    stc
    ret

STORAGE_LIB
ZEL_LIB

ROM_END start
