; The system control processor's boot program for the DRAM test: as the default boot, it powers
; on the first cluster and its core 0; it then lets that core run into DRAM, whose access waits
; in the first channel's controller, and programs the controller through its own programming
; port at 0x4E000000: region 0 grants [0x8000_0000, 0x8000_FFFF] to all, the memory limit grants
; nothing elsewhere and ignores refusals (no bus error), the failed-access and corrected-fault interrupts are enabled;
; then DIRECT_CMD 0xC (commit) and MEMC_CMD 3 (Go). Ready lets the waiting access go on. Then it
; waits for an interrupt for ever.

        .word 0x20040000            ; vector table: the initial stack, the top of DTCRAM
        .word start + 1             ; the reset vector (its low bit set)

start:
        LI   r1, 0x50060000         ; cluster 0's power block
        LI   r2, 8                  ; ON
        LI   r4, -1                 ; every status bit
        STW  r2, [r1, 0x1000]       ; the cluster first
cluster_on:
        LDW  r3, [r1, 0x1008]
        ANDI r3, r3, 0xF
        CMPI r3, 8
        BNE  cluster_on
        STW  r4, [r1, 0x1038]
        STW  r4, [r1, 0x103C]
        STW  r2, [r1, 0x2000]       ; core 0
        STW  r4, [r1, 0x2038]
        STW  r4, [r1, 0x203C]

        LI   r5, 10000              ; long enough for the core to reach DRAM and wait there
delay:
        ADDI r5, r5, -1
        CMPI r5, 0
        BNE  delay

        LA   r7, 0x4E000000         ; tmk0's register frame
        LA   r4, 0x8000000F
        STW  r4, [r7, 0x80]         ; ACCESS_ADDRESS_MIN_31_00_0NEXT: from 0x8000_0000, all granted
        LA   r4, 0x80000000
        STW  r4, [r7, 0x88]         ; ACCESS_ADDRESS_MAX_31_00_0NEXT: to 0x8000_FFFF
        LA   r4, 0xFFFF0000
        STW  r4, [r7, 0x78]         ; MEMORY_ADDRESS_MAX_31_00NEXT: nothing granted, refusals ignored
        LI   r4, 0xFFF
        STW  r4, [r7, 0x7C]         ; MEMORY_ADDRESS_MAX_47_32NEXT
        LI   r4, 0x3F0
        STW  r4, [r7, 0x508]        ; INTERRUPT_CLR
        LI   r4, 0x10
        STW  r4, [r7, 0x500]        ; INTERRUPT_CONTROL: failed accesses
        LI   r4, 0x8
        STW  r4, [r7, 0x708]        ; ERR0CTLR0: corrected-fault interrupts on (Config only)
        LI   r4, 0xC
        STW  r4, [r7, 0x10C]        ; DIRECT_CMD: commit
        LI   r4, 3
        STW  r4, [r7, 0x8]          ; MEMC_CMD: Go
idle:
        WFI
        B    idle
