; A core of the first cluster starts display output 0 of the display processor (register window
; at 0x2CC00000) in video mode with its backend's reset timing and no picture source, asks for
; side by side without dual link, puts output 1 in command mode, unmasks output 0's frame
; interrupts and commits; each frame then raises GLB_IRQ_STATUS bit 24 and the distributor's
; shared input 69. Prints "frame irq ok" (or "frame irq FAILED"), lets frames run for a while,
; disables output 0's backend with a second commit and ends with "Demo done.".
; Registers: r1 text, r2 UART, r3-r4 scratch, r7 display window, r8 distributor, r9 polls.
start:
        LI   r2, 0x1C090000         ; UART0: enable, transmit and receive
        LI   r3, 0x301
        STW  r3, [r2, 0x30]
        LA   r7, 0x2CC00000
        LI   r3, 3
        STW  r3, [r7, 0x1ED0]       ; BS_CONTROL of output 0: enabled, video mode
        LI   r3, 0x6000
        STW  r3, [r7, 0x18A8]       ; DOU_IRQ_MASK: both frame bits
        LA   r3, 0x20000
        STW  r3, [r7, 0x1AD0]       ; IPS_CONTROL: side by side
        LI   r3, 1
        STW  r3, [r7, 0x3ED0]       ; BS_CONTROL of output 1: enabled, command mode
        LI   r3, 3
        STW  r3, [r7, 0xD0]         ; GCU_CONTROL: DO0_ACTIVE
        LI   r3, 1
        STW  r3, [r7, 0xD4]         ; GCU_CONFIG_VALID0
        LA   r8, 0x30000000         ; the interrupt distributor
        LA   r1, irq_ok
        LA   r9, 3000000
poll:
        LDW  r3, [r7, 0x10]         ; GLB_IRQ_STATUS
        LA   r4, 0x1000000          ; bit 24: output unit 0
        AND  r3, r3, r4
        CMPI r3, 0
        BEQ  next_poll
        LDW  r3, [r8, 0x208]        ; input levels of shared inputs 64 to 95
        ANDI r3, r3, 0x20
        CMPI r3, 0x20
        BEQ  irq_done
next_poll:
        ADDI r9, r9, -1
        CMPI r9, 0
        BNE  poll
        LA   r1, irq_fail
irq_done:
        LI   r15, 1
        B    puts
after_irq:
        LA   r9, 3000000            ; a few more frames
spin:
        ADDI r9, r9, -1
        CMPI r9, 0
        BNE  spin
        STW  r9, [r7, 0x1ED0]       ; output 0's backend off (r9 is 0)
        LI   r3, 1
        STW  r3, [r7, 0xD4]         ; taken at output 0's next frame step
        LA   r9, 1000000
settle:
        ADDI r9, r9, -1
        CMPI r9, 0
        BNE  settle
        LA   r1, done_text
        LI   r15, 2
        B    puts
        .include "uart_puts.inc"
next:
        CMPI r15, 1
        BEQ  after_irq
        HALT
irq_ok:      .ascii "frame irq ok\n\0"
irq_fail:    .ascii "frame irq FAILED\n\0"
done_text:   .ascii "Demo done.\n\0"
