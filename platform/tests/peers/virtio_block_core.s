; A core of the first cluster writes sectors 0 to 7 of the board's virtio block device (legacy
; MMIO at 0x1C170000), one request at a time through a queue of eight at 0x0B000000. After each
; request it passes request_done (0x08000008, where a debugger may stop it) with r8 the number of
; requests done, which it also keeps in DDR3 at 0x0B020000 beside a mark. A core starts afresh
; in a run restored from a checkpoint (cores hold none): finding the mark, it leaves the device
; as the checkpoint left it and goes on from there. Sector k holds the words 0xB10C0000 + k * 256
; + i. Prints "virtio: restored after K" in a restored run, "virtio: eight sectors written" (or
; "virtio FAILED: ...") and "Demo done.".
start:
        B    main
request_done:
        B    after_request

main:
        LI   r2, 0x1C090000         ; UART0: enable, transmit and receive
        LI   r3, 0x301
        STW  r3, [r2, 0x30]
        LA   r3, 0x50554A00         ; the mesh's HN-D answers the device's coherent requests
        LI   r4, 0
        STD  r4, [r3, 0]
        LA   r6, 0x1C170000
        LA   r10, 0x0B020000
        LA   r13, 0x51AB1E0000000000

; A restored run: the mark names the requests done.
        LDD  r3, [r10, 0]
        ANDI r4, r3, -256
        CMP  r4, r13
        BNE  fresh
        ANDI r8, r3, 255
        LA   r11, restored_text + 23
        ADDI r3, r8, 0x30
        STB  r3, [r11, 0]
        LA   r1, restored_text
        LI   r15, 1
        B    puts

; A fresh run: the device, its queue and the three descriptors of a write.
fresh:
        .include "virtio_queue.inc"
        LI   r8, 0
        STD  r13, [r10, 0]

; Request r8: the sector's words, the header, the avail entry, the notify, the used index.
next_request:
        CMPI r8, 8
        BEQ  all_written
        LA   r7, 0x0B010200
        LI   r4, 8
        SHL  r9, r8, r4
        LA   r4, 0xB10C0000
        ADD  r9, r9, r4
        LI   r11, 0
fill:
        ADD  r3, r9, r11
        STW  r3, [r7, 0]
        ADDI r7, r7, 4
        ADDI r11, r11, 1
        CMPI r11, 128
        BLT  fill
        LA   r7, 0x0B010000
        LI   r3, 1                  ; a write
        STD  r3, [r7, 0]
        STD  r8, [r7, 8]
        LI   r3, 0xFF
        STB  r3, [r7, 0x400]
        LA   r7, 0x0B000080         ; avail ring
        ANDI r3, r8, 7
        ADD  r3, r3, r3
        ADD  r3, r3, r7
        LI   r4, 0
        STH  r4, [r3, 4]
        ADDI r12, r8, 1
        STH  r12, [r7, 2]
        LI   r3, 0
        STW  r3, [r6, 0x50]
        LA   r7, 0x0B001000         ; used ring
        LA   r9, 100000
wait_used:
        LDH  r3, [r7, 2]
        CMP  r3, r12
        BEQ  used
        ADDI r9, r9, -1
        CMPI r9, 0
        BNE  wait_used
        LA   r1, not_served
        B    fail
used:
        LA   r7, 0x0B010400
        LDB  r3, [r7, 0]
        LA   r1, bad_status
        CMPI r3, 0
        BNE  fail
        MOV  r8, r12
        OR   r3, r13, r8
        STD  r3, [r10, 0]
        B    request_done
after_request:
        B    next_request

all_written:
        LA   r1, written_text
        LI   r15, 2
        B    puts
fail:
        LI   r15, 2
        B    puts
        .include "uart_puts.inc"
next:
        CMPI r15, 1
        BEQ  next_request
        CMPI r15, 3
        BEQ  finish
        LA   r1, done_text
        LI   r15, 3
        B    puts
finish:
        HALT
restored_text:  .ascii "virtio: restored after x\n\0"
written_text:   .ascii "virtio: eight sectors written\n\0"
no_device:      .ascii "virtio FAILED: no block device\n\0"
small_queue:    .ascii "virtio FAILED: queue too small\n\0"
not_served:     .ascii "virtio FAILED: the request is not served\n\0"
bad_status:     .ascii "virtio FAILED: error status\n\0"
done_text:      .ascii "Demo done.\n\0"
