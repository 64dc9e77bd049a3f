; Reads GPU_ID, starts a copy job of the stand-in GPU model, and checks the copied bytes, the job's
; completion word and the job interrupt at the distributor's shared input 66.
start:
        LI   r2, 0x1C090000         ; UART0: enable, transmit and receive
        LI   r3, 0x301
        STW  r3, [r2, 0x30]
        LA   r7, 0x2D000000         ; the GPU's register window
        LDW  r3, [r7]               ; GPU_ID
        LA   r4, 0x58000010
        CMP  r3, r4
        BNE  fail
        LI   r3, 1
        STW  r3, [r7, 0x1008]       ; JOB_IRQ_MASK: slot 0
        LA   r5, desc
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
        LDW  r3, [r5, 0x20]         ; the completion word
        CMPI r3, 1
        BNE  fail
        LA   r6, copy
        LDD  r3, [r6]
        LA   r10, source
        LDD  r4, [r10]
        CMP  r3, r4
        BNE  fail
        LA   r1, ok_text
        B    puts
fail:
        LA   r1, fail_text
puts:
        LDB  r3, [r1]
        CMPI r3, 0
        BEQ  done
full:
        LDW  r4, [r2, 0x18]
        ANDI r4, r4, 0x20
        CMPI r4, 0
        BNE  full
        STW  r3, [r2]
        ADDI r1, r1, 1
        B    puts
done:
        HALT
ok_text:     .ascii "gpu job ok\nDemo done.\n\0"
fail_text:   .ascii "gpu job FAILED\nDemo done.\n\0"
        .org 0x08001000
desc:   .word 1, 8, 32, 0           ; copy 32 bytes in beats of 8
        .dword 0x08001100, 0x08001200
        .word 0                     ; completion, written by the job
        .org 0x08001100
source: .dword 0x1122334455667788, 0x99AABBCCDDEEFF00, 0x0123456789ABCDEF, 0xFEDCBA9876543210
        .org 0x08001200
copy:   .dword 0, 0, 0, 0
