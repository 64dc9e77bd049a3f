; The system control processor's boot program for the default run, in its ROM at 0.
; The application cores stay in reset until this firmware powers them on: it turns on the
; first cluster through its power block, then its cores 0 (the demo) and 1 (the demo's second
; core), each through its power policy unit, acknowledges the units' transition interrupts
; and waits for an interrupt for ever.
;
; The cluster power block's window for this processor: the cluster's policy unit is page 1,
; core n's page n + 2. In a unit: PPU_PWPR (0x000) takes the policy, 8 being ON; PPU_PWSR
; (0x008) reports the state reached; PPU_ISR (0x038) and PPU_AISR (0x03C) clear by ones.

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
        STW  r2, [r1, 0x3000]       ; core 1
        STW  r4, [r1, 0x3038]
        STW  r4, [r1, 0x303C]
idle:
        WFI
        B    idle
