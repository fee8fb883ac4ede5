; What a vendor BIOS meets on this board: the W83627HF configuration registers entered
; with the datasheet's key, the ICH2's record of a locked BIOS write enable, and every
; reset source of the board. Run with panics ignored: each reset source first warns
; the operator, then resets the machine.
;
; The reset sources run one after the other; a phase number in RAM (which no reset
; clears) tells the restarted firmware where it is:
;   1 port 92h INIT_NOW (bit 0, 0 to 1): INIT#, the chipset keeps its registers
;   2 keyboard controller pulse FEh: INIT#
;   3 keyboard controller output port bit 0 cleared (command D1h): INIT#
;   4 CF9h RST_CNT 06h: hard reset, the chipset's registers back to their defaults
;   5 triple fault (real-mode IDT limit 0): shutdown, which the board turns into INIT#
; POST 60h..6Fh mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"

LPC_CFG         equ 0x8000F800      ; bus 0, device 31, function 0
PMBASE          equ 0x0400
SMI_EN          equ PMBASE + 0x30
SMI_STS         equ PMBASE + 0x34
TCO1_STS        equ PMBASE + 0x64
BIOS_CNTL       equ 0x4E            ; LPC bridge: bit 0 BIOSWE, bit 1 BLE
SIO_INDEX       equ 0x2E
SIO_DATA        equ 0x2F
PHASE           equ 0x0500          ; dword in low RAM: 'RS' << 16 | phase
MAGIC           equ 0x52530000

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    cld
    mov eax, [PHASE]
    mov ebx, eax
    and ebx, 0xFFFF0000
    cmp ebx, MAGIC
    jne first_boot
    movzx eax, ax
    cmp eax, 1
    je after_port92
    cmp eax, 2
    je after_kbc_pulse
    cmp eax, 3
    je after_kbc_output
    cmp eax, 4
    je after_cf9
    cmp eax, 5
    je after_shutdown
    jmp fail

first_boot:
    ; ---- W83627HF: the datasheet's entry key and registers ---------------------------
    post 0x60
    mov al, 0x87                    ; one 87h alone does not enter
    out SIO_INDEX, al
    mov al, 0x30
    out SIO_INDEX, al
    mov al, 0x5A
    out SIO_DATA, al                ; outside configuration mode: global register 30h
    mov al, 0x87
    out SIO_INDEX, al
    out SIO_INDEX, al
    mov ah, 0x20                    ; CR20: device ID
    call sio_read
    cmp al, 0x52
    jne fail
    mov ax, 0x20A5                  ; read-only
    call sio_write
    mov ah, 0x20
    call sio_read
    cmp al, 0x52
    jne fail
    mov ah, 0x21                    ; CR21: revision
    call sio_read
    cmp al, 0x17
    jne fail
    mov ax, 0x0703                  ; CR07 selects logical device 3
    call sio_write
    mov ax, 0x3001                  ; its activate register
    call sio_write
    mov ah, 0x30
    call sio_read
    cmp al, 0x01
    jne fail
    mov ah, 0x08                    ; register 08h shows the same selection
    call sio_read
    cmp al, 0x03
    jne fail
    mov al, 0xAA                    ; exit: index 30h is global register 30h again
    out SIO_INDEX, al
    mov al, 0x30
    out SIO_INDEX, al
    in al, SIO_DATA
    cmp al, 0x5A
    jne fail
    post 0x61                       ; the single 55h key still enters, 08h still selects
    mov al, 0x55
    out SIO_INDEX, al
    mov ax, 0x0804
    call sio_write
    mov ax, 0x3002
    call sio_write
    mov ax, 0x0703
    call sio_write
    mov ah, 0x30
    call sio_read
    cmp al, 0x01                    ; device 3's register, not device 4's
    jne fail
    mov al, 0xAA
    out SIO_INDEX, al

    ; ---- a locked BIOS write enable: SMI status says why ------------------------------
    post 0x62
    mov eax, LPC_CFG + 0x40
    mov ecx, PMBASE | 1
    call pci_write32
    mov dx, SMI_EN
    xor eax, eax                    ; no SMI# delivered: only the status is looked at
    out dx, eax
    mov dx, TCO1_STS
    in ax, dx
    test ax, 0x0100
    jnz fail
    mov eax, LPC_CFG + BIOS_CNTL
    mov cl, 0x02                    ; BLE
    call pci_write8
    mov cl, 0x03                    ; BIOSWE while locked
    call pci_write8
    mov dx, TCO1_STS
    in ax, dx
    test ax, 0x0100                 ; BIOSWR_STS
    jz fail
    mov dx, SMI_STS
    in eax, dx
    test eax, 0x2000                ; TCO_STS
    jz fail
    mov eax, 0x2000                 ; both clear when written with one
    out dx, eax
    in eax, dx
    test eax, 0x2000
    jnz fail
    mov dx, TCO1_STS
    mov ax, 0x0100
    out dx, ax
    in ax, dx
    test ax, 0x0100
    jnz fail

    ; ---- 1: port 92h INIT_NOW -----------------------------------------------------------
    post 0x63
    in al, 0x92
    test al, 0x01
    jnz fail
    mov dword [PHASE], MAGIC | 1
    or al, 0x01
    out 0x92, al
    jmp fail                        ; the reset never returns here

