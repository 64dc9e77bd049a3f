; A core of the first cluster composes frames with the display processor from a table that
; --data loads with the pixels at 0x80000000, in the board's DRAM. The mesh is first set up as
; firmware would (see gpu_job_program.s) for this cluster and every RN-I.
; The table is a frame count, then per frame its writeback buffer, the buffer's size, a count of
; writes and that many (offset, value) pairs into the display window at 0x2CC00000. After each
; frame's writes it clears LPU 0's writeback-done bit, commits (GCU_CONFIG_VALID0) and polls
; LPU_IRQ_RAW_STATUS bit 12, then prints "frame " and the buffer in hexadecimal on one line.
; A frame whose writeback never ends prints "frame FAILED" and ends the frames; the last line
; is "Demo done.".
start:
        LI   r2, 0x1C090000         ; UART0: enable, transmit and receive
        LI   r3, 0x301
        STW  r3, [r2, 0x30]
        LA   r7, 0x50004000         ; HNF0
        LI   r3, 0xC
        STD  r3, [r7, 0xD00]        ; POR_HNF_SAM_CONTROL: its slave node is SNF0 (node 0xC)
        LI   r3, 0x30
        STD  r3, [r7, 0x1000]       ; POR_HNF_PPU_PWPR: ON
        LA   r12, rnsams            ; RN-F 0 (this cluster), then every RN-I
map:
        LDD  r7, [r12]
        CMPI r7, 0
        BEQ  run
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
        ADDI r12, r12, 8
        B    map
run:
        LA   r7, 0x2CC00000         ; the display window
        LA   r5, 0x80000000         ; the table
        LDW  r6, [r5]               ; frames
        ADDI r5, r5, 4
frame:
        CMPI r6, 0
        BEQ  all_done
        LDW  r13, [r5]              ; the frame's writeback buffer
        LDW  r14, [r5, 4]           ; and its size in bytes
        LDW  r10, [r5, 8]           ; writes of this frame
        ADDI r5, r5, 12
write:
        CMPI r10, 0
        BEQ  commit
        LDW  r3, [r5]
        LDW  r4, [r5, 4]
        ADD  r3, r3, r7
        STW  r4, [r3]
        ADDI r5, r5, 8
        ADDI r10, r10, -1
        B    write
commit:
        LI   r3, 0x1000
        STW  r3, [r7, 0x2A4]        ; LPU_IRQ_CLEAR: writeback done
        LI   r3, 1
        STW  r3, [r7, 0xD4]         ; GCU_CONFIG_VALID0
        LA   r9, 2000000
poll:
        LDW  r3, [r7, 0x2A0]        ; LPU_IRQ_RAW_STATUS
        ANDI r3, r3, 0x1000
        CMPI r3, 0
        BNE  frame_ok
        ADDI r9, r9, -1
        CMPI r9, 0
        BNE  poll
        LA   r1, failed_text
        LI   r15, 3
        B    puts
after_failure:
        LA   r1, done_text
        LI   r15, 6
        B    puts
frame_ok:
        LA   r1, frame_text         ; "frame " and the buffer in hexadecimal
        LI   r15, 1
        B    puts
hex:
        CMPI r14, 0
        BEQ  hex_done
        LDB  r3, [r13]
        LI   r4, 4
        SHR  r8, r3, r4
        LI   r15, 2
        B    nibble
low:
        ANDI r8, r3, 15
        LI   r15, 4
        B    nibble
byte_done:
        ADDI r13, r13, 1
        ADDI r14, r14, -1
        B    hex
nibble:                             ; r8 as one hexadecimal digit, once the FIFO has room
        LDW  r4, [r2, 0x18]
        ANDI r4, r4, 0x20
        CMPI r4, 0
        BNE  nibble
        LA   r4, digits
        ADD  r4, r4, r8
        LDB  r4, [r4]
        STW  r4, [r2]
        CMPI r15, 2
        BEQ  low
        B    byte_done
hex_done:
        LA   r1, newline
        LI   r15, 5
        B    puts
after_frame:
        ADDI r6, r6, -1
        B    frame
all_done:
        LA   r1, done_text
        LI   r15, 6
        B    puts
        .include "uart_puts.inc"
next:
        CMPI r15, 1
        BEQ  hex
        CMPI r15, 3
        BEQ  after_failure
        CMPI r15, 5
        BEQ  after_frame
        HALT
frame_text:   .ascii "frame \0"
newline:      .ascii "\n\0"
failed_text:  .ascii "frame FAILED\n\0"
done_text:    .ascii "Demo done.\n\0"
digits:       .ascii "0123456789abcdef"
        .align 8
rnsams:       .dword 0x50028000, 0x50820000, 0x50824000, 0x50920000, 0x50924000, 0x50620000, 0x50624000, 0
