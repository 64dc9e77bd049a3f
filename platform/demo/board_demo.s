; The board demo: runs from the board's DDR3 on a stand-in core of the first cluster.
; It prints a banner and the real-time clock on the first UART, programs the first dual
; timer for a 10 ms period, takes each of its interrupts from the board's interrupt
; controller, prints a line per tick, and ends the run with the text the UART's shutdown
; tag waits for. The tick count lives in memory, so a run restored from a checkpoint of
; this one continues it. A second core that runs this image waits in the pen until the
; first has printed its banner, then greets on the second UART.
;
; The encoding has no calls: the print loops return through a continuation number in r15.
; Registers: r1 text, r2 UART, r3-r4 scratch, r5 number, r6-r8 scratch, r9 ticks, r10 last tick.

start:
        LA   r1, claim              ; the first core to arrive runs the demo
        LDD  r3, [r1]
        CMPI r3, 0
        BNE  pen
        LI   r3, 1
        STD  r3, [r1]

        LI   r2, 0x1C090000         ; UART0: 38400 baud, then enable, transmit and receive
        LI   r3, 39                 ; divisor 39 + 4/64 of the 24 MHz reference: without one the
        STW  r3, [r2, 0x24]         ; UART steps a character on every tenth tick of the reference
        LI   r3, 4
        STW  r3, [r2, 0x28]
        LI   r3, 0x301
        STW  r3, [r2, 0x30]
        LA   r1, banner
        LI   r15, 1
        B    puts
after_banner:
        LA   r1, release            ; let a waiting second core go
        LI   r3, 1
        STD  r3, [r1]

        LA   r1, rtc_text
        LI   r15, 2
        B    puts
after_rtc_text:
        LI   r3, 0x1C100000         ; the real-time clock's data register
        LDW  r5, [r3]
        LI   r15, 3
        B    puthex
after_rtc:
        LA   r1, newline
        LI   r15, 4
        B    puts
after_rtc_line:

        LI   r3, 0x1C020000         ; system controller: timer 0 counts the 1 MHz clock
        LDW  r4, [r3]
        LI   r6, 0x8000
        OR   r4, r4, r6
        STW  r4, [r3]
        LI   r3, 0x1CA00000         ; interrupt controller: input 0 (the timer) on
        LI   r4, 1
        STW  r4, [r3, 0x100]
        STW  r4, [r3]
        LI   r3, 0x1C0D0000         ; dual timer 1: 10000 counts, periodic, interrupting
        LI   r4, 10000
        STW  r4, [r3]
        LI   r4, 0xE2
        STW  r4, [r3, 0x08]

        LA   r1, ticks
        LDD  r9, [r1]
        ADDI r10, r9, 5             ; five ticks a run
wait_tick:
        LI   r3, 0x1CA00000
        LDW  r4, [r3, 0x008]        ; lowest pending enabled interrupt
        CMPI r4, 32                 ; input 0 is interrupt 32
        BNE  wait_tick
        LI   r3, 0x1C0D0000
        STW  r4, [r3, 0x0C]         ; acknowledge it at the timer
        ADDI r9, r9, 1
        LA   r1, ticks
        STD  r9, [r1]
        LA   r1, tick_text
        LI   r15, 5
        B    puts
after_tick_text:
        MOV  r5, r9
        LI   r15, 6
        B    putdec
after_tick_number:
        LA   r1, newline
        LI   r15, 7
        B    puts
after_tick_line:
        CMP  r9, r10
        BLT  wait_tick

        LI   r3, 0x1C0D0000         ; timer off
        LI   r4, 0
        STW  r4, [r3, 0x08]
        LA   r1, claim              ; a restored run starts afresh, with the count kept
        STD  r4, [r1]
        LA   r1, release
        STD  r4, [r1]
        LA   r1, done_text
        LI   r15, 8
        B    puts
finished:
        HALT

; ---- the second core ---------------------------------------------------------------------
pen:
        LA   r1, release
