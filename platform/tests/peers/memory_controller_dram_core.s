; A core of the first cluster reaches DRAM through the mesh's memory port, as firmware sets the
; mesh up: its request-node address map sends [0, 2 GiB) to the I/O home node that leads to the
; rest of the system (the boot default) and the board's DRAM, [2 GiB, 4 GiB), to home node HNF0,
; whose slave node is SNF0, the memory element's first channel. The first DRAM read waits in
; that channel's controller until the system control processor has made it Ready.
; A read outside the granted region is refused and raises the controller's failed-access line,
; the interrupt distributor's shared input 2 (SPI 2). Then INTEG_CFG 0x2 makes the next permitted write
; record an error in ERR4, which raises the controller's CFH line through the memory element's
; OR gate: shared input 3.
; Prints "dram ok", "spi2 ok" and "cfh ok" (or FAILED lines), then the demo's shutdown line.
start:
        LI   r2, 0x1C090000         ; UART0: enable, transmit and receive
        LI   r3, 0x301
        STW  r3, [r2, 0x30]

        LA   r7, 0x50004000         ; HNF0
        LI   r3, 0xC
        STD  r3, [r7, 0xD00]        ; POR_HNF_SAM_CONTROL: its slave node is SNF0 (node 0xC)
        LI   r3, 0x30
        STD  r3, [r7, 0x1000]       ; POR_HNF_PPU_PWPR: ON
        LA   r7, 0x50028000         ; RNSAM of RN-F 0 (this cluster)
        LI   r3, 0x55
        STD  r3, [r7, 0xC08]        ; NON_HASH_MEM_REGION_REG0: [0, 2 GiB), an I/O home node
        LI   r3, 0x2C
        STD  r3, [r7, 0xC30]        ; NON_HASH_TGT_NODEID0: the HN-D (node 0x2C)
        LI   r3, 0x4051
        STD  r3, [r7, 0xC48]        ; SYS_CACHE_GRP_REGION0: [2 GiB, 4 GiB), hashed
        LI   r3, 1
        STD  r3, [r7, 0xD00]        ; SYS_CACHE_GROUP_HN_COUNT: one HN-F
        LI   r3, 0x4
        STD  r3, [r7, 0xC58]        ; SYS_CACHE_GRP_HN_NODEID_REG0: HNF0 (node 0x4)
        LI   r3, 2
        STD  r3, [r7, 0xC00]        ; RNSAM_STATUS: this map is in force

        LA   r7, 0x80000000         ; the board's DRAM, first channel
        LDW  r3, [r7]               ; waits until the controller is Ready
        LA   r4, 0x12345678
        STW  r4, [r7, 0x40]
        LDW  r3, [r7, 0x40]
        CMP  r3, r4
        BNE  fail
        LA   r1, ok_text
        LI   r15, 1
        B    puts
fail:
        LA   r1, fail_text
        LI   r15, 1
        B    puts
after_dram:
        LA   r7, 0x90000000         ; outside the granted region
        LDW  r3, [r7]               ; refused, ignored: reads 0
        LA   r8, 0x30000000         ; the interrupt distributor
        LDW  r3, [r8, 0x200]        ; input levels: one bit per shared input
        ANDI r3, r3, 4
        LA   r1, spi_ok
        CMPI r3, 4
        BEQ  spi_done
        LA   r1, spi_fail
spi_done:
        LI   r15, 2
        B    puts
after_spi:
        LA   r7, 0x4E000000         ; tmk0's register frame through the interconnect
        LI   r3, 2
        STW  r3, [r7, 0xE00]        ; INTEG_CFG: the next permitted write records an error
        LA   r6, 0x80000000
        STW  r3, [r6, 0x100]        ; a permitted write
        LDW  r3, [r7, 0x810]        ; ERR4STATUS
        LA   r1, cfh_fail
        CMPI r3, 0
        BEQ  cfh_done
        LDW  r3, [r8, 0x200]
        ANDI r3, r3, 8
        CMPI r3, 8
        BNE  cfh_done
        LA   r1, cfh_ok
cfh_done:
        LI   r15, 3
        B    puts
        .include "uart_puts.inc"
next:
        CMPI r15, 1
        BEQ  after_dram
        CMPI r15, 2
        BEQ  after_spi
        HALT
ok_text:     .ascii "dram ok\n\0"
fail_text:   .ascii "dram FAILED\n\0"
spi_ok:      .ascii "spi2 ok\n\0"
spi_fail:    .ascii "spi2 FAILED\n\0"
cfh_ok:      .ascii "cfh ok\nDemo done.\n\0"
cfh_fail:    .ascii "cfh FAILED\nDemo done.\n\0"
