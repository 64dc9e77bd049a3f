; A core of the first cluster programs the display processor through its register window at
; 0x2CC00000: it reads the core identifier (0x00390000 at +0x4) and the first peripheral
; identifier (0x39 at +0xFFE0), requests display output 0 (GCU_CONTROL = DO0_ACTIVE), unmasks
; the GCU's commit interrupt of pipeline 0 and commits (GCU_CONFIG_VALID0), after which the
; distributor's shared input 69 is pending; a layer-split bit without the merger makes the commit
; an invalid split scenario. Last it reads the reserved offset 0x2008.
; Prints "ids ok", "spi69 ok" (or FAILED lines) and "Demo done.".
start:
        LI   r2, 0x1C090000         ; UART0: enable, transmit and receive
        LI   r3, 0x301
        STW  r3, [r2, 0x30]

        LA   r7, 0x2CC00000         ; the display window
        LA   r1, ids_fail
        LDW  r3, [r7, 0x4]          ; GLB_CORE_ID
        LA   r4, 0x00390000
        CMP  r3, r4
        BNE  ids_done
        LDW  r3, [r7, 0xFFE0]       ; PERIPHERAL_ID_0
        CMPI r3, 0x39
        BNE  ids_done
        LA   r1, ids_ok
ids_done:
        LI   r15, 1
        B    puts
after_ids:
        LI   r3, 2
        STW  r3, [r7, 0x12D0]       ; CU 0's scaler 0: a layer split without the merger
        LI   r3, 3
        STW  r3, [r7, 0xD0]         ; GCU_CONTROL: DO0_ACTIVE
        LI   r3, 1
        STW  r3, [r7, 0xA8]         ; GCU_IRQ_MASK: commit of pipeline 0
        STW  r3, [r7, 0xD4]         ; GCU_CONFIG_VALID0
        LA   r8, 0x30000000         ; the interrupt distributor
        LA   r1, spi_ok
        LA   r9, 200000             ; the output unit's thread commits at its frame start
poll:
        LDW  r3, [r8, 0x208]        ; input levels of shared inputs 64 to 95
        ANDI r3, r3, 0x20
        CMPI r3, 0x20
        BEQ  spi_done
        ADDI r9, r9, -1
        CMPI r9, 0
        BNE  poll
        LA   r1, spi_fail
spi_done:
        LI   r15, 2
        B    puts
after_spi:
        LDW  r3, [r7, 0x2008]       ; a reserved offset: reads 0, reported
        LA   r1, done_text
        LI   r15, 3
        B    puts
        .include "uart_puts.inc"
next:
        CMPI r15, 1
        BEQ  after_ids
        CMPI r15, 2
        BEQ  after_spi
        HALT
ids_ok:      .ascii "ids ok\n\0"
ids_fail:    .ascii "ids FAILED\n\0"
spi_ok:      .ascii "spi69 ok\n\0"
spi_fail:    .ascii "spi69 FAILED\n\0"
done_text:   .ascii "Demo done.\n\0"