pen_wait:
        LDD  r3, [r1]
        CMPI r3, 0
        BEQ  pen_wait
        LI   r2, 0x1C0A0000         ; UART1, as UART0
        LI   r3, 39
        STW  r3, [r2, 0x24]
        LI   r3, 4
        STW  r3, [r2, 0x28]
        LI   r3, 0x301
        STW  r3, [r2, 0x30]
        LA   r1, second_text
        LI   r15, 9
        B    puts
second_done:
        HALT

; ---- puts: the zero-ended text at r1 to the UART at r2 -----------------------------------
puts:
        LDB  r3, [r1]
        CMPI r3, 0
        BEQ  return
puts_full:
        LDW  r4, [r2, 0x18]         ; wait while the transmit FIFO is full
        ANDI r4, r4, 0x20
        CMPI r4, 0
        BNE  puts_full
        STW  r3, [r2]
        ADDI r1, r1, 1
        B    puts

; ---- putdec: r5 in decimal ---------------------------------------------------------------
putdec:
        LA   r6, powers
        LI   r8, 0                  ; no digit printed yet
putdec_power:
        LDD  r7, [r6]
        CMPI r7, 0
        BEQ  return
        LI   r3, 0x30
putdec_count:
        CMP  r5, r7
        BLTU putdec_digit
        SUB  r5, r5, r7
        ADDI r3, r3, 1
        B    putdec_count
putdec_digit:
        ADDI r6, r6, 8
        CMPI r7, 1
        BEQ  putdec_emit            ; the last digit always shows
        CMPI r3, 0x30
        BNE  putdec_emit
        CMPI r8, 0
        BEQ  putdec_power           ; a leading zero
putdec_emit:
        LI   r8, 1
putdec_full:
        LDW  r4, [r2, 0x18]
        ANDI r4, r4, 0x20
        CMPI r4, 0
        BNE  putdec_full
        STW  r3, [r2]
        B    putdec_power

; ---- puthex: r5 as 0x and eight hexadecimal digits ---------------------------------------
puthex:
        LI   r3, 0x30
        STW  r3, [r2]
        LI   r3, 0x78
        STW  r3, [r2]
        LI   r6, 28
puthex_digit:
        SHR  r3, r5, r6
        ANDI r3, r3, 0xF
        CMPI r3, 10
        BLT  puthex_decimal
        ADDI r3, r3, 0x27           ; 'a' - '0' - 10
puthex_decimal:
        ADDI r3, r3, 0x30
puthex_full:
        LDW  r4, [r2, 0x18]
        ANDI r4, r4, 0x20
        CMPI r4, 0
        BNE  puthex_full
        STW  r3, [r2]
        CMPI r6, 0
        BEQ  return
        ADDI r6, r6, -4
        B    puthex_digit

; ---- return to the continuation in r15 ---------------------------------------------------
return:
        CMPI r15, 1
        BEQ  after_banner
        CMPI r15, 2
        BEQ  after_rtc_text
        CMPI r15, 3
        BEQ  after_rtc
        CMPI r15, 4
        BEQ  after_rtc_line
        CMPI r15, 5
        BEQ  after_tick_text
        CMPI r15, 6
        BEQ  after_tick_number
        CMPI r15, 7
        BEQ  after_tick_line
        CMPI r15, 8
        BEQ  finished
        B    second_done

; ---- data ----------------------------------------------------------------------------------
        .align 8
claim:   .dword 0
release: .dword 0
ticks:   .dword 0
powers:  .dword 1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1, 0
banner:      .ascii "Quorvel board demo: a stand-in core of the first cluster, the board's dual timer and interrupt controller\n\0"
rtc_text:    .ascii "Real-time clock: \0"
newline:     .ascii "\n\0"
tick_text:   .ascii "tick \0"
done_text:   .ascii "Demo done.\n\0"
second_text: .ascii "Second core: started by the demo, printing on the second UART\n\0"
