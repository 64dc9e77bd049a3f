; Runs a copy job of the stand-in GPU model from a core of the first cluster, in the board's DRAM.
; The mesh is set up as firmware would: HNF0 serves the first memory channel, and the request-node
; address maps of this cluster and of the GPU's I/O request node send [2 GiB, 4 GiB) to HNF0.
; The job's descriptor (0x8000_0000) and source bytes (0x8000_0100) come with --data; the program
; reads GPU_ID, starts the job through JS_HEAD_NEXT_LO/HI and JS_COMMAND_NEXT, waits for the job
; interrupt at the distributor's shared input 66, then checks the completion word and the copy
; (0x8000_0200). Prints "gpu job ok" or "gpu job FAILED", then the demo's shutdown line.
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
        LA   r11, gpu_map
        B    map
gpu_map:
        LA   r7, 0x50924000         ; RNSAM of the GPU's RN-I (node 0x4C)
        LA   r11, run
map:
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
        LA   r12, gpu_map
        CMP  r11, r12
        BEQ  gpu_map
run:
        LA   r7, 0x2D000000         ; the GPU's register window
        LDW  r3, [r7]               ; GPU_ID
        LA   r4, 0x58000010
        CMP  r3, r4
        BNE  fail
        LI   r3, 1
        STW  r3, [r7, 0x1008]       ; JOB_IRQ_MASK: slot 0
        LA   r5, 0x80000000         ; the descriptor
        STW  r5, [r7, 0x1840]       ; JOB_SLOT0_JS_HEAD_NEXT_LO
        LI   r3, 0
        STW  r3, [r7, 0x1844]       ; JOB_SLOT0_JS_HEAD_NEXT_HI
        LI   r3, 1
        STW  r3, [r7, 0x1860]       ; JOB_SLOT0_JS_COMMAND_NEXT: start
        LA   r8, 0x30000000         ; the interrupt distributor
        LI   r9, 1000
wait:
        LDW  r3, [r8, 0x208]        ; input levels of shared inputs 64 to 95
        ANDI r3, r3, 4              ; input 66
        CMPI r3, 4
        BEQ  check
        ADDI r9, r9, -1
        CMPI r9, 0
        BNE  wait
        B    fail
check:
        LDW  r3, [r5, 0x20]         ; the completion word: done
        CMPI r3, 1
        BNE  fail
        LI   r6, 0
copy:
        ADD  r10, r5, r6
        LDD  r3, [r10, 0x200]       ; the copy
        LDD  r4, [r10, 0x100]       ; its source
        CMP  r3, r4
        BNE  fail
        ADDI r6, r6, 8
        CMPI r6, 32
        BNE  copy
        LA   r1, ok_text
        B    puts
fail:
        LA   r1, fail_text
        .include "uart_puts.inc"
done:
        HALT
ok_text:     .ascii "gpu job ok\nDemo done.\n\0"
fail_text:   .ascii "gpu job FAILED\nDemo done.\n\0"
