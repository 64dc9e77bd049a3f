; Replays a recorded stream of graphics calls as the shim would: the stream comes with --data at
; the start of DRAM as records (length word, pad word, message padded to 8 bytes). Each message is
; written to ":plugin:gl"; every message the reconciler sends back is read whole; its requests are
; answered (pointer size 8, frame-buffer and window sizes of 32 x 16, OS version 1, the address of
; the program's name "frame_program", the lengths of strings and of EGL attribute lists, the frame
; buffer as a Vulkan image's window-system buffer, the 64-byte description at 0x8000_E000 for an
; EGL window-system buffer's begin-use and map, a block of target memory from 0x8080_0000 on for
; each allocation, empty answers otherwise)
; until the call's leave arrives. A record of length 0 ends a part of the stream: the display
; processor's layer 0 then reads the frame buffer (0x8010_0000, 32 x 16 ABGR_8888) and writes it
; back at 0x8020_0000, and its 16 rows are printed in hexadecimal, one "wb " line each; the same
; layer goes through the composition unit to output 0, which runs in video mode at 640 x 480 with
; the frame at its top left over a background of 0x123456, and "frame shown" is printed once the
; output has shown a frame of the new settings. A second 0 record in a row ends the stream.
; A record whose pad word is 1 is the core's own store: its length bytes after an 8-byte address
; are copied there. One whose pad word is 2 prints its length bytes (at most 128) at the 8-byte
; address that follows, in hexadecimal on one "mem " line.
; A record whose pad word is 3 is a call whose answer the program checks, as a program checks
; what EGL returns: a return value of 0 (EGL_FALSE, or a null handle) makes it ask eglGetError
; on the call's thread, print "egl error 0x" and the error's four hexadecimal digits, and fail
; at 8.
; A call whose pad word has bit 2 (4) set names the display in its first 8 bytes: the program
; puts there the display that the stream's eglGetDisplay answered, as a program passes on the
; handle EGL gave it (the pad word's low two bits mean what they mean alone).
; Prints "frame program ok" at the end, or "frame program failed at N"; a test may put 1 in the
; marked line to keep the picture up until a key comes from the board's keyboard (KMI0). Then
; (also after a failure) the output is stopped and "Demo done." written to the board's first
; UART, which ends the run.
start:
        LA   r7, 0x50004000         ; HNF0 serves the first memory channel
        LI   r3, 0xC
        STD  r3, [r7, 0xD00]
        LI   r3, 0x30
        STD  r3, [r7, 0x1000]
        LA   r12, rnsams            ; RN-F 0 (this cluster), then every RN-I (the display's reads):
map:                                ; [2 GiB, 4 GiB) to HNF0
        LDD  r7, [r12]
        CMPI r7, 0
        BEQ  mapped
        LI   r3, 0x55
        STD  r3, [r7, 0xC08]
        LI   r3, 0x2C
        STD  r3, [r7, 0xC30]
        LI   r3, 0x4051
        STD  r3, [r7, 0xC48]
        LI   r3, 1
        STD  r3, [r7, 0xD00]
        LI   r3, 0x4
        STD  r3, [r7, 0xC58]
        LI   r3, 2
        STD  r3, [r7, 0xC00]
        ADDI r12, r12, 8
        B    map
mapped:
        LI   r0, 1
        LA   r1, open_blk
        SMH
        LA   r3, write_blk
        STD  r0, [r3]
        LA   r3, read_blk
        STD  r0, [r3]
        LA   r3, body_blk
        STD  r0, [r3]
        LA   r3, answer_blk
        STD  r0, [r3]
        LA   r3, close_blk
        STD  r0, [r3]
        LA   r8, 0x80000000         ; the stream
next:
        LI   r5, 1
        LDW  r9, [r8, 0]
        CMPI r9, 0
        BEQ  done
        LDW  r3, [r8, 4]
        CMPI r3, 1
        BEQ  store
        CMPI r3, 2
        BEQ  print
        LA   r12, checked           ; 3: the answer is checked after the call's leave
        ANDI r13, r3, 3
        STW  r13, [r12]
        ANDI r3, r3, 4
        CMPI r3, 0
        BEQ  named
        LA   r13, display           ; the display eglGetDisplay answered, a byte at a time
        LDD  r6, [r13]
        ADDI r7, r8, 28
        LI   r11, 8
        LI   r14, 8
name_byte:
        STB  r6, [r7]
        SHR  r6, r6, r14
        ADDI r7, r7, 1
        ADDI r11, r11, -1
        CMPI r11, 0
        BNE  name_byte
named:
        LI   r15, 0                 ; the answer's bytes ORed together
        ADDI r10, r8, 8
        STD  r10, [r12, 8]          ; the message, whose process and thread ask for the error
        LA   r3, write_blk
        STD  r10, [r3, 8]
        STD  r9, [r3, 16]
        LI   r0, 5
        LA   r1, write_blk
        SMH
        CMP  r0, r9
        BNE  failed
        ADDI r9, r9, 7
        ANDI r9, r9, -8
        ADD  r8, r10, r9
reply:
        CALL read_message
        CMPI r4, 439
        BEQ  left
        CMPI r4, 438
        BEQ  answered
        CMPI r4, 443
        BEQ  reply
        LA   r2, answer
        LI   r6, 0                  ; the answer's word, when it has one
        LI   r12, 0
        LA   r3, sizes
        CMPI r4, 448
        BNE  not_ptr
        LI   r6, 8
        LI   r12, 4
not_ptr:
        CMPI r4, 471
        BNE  not_name
        LA   r6, app_name
        LI   r12, 8
        B    send
not_name:
        CMPI r4, 447                ; the length of the string at the payload's address
        BNE  not_len
        LA   r3, body
        LDD  r7, [r3]
        LI   r6, 0
len_next:
        LDB  r13, [r7]
        CMPI r13, 0
        BEQ  len_done
        ADDI r6, r6, 1
        ADDI r7, r7, 1
        B    len_next
len_done:
        LI   r12, 4
        B    send
not_len:
        CMPI r4, 444                ; the bytes of the EGL attribute list at the payload's address,
        BNE  not_attribs            ; its EGL_NONE included
        LA   r3, body
        LDD  r7, [r3]
        LI   r6, 4
attribs_next:
        LDW  r13, [r7]
        CMPI r13, 0x3038
        BEQ  attribs_done
        ADDI r6, r6, 8
        ADDI r7, r7, 8
        B    attribs_next
attribs_done:
        LI   r12, 4
        B    send
not_attribs:
        CMPI r4, 464                ; the target's OS version: 1, not the native-buffer system
        BNE  not_os
        LI   r6, 1
        LI   r12, 4
        B    send
not_os:
        CMPI r4, 442                ; a block of target memory: the next one of its region, the
        BNE  not_alloc              ; size at the payload's start rounded up to 16 bytes
        LA   r3, next_block
        LDD  r6, [r3]
        LA   r7, body
        LDW  r13, [r7]
        ADDI r13, r13, 15
        ANDI r13, r13, -16
        ADD  r13, r6, r13
        STD  r13, [r3]
        LI   r12, 8
        B    send
not_alloc:
        CMPI r4, 460                ; an EGL window-system buffer's begin-use and its map: the
        BEQ  winsys                 ; description the stream placed at 0x8000_E000
        CMPI r4, 467
        BNE  not_winsys
winsys:
        LA   r10, 0x8000E000
        LI   r12, 64
        B    answer_bytes
not_winsys:
        CMPI r4, 469                ; a Vulkan image's window-system buffer: the frame buffer
        BNE  not_vkmap
        LA   r10, vk_buffer
        LI   r12, 32
answer_bytes:                       ; the answer is the r12 bytes at r10
        ADDI r7, r2, 25
        LI   r11, 0
answer_copy:
        LDB  r13, [r10]
        STB  r13, [r7]
        ADDI r10, r10, 1
        ADDI r7, r7, 1
        ADDI r11, r11, 1
        CMP  r11, r12
        BNE  answer_copy
        ADDI r13, r12, 25
        STW  r13, [r2, 0]
        STB  r12, [r2, 24]
        B    sent_value
not_vkmap:
        LA   r3, sizes
        CMPI r4, 445
        BEQ  height
        CMPI r4, 465
        BEQ  height
        CMPI r4, 446
        BEQ  width
        CMPI r4, 466
        BEQ  width
        B    send
height:
        LDW  r6, [r3, 4]
        LI   r12, 4
        B    send
width:
        LDW  r6, [r3, 0]
        LI   r12, 4
send:
        ADDI r13, r12, 25
        STW  r13, [r2, 0]           ; size
        STB  r12, [r2, 24]          ; result bytes
        LI   r14, 8                 ; the value, a byte at a time (ignored when none)
        STB  r6, [r2, 25]
        SHR  r6, r6, r14
        STB  r6, [r2, 26]
        SHR  r6, r6, r14
        STB  r6, [r2, 27]
        SHR  r6, r6, r14
        STB  r6, [r2, 28]
        SHR  r6, r6, r14
        STB  r6, [r2, 29]
        SHR  r6, r6, r14
        STB  r6, [r2, 30]
        SHR  r6, r6, r14
        STB  r6, [r2, 31]
        SHR  r6, r6, r14
        STB  r6, [r2, 32]
sent_value:
        LA   r3, answer_blk
        STD  r13, [r3, 16]
        LI   r5, 4
        LI   r0, 5
        LA   r1, answer_blk
        SMH
        CMP  r0, r13
        BNE  failed
        B    reply
answered:                           ; the return value: its size byte, then its bytes
        LA   r3, body
        LDB  r12, [r3]
        LA   r13, checked           ; eglGetDisplay's answer is kept for the calls that name it
        LDD  r13, [r13, 8]
        LDW  r13, [r13, 4]
        CMPI r13, 20
        BNE  answer_bytes_from
        LI   r6, 0
        LI   r14, 8
        ADD  r7, r3, r12            ; its last byte first
display_byte:
        CMP  r7, r3
        BEQ  display_kept
        LDB  r13, [r7]
        SHL  r6, r6, r14
        OR   r6, r6, r13
        ADDI r7, r7, -1
        B    display_byte
display_kept:
        LA   r13, display
        STD  r6, [r13]
answer_bytes_from:
        ADDI r3, r3, 1
answer_byte:
        CMPI r12, 0
        BEQ  reply
        LDB  r13, [r3]
        OR   r15, r15, r13
        ADDI r3, r3, 1
        ADDI r12, r12, -1
        B    answer_byte
left:
        LA   r12, checked
        LDW  r3, [r12]
        CMPI r3, 3
        BNE  next
        CMPI r15, 0
        BNE  next
        LDD  r10, [r12, 8]          ; eglGetError on the failed call's process and thread
        LA   r7, error_msg
        LDW  r3, [r10, 8]
        STW  r3, [r7, 8]
        LDW  r3, [r10, 12]
        STW  r3, [r7, 12]
        LDW  r3, [r10, 16]
        STW  r3, [r7, 16]
        LA   r3, write_blk
        STD  r7, [r3, 8]
        LI   r9, 20
        STD  r9, [r3, 16]
        LI   r5, 8
        LI   r0, 5
        LA   r1, write_blk
        SMH
        CMP  r0, r9
        BNE  failed
        LI   r6, 0
error_reply:                        ; its answer, up to its leave
        CALL read_message
        CMPI r4, 439
        BEQ  error_print
        CMPI r4, 438
        BNE  error_reply
        LA   r3, body
        LDB  r6, [r3, 1]
        LDB  r13, [r3, 2]
        LI   r14, 8
        SHL  r13, r13, r14
        OR   r6, r6, r13
        B    error_reply
error_print:                        ; four hexadecimal digits, the highest first
        LA   r10, error_digits
        LI   r11, 12
        LI   r14, 4
error_digit:
        SHR  r12, r6, r11
        ANDI r12, r12, 15
        LA   r13, digits
        ADD  r13, r13, r12
        LDB  r13, [r13]
        STB  r13, [r10]
        ADDI r10, r10, 1
        ADDI r11, r11, -4
        CMPI r11, 0
        BGE  error_digit
        LI   r0, 4
        LA   r1, error_text
        SMH
        LI   r5, 8
        B    failed
; One message of the reconciler, read whole: r11 its size, r4 its type, what follows the header
; at `body`. A short read fails at 2 (the header) or 3 (the rest).
read_message:
        LI   r5, 2
        LI   r0, 6
        LA   r1, read_blk
        SMH
        CMPI r0, 20
        BNE  failed
        LA   r2, head
        LDW  r11, [r2, 0]           ; size
        LDW  r4, [r2, 4]            ; type
        CMPI r4, 460                ; begin-use and map: their ids give their lengths, not the
        BNE  not_begin_use          ; size field
        LI   r11, 32
not_begin_use:
        CMPI r4, 467
        BNE  framed
        LI   r11, 92
framed:
        CMPI r11, 20
        BEQ  read_whole
        LI   r5, 3
        ADDI r12, r11, -20
        LA   r3, body_blk
        STD  r12, [r3, 16]
        LI   r0, 6
        LA   r1, body_blk
        SMH
        CMP  r0, r12
        BNE  failed
read_whole:
        RET
store:
        LDD  r7, [r8, 8]
        ADDI r10, r8, 16
        LI   r11, 0
store_byte:
        CMP  r11, r9
        BEQ  stored
        LDB  r13, [r10]
        STB  r13, [r7]
        ADDI r10, r10, 1
        ADDI r7, r7, 1
        ADDI r11, r11, 1
        B    store_byte
stored:
        ADDI r9, r9, 7
        ANDI r9, r9, -8
        ADDI r8, r8, 16
        ADD  r8, r8, r9
        B    next
print:
        LDD  r2, [r8, 8]
        LA   r10, mem_line
        ADDI r10, r10, 4
        LI   r11, 0
        LI   r14, 4
print_byte:
        CMP  r11, r9
        BEQ  printed
        LDB  r6, [r2]
        SHR  r12, r6, r14
        LA   r13, digits
        ADD  r13, r13, r12
        LDB  r13, [r13]
        STB  r13, [r10]
        ANDI r12, r6, 15
        LA   r13, digits
        ADD  r13, r13, r12
        LDB  r13, [r13]
        STB  r13, [r10, 1]
        ADDI r10, r10, 2
        ADDI r2, r2, 1
        ADDI r11, r11, 1
        B    print_byte
printed:
        LI   r13, 10
        STB  r13, [r10]
        LI   r13, 0
        STB  r13, [r10, 1]
        LI   r0, 4
        LA   r1, mem_line
        SMH
        ADDI r8, r8, 16
        B    next
done:
        LI   r5, 5                  ; the display's layer 0 reads the frame, its writeback copies it
        LA   r7, 0x2CC00000
        LA   r12, dp_started        ; the output starts once and then runs on
        LDW  r3, [r12]
        CMPI r3, 0
        BNE  started
        LI   r3, 1
        STW  r3, [r12]
        LI   r3, 3
        STW  r3, [r7, 0x1ED0]       ; BS_CONTROL: enabled, video mode
        STW  r3, [r7, 0xD0]         ; GCU_CONTROL: output 0 active
started:
        LA   r12, dp_writes
dp_write:
        LDW  r3, [r12, 0]
        CMPI r3, 0
        BEQ  commit
        LDW  r4, [r12, 4]
        ADD  r3, r3, r7
        STW  r4, [r3]
        ADDI r12, r12, 8
        B    dp_write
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
        BNE  written
        ADDI r9, r9, -1
        CMPI r9, 0
        BNE  poll
        B    failed
written:                            ; the writeback's frame, or the one after it, is on the output
        LI   r5, 7
        LI   r3, 0x6000
        STW  r3, [r7, 0x18A4]       ; DOU_IRQ_CLEAR: frame bits
        LA   r9, 2000000
poll_out:
        LDW  r3, [r7, 0x18A0]       ; DOU_IRQ_RAW_STATUS
        ANDI r3, r3, 0x6000
        CMPI r3, 0
        BNE  shown
        ADDI r9, r9, -1
        CMPI r9, 0
        BNE  poll_out
        B    failed
shown:
        LI   r0, 4
        LA   r1, shown_text
        SMH
        LI   r5, 6
        LA   r2, 0x80200000
        LI   r3, 16                 ; rows
        LI   r14, 4
row:
        LA   r10, line
        ADDI r10, r10, 3
        LI   r11, 128               ; bytes of a row
byte:
        LDB  r6, [r2]
        SHR  r12, r6, r14
        LA   r13, digits
        ADD  r13, r13, r12
        LDB  r13, [r13]
        STB  r13, [r10]
        ANDI r12, r6, 15
        LA   r13, digits
        ADD  r13, r13, r12
        LDB  r13, [r13]
        STB  r13, [r10, 1]
        ADDI r10, r10, 2
        ADDI r2, r2, 1
        ADDI r11, r11, -1
        CMPI r11, 0
        BNE  byte
        LI   r13, 10
        STB  r13, [r10]
        LI   r13, 0
        STB  r13, [r10, 1]
        LI   r0, 4
        LA   r1, line
        SMH
        ADDI r3, r3, -1
        CMPI r3, 0
        BNE  row
        ADDI r8, r8, 8              ; past the 0 record: another part, or the end
        LDW  r9, [r8, 0]
        CMPI r9, 0
        BNE  next
        LI   r0, 2
        LA   r1, close_blk
        SMH
        LI   r0, 4
        LA   r1, ok_text
        SMH
        LI   r11, 0                 ; hold for a key
        CMPI r11, 0
        BEQ  end
        LI   r10, 0x1C150000        ; KMI0: interface enabled
        LI   r3, 0x04
        STW  r3, [r10]
hold:
        LDW  r3, [r10, 0x04]        ; KMISTAT: receive register full
        ANDI r3, r3, 0x10
        CMPI r3, 0
        BEQ  hold
end:                                ; the output stops at its next frame
        LA   r7, 0x2CC00000
        LI   r3, 0
        STW  r3, [r7, 0x1ED0]       ; BS_CONTROL: disabled
        LI   r3, 1
        STW  r3, [r7, 0xD4]         ; GCU_CONFIG_VALID0
        LI   r2, 0x1C090000         ; UART0: enabled, transmitting; the board ends the run on its text
        LI   r3, 0x101
        STW  r3, [r2, 0x30]
        LA   r1, done_text
puts:
        LDB  r3, [r1]
        CMPI r3, 0
        BEQ  halt
full:
        LDW  r4, [r2, 0x18]         ; wait while the transmit FIFO is full
        ANDI r4, r4, 0x20
        CMPI r4, 0
        BNE  full
        STW  r3, [r2]
        ADDI r1, r1, 1
        B    puts
halt:
        HALT
failed:
        LA   r2, fail_digit
        ADDI r5, r5, 48
        STB  r5, [r2, 0]
        LI   r0, 4
        LA   r1, fail_text
        SMH
        B    end

ok_text:    .ascii "frame program ok\n\0"
shown_text: .ascii "frame shown\n\0"
done_text:  .ascii "Demo done.\n\0"
fail_text:  .ascii "frame program failed at "
fail_digit: .ascii "0\n\0"
error_text: .ascii "egl error 0x"
error_digits: .ascii "0000\n\0"
name_gl:    .ascii ":plugin:gl\0"
app_name:   .ascii "frame_program\0"
        .align 8
open_blk:   .dword name_gl, 0, 10
write_blk:  .dword 0, 0, 0
read_blk:   .dword 0, head, 20
body_blk:   .dword 0, body, 0
answer_blk: .dword 0, answer, 0
close_blk:  .dword 0
        .align 8
sizes:      .word 32, 16
next_block: .dword 0x80800000
; the frame buffer as a Vulkan image's window-system buffer: its address, format word, no
; attribute block, 32 x 16 x 4 bytes, no unmap
vk_buffer:  .dword 0x80100000, 1, 0
            .word 2048, 0
rnsams:     .dword 0x50028000, 0x50820000, 0x50824000, 0x50920000, 0x50924000, 0x50620000, 0x50624000, 0
dp_started: .word 0
        .align 8
checked:    .word 0, 0
            .dword 0
display:    .dword 0
error_msg:  .word 20, 21, 0, 0, 0
; (offset, value) into the display window, 0 ends: layer 0 (ABGR_8888, 32 x 16, stride 128)
; straight into the writeback (ABGR_8888, once per commit); the composition unit's input 0 from
; layer 0, opaque, at (0, 0) of a 32 x 16 picture; output 0's image processor from the
; composition unit (block 0x200) and its backend's background 0x123456.
dp_writes:  .word 0x4D0, 0x30000001, 0x4D8, 9, 0x4E0, 0x100020, 0x500, 0x80100000, 0x508, 128
            .word 0xC80, 0x1000, 0xCD0, 0x3000FF13, 0xCD8, 9, 0xCE0, 0x100020
            .word 0xD00, 0x80200000, 0xD08, 128, 0xD10, 0x80208000, 0xD18, 32
            .word 0xE80, 0x1000, 0xEE0, 0x100020, 0xEE4, 0, 0xEE8, 0xFF03, 0xED4, 0x100020, 0xEDC, 0
            .word 0x1A80, 0x200, 0x1EDC, 0x04834158, 0, 0
digits:     .ascii "0123456789abcdef"
head:       .dword 0, 0, 0
answer:     .word 25, 4, 7
            .dword 1
            .word 0
            .dword 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .align 8
line:       .ascii "wb "
            .dword 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .align 8
mem_line:   .ascii "mem "
            .dword 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .align 8
body:       .dword 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
            .dword 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
