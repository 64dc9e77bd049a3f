; A core of the first cluster reads the system MMU css.smmu's product registers in its window
; at 0x4F400000: TCU_CFG (0x00002000 at +0x8E08) and PIDR0_TBU of TBU0 (0xA8 at +0x40FE0), and
; the same TCU_CFG of css.dpu_smmu at 0x2CE08E08. Prints "tlu ok" (or "tlu FAILED") and
; "Demo done.".
start:
        LI   r2, 0x1C090000         ; UART0: enable, transmit and receive
        LI   r3, 0x301
        STW  r3, [r2, 0x30]

        LA   r1, ids_fail
        LA   r7, 0x4F408E08         ; css.smmu TCU_CFG
        LDW  r3, [r7, 0]
        LA   r4, 0x2000
        CMP  r3, r4
        BNE  ids_done
        LA   r7, 0x4F440FE0         ; css.smmu PIDR0_TBU of TBU0
        LDW  r3, [r7, 0]
        CMPI r3, 0xA8
        BNE  ids_done
        LA   r7, 0x2CE08E08         ; css.dpu_smmu TCU_CFG
        LDW  r3, [r7, 0]
        CMP  r3, r4
        BNE  ids_done
        LA   r1, ids_ok
ids_done:
        LI   r15, 1
        B    puts
after_ids:
        LA   r1, done_text
        LI   r15, 2
        B    puts
        .include "uart_puts.inc"
next:
        CMPI r15, 1
        BEQ  after_ids
        HALT
ids_ok:      .ascii "tlu ok\n\0"
ids_fail:    .ascii "tlu FAILED\n\0"
done_text:   .ascii "Demo done.\n\0"
