; The program the debugging session runs on the first core: it computes a few registers and
; reaches the breakpoint; then it asks the debug server, through the first UART's in-band
; command, for the instances named like the core, and counts in r6 for ever.
start:
        LI   r1, 6
        LI   r2, 7
        ADD  r3, r1, r2          ; 13
        SHL  r4, r3, r1          ; 832
bp:
        ADDI r5, r4, 1           ; 833
        LI   r2, 0x1C090000      ; UART0: enable, transmit and receive
        LI   r3, 0x301
        STW  r3, [r2, 0x30]
        LA   r1, command
put:
        LDB  r3, [r1]
        CMPI r3, 0
        BEQ  sent
full:
        LDW  r4, [r2, 0x18]      ; wait while the transmit FIFO is full
        ANDI r4, r4, 0x20
        CMPI r4, 0
        BNE  full
        STW  r3, [r2]
        ADDI r1, r1, 1
        B    put
sent:
        LI   r6, 0
spin:
        ADDI r6, r6, 1
        B    spin

        .align 8
command: .ascii "listinsts:cluster0.cpu0\x14\0"
