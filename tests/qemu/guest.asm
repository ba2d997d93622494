; A boot-floppy guest of our own for the end-to-end run under QEMU: no DOS,
; only the BIOS and COM1, a polled 8250 at 3F8h. It speaks comdrive's frames
; as a DOS program does and checks what it gets itself:
;   PING (sent again until answered: the line may not be joined yet),
;   the listing of drive C, which must hold IN.DAT of FILESIZE bytes,
;   C:\IN.DAT read in READ pieces, every byte checked against the pattern,
;   C:\OUT.DAT written in WRIT pieces with the same pattern,
; each file closed with a CLOS that carries no date (four 0xFF bytes). The
; pattern: byte i is i mod 256 below RAMP, 0xFF from there on, so every
; byte value and a run of 0xFF cross the line both ways.
; The result goes to QEMU's debug console (port E9h), "OK" or "FAIL x" with
; the step that failed, and the guest ends QEMU through isa-debug-exit
; (port F4h): status 1 for OK, 3 for a failure.
; nasm -f bin -o guest.img guest.asm   (then padded to a 1.44 MB floppy)

        cpu     386             ; real mode; near conditional jumps
        org     7C00h

COM1    equ     3F8h
PIECE   equ     4096
RAMP    equ     10240
FILESIZE equ    10840
TICKS   equ     182             ; ten seconds of the BIOS clock
SECTORS equ     4               ; what follows the boot sector
rbuf    equ     1000h           ; a reply's payload (PIECE+64 bytes)
GENBUF  equ     3000h           ; a WRIT's payload (PIECE bytes)

boot:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 7C00h
        sti
        cld
        ; The rest of the program, from the sectors after this one.
        mov     ax, 0200h + SECTORS
        mov     bx, main
        mov     cx, 0002h
        xor     dh, dh
        int     13h
        jc      $
        jmp     main

        times   510-($-$$) db 0
        dw      0AA55h

main:
        call    initcom1

        ; PING, until answered: QEMU drops what the guest sends while no
        ; client is joined.
        mov     byte [step], 'P'
        mov     cx, 60
        call    pingwait
        jc      fail

        ; The listing of drive C holds IN.DAT with its size.
        mov     byte [step], 'L'
        call    sprs
        jc      fail
        mov     word [payload], rdirasks
        mov     al, 3
        mov     cx, 16
        call    request
        jc      fail
        mov     cx, [rlen]
        mov     bx, rbuf
.entry:
        cmp     cx, 32
        jb      fail
        mov     si, bx
        mov     di, inname
        push    cx
        mov     cx, 11
        repe    cmpsb
        pop     cx
        jne     .nextentry
        cmp     word [bx+28], FILESIZE
        jne     fail
        cmp     word [bx+30], 0
        jne     fail
        jmp     .listed
.nextentry:
        add     bx, 32
        sub     cx, 32
        jmp     .entry
.listed:

        ; C:\IN.DAT, read in pieces, every byte checked.
        mov     byte [step], 'R'
        call    sprs
        jc      fail
        mov     word [payload], inname
        mov     al, 7
        call    openslot
        jc      fail
        cmp     word [rbuf], FILESIZE
        jne     fail
        mov     word [pos], 0
.readloop:
        cmp     word [pos], FILESIZE
        jae     .readdone
        mov     al, [slot]
        mov     [index], al
        mov     word [reqlen], PIECE
        mov     al, 10
        xor     cx, cx
        call    request
        jc      fail
        mov     cx, [rlen]
        test    cx, cx
        jz      fail
        mov     si, rbuf
.check:
        call    expected
        cmp     al, [si]
        jne     fail
        inc     si
        inc     word [pos]
        loop    .check
        jmp     .readloop
.readdone:
        mov     byte [step], 'C'
        call    closeslot
        jc      fail

        ; C:\OUT.DAT, written in pieces of the same pattern.
        mov     byte [step], 'W'
        call    sprs
        jc      fail
        mov     word [payload], outname
        mov     al, 8
        call    openslot
        jc      fail
        mov     word [pos], 0
.writeloop:
        mov     cx, FILESIZE
        sub     cx, [pos]
        jz      .writedone
        cmp     cx, PIECE
        jbe     .fill
        mov     cx, PIECE
.fill:
        push    cx
        mov     di, GENBUF
.gen:
        call    expected
        stosb
        inc     word [pos]
        loop    .gen
        pop     cx
        mov     al, [slot]
        mov     [index], al
        mov     word [payload], GENBUF
        mov     al, 11
        call    request
        jc      fail
        jmp     .writeloop
.writedone:
        mov     byte [step], 'D'
        call    closeslot
        jc      fail

        mov     si, oktext
        mov     bl, 0
        jmp     finish
fail:
        mov     al, [step]
        mov     [failtext+5], al
        mov     si, failtext
        mov     bl, 1
finish:
        lodsb
        or      al, al
        jz      .exit
        out     0E9h, al
        jmp     finish
.exit:
        mov     al, bl
        out     0F4h, al
        cli
.halt:
        hlt
        jmp     .halt

; The pattern's byte at [pos], in AL.
expected:
        mov     ax, [pos]
        cmp     ax, RAMP
        jb      .ramp
        mov     al, 0FFh
.ramp:
        ret

%include "frames.inc"

rdirasks:   dd 1000
            db '***********', 0
inname      db 'IN      DAT'
outname     db 'OUT     DAT'
oktext      db 'OK', 10, 0
failtext    db 'FAIL ?', 10, 0
step        db '?'
pos         dw 0

        times   512*(SECTORS+1)-($-$$) db 0
