; A core of the first cluster drives the board's virtio block device (legacy MMIO at 0x1C170000)
; over an image the device could only open read-only: the feature word must say read-only
; (0x224, bit 5), a read of sector 0 must answer status 0 with the image's first word
; ("QVRO", 0x4F525651), and a write of sector 0 must answer status 1 (I/O error). One queue of
; eight at 0x0B000000. Prints "virtio: read-only disk: features 0x224, sector 0 read, write
; refused" (or "virtio FAILED: ...") and "Demo done.".
start:
        LI   r2, 0x1C090000         ; UART0: enable, transmit and receive
        LI   r3, 0x301
        STW  r3, [r2, 0x30]
        LA   r3, 0x50554A00         ; the mesh's HN-D answers the device's coherent requests
        LI   r4, 0
        STD  r4, [r3, 0]
        LA   r6, 0x1C170000
        .include "virtio_queue.inc"
        LDW  r3, [r6, 0x10]         ; host features, word 0
        LA   r1, not_read_only
        CMPI r3, 0x224
        BNE  fail
        LA   r7, 0x0B000000
        LA   r3, 0x0002000300000200 ; the data buffer is written by the device (a read)
        STD  r3, [r7, 24]

; The read of sector 0: status 0 and the image's first word.
        LI   r5, 0                  ; a read
        LI   r12, 1                 ; the used index it ends at
        B    request
read_done:
        LA   r7, 0x0B010400
        LDB  r3, [r7, 0]
        LA   r1, read_failed
        CMPI r3, 0
        BNE  fail
        LA   r7, 0x0B010200
        LDW  r3, [r7, 0]
        LA   r4, 0x4F525651
        LA   r1, wrong_data
        CMP  r3, r4
        BNE  fail

; The write of sector 0: the data buffer is read by the device now; status 1.
        LA   r7, 0x0B000000
        LA   r3, 0x0002000100000200
        STD  r3, [r7, 24]
        LI   r5, 1                  ; a write
        LI   r12, 2
        B    request
write_done:
        LA   r7, 0x0B010400
        LDB  r3, [r7, 0]
        LA   r1, write_served
        CMPI r3, 1
        BNE  fail
        LA   r1, passed_text
        LI   r15, 2
        B    puts

; Request of type r5 for sector 0 as avail entry r12 - 1; back at read_done or write_done.
request:
        LA   r7, 0x0B010000
        STD  r5, [r7, 0]
        LI   r3, 0
        STD  r3, [r7, 8]
        LI   r3, 0xFF
        STB  r3, [r7, 0x400]
        LA   r7, 0x0B000080         ; avail ring
        ADDI r3, r12, -1
        ANDI r3, r3, 7
        ADD  r3, r3, r3
        ADD  r3, r3, r7
        LI   r4, 0
        STH  r4, [r3, 4]
        STH  r12, [r7, 2]
        LI   r3, 0
        STW  r3, [r6, 0x50]         ; notify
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
        CMPI r5, 0
        BEQ  read_done
        B    write_done

fail:
        LI   r15, 2
        B    puts
        .include "uart_puts.inc"
next:
        CMPI r15, 3
        BEQ  finish
        LA   r1, done_text
        LI   r15, 3
        B    puts
finish:
        HALT
passed_text:    .ascii "virtio: read-only disk: features 0x224, sector 0 read, write refused\n\0"
no_device:      .ascii "virtio FAILED: no block device\n\0"
not_read_only:  .ascii "virtio FAILED: the features do not say read-only\n\0"
small_queue:    .ascii "virtio FAILED: queue too small\n\0"
not_served:     .ascii "virtio FAILED: the request is not served\n\0"
read_failed:    .ascii "virtio FAILED: the read failed\n\0"
wrong_data:     .ascii "virtio FAILED: the read brought other data\n\0"
write_served:   .ascii "virtio FAILED: the write was not refused\n\0"
done_text:      .ascii "Demo done.\n\0"
