; The SMBus as a BIOS uses it to size memory: the ICH2 SMBus function (0:31.3) found
; and enabled through PCI configuration mechanism #1, the memory module's SPD EEPROM
; read byte by byte with byte-data transactions (start, poll, done and error status,
; write-one-to-clear), an absent slave and an unsupported protocol refused with a
; device error, a block read from the W83627HF hardware monitor, and the monitor's
; identification through its own ports 295h/296h.
; POST 3xh marks each step; ends with POST AAh (pass) or EEh (fail), then halts.
%define ROM_SIZE 0x40000
%include "zel.inc"

PCI_ADDR        equ 0xCF8
PCI_DATA        equ 0xCFC
SMB_CFG         equ 0x8000FB00      ; bus 0, device 31, function 3
SMB_BASE        equ 0x5000
SMB_STS         equ SMB_BASE + 0    ; HST_STS
SMB_CNT         equ SMB_BASE + 2    ; HST_CNT
SMB_CMD         equ SMB_BASE + 3    ; HST_CMD
SMB_ADDR        equ SMB_BASE + 4    ; XMIT_SLVA: address << 1 | read
SMB_D0          equ SMB_BASE + 5
SMB_D1          equ SMB_BASE + 6
SMB_BLOCK       equ SMB_BASE + 7
; HST_STS bits (ICH2 datasheet)
STS_BUSY        equ 0x01
STS_INTR        equ 0x02
STS_DEV_ERR     equ 0x04
STS_ERRORS      equ 0x1C            ; device error, bus collision, failed
STS_BYTE_DONE   equ 0x80
; HST_CNT: START (bit 6) with the protocol in bits 4-2
CNT_BYTE_DATA   equ 0x48
CNT_WORD_DATA   equ 0x4C
CNT_BLOCK       equ 0x54
CNT_RESERVED    equ 0x5C
SPD_ADDR        equ 0x50
HWM_ADDR        equ 0x2D
HWM_INDEX       equ 0x295
HWM_DATA        equ 0x296

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00

    ; ---- the function and its configuration ---------------------------------------
    post 0x30
    mov eax, SMB_CFG
    call pci_read32
    cmp eax, 0x24438086
    jne fail
    mov eax, SMB_CFG + 0x08
    call pci_read32
    shr eax, 8
    cmp eax, 0x0C0500               ; serial bus controller, SMBus
    jne fail

    ; Program it as for any ICH2: SMB_BASE = 5000h, HOSTC.HST_EN, I/O space on. This
    ; board decodes the fixed range; its base register stays 0.
    post 0x31
    mov eax, SMB_CFG + 0x20
    mov ecx, SMB_BASE | 1
    call pci_write32
    mov eax, SMB_CFG + 0x20
    call pci_read32
    test eax, eax
    jnz fail
    mov eax, SMB_CFG + 0x40
    mov ecx, 0x01
    call pci_write32
    mov eax, SMB_CFG + 0x04         ; the command word alone: status bits are
    mov dx, PCI_ADDR                ; write-one-to-clear and stay untouched
    out dx, eax
    mov dx, PCI_DATA
    in ax, dx
    or al, 0x01
    out dx, ax

    ; ---- one byte-data read with every status step --------------------------------
    post 0x32
    mov dx, SMB_STS
    mov al, 0xFF                    ; clear whatever is pending
    out dx, al
    in al, dx
    test al, al
    jnz fail
    mov dx, SMB_ADDR
    mov al, SPD_ADDR << 1 | 1
    out dx, al
    mov dx, SMB_CMD
    mov al, 0x02
    out dx, al
    mov dx, SMB_CNT
    mov al, CNT_BYTE_DATA
    out dx, al
    mov dx, SMB_STS
    in al, dx
    cmp al, STS_INTR                ; done, no error, no longer busy
    jne fail
    mov dx, SMB_D0
    in al, dx
    cmp al, 0x04                    ; memory type: SDRAM
    jne fail
    mov dx, SMB_STS
    mov al, STS_BUSY | 0x60         ; bits 0, 5, 6 ignore writes: nothing changes
    out dx, al
    in al, dx
    cmp al, STS_INTR
    jne fail
    mov al, STS_INTR                ; write one to clear
    out dx, al
    in al, dx
    test al, al
    jnz fail

    ; ---- the SPD's first 64 bytes, byte by byte --------------------------------------
    post 0x33
    xor di, di
    xor cx, cx                      ; CL: running sum of bytes 00h-3Eh
