; Plays the graphics shim on a cluster core against the real reconciler: opens ":plugin:gl",
; sends a console line and reads the leave that ends it, then asks for the settings, which the
; reconciler writes straight into this program's memory, and reads that call's leave. Prints
; "shim program ok" when every answer was as expected, else "shim program failed at N".
start:
        LI   r0, 1
        LA   r1, open_blk
        SMH
        LA   r3, write_console
        STD  r0, [r3]
        LA   r3, write_settings
        STD  r0, [r3]
        LA   r3, read_blk
        STD  r0, [r3]
        LA   r3, close_blk
        STD  r0, [r3]
        LI   r5, 1
        LI   r0, 5
        LA   r1, write_console
        SMH
        CMPI r0, 41
        BNE  failed
        LI   r5, 2
        LI   r0, 6
        LA   r1, read_blk
        SMH
        CMPI r0, 20
        BNE  failed
        LA   r2, answer
        LDW  r4, [r2, 4]
        CMPI r4, 439
        BNE  failed
        LI   r5, 3
        LI   r0, 5
        LA   r1, write_settings
        SMH
        CMPI r0, 50
        BNE  failed
        LI   r5, 4
        LI   r0, 6
        LA   r1, read_blk
        SMH
        CMPI r0, 20
        BNE  failed
        LDW  r4, [r2, 4]
        CMPI r4, 439
        BNE  failed
        LI   r5, 5
        LA   r2, settings_area
        LDW  r4, [r2, 0]
        CMPI r4, 2
        BNE  failed
        LDB  r4, [r2, 48]
        CMPI r4, 1
        BNE  failed
        LDD  r4, [r2, 16]
        CMPI r4, 0
        BNE  failed
        LI   r0, 2
        LA   r1, close_blk
        SMH
        LI   r0, 4
        LA   r1, ok_text
        SMH
        HALT
failed:
        LA   r2, fail_digit
        ADDI r5, r5, 48
        STB  r5, [r2, 0]
        LI   r0, 4
        LA   r1, fail_text
        SMH
        HALT

ok_text:    .ascii "shim program ok\n\0"
fail_text:  .ascii "shim program failed at "
fail_digit: .ascii "0\n\0"
name_gl:    .ascii ":plugin:gl\0"
console:    .word 41, 3, 7
            .dword 1
            .ascii "hello from the core\n\0"
settings:   .word 50, 2, 7
            .dword 1
            .word 0, 0, 64
            .ascii "x\0"
            .dword settings_area
            .dword 0
        .align 8
open_blk:       .dword name_gl, 0, 10
write_console:  .dword 0, console, 41
write_settings: .dword 0, settings, 50
read_blk:       .dword 0, answer, 20
close_blk:      .dword 0
        .align 8
answer:         .dword 0, 0, 0
settings_area:  .dword 0xEEEEEEEEEEEEEEEE, 0xEEEEEEEEEEEEEEEE, 0xEEEEEEEEEEEEEEEE, 0xEEEEEEEEEEEEEEEE
                .dword 0xEEEEEEEEEEEEEEEE, 0xEEEEEEEEEEEEEEEE, 0xEEEEEEEEEEEEEEEE
