; A core of the first cluster prepares a DMA copy through the system MMU css.smmu (registers at
; 0x4F400000): a source of 2048 words at 0x0A200000, the DMA program at 0x0A100000, stage-1 page
; tables (4 KiB granule, 39-bit input, walks from 0x0A010000) that map input page 0x40000000 to
; the program, 0x40001000-0x40002FFF to the source and 0x40003000 and 0x40004000 to 0x0A405000 and
; 0x0A302000 (apart and in the other order), one context descriptor and the stream table entries
; of the first DMA controller's channel-0 read, write and fetch streams (0, 8 and 64). It enables
; translation, prints "dma: tables ready" and waits for the copy, which a debugger starts (the
; controller's registers are not in the cores' map), then checks every word at the physical
; pages the tables name and prints "dma: the copy landed where the tables say" (or "dma FAILED")
; and "Demo done.".
start:
        LI   r2, 0x1C090000         ; UART0: enable, transmit and receive
        LI   r3, 0x301
        STW  r3, [r2, 0x30]

; The mesh's HN-D answers coherent requests instead of refusing them.
        LA   r3, 0x50554A00
        LI   r4, 0
        STD  r4, [r3, 0]

; The source: word i is 0xC0DE0000 + i.
        LA   r7, 0x0A200000
        LI   r8, 0
        LA   r9, 0xC0DE0000
pattern:
        ADD  r3, r9, r8
        STW  r3, [r7, 0]
        ADDI r7, r7, 4
        ADDI r8, r8, 1
        CMPI r8, 2048
        BLT  pattern

; The DMA program, 32 bytes.
        LA   r7, 0x0A100000
        LA   r11, dma_program
        LDD  r3, [r11, 0]
        STD  r3, [r7, 0]
        LDD  r3, [r11, 8]
        STD  r3, [r7, 8]
        LDD  r3, [r11, 16]
        STD  r3, [r7, 16]
        LDD  r3, [r11, 24]
        STD  r3, [r7, 24]

; Memory is not zero out of reset: the tables, the context descriptor and the stream table
; (0x0A010000 to 0x0A031FFF) start cleared.
        LA   r7, 0x0A010000
        LA   r8, 0x0A032000
        LI   r3, 0
clear:
        STD  r3, [r7, 0]
        ADDI r7, r7, 8
        CMP  r7, r8
        BLTU clear

; Page tables: level 1 entry 1, level 2 entry 0, five level-3 pages (access flag, read-write at
; every level, attribute index 0).
        LA   r7, 0x0A010000
        LA   r3, 0x0A011003
        STD  r3, [r7, 8]
        LA   r7, 0x0A011000
        LA   r3, 0x0A012003
        STD  r3, [r7, 0]
        LA   r7, 0x0A012000
        LA   r3, 0x0A100443
        STD  r3, [r7, 0]
        LA   r3, 0x0A200443
        STD  r3, [r7, 8]
        LA   r3, 0x0A201443
        STD  r3, [r7, 16]
        LA   r3, 0x0A405443
        STD  r3, [r7, 24]
        LA   r3, 0x0A302443
        STD  r3, [r7, 32]

; The context descriptor: T0SZ 25, 4 KiB granule, non-cacheable walks, no TTB1, valid,
; Vexa64, faults recorded and aborted; TTB0; MAIR attribute 0 Normal non-cacheable.
        LA   r7, 0x0A030000
        LA   r3, 0x00006200C0000019
        STD  r3, [r7, 0]
        LA   r3, 0x0A010000
        STD  r3, [r7, 8]
        LI   r3, 0x44
        STD  r3, [r7, 24]

; Stream table entries: valid, stage 1 only, the one context descriptor.
        LA   r7, 0x0A020000
        LA   r3, 0x0A03000B
        STD  r3, [r7, 0]            ; stream 0
        STD  r3, [r7, 512]          ; stream 8
        LA   r11, 0x0A021000
        STD  r3, [r11, 0]           ; stream 64

; The system MMU: a linear stream table of 128 entries, then translation on.
        LA   r6, 0x4F400000
        LA   r3, 0x0A020000
        STW  r3, [r6, 0x80]
        LI   r3, 0
        STW  r3, [r6, 0x84]
        LI   r3, 7
        STW  r3, [r6, 0x88]
        LI   r3, 0
        STW  r3, [r6, 0x28]
        STW  r3, [r6, 0x2C]
        LI   r3, 1
        STW  r3, [r6, 0x20]
        LA   r9, 100000
wait_enable:
        LDW  r3, [r6, 0x24]
        ANDI r3, r3, 1
        CMPI r3, 1
        BEQ  enabled
        ADDI r9, r9, -1
        CMPI r9, 0
        BNE  wait_enable
        LA   r1, not_enabled
        B    fail
enabled:
        LA   r1, ready_text
        LI   r15, 1
        B    puts

; The copy's last word at its physical place, then every word.
after_ready:
        LA   r7, 0x0A302FFC
        LA   r4, 0xC0DE07FF
wait_copy:
        LDW  r3, [r7, 0]
        CMP  r3, r4
        BNE  wait_copy
        LA   r7, 0x0A405000
        LI   r8, 0
        LA   r9, 0xC0DE0000
check:
        CMPI r8, 1024
        BNE  check_word
        LA   r7, 0x0A302000
check_word:
        LDW  r3, [r7, 0]
        ADD  r4, r9, r8
        LA   r1, wrong_word
        CMP  r3, r4
        BNE  fail
        ADDI r7, r7, 4
        ADDI r8, r8, 1
        CMPI r8, 2048
        BLT  check
        LA   r1, landed_text
        LI   r15, 2
        B    puts

fail:
        LI   r15, 2
        B    puts
        .include "uart_puts.inc"
next:
        CMPI r15, 1
        BEQ  after_ready
        CMPI r15, 3
        BEQ  finish
        LA   r1, done_text
        LI   r15, 3
        B    puts
finish:
        HALT
ready_text:     .ascii "dma: tables ready\n\0"
landed_text:    .ascii "dma: the copy landed where the tables say\n\0"
not_enabled:    .ascii "dma FAILED: translation does not turn on\n\0"
wrong_word:     .ascii "dma FAILED: a word is not where the tables say\n\0"
done_text:      .ascii "Demo done.\n\0"
        .align 8
; CCR: 4-byte single beats, both addresses incrementing, Non-secure unprivileged data; SAR and
; DAR input addresses; 8 x 256 loads and stores; a write barrier, end.
dma_program:
        .byte 0xBC, 0x01, 0x05, 0x42, 0x81, 0x00
        .byte 0xBC, 0x00, 0x00, 0x10, 0x00, 0x40
        .byte 0xBC, 0x02, 0x00, 0x30, 0x00, 0x40
        .byte 0x22, 0x07, 0x20, 0xFF, 0x04, 0x08, 0x38, 0x02, 0x3C, 0x06
        .byte 0x13, 0x00, 0x00, 0x00