.spd_next:
    mov bl, SPD_ADDR
    mov ax, di
    call smb_read_byte
    jc fail
    cmp al, [cs:spd_expected + di]
    jne fail
    cmp di, 0x3F
    jae .summed
    add cl, al
.summed:
    inc di
    cmp di, spd_expected_end - spd_expected
    jb .spd_next
    ; What a BIOS checks before it sizes memory (JEDEC 21-C 4.1.2.4): byte 02h names
    ; SDRAM, the only memory the i815EP takes, and byte 3Fh is the sum of 00h-3Eh.
    mov bl, SPD_ADDR
    mov al, 0x02
    call smb_read_byte
    jc fail
    cmp al, 0x04
    jne fail
    mov bl, SPD_ADDR
    mov al, 0x3F
    call smb_read_byte
    jc fail
    cmp al, cl
    jne fail
    ; and a few bytes of the upper half
    mov si, spd_upper
.upper_next:
    cs lodsw                        ; AL = byte number, AH = value
    cmp ax, 0xFFFF
    je .upper_done
    mov bh, ah
    mov bl, SPD_ADDR
    call smb_read_byte
    jc fail
    cmp al, bh
    jne fail
    jmp .upper_next
.upper_done:

    ; ---- refused transactions --------------------------------------------------------
    ; No slave at 51h: device error, the data register untouched.
    post 0x34
    mov dx, SMB_D0
    mov al, 0x3C
    out dx, al
    mov bl, 0x51
    mov al, 0x02
    call smb_read_byte
    jnc fail
    cmp ah, STS_DEV_ERR
    jne fail
    mov dx, SMB_D0
    in al, dx
    cmp al, 0x3C
    jne fail
    mov dx, SMB_STS
    mov al, STS_DEV_ERR
    out dx, al
    in al, dx
    test al, al
    jnz fail
    ; The SPD takes byte-data reads only; a reserved protocol code has no transaction.
    post 0x35
    mov bl, SPD_ADDR
    mov al, 0x00
    mov ah, CNT_WORD_DATA
    call smb_start
    cmp al, STS_DEV_ERR
    jne fail
    mov bl, SPD_ADDR
    mov al, 0x00
    mov ah, CNT_RESERVED
    call smb_start
    cmp al, STS_DEV_ERR
    jne fail

    ; ---- block read of the hardware monitor's 48h-4Bh ------------------------------
    post 0x36
    mov dx, SMB_D0
    mov al, 4                       ; byte count
    out dx, al
    mov bl, HWM_ADDR
    mov al, 0x48
    mov ah, CNT_BLOCK
    call smb_start_nowait
    mov dx, SMB_CNT
    in al, dx                       ; restarts the block data pointer
    xor di, di
.block_next:
    mov dx, SMB_STS
    in al, dx
    test al, STS_BYTE_DONE
    jz fail
    mov dx, SMB_BLOCK
    in al, dx
    cmp al, [cs:hwm_block + di]
    jne fail
    inc di
    cmp di, 4
    jb .block_next
    mov dx, SMB_STS
    in al, dx
    cmp al, STS_BYTE_DONE | STS_INTR
    jne fail
    mov al, 0xFF
    out dx, al

    ; The register device at 69h.
    mov bl, 0x69
    mov al, 0x07
    call smb_read_byte
    jc fail
    cmp al, 0x28
    jne fail

    ; ---- the monitor through its own ports: Winbond, W83627HF -------------------------
    post 0x37
    mov al, 0x4E                    ; bank select: bank 0, vendor ID high byte
    mov ah, 0x80
    call hwm_write
    mov al, 0x4F
    call hwm_read
    cmp al, 0x5C
    jne fail
    mov al, 0x4E
    mov ah, 0x00
    call hwm_write
    mov al, 0x4F
    call hwm_read
    cmp al, 0xA3
    jne fail
    mov al, 0x58                    ; chip ID, bank 0
    call hwm_read
    cmp al, 0x21
    jne fail
    ; and the same chip ID over the SMBus
    mov bl, HWM_ADDR
    mov al, 0x58
    call smb_read_byte
    jc fail
    cmp al, 0x21
    jne fail

    puts_e9 e9_pass
    post POST_PASS
    halt_forever

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

