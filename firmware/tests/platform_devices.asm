; The platform devices as a BIOS brings them up: both 8259As initialised, IRQ 0 from
; the 8254 at 1 kHz taken through the IVT and acknowledged with EOI, a counter latch,
; CMOS RAM and register D, the RTC's periodic interrupt through the cascade (IRQ 8,
; vector 70h), DMA address registers through the flip-flop and a page register, and
; the keyboard controller's self test. Ends with POST AAh (pass) or EEh (fail).
%define ROM_SIZE 0x40000
%include "zel.inc"

TICKS     equ 0x500     ; word: IRQ 0 count
RTC_TICKS equ 0x502     ; word: IRQ 8 count
PIT_1KHZ  equ 1193      ; 1193182 Hz / 1000

ROM_BEGIN

start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    post 0x21

    ; 8259A pair: ICW1 edge/cascade/ICW4, ICW2 vectors 08h and 70h, ICW3 wiring on
    ; IR2, ICW4 8086 mode; then OCW1 with IRQ 0 and the cascade open.
    mov al, 0x11
    out 0x20, al
    mov al, 0x08
    out 0x21, al
    mov al, 0x04
    out 0x21, al
    mov al, 0x01
    out 0x21, al
    mov al, 0x11
    out 0xA0, al
    mov al, 0x70
    out 0xA1, al
    mov al, 0x02
    out 0xA1, al
    mov al, 0x01
    out 0xA1, al
    mov al, 0xFF
    out 0xA1, al
    mov al, 0xFA
    out 0x21, al
    in al, 0x21
    cmp al, 0xFA
    jne fail
    post 0x22

    mov word [0x08 * 4], irq0
    mov word [0x08 * 4 + 2], 0xF000
    mov word [0x70 * 4], irq8
    mov word [0x70 * 4 + 2], 0xF000
    mov word [TICKS], 0
    mov word [RTC_TICKS], 0

    ; 8254 counter 0, mode 2, LSB then MSB.
    mov al, 0x34
    out 0x43, al
    mov ax, PIT_1KHZ
    out 0x40, al
    mov al, ah
    out 0x40, al
    post 0x23
    sti
.wait0:                     ; (HLT in the F000 segment with IF = 1 asks the operator)
    cmp word [TICKS], 10
    jb .wait0
    cli
    mov al, 0x0B            ; OCW3: read ISR
    out 0x20, al
    in al, 0x20
    mov ah, al
    mov al, 0x0A            ; OCW3: back to IRR
    out 0x20, al
    test ah, ah
    jnz fail                ; every handler sent its EOI
    post 0x24

    mov al, 0x00            ; counter latch, counter 0
    out 0x43, al
    in al, 0x40
    mov ah, al
    in al, 0x40
    xchg al, ah
    cmp ax, PIT_1KHZ
    ja fail
    test ax, ax
    jz fail
    post 0x25

    mov al, 0x40            ; CMOS RAM byte 40h
    out 0x70, al
    mov al, 0x5A
    out 0x71, al
    mov al, 0x40
    out 0x70, al
    in al, 0x71
    cmp al, 0x5A
    jne fail
    mov al, 0x0D            ; register D: valid RAM and time
    out 0x70, al
    in al, 0x71
    test al, 0x80
    jz fail
    post 0x26

    mov al, 0x0A            ; register A: 32.768 kHz time base, 1024 Hz rate
    out 0x70, al
    mov al, 0x26
    out 0x71, al
    mov al, 0x0B            ; register B: periodic interrupt, 24-hour BCD
    out 0x70, al
    mov al, 0x42
    out 0x71, al
    mov al, 0x0C
    out 0x70, al
    in al, 0x71             ; clear stale flags
    mov al, 0xFE            ; slave: IRQ 8 open
    out 0xA1, al
    mov al, 0xFB            ; master: only the cascade
    out 0x21, al
    sti
.wait8:
    cmp word [RTC_TICKS], 5
    jb .wait8
    cli
    mov al, 0x0B
    out 0x70, al
    mov al, 0x02
    out 0x71, al
    post 0x27

    out 0x0C, al            ; DMA-1: clear the byte pointer flip-flop
    mov al, 0x34
    out 0x04, al            ; channel 2 address, low then high
    mov al, 0x12
    out 0x04, al
    out 0x0C, al
    in al, 0x04
    mov ah, al
    in al, 0x04
    xchg al, ah
    cmp ax, 0x1234
    jne fail
    mov al, 0x0F
    out 0x81, al            ; channel 2 page
    in al, 0x81
    cmp al, 0x0F
    jne fail
    post 0x28

    mov al, 0xAA            ; keyboard controller self test
    out 0x64, al
    mov cx, 0xFFFF
.kbc_wait:
    in al, 0x64
    test al, 0x01
    jnz .kbc_read
    loop .kbc_wait
    jmp fail
.kbc_read:
    in al, 0x60
    cmp al, 0x55
    jne fail
    post 0x29

    puts_e9 e9_pass
    post POST_PASS
    halt_forever

fail:
    puts_e9 e9_fail
    post POST_FAIL
    halt_forever

irq0:
    push ax
    push ds
    xor ax, ax
    mov ds, ax
    inc word [TICKS]
    mov al, 0x20
    out 0x20, al
    pop ds
    pop ax
    iret

irq8:
    push ax
    push ds
    xor ax, ax
    mov ds, ax
    inc word [RTC_TICKS]
    mov al, 0x0C            ; reading register C re-arms the RTC's interrupt
    out 0x70, al
    in al, 0x71
    mov al, 0x20
    out 0xA0, al
    out 0x20, al
    pop ds
    pop ax
    iret

ZEL_LIB

e9_pass db "platform devices: pass", 10, 0
e9_fail db "platform devices: FAIL", 10, 0

ROM_END start
