; Uses the side channel from a cluster core: opens ":plugin:x", writes a 20-byte message, reads
; the echo back, closes, opens ":plugin:" again, then makes calls the core answers itself (a
; file, a name without the last colon, operation 0x20). Each result goes to its word of
; `results`, the echo right after them; at the end the program sends those 84 bytes on the
; second channel, so the interceptor's log shows target memory as the program left it.
start:
        LA   r2, results
        LI   r0, 1
        LA   r1, open_x
        SMH
        STD  r0, [r2, 0]
        LA   r3, write_blk
        STD  r0, [r3]
        LA   r3, read_blk
        STD  r0, [r3]
        LA   r3, close_blk
        STD  r0, [r3]
        LI   r0, 5
        LA   r1, write_blk
        SMH
        STD  r0, [r2, 8]
        LI   r0, 6
        LA   r1, read_blk
        SMH
        STD  r0, [r2, 16]
        LI   r0, 2
        LA   r1, close_blk
        SMH
        STD  r0, [r2, 24]
        LI   r0, 1
        LA   r1, open_again
        SMH
        STD  r0, [r2, 32]
        LI   r0, 1
        LA   r1, open_plain
        SMH
        STD  r0, [r2, 40]
        LI   r0, 1
        LA   r1, open_short
        SMH
        STD  r0, [r2, 48]
        LI   r0, 0x20
        LA   r1, open_again
        SMH
        STD  r0, [r2, 56]
        LDD  r0, [r2, 32]
        LA   r3, dump_blk
        STD  r0, [r3]
        LI   r0, 5
        LA   r1, dump_blk
        SMH
        LI   r0, 4
        LA   r1, done_text
        SMH
        HALT

done_text:  .ascii "side channel program done\n\0"
name_x:     .ascii ":plugin:x\0"
name_again: .ascii ":plugin:\0"
name_plain: .ascii "plain.txt\0"
name_short: .ascii ":plugin\0"
message:    .ascii "twenty bytes, sent.\n"
        .align 8
open_x:     .dword name_x, 0, 9
open_again: .dword name_again, 0, 8
open_plain: .dword name_plain, 0, 9
open_short: .dword name_short, 0, 7
write_blk:  .dword 0, message, 20
read_blk:   .dword 0, echo, 20
close_blk:  .dword 0
dump_blk:   .dword 0, results, 84

        .align 8
results:    .dword 0, 0, 0, 0, 0, 0, 0, 0
echo:       .dword 0, 0, 0
