; Programs the first memory channel's controller from a core of the first cluster, through the
; interconnect's secure APB window at 0x4E000000, as firmware does before it uses DRAM: check
; Config, set the memory limit through the NEXT registers, commit them with DIRECT_CMD 0xC, write
; Go and check Ready; then write Go again (refused in Ready) and try a _NOW register (read-only).
; Prints "controller ready" or "controller FAILED", then the demo's shutdown line.
start:
        LI   r2, 0x1C090000         ; UART0: enable, transmit and receive
        LI   r3, 0x301
        STW  r3, [r2, 0x30]
        LA   r7, 0x4E000000         ; tmk0's register frame
        LDW  r3, [r7]               ; MEMC_STATUS
        CMPI r3, 0
        BNE  fail
        LA   r4, 0xFFFF001F
        STW  r4, [r7, 0x78]         ; MEMORY_ADDRESS_MAX_31_00NEXT
        LI   r4, 0xFFF
        STW  r4, [r7, 0x7C]         ; MEMORY_ADDRESS_MAX_47_32NEXT
        LDW  r3, [r7, 0x1078]       ; not in force before the commit
        CMPI r3, 0x10
        BNE  fail
        LI   r4, 0xC
        STW  r4, [r7, 0x10C]        ; DIRECT_CMD: commit
        LDW  r3, [r7, 0x1078]
        LA   r4, 0xFFFF001F
        CMP  r3, r4
        BNE  fail
        LI   r4, 3
        STW  r4, [r7, 0x8]          ; MEMC_CMD: Go
        LDW  r3, [r7]
        CMPI r3, 0x33
        BNE  fail
        STW  r4, [r7, 0x8]          ; Go again: refused, still Ready
        LDW  r3, [r7, 0x550]        ; ARCH_FSM_INT_INFO_31_00: the last command was refused
        ANDI r3, r3, 2
        CMPI r3, 2
        BNE  fail
        STW  r4, [r7, 0x1078]       ; a _NOW register: refused, the bus write still completes
        LA   r1, ok_text
        B    puts
fail:
        LA   r1, fail_text
        .include "uart_puts.inc"
done:
        HALT
ok_text:     .ascii "controller ready\nDemo done.\n\0"
fail_text:   .ascii "controller FAILED\nDemo done.\n\0"
