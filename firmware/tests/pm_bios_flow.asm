; A BIOS-shaped flow through protected mode and SMM: fast A20, 32-bit flat mode to
; size memory in 1-MB steps (checked against the CMOS extended-memory field), back
; to real mode with 4-GB data limits, an option ROM shadowed into C8000h through the
; PAM registers, found by its 55AAh signature and checksum and initialised with a far
; call, then an SMI handler installed the way firmware does it: a relocation stub at
; the default SMBASE moves SMBASE to A0000h, the handler is copied into SMRAM which
; is then closed, and serves an APM call and the BIOS write-protect SMI (BIOS_CNTL
; lock: an attempt to set BIOSWE raises SMI# and the handler clears it again).
; POST 80h..86h mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"
%include "pm.inc"

LPC_CFG         equ 0x8000F800
HOST_CFG        equ 0x80000000
PMBASE          equ 0x0400
SMI_EN          equ PMBASE + 0x30
SMI_STS         equ PMBASE + 0x34
APM_CNT         equ 0xB2
SMRAM_REG       equ 0x70
PAM_C8000       equ 0x5B            ; low nibble: C8000h-CBFFFh
BIOS_CNTL       equ 0x4E
OPTROM_SEG      equ 0xC800
MEM_MB          equ 0x0500          ; sized memory, in MB
OPTROM_MARK     equ 0x0504
ROM_ENTRY       equ 0x0508          ; far pointer of the option ROM being called
DEFAULT_SMBASE  equ 0x30000
NEW_SMBASE      equ 0xA0000
MAP_EAX         equ 0xFFD0
MAP_EBX         equ 0xFFDC
MAP_ECX         equ 0xFFD4
MAP_SMBASE      equ 0xFEF8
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

    post 0x80                       ; fast A20, then flat 32-bit mode
    in al, PORT_A20
    or al, 2
    out PORT_A20, al
    o32 lgdt [cs:gdt_desc]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp dword 0x08:LIN(flat32)

bits 32
flat32:
    mov ax, 0x10
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, 0x7C00

    post 0x81                       ; size memory: the first megabyte that does not keep
    mov esi, 0x100000               ; a pattern ends it
.probe:
    mov eax, esi
    xor eax, 0x55AA55AA
    mov [esi + 0xFFFFC], eax
    cmp [esi + 0xFFFFC], eax
    jne .top
    not eax
    mov [esi + 0xFFFFC], eax
    cmp [esi + 0xFFFFC], eax
    jne .top
    add esi, 0x100000
    cmp esi, 0x10000000
    jb .probe
.top:
    shr esi, 20
    mov [MEM_MB], esi
    jmp 0x18:real16

bits 16
real16:
    mov ax, 0x20
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov eax, cr0
    and al, 0xFE
    mov cr0, eax
    jmp 0xF000:real_mode

real_mode:
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    ; Extended memory in CMOS 30h/31h (KB above 1 MB) against the sized memory.
    mov al, 0x31
    out 0x70, al
    in al, 0x71
    mov ah, al
    mov al, 0x30
    out 0x70, al
    in al, 0x71
    shr ax, 10                      ; KB -> MB
    inc ax
    cmp ax, [MEM_MB]
    jne fail
    mov esi, 0x00FFFFFC             ; 4-GB limits stayed: the last dword of RAM
    mov dword [esi], 0x600DF00D
    cmp dword [esi], 0x600DF00D
    jne fail
    mov si, e9_memory
    mov dx, PORT_E9
    call zel_puts
    mov ax, [MEM_MB]
    call put_decimal
    mov si, e9_mb
    mov dx, PORT_E9
    call zel_puts

    post 0x82                       ; shadow an option ROM at C8000h and run it
    mov eax, HOST_CFG + PAM_C8000
    mov cl, 0x03                    ; reads and writes to RAM
    call pci_write8
    push ds
    mov ax, OPTROM_SEG
    mov es, ax
    mov ax, cs
    mov ds, ax
    mov si, optrom
    xor di, di
    mov cx, 512
    rep movsb
    pop ds
    xor si, si                      ; checksum byte: the 512 bytes sum to 0
    xor ax, ax
    mov cx, 511
.sum:
    add al, [es:si]
    inc si
    loop .sum
    neg al
    mov [es:511], al
    mov eax, HOST_CFG + PAM_C8000
    mov cl, 0x01                    ; read-only: writes go to the bus
    call pci_write8
    mov byte [es:3], 0xCC
    cmp byte [es:3], 0xCC
    je fail
    call scan_option_roms
    cmp word [OPTROM_MARK], 0x0CB0
    jne fail

    post 0x83                       ; SMI enables; relocation stub at the default SMBASE
    mov eax, LPC_CFG + 0x40
    mov ecx, PMBASE | 1
    call pci_write32
    mov dx, SMI_EN
    mov eax, 0x21                   ; GBL_SMI_EN | APMC_EN
    out dx, eax
    mov ax, DEFAULT_SMBASE >> 4
    mov es, ax
    mov si, relocate_stub
    mov di, 0x8000
    mov cx, relocate_end - relocate_stub
    cs rep movsb
    mov al, 0x00
    out APM_CNT, al                 ; the stub sets the new SMBASE and returns

    post 0x84                       ; the handler into SMRAM, SMRAM closed
    mov eax, HOST_CFG + SMRAM_REG
    mov cl, 0x04                    ; open: RAM for everybody
    call pci_write8
    mov ax, NEW_SMBASE >> 4
    mov es, ax
    mov si, smi_handler
    mov di, 0x8000
    mov cx, smi_handler_end - smi_handler
    cs rep movsb
    mov eax, HOST_CFG + SMRAM_REG
    mov cl, 0x0C                    ; closed: RAM only in SMM
    call pci_write8
    mov eax, [cs:smi_handler]
    cmp [es:0x8000], eax
    je fail

    post 0x85                       ; an APM call served in SMRAM
    mov eax, 0x00C0FFEE
    xor ebx, ebx
    xor ecx, ecx
    out APM_CNT, al
    cmp ebx, NOT32(0x00C0FFEE)
    jne fail
    cmp ecx, NEW_SMBASE             ; the handler ran with the relocated SMBASE
    jne fail

    post 0x86                       ; BIOS write protection through SMI
    mov eax, LPC_CFG + BIOS_CNTL
    mov cl, 0x02                    ; BLE: lock
    call pci_write8
    mov eax, LPC_CFG + BIOS_CNTL
    mov cl, 0x03                    ; try BIOSWE: SMI#, the handler clears it
    call pci_write8
    mov eax, (LPC_CFG + BIOS_CNTL) & ~3
    call pci_read32
    shr eax, 16
    cmp al, 0x02
    jne fail

    puts_e9 e9_pass
    post POST_PASS
    halt_forever

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

; scan_option_roms: C8000h-DFFFFh in 2-KB steps; a 55AAh signature with a valid
; checksum over its length gets a far call to offset 3.
scan_option_roms:
    mov bx, 0xC800
.next:
    mov es, bx
    cmp word [es:0], 0xAA55
    jne .skip
    movzx cx, byte [es:2]
    shl cx, 9
    xor si, si
    xor al, al
.sum:
    add al, [es:si]
    inc si
    loop .sum
    test al, al
    jnz .skip
    mov word [ROM_ENTRY], 3
    mov [ROM_ENTRY + 2], bx
    pusha
    push ds
    call far [ROM_ENTRY]
    pop ds
    popa
.skip:
    add bx, 0x80
    cmp bx, 0xE000
    jb .next
    ret

; put_decimal: AX (below 10000) to port E9h in decimal.
put_decimal:
    mov bx, 10
    xor cx, cx
.div:
    xor dx, dx
    div bx
    push dx
    inc cx
    test ax, ax
    jnz .div
    mov dx, PORT_E9
.out:
    pop ax
    add al, '0'
    out dx, al
    loop .out
    ret

; ---- the option ROM image: 512 bytes, position-independent, checksum set at run time ----
optrom:
    db 0x55, 0xAA, 1
    jmp .init
.init:
    push ds
    push ax
    xor ax, ax
    mov ds, ax
    mov word [OPTROM_MARK], 0x0CB0
    pop ax
    pop ds
    retf
    times 512 - ($ - optrom) db 0

; ---- SMM code: 16-bit, CS base = SMBASE, 4-GB limits ----
relocate_stub:
    mov dword [cs:MAP_SMBASE], NEW_SMBASE
    mov dx, SMI_STS
    mov eax, 0x20
    out dx, eax
    rsm
relocate_end:

smi_handler:
    mov dx, SMI_STS
    in eax, dx
    test al, 0x20                   ; APM_STS: a software SMI through APM_CNT
    jz .bios_write
    mov eax, [cs:MAP_EAX]
    not eax
    mov [cs:MAP_EBX], eax
    mov eax, [cs:MAP_SMBASE]
    mov [cs:MAP_ECX], eax
    mov eax, 0x20
    out dx, eax
    rsm
.bios_write:                        ; an attempt to set BIOSWE: clear it again
    mov dx, PCI_ADDR                ; keeping the interrupted code's CF8h
    in eax, dx
    push eax
    mov eax, (LPC_CFG + BIOS_CNTL) & ~3
    out dx, eax
    mov dx, PCI_DATA + (BIOS_CNTL & 3)
    mov al, 0x02
    out dx, al
    pop eax
    mov dx, PCI_ADDR
    out dx, eax
    rsm
smi_handler_end:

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
e9_memory: db "bios flow: memory ", 0
e9_mb: db " MB", 10, 0
e9_pass: db "bios flow: pass", 10, 0
e9_fail: db "bios flow: fail", 10, 0

ZEL_LIB

ROM_END start