; ---- subroutines -------------------------------------------------------------------

; pci_read32: EAX = configuration address -> EAX = the dword. pci_write32: ECX to it.
pci_read32:
    push dx
    mov dx, PCI_ADDR
    out dx, eax
    mov dx, PCI_DATA
    in eax, dx
    pop dx
    ret
pci_write32:
    push dx
    mov dx, PCI_ADDR
    out dx, eax
    mov dx, PCI_DATA
    mov eax, ecx
    out dx, eax
    pop dx
    ret

; smb_start_nowait: BL = 7-bit address (read), AL = command, AH = HST_CNT value.
; Clears the status, loads the registers and starts the transaction.
smb_start_nowait:
    push dx
    push cx
    mov cx, ax
    mov dx, SMB_STS
    mov al, 0xFF
    out dx, al
    mov dx, SMB_ADDR
    mov al, bl
    shl al, 1
    or al, 1
    out dx, al
    mov dx, SMB_CMD
    mov al, cl
    out dx, al
    mov dx, SMB_CNT
    mov al, ch
    out dx, al
    pop cx
    pop dx
    ret

; smb_start: as smb_start_nowait, then polls until the transaction ends (done or an
; error bit) -> AL = the status. Gives up with AL = FFh after 65535 polls.
smb_start:
    push cx
    push dx
    call smb_start_nowait
    mov dx, SMB_STS
    mov cx, 0xFFFF
.poll:
    in al, dx
    test al, STS_BUSY
    jnz .again
    test al, STS_INTR | STS_ERRORS
    jnz .done
.again:
    loop .poll
    mov al, 0xFF
.done:
    pop dx
    pop cx
    ret

; smb_read_byte: BL = 7-bit address, AL = command -> AL = the byte, CF clear; or CF
; set with AH = the status when the transaction ended in an error.
smb_read_byte:
    push dx
    mov ah, CNT_BYTE_DATA
    call smb_start
    mov ah, al
    cmp al, STS_INTR
    jne .error
    mov dx, SMB_D0
    in al, dx
    pop dx
    clc
    ret
.error:
    pop dx
    stc
    ret

; hwm_read: AL = register -> AL = value. hwm_write: AL = register, AH = value.
hwm_read:
    push dx
    mov dx, HWM_INDEX
    out dx, al
    inc dx
    in al, dx
    pop dx
    ret
hwm_write:
    push dx
    mov dx, HWM_INDEX
    out dx, al
    inc dx
    mov al, ah
    out dx, al
    pop dx
    ret

ZEL_LIB

; The module's SPD bytes 00h-3Fh (JEDEC SDRAM layout): 128 of 256 bytes, memory type,
; 12 rows, 9 columns, one bank, 64 bits, LVTTL, 7.5 ns, 5.4 ns, no ECC, refresh 80h,
; x8, bursts 1-8 and page, 4 internal banks, CAS latency 3, tRP/tRRD/tRCD/tRAS, 64 MB.
spd_expected:
    db 0x80, 0x08, 0x04, 0x0C, 0x09, 0x01, 0x40, 0x00
    db 0x01, 0x75, 0x54, 0x00, 0x80, 0x08, 0x00, 0x01
    db 0x8F, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0F, 0x00
    db 0x00, 0x00, 0x00, 0x14, 0x0F, 0x14, 0x2D, 0x10
    db 0x15, 0x08, 0x15, 0x08, 0x00, 0x00, 0x00, 0x00
    times 0x3E - 0x28 db 0x00
    db 0x12, 0x9D
spd_expected_end:
; (byte, value) pairs of the upper half, ended by FFFFh.
spd_upper:
    db 0x40, 0x00, 0x7E, 0x64, 0x7F, 0xFD, 0xC4, 0x6B, 0xC7, 0x00, 0xC8, 0xFF, 0xFE, 0xFF
    dw 0xFFFF
; The monitor's serial-bus address register and the three after it.
hwm_block:      db 0x2D, 0x02, 0x01, 0x44

e9_pass: db "smbus test: pass", 10, 0
e9_fail: db "smbus test: FAIL", 10, 0

ROM_END start
