; The first core waits for ever while a debugger drives the ethernet controller.
start:
        LI   r6, 0
spin:
        ADDI r6, r6, 1
        B    spin
