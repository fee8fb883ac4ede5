; System-management mode as a BIOS drives it: the ICH2 power-management block
; (PMBASE 400h, SMI_EN with GBL_SMI_EN and APMC_EN), an SMI handler copied to the
; default SMBASE (30000h, entry 38000h) that reads the state-save map (the caller's
; EAX, EIP, CS, the revision identifier), answers through the saved EBX and clears
; the APM status before RSM; SMIs from real mode and from 32-bit protected mode, an
; APM write with APMC_EN clear that raises none, an SMI through the local APIC's
; interrupt-command register, and SMBASE relocation into closed SMRAM at A0000h.
; POST 70h..77h mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "pm.inc"

LPC_CFG         equ 0x8000F800      ; bus 0, device 31, function 0
HOST_CFG        equ 0x80000000      ; bus 0, device 0, function 0
PMBASE          equ 0x0400
SMI_EN          equ PMBASE + 0x30
SMI_STS         equ PMBASE + 0x34
APM_CNT         equ 0xB2
SMRAM_REG       equ 0x70            ; host bridge: bits 3:2 decide A0000h-BFFFFh

; The handler's data, SMBASE-relative (the handler addresses it through CS).
SMM_COUNT       equ 0x7F00
SMM_APM         equ 0x7F04
SMM_EIP         equ 0x7F08
SMM_CS          equ 0x7F0C
SMM_REV         equ 0x7F10
SMM_CR0         equ 0x7F14
SMM_RELOCATE    equ 0x7F20          ; non-zero: the next SMBASE
; State-save map offsets (P6 layout).
MAP_CR0         equ 0xFFFC
MAP_EIP         equ 0xFFF0
MAP_EBX         equ 0xFFDC
MAP_EAX         equ 0xFFD0
MAP_CS          equ 0xFFAC
MAP_REV         equ 0xFEFC
MAP_SMBASE      equ 0xFEF8

DEFAULT_SMBASE  equ 0x30000
NEW_SMBASE      equ 0xA0000
%define NOT32(x) ((~(x)) & 0xFFFFFFFF)

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    cld

    post 0x70                       ; the power-management block and SMI enables
    mov eax, LPC_CFG
    call pci_read32
    cmp eax, 0x24408086
    jne fail
    mov eax, LPC_CFG + 0x40
    mov ecx, PMBASE | 1
    call pci_write32
    mov dx, SMI_EN
    mov eax, 0x21                   ; GBL_SMI_EN | APMC_EN
    out dx, eax
    in eax, dx
    cmp eax, 0x21
    jne fail

    post 0x71                       ; the handler at the default SMBASE
    mov di, DEFAULT_SMBASE >> 4
    call install_handler
    mov dword [es:SMM_RELOCATE], 0

    post 0x72                       ; an SMI from real mode through APM_CNT
    xor ebx, ebx
    mov eax, 0x12345642
apm1:
    out APM_CNT, al
apm1_next:
    cmp ebx, NOT32(0x12345642)            ; the handler's answer through the saved EBX
    jne fail
    cmp eax, 0x12345642
    jne fail
    mov ax, DEFAULT_SMBASE >> 4
    mov es, ax
    cmp dword [es:SMM_COUNT], 1
    jne fail
    cmp byte [es:SMM_APM], 0x42
    jne fail
    cmp dword [es:SMM_EIP], apm1_next
    jne fail
    cmp word [es:SMM_CS], 0xF000
    jne fail
    cmp dword [es:SMM_REV], 0x00023412
    jne fail
    mov dx, SMI_STS                 ; APM_STS cleared by the handler
    in eax, dx
    test al, 0x20
    jnz fail

    post 0x73                       ; APMC_EN clear: the write raises no SMI
    mov dx, SMI_EN
    mov eax, 0x01
    out dx, eax
    mov al, 0x43
    out APM_CNT, al
    cmp dword [es:SMM_COUNT], 1
    jne fail
    mov dx, SMI_EN
    mov eax, 0x21
    out dx, eax

    post 0x74                       ; an SMI from 32-bit protected mode
    o32 lgdt [cs:gdt_desc]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp dword 0x08:LIN(pm32)

bits 32
pm32:
    mov ax, 0x10
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, 0x7C00
    xor ebx, ebx
    mov eax, 0x77777774
    out APM_CNT, al
    cmp ebx, NOT32(0x77777774)
    jne pm_fail
    cmp dword [DEFAULT_SMBASE + SMM_COUNT], 2
    jne pm_fail
    mov eax, [DEFAULT_SMBASE + SMM_CR0]
    test al, 1                      ; PE was saved set
    jz pm_fail
    mov eax, cr0                    ; and is set again after RSM
    test al, 1
    jz pm_fail
    mov ax, cs
    cmp ax, 0x08
    jne pm_fail
    jmp 0x18:pm16