after_port92:
    post 0x64
    in al, 0x92                     ; INIT_NOW reads back as written
    test al, 0x01
    jz fail
    call pmbase_kept                ; INIT#: the chipset keeps its registers
    mov al, 0x00
    out 0x92, al
    in al, 0x92
    test al, 0x01
    jnz fail

    ; ---- 2: the keyboard controller's pulse -----------------------------------------------
    mov dword [PHASE], MAGIC | 2
    call kbc_wait
    mov al, 0xFE
    out 0x64, al
    jmp fail

after_kbc_pulse:
    post 0x65
    call pmbase_kept

    ; ---- 3: the keyboard controller's output port -------------------------------------
    mov dword [PHASE], MAGIC | 3
    call kbc_wait
    mov al, 0xD1
    out 0x64, al
    call kbc_wait
    mov al, 0xDE                    ; bit 0 (reset) low, A20 on
    out 0x60, al
    jmp fail

after_kbc_output:
    post 0x66
    call pmbase_kept

    ; ---- 4: CF9h hard reset -------------------------------------------------------------
    mov dword [PHASE], MAGIC | 4
    mov dx, 0xCF9
    mov al, 0x06
    out dx, al
    jmp fail

after_cf9:
    post 0x67
    mov eax, LPC_CFG + 0x40         ; PCIRST#: PMBASE is back at its default
    call pci_read32
    cmp eax, 1
    jne fail
    mov dx, 0xCF9
    in al, dx
    test al, 0x04
    jnz fail

    ; ---- 5: triple fault ----------------------------------------------------------------
    mov eax, LPC_CFG + 0x40
    mov ecx, PMBASE | 1
    call pci_write32
    ; In 16-bit protected mode (code segment based at F0000h, so offsets stay) with an
    ; IDT of limit 0: #UD cannot be delivered (#GP), nor can #GP (#DF), nor #DF, and
    ; the processor shuts down (Intel SDM Vol. 3A, 6.15, interrupt 8).
    mov dword [PHASE], MAGIC | 5
    o32 lgdt [cs:gdt_desc]
    o32 lidt [cs:empty_idt]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp 0x08:.protected
.protected:
    ud2
    jmp fail

after_shutdown:
    post 0x68
    call pmbase_kept
    mov dword [PHASE], 0
    post POST_PASS
    halt_forever

fail:
    mov dword [PHASE], 0
    post POST_FAIL
    halt_forever

; The PMBASE written before an INIT# reset is still there.
pmbase_kept:
    mov eax, LPC_CFG + 0x40
    call pci_read32
    cmp eax, PMBASE | 1
    jne fail
    ret

; AH = register -> AL = its value; AX = register << 8 | value is written.
sio_read:
    mov al, ah
    out SIO_INDEX, al
    in al, SIO_DATA
    ret
sio_write:
    xchg al, ah
    out SIO_INDEX, al
    xchg al, ah
    out SIO_DATA, al
    ret

kbc_wait:
    in al, 0x64
    test al, 0x02
    jnz kbc_wait
    ret

; EAX = configuration address -> EAX = the dword.
pci_read32:
    mov dx, 0xCF8
    out dx, eax
    mov dx, 0xCFC
    in eax, dx
    ret
; EAX = configuration address (dword aligned), ECX = value.
pci_write32:
    mov dx, 0xCF8
    out dx, eax
    mov dx, 0xCFC
    mov eax, ecx
    out dx, eax
    ret
; EAX = configuration address, CL = byte (EAX kept).
pci_write8:
    push eax
    mov dx, 0xCF8
    and eax, ~3
    out dx, eax
    pop eax
    push eax
    mov dx, 0xCFC
    and ax, 3
    add dx, ax
    mov al, cl
    out dx, al
    pop eax
    ret

empty_idt:
    dw 0
    dd 0
gdt:
    dq 0
    dw 0xFFFF, 0x0000               ; 08h: 16-bit code, base F0000h, limit FFFFh
    db 0x0F, 0x9B, 0x00, 0x00
gdt_desc:
    dw gdt_desc - gdt - 1
    dd 0xF0000 + gdt

ZEL_LIB
ROM_END start
