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
        ; 115200 bit/s, 8 data bits, odd parity, one stop bit; DTR and RTS up.
        mov     dx, COM1+3
        mov     al, 80h
        out     dx, al
        mov     dx, COM1
        mov     al, 1
        out     dx, al
        inc     dx
        xor     al, al
        out     dx, al
        mov     dx, COM1+3
        mov     al, 0Bh
        out     dx, al
        mov     dx, COM1+1
        xor     al, al
        out     dx, al
        mov     dx, COM1+4
        mov     al, 03h
        out     dx, al

        ; PING, until answered (a second apart, for half a minute at most):
        ; an emulator that listens drops what its guest sends before the
        ; server joins it.
        mov     byte [step], 'P'
        mov     word [tries], 30
        mov     word [ticks], 18
.ping:
        mov     al, 0
        xor     cx, cx
        call    request
        jnc     .pinged
        dec     word [tries]
        jnz     .ping
        jmp     fail
.pinged:
        mov     word [ticks], TICKS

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

; SPRS of drive C.
sprs:
        mov     al, 13
        xor     cx, cx
        jmp     request

; OPEN (AL 7) or CREA (AL 8) of the 11-byte name at [payload]; the slot
; given in [slot]. CF set on a failed exchange or when no slot was given.
openslot:
        mov     cx, 11
        call    request
        jc      .done
        mov     al, [rhdr+2]
        cmp     al, 255
        stc
        je      .done
        mov     [slot], al
        clc
.done:
        ret

; CLOS of [slot], with no stamp.
closeslot:
        mov     al, [slot]
        mov     [index], al
        mov     word [payload], nostamp
        mov     al, 12
        mov     cx, 4
        jmp     request

; One exchange: request code AL, index [index], payload [payload] of CX
; bytes (its length, or [reqlen] where set, goes in the header). The reply
; lands in rhdr and rbuf, its length in rlen. CF set on a refusal, a time-
; out or a bad checksum.
request:
        mov     [hdr], al
        mov     byte [hdr+1], 0
        mov     al, [index]
        mov     [hdr+2], al
        mov     byte [hdr+3], 0
        mov     ax, cx
        cmp     word [reqlen], 0
        je      .len
        mov     ax, [reqlen]
        mov     word [reqlen], 0
.len:
        mov     [hdr+4], ax
        mov     word [hdr+6], 0
        mov     byte [index], 0
        mov     byte [sum], 0
        push    cx
        mov     si, hdr
        mov     cx, 8
        call    sendbytes
        pop     cx
        mov     si, [payload]
        call    sendbytes
        mov     al, [sum]
        call    putbyte
        ; The reply: its header, its payload, its checksum.
        mov     byte [sum], 0
        mov     di, rhdr
        mov     cx, 8
        call    recvbytes
        jc      .done
        mov     cx, [rhdr+4]
        mov     [rlen], cx
        cmp     cx, PIECE+64
        ja      .bad
        mov     di, rbuf
        call    recvbytes
        jc      .done
        mov     al, [sum]
        mov     [want], al
        call    getbyte
        jc      .done
        cmp     al, [want]
        jne     .bad
        cmp     byte [rhdr], 15
        je      .done               ; CF is clear after an equal compare
.bad:
        stc
.done:
        ret

sendbytes:
        jcxz    .end
.next:
        lodsb
        add     [sum], al
        call    putbyte
        loop    .next
.end:
        ret

recvbytes:
        clc
        jcxz    .end
.next:
        call    getbyte
        jc      .end
        stosb
        add     [sum], al
        loop    .next
        clc
.end:
        ret

putbyte:
        push    ax
        mov     dx, COM1+5
.wait:
        in      al, dx
        test    al, 20h
        jz      .wait
        pop     ax
        mov     dx, COM1
        out     dx, al
        ret

; A byte from the line into AL, or CF after [ticks] ticks without one.
getbyte:
        push    es
        push    bx
        xor     bx, bx
        mov     es, bx
        mov     bx, [es:046Ch]
.wait:
        mov     dx, COM1+5
        in      al, dx
        test    al, 01h
        jnz     .got
        mov     ax, [es:046Ch]
        sub     ax, bx
        cmp     ax, [ticks]
        jb      .wait
        stc
        jmp     .out
.got:
        mov     dx, COM1
        in      al, dx
        clc
.out:
        pop     bx
        pop     es
        ret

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
nostamp     db 0FFh, 0FFh, 0FFh, 0FFh
listname    db 'LIST.BIN', 0
inlocal     db 'IN.DAT', 0
outlocal    db 'OUT.DAT', 0
resultname  db 'RESULT.TXT', 0
oktext      db 'OK'
failtext    db 'FAIL ?'
step        db '?'
index       db 0
slot        db 0
want        db 0
sum         db 0
reqlen      dw 0
tries       dw 0
ticks       dw TICKS
payload     dw 0
handle      dw 0
rlen        dw 0
hdr         times 8 db 0
rhdr        times 8 db 0
rbuf        times PIECE+64 db 0
filebuf     times PIECE db 0
