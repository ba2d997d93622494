; A DOS client of our own for the end-to-end run under DOSBox: it speaks
; comdrive's frames through COM1, a polled 8250 at 3F8h, the way a DOS
; program on a real machine does, and leaves what it got in files of the
; DOS drive for the test to check:
;   LIST.BIN    the RDIR reply of drive C (32-byte entries)
;   IN.DAT      C:\IN.DAT read from the server in READ pieces
;   RESULT.TXT  "OK", or "FAIL x" with the step that failed
; and writes its own OUT.DAT to the server as C:\OUT.DAT in WRIT pieces.
; nasm -f bin -o DOSCLNT.COM dosclient.asm

        cpu     8086
        org     100h

COM1    equ     3F8h
PIECE   equ     4096
TICKS   equ     182             ; ten seconds of the BIOS clock

start:
        call    initcom1

        ; PING, until answered (a second apart, for half a minute at most):
        ; an emulator that listens drops what its guest sends before the
        ; server joins it.
        mov     byte [step], 'P'
        mov     cx, 30
        call    pingwait
        jc      fail

        ; The listing of drive C.
        mov     byte [step], 'L'
        call    sprs
        jc      fail
        mov     si, rdirasks
        mov     [payload], si
        mov     al, 3
        mov     cx, 16
        call    request
        jc      fail
        mov     dx, listname
        call    createlocal
        jc      fail
        mov     cx, [rlen]
        call    writelocal
        jc      fail
        call    closelocal

        ; C:\IN.DAT, read in pieces into the local IN.DAT.
        mov     byte [step], 'R'
        call    sprs
        jc      fail
        mov     word [payload], inname
        mov     al, 7
        call    openslot
        jc      fail
        mov     dx, inlocal
        call    createlocal
        jc      fail
.readloop:
        mov     al, [slot]
        mov     [index], al
        mov     word [reqlen], PIECE
        mov     al, 10
        xor     cx, cx
        call    request
        jc      fail
        mov     cx, [rlen]
        jcxz    .readdone
        call    writelocal
        jc      fail
        cmp     word [rlen], PIECE
        je      .readloop
.readdone:
        call    closelocal
        call    closeslot
        jc      fail

        ; The local OUT.DAT, written in pieces as C:\OUT.DAT.
        mov     byte [step], 'W'
        mov     dx, outlocal
        mov     ax, 3D00h
        int     21h
        jc      fail
        mov     [handle], ax
        call    sprs
        jc      fail
        mov     word [payload], outname
        mov     al, 8
        call    openslot
        jc      fail
.writeloop:
        mov     bx, [handle]
        mov     cx, PIECE
        mov     dx, filebuf
        mov     ah, 3Fh
        int     21h
        jc      fail
        or      ax, ax
        jz      .writedone
        mov     cx, ax
        mov     al, [slot]
        mov     [index], al
        mov     word [payload], filebuf
        mov     al, 11
        call    request
        jc      fail
        jmp     .writeloop
.writedone:
        call    closelocal
        call    closeslot
        jc      fail

        mov     si, oktext
        mov     cx, 2
        jmp     finish
fail:
        mov     al, [step]
        mov     [failtext+5], al
        mov     si, failtext
        mov     cx, 6
finish:
        push    si
        push    cx
        mov     dx, resultname
        call    createlocal
        pop     cx
        pop     si
        jc      .exit
        mov     dx, si
        mov     bx, [handle]
        mov     ah, 40h
        int     21h
        call    closelocal
.exit:
        mov     ax, 4C00h
        int     21h

%include "frames.inc"

; Makes the local file named at DX; its handle in [handle].
createlocal:
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      .end
        mov     [handle], ax
.end:
        ret

; Writes CX bytes of rbuf to [handle].
writelocal:
        mov     bx, [handle]
        mov     dx, rbuf
        mov     ah, 40h
        int     21h
        ret

closelocal:
        mov     bx, [handle]
        mov     ah, 3Eh
        int     21h
        ret

rdirasks:   dd 1000
            db '***********', 0
inname      db 'IN      DAT'
outname     db 'OUT     DAT'
listname    db 'LIST.BIN', 0
inlocal     db 'IN.DAT', 0
outlocal    db 'OUT.DAT', 0
resultname  db 'RESULT.TXT', 0
oktext      db 'OK'
failtext    db 'FAIL ?'
step        db '?'
handle      dw 0
rbuf        times PIECE+64 db 0
filebuf     times PIECE db 0