bits 16
pm16:
    mov ax, 0x20                    ; 4-GB data limits for the APIC access below
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov eax, cr0
    and al, 0xFE
    mov cr0, eax
    jmp 0xF000:real_again

real_again:
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 0x7C00

    post 0x75                       ; an SMI through the local APIC (ICR, SMI delivery)
    mov esi, 0xFEE00300
    mov eax, 0x00000200
apic1:
    mov [esi], eax
apic1_next:
    mov ax, DEFAULT_SMBASE >> 4
    mov es, ax
    cmp dword [es:SMM_COUNT], 3
    jne fail
    cmp dword [es:SMM_EIP], apic1_next
    jne fail

    post 0x76                       ; relocate SMBASE into SMRAM at A0000h
    mov eax, HOST_CFG + SMRAM_REG
    mov cl, 0x04                    ; 01b: A0000h-BFFFFh is RAM for everybody
    call pci_write8
    mov di, NEW_SMBASE >> 4
    call install_handler
    mov ax, DEFAULT_SMBASE >> 4
    mov es, ax
    mov dword [es:SMM_RELOCATE], NEW_SMBASE
    mov al, 0x46
    out APM_CNT, al
    cmp dword [es:SMM_RELOCATE], 0
    jne fail
    mov eax, HOST_CFG + SMRAM_REG
    mov cl, 0x0C                    ; 11b: RAM only while in SMM
    call pci_write8
    mov ax, NEW_SMBASE >> 4
    mov es, ax
    mov eax, [cs:smm_entry]         ; from outside SMM the handler is not visible
    cmp [es:0x8000], eax
    je fail

    post 0x77                       ; the next SMI runs the handler in SMRAM
    xor ebx, ebx
    mov eax, 0x0BADF00D
    out APM_CNT, al
    cmp ebx, NOT32(0x0BADF00D)
    jne fail
    mov eax, HOST_CFG + SMRAM_REG
    mov cl, 0x04                    ; open SMRAM to read the handler's records
    call pci_write8
    cmp dword [es:SMM_COUNT], 1
    jne fail
    cmp dword [es:MAP_SMBASE], NEW_SMBASE
    jne fail
    mov cl, 0x0C
    mov eax, HOST_CFG + SMRAM_REG
    call pci_write8

    puts_e9 e9_pass
    post POST_PASS
    halt_forever

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

; install_handler: copies the handler to DI:8000h (DI = SMBASE >> 4) and clears its
; data; leaves ES = DI.
install_handler:
    push ds
    mov es, di
    mov ax, cs
    mov ds, ax
    mov si, smm_entry
    mov di, 0x8000
    mov cx, smm_end - smm_entry
    rep movsb
    xor eax, eax
    mov di, SMM_COUNT
    mov cx, 0x40 / 4
    rep stosd
    pop ds
    ret

; ---- the SMI handler: 16-bit code at SMBASE + 8000h, CS base = SMBASE, 4-GB limits ----
smm_entry:
    inc dword [cs:SMM_COUNT]
    in al, APM_CNT
    mov [cs:SMM_APM], al
    mov eax, [cs:MAP_EIP]
    mov [cs:SMM_EIP], eax
    mov ax, [cs:MAP_CS]
    mov [cs:SMM_CS], ax
    mov eax, [cs:MAP_REV]
    mov [cs:SMM_REV], eax
    mov eax, [cs:MAP_CR0]
    mov [cs:SMM_CR0], eax
    mov eax, [cs:MAP_EAX]           ; the caller's EAX comes back inverted in EBX
    not eax
    mov [cs:MAP_EBX], eax
    mov eax, [cs:SMM_RELOCATE]
    test eax, eax
    jz .no_relocation
    mov [cs:MAP_SMBASE], eax
    mov dword [cs:SMM_RELOCATE], 0
.no_relocation:
    mov dx, SMI_STS
    mov eax, 0x20                   ; APM_STS, write one to clear
    out dx, eax
    rsm
smm_end:

bits 32
pm_fail:
    mov al, POST_FAIL
    out PORT_POST, al
.h:
    cli
    hlt
    jmp .h
bits 16

PCI_LIB16

align 8
gdt:
    dq 0
    DESC 0, 0xFFFFF, ACC_CODE0, 0xC         ; 08: flat 32-bit code
    DESC 0, 0xFFFFF, ACC_DATA0, 0xC         ; 10: flat 32-bit data
    DESC ROM_LINEAR, 0xFFFF, ACC_CODE0, 0x0 ; 18: 16-bit code at F0000h
    DESC 0, 0xFFFFF, ACC_DATA0, 0x8         ; 20: 16-bit data, 4-GB limit
gdt_end:
gdt_desc:
    dw gdt_end - gdt - 1
    dd LIN(gdt)

e9_pass: db "smm apm: pass", 10, 0
e9_fail: db "smm apm: fail", 10, 0

ZEL_LIB

ROM_END start
