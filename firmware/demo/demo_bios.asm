; The demo machine's firmware: does what a system BIOS does before it can show a
; screen, and then shows one.
;
;   1. interrupt vectors (a dummy IRET everywhere, a timer tick on IRQ 0), a stack,
;      the two 8259s (vectors 08h and 70h) and the 8254's counter 0 at 18.2 Hz;
;   2. the video option ROM at C0000h: 55AAh signature, size, checksum; the i815EP's
;      PAM registers (host bridge 5Ah-5Bh, PCI configuration mechanism #1) turn
;      C0000h-CFFFFh into shadow RAM, the ROM is copied onto itself, its init entry
;      at C000:0003 runs, and the shadow is then write-protected;
;   3. text mode 3 through INT 10h, and a POST screen written with INT 10h teletype:
;      board, processor, memory, video BIOS, POST codes passed.
; Everything shown on the screen also goes to the debug console (port E9h), so the
; run reads the same without a display or without a video BIOS.
%define ROM_SIZE 0x40000
%include "zel.inc"

VIDEO_ROM_SEG   equ 0xC000
PCI_ADDR        equ 0xCF8
PCI_DATA        equ 0xCFC
PAM_DWORD       equ 0x80000058      ; host bridge 0:0.0, registers 58h-5Bh
PAM_SHADOW_COPY equ 0x22            ; both 16 KB halves: read the bus, write RAM
PAM_SHADOW_RW   equ 0x33            ; read and write RAM
PAM_SHADOW_RO   equ 0x11            ; read RAM, writes go to the bus (dropped)

; Our own bytes in low RAM (0000:0500-05FF, free after the BIOS data area).
POST_COUNT      equ 0x0500          ; number of POST codes recorded
POST_CODES      equ 0x0501          ; the codes, in order (at most 64)
VIDEO_READY     equ 0x0580          ; 1 once INT 10h can be used
VIDEO_SIZE      equ 0x0584          ; the option ROM's length in bytes (dword)
CPU_VENDOR      equ 0x0590          ; CPUID vendor string, zero-terminated
BDA_BASE_MEMORY equ 0x0413
BDA_TICKS       equ 0x046C

; postlog CODE: write a POST code to port 80h and record it for the POST screen.
%macro postlog 1
    mov al, %1
    call post_record
%endmacro

; show LABEL: the zero-terminated string at CS:LABEL on the screen and the console.
%macro show 1
    mov si, %1
    call print_cs
%endmacro

ROM_BEGIN

start:
    cli
    post 0x01
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    cld
    ; Clear our bytes of low RAM.
    mov di, POST_COUNT
    mov cx, 0x100 / 2
    rep stosw
    postlog 0x01
    postlog 0x02
    puts_e9 banner
    puts_msg banner
    call shadow_bios
    call smbus_spd_report       ; memory module and hardware monitor over the SMBus

    ; ---- 1. interrupt vectors, interrupt controllers, timer -------------------------
    postlog 0x03
    xor di, di
    mov cx, 256
.vectors:
    mov word [di], dummy_iret
    mov word [di + 2], 0xF000
    add di, 4
    loop .vectors
    mov word [0x08 * 4], irq0_handler
    mov word [BDA_BASE_MEMORY], 640

    postlog 0x04
    ; 8259A initialisation: ICW1 (edge, cascade, ICW4), ICW2 vector base, ICW3
    ; cascade on IR2, ICW4 8086 mode (Intel 8259A datasheet).
    mov al, 0x11
    out 0x20, al
    out 0xA0, al
    mov al, 0x08
    out 0x21, al
    mov al, 0x70
    out 0xA1, al
    mov al, 0x04
    out 0x21, al
    mov al, 0x02
    out 0xA1, al
    mov al, 0x01
    out 0x21, al
    out 0xA1, al
    mov al, 0xFE                ; only IRQ 0
    out 0x21, al
    mov al, 0xFF
    out 0xA1, al
    ; 8254 counter 0: mode 3, count 65536 (18.2 Hz).
    mov al, 0x36
    out 0x43, al
    xor al, al
    out 0x40, al
    out 0x40, al
    sti

    ; ---- 2. the video option ROM -----------------------------------------------------
    postlog 0x05
    push ds
    mov ax, VIDEO_ROM_SEG
    mov ds, ax
    cmp word [0], 0xAA55
    jne .no_rom
    movzx ecx, byte [2]         ; size in 512-byte blocks
    shl ecx, 9
    jz .no_rom
    cmp ecx, 0x10000            ; no larger than the 64 KB the adapter decodes
    ja .no_rom
    mov [ss:VIDEO_SIZE], ecx
    ; The bytes of an option ROM add up to 0 (modulo 256).
    xor si, si
    xor bl, bl
.sum:
    add bl, [si]
    inc si
    dec ecx
    jnz .sum
    pop ds
    test bl, bl
    jnz .bad_checksum

    postlog 0x06
    mov bl, PAM_SHADOW_COPY
    call set_pam
    ; Copy the ROM onto itself: reads come from the adapter, writes land in RAM.
    push ds
    push es
    mov ax, VIDEO_ROM_SEG
    mov ds, ax
    mov es, ax
    xor si, si
    xor di, di
    mov ecx, [ss:VIDEO_SIZE]
    shr ecx, 1
    rep movsw
    pop es
    pop ds
    mov bl, PAM_SHADOW_RW       ; the video BIOS writes its own variables while it starts
    call set_pam

    postlog 0x07
    pushad
    push ds
    push es
    call VIDEO_ROM_SEG:0x0003
    pop es
    pop ds
    popad
    cld
    mov bl, PAM_SHADOW_RO
    call set_pam

    ; ---- 3. text mode 3 and the POST screen ------------------------------------------
    postlog 0x08
    mov ax, 0x0003
    int 0x10
    mov byte [VIDEO_READY], 1
    jmp .screen

.bad_checksum:
    show bad_checksum_text
    jmp .screen
.no_rom:
    pop ds
    show no_rom_text

.screen:
    postlog 0x09
    show title_text
    show rule_text

    ; Board: the host bridge's identity from its configuration space.
    show bridge_text
    mov eax, 0x80000000
    mov dx, PCI_ADDR
    out dx, eax
    mov dx, PCI_DATA
    in eax, dx
    mov ebx, eax
    call print_hex16            ; vendor
    mov al, ':'
    call putc
    mov eax, ebx
    shr eax, 16                 ; device
    call print_hex16
    show bridge_name_text

    postlog 0x0A
    call show_processor

    ; Memory: base 640 KB plus the extended memory the CMOS records (30h-31h).
    postlog 0x0B
    show memory_text
    mov al, 0x31
    out 0x70, al
    in al, 0x71
    mov ah, al
    mov al, 0x30
    out 0x70, al
    in al, 0x71
    movzx eax, ax
    add eax, 1024
    shr eax, 10
    call print_dec32
    show mb_text
    ; What the memory module says about itself, read over the SMBus earlier.
    mov eax, [SPD_MODULE_MB]
    test eax, eax
    jz .no_spd_line
    show spd_text
    call print_dec32
    show spd_cas_text
    movzx eax, byte [SPD_CAS_LATENCY]
    call print_dec32
    show spd_close_text
    jmp .spd_done
.no_spd_line:
    show newline_text
.spd_done:

    show video_text
    cmp byte [VIDEO_READY], 1
    jne .no_video_line
    show video_rom_text
    mov eax, [VIDEO_SIZE]
    call print_dec32
    show video_bytes_text
    jmp .codes
.no_video_line:
    show video_none_text

.codes:
    postlog 0x0C
    show codes_text
    xor bx, bx
.next_code:
    cmp bl, [POST_COUNT]
    jae .codes_done
    mov al, [POST_CODES + bx]
    call print_hex8
    mov al, ' '
    call putc
    inc bx
    jmp .next_code
.codes_done:
    show newline_text
    show rule_text
    show done_text
    puts_e9 done
    post POST_PASS
    halt_forever

; ---- subroutines ---------------------------------------------------------------------

dummy_iret:
    iret

; IRQ 0: the BIOS tick count, then a non-specific EOI.
irq0_handler:
    push ax
    push ds
    xor ax, ax
    mov ds, ax
    inc dword [BDA_TICKS]
    mov al, 0x20
    out 0x20, al
    pop ds
    pop ax
    iret

; post_record: AL = POST code. Port 80h, and the next slot of POST_CODES.
post_record:
    out PORT_POST, al
    push bx
    push ds
    xor bx, bx
    mov ds, bx
    mov bl, [POST_COUNT]
    cmp bl, 64
    jae .full
    mov [POST_CODES + bx], al
    inc byte [POST_COUNT]
.full:
    pop ds
    pop bx
    ret

; shadow_bios: copy F0000h-FFFFFh from the flash window into the RAM beneath it and
; carry on from the copy. PAM register 59h bits 5:4 (i815EP host bridge): 10b reads the
; bus and writes RAM while copying, then 01b reads RAM and sends writes to the bus, so
; the shadow is write-protected like the ROM it replaces.
shadow_bios:
    mov bl, 0x20
    call set_pam0
    push ds
    push es
    mov ax, 0xF000
    mov ds, ax
    mov es, ax
    xor si, si
    xor di, di
    mov cx, 0x8000
    rep movsw
    pop es
    pop ds
    mov bl, 0x10
    call set_pam0
    puts_e9 shadow_text
    puts_msg shadow_text
    ret

; set_pam0: BL = register 59h of the host bridge (F0000h-FFFFFh in bits 5:4).
set_pam0:
    mov eax, PAM_DWORD
    mov dx, PCI_ADDR
    out dx, eax
    mov dx, PCI_DATA + 1
    mov al, bl
    out dx, al
    ret

; set_pam: BL = attribute for both halves of C0000h-C7FFFh (register 5Ah) and of
; C8000h-CFFFFh (register 5Bh) of the host bridge.
set_pam:
    push ax
    push dx
    mov eax, PAM_DWORD
    mov dx, PCI_ADDR
    out dx, eax
    mov dx, PCI_DATA + 2
    mov al, bl
    out dx, al
    inc dx
    out dx, al
    pop dx
    pop ax
    ret

; putc: AL = character, to the debug console and, once INT 10h works, to the screen
; (a line feed becomes CR LF there).
putc:
    push ax
    push bx
    ; The console is read as plain text: the line-drawing characters of code page
    ; 437 go there as '-' (single) and '=' (the others).
    mov ah, al
    cmp al, 0x80
    jb .console
    cmp al, 0xC4
    mov al, '-'
    je .console
    mov al, '='
.console:
    out PORT_E9, al
    mov al, ah
    cmp byte [ss:VIDEO_READY], 1
    jne .done
    mov bx, 0x0007
    cmp al, 10
    jne .plain
    mov ax, 0x0E0D
    int 0x10
    mov al, 10
.plain:
    mov ah, 0x0E
    int 0x10
.done:
    pop bx
    pop ax
    ret

; print_cs: the zero-terminated string at CS:SI.
print_cs:
    push ax
.loop:
    cs lodsb
    test al, al
    jz .end
    call putc
    jmp .loop
.end:
    pop ax
    ret

; print_ds: the zero-terminated string at DS:SI.
print_ds:
    push ax
.loop:
    lodsb
    test al, al
    jz .end
    call putc
    jmp .loop
.end:
    pop ax
    ret

; print_hex8: AL in two hexadecimal digits. print_hex16: AX in four.
print_hex16:
    push ax
    mov al, ah
    call print_hex8
    pop ax
print_hex8:
    push ax
    shr al, 4
    call .digit
    pop ax
    push ax
    and al, 0x0F
    call .digit
    pop ax
    ret
.digit:
    add al, '0'
    cmp al, '9'
    jbe .out
    add al, 'A' - '9' - 1
.out:
    jmp putc

; print_dec32: EAX in decimal.
print_dec32:
    push eax
    push ebx
    push ecx
    push edx
    mov ebx, 10
    xor cx, cx
.div:
    xor edx, edx
    div ebx
    push dx
    inc cx
    test eax, eax
    jnz .div
.emit:
    pop ax
    add al, '0'
    call putc
    loop .emit
    pop edx
    pop ecx
    pop ebx
    pop eax
    ret

; show_processor: the CPUID vendor, family, model and stepping, when the processor
; has CPUID (EFLAGS.ID can be changed; Intel SDM vol. 2A, CPUID).
show_processor:
    show cpu_text
    pushfd
    pop eax
    mov ecx, eax
    xor eax, 0x00200000
    push eax
    popfd
    pushfd
    pop eax
    push ecx
    popfd
    xor eax, ecx
    test eax, 0x00200000
    jnz .has_cpuid
    show cpu_old_text
    ret
.has_cpuid:
    xor eax, eax
    cpuid
    mov [CPU_VENDOR], ebx
    mov [CPU_VENDOR + 4], edx
    mov [CPU_VENDOR + 8], ecx
    mov byte [CPU_VENDOR + 12], 0
    push eax
    mov si, CPU_VENDOR
    call print_ds
    pop eax
    test eax, eax
    jz .end
    mov eax, 1
    cpuid
    mov ebx, eax
    show family_text
    mov eax, ebx
    shr eax, 8
    and eax, 0x0F
    call print_dec32
    show model_text
    mov eax, ebx
    shr eax, 4
    and eax, 0x0F
    call print_dec32
    show stepping_text
    mov eax, ebx
    and eax, 0x0F
    call print_dec32
.end:
    show newline_text
    ret

%include "smbus_spd.inc"

ZEL_LIB

banner:             db "ZEL demo BIOS: reset vector reached, debug console on port E9h", 10, 0
done:               db "ZEL demo BIOS: nothing more to do; halting", 10, 0
shadow_text:        db "ZEL demo BIOS: running from the RAM shadow of F0000h-FFFFFh", 10, 0
no_rom_text:        db "ZEL demo BIOS: no video option ROM at C0000h (no 55AAh signature)", 10, 0
bad_checksum_text:  db "ZEL demo BIOS: video option ROM at C0000h has a bad checksum; not started", 10, 0
title_text:         db 0xC9, 0xCD, 0xCD, " ZEL demo BIOS ", 0xCD, 0xCD, " Intel i815EP board ", 0xCD, 0xCD, 0xBB, 10, 0
rule_text:          times 43 db 0xC4
                    db 10, 0
bridge_text:        db "Host bridge: ", 0
bridge_name_text:   db " (82815EP)", 10, 0
cpu_text:           db "Processor:   ", 0
cpu_old_text:       db "IA-32 without CPUID", 10, 0
family_text:        db ", family ", 0
model_text:         db " model ", 0
stepping_text:      db " stepping ", 0
memory_text:        db "Memory:      ", 0
mb_text:            db " MB", 0
spd_text:           db " (SPD: ", 0
spd_cas_text:       db " MB DIMM, CAS latency ", 0
spd_close_text:     db ")", 10, 0
video_text:         db "Video BIOS:  ", 0
video_rom_text:     db "C000:0000, ", 0
video_bytes_text:   db " bytes, shadowed", 10, 0
video_none_text:    db "none", 10, 0
codes_text:         db "POST codes:  ", 0
newline_text:       db 10, 0
done_text:          db "POST complete.", 10, 0

ROM_END start
