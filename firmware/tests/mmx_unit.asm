; The processor's identity and MMX as a BIOS meets them: the reset EDX signature equals
; CPUID leaf 1 EAX, leaf 1 EDX announces the x87, TSC, MSRs, CX8, CMOV and MMX and not
; SSE; a few MMX computations checked bit for bit (saturating add, multiply-add, pack,
; unpack, compare, shifts past the lane width); the x87 state MMX leaves (TOP 0, every
; tag valid) and EMMS emptying the tags, seen through FNSTENV; #NM with CR0.TS set; the
; 66h XMM forms (MOVD, MOVDQA, PINSRW, PEXTRW, PSRLDQ, PSLLDQ past 15 bytes) in 16-bit
; code. POST codes 51h..55h mark the steps; AAh = pass, EEh = fail.
%define ROM_SIZE 0x40000
%include "zel.inc"

DATA      equ 0x500     ; scratch qwords
ENV       equ 0x600     ; FNSTENV image
XMM       equ 0x700     ; 16-byte aligned scratch for MOVDQA
NM_HIT    equ 0x4F4     ; word: #NM handler count

ROM_BEGIN
start:
    mov esi, edx                    ; the processor signature after reset
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    mov word [NM_HIT], 0

    post 0x51                       ; identity and features
    mov eax, 1
    cpuid
    cmp eax, esi
    jne fail
    mov ebx, eax
    shr ebx, 8
    and ebx, 0x0F
    cmp ebx, 6                      ; P6 family
    jne fail
    mov eax, edx
    and eax, 0x00808131             ; FPU, TSC, MSR, CX8, CMOV, MMX
    cmp eax, 0x00808131
    jne fail
    test edx, 0x06000000            ; neither SSE nor SSE2
    jnz fail

    post 0x52                       ; computations
    fninit
    mov dword [DATA], 0x7FF07F01    ; words 7F01h, 7FF0h, 8001h, 0010h
    mov dword [DATA + 4], 0x00108001
    mov dword [DATA + 8], 0x00207FFF  ; words 7FFFh, 0020h, 8000h, 8000h
    mov dword [DATA + 12], 0x80008000
    movq mm0, [DATA]
    movq mm1, [DATA + 8]
    paddsw mm0, mm1                 ; 7FFF (sat), 7FFF (sat), 8000 (sat), 8010
    movq [DATA + 16], mm0
    cmp dword [DATA + 16], 0x7FFF7FFF
    jne fail
    cmp dword [DATA + 20], 0x80108000
    jne fail
    movq mm2, [DATA + 8]
    pmaddwd mm2, mm2                ; 7FFFh^2 + 20h^2, 2 x 8000h^2 (wraps)
    movq [DATA + 16], mm2
    cmp dword [DATA + 16], 0x3FFF0401
    jne fail
    cmp dword [DATA + 20], 0x80000000
    jne fail
    movq mm3, [DATA]
    packsswb mm3, mm1               ; 7F 7F 80 10 | 7F 20 80 80
    movq [DATA + 16], mm3
    cmp dword [DATA + 16], 0x10807F7F
    jne fail
    cmp dword [DATA + 20], 0x8080207F
    jne fail
    mov eax, 0x44332211
    movd mm4, eax
    mov eax, 0x88776655
    movd mm5, eax
    punpcklbw mm4, mm5              ; 11 55 22 66 33 77 44 88
    movd eax, mm4
    cmp eax, 0x66225511
    jne fail
    psrlq mm4, 32
    movd eax, mm4
    cmp eax, 0x88447733
    jne fail
    pcmpeqb mm6, mm6                ; all ones
    psrlw mm6, 16                   ; a count equal to the width clears
    movd eax, mm6
    test eax, eax
    jnz fail
    pcmpeqb mm6, mm6
    psraw mm6, 40                   ; arithmetic: the sign fills
    movd eax, mm6
    cmp eax, 0xFFFFFFFF
    jne fail

    post 0x53                       ; x87 state after MMX and after EMMS
    fninit
    fld1
    fld1                            ; TOP = 6
    pxor mm7, mm7
    fnstenv [ENV]                   ; 16-bit environment: status at +2, tags at +4
    test word [ENV + 2], 0x3800     ; TOP = 0
    jnz fail
    cmp word [ENV + 4], 0           ; all valid
    jne fail
    emms
    fnstenv [ENV]
    cmp word [ENV + 4], 0xFFFF      ; all empty
    jne fail

    post 0x54                       ; CR0.TS: #NM, and the handler clears it
    mov word [7 * 4], nm_handler
    mov word [7 * 4 + 2], 0xF000
    mov eax, cr0
    or eax, 8
    mov cr0, eax
    paddb mm0, mm0
    cmp word [NM_HIT], 1
    jne fail
    emms

    post 0x55                       ; the 66h XMM forms
    mov eax, 0x44332211
    movd xmm1, eax                  ; zero-extended to 128 bits
    pinsrw xmm1, eax, 15            ; word 15 AND 7 = 7 := 2211h
    movdqa [XMM], xmm1
    cmp dword [XMM], 0x44332211
    jne fail
    cmp dword [XMM + 4], 0
    jne fail
    cmp dword [XMM + 8], 0
    jne fail
    cmp dword [XMM + 12], 0x22110000
    jne fail
    psrldq xmm1, 14                 ; bytes 14, 15 move to 0, 1
    pextrw eax, xmm1, 0
    cmp eax, 0x2211
    jne fail
    movdqa xmm2, [XMM]
    pslldq xmm2, 16                 ; a count above 15 clears the register
    pextrw eax, xmm2, 7
    test eax, eax
    jnz fail
    movd eax, xmm2
    test eax, eax
    jnz fail

    post POST_PASS
    puts_e9 e9_pass
    halt_forever

fail:
    post POST_FAIL
    puts_e9 e9_fail
    halt_forever

nm_handler:
    inc word [NM_HIT]
    clts
    iret

e9_pass: db "MMX unit: pass", 10, 0
e9_fail: db "MMX unit: fail", 10, 0

ZEL_LIB

ROM_END start
