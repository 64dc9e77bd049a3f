#!/usr/bin/env python3
"""Runs a GDB session of a README as a user types it: the README's indented block that holds
FIRST_COMMAND gives the gdb-multiarch command line and, after "(gdb) ", the commands. GDB runs
on a terminal of its own (a pseudo-terminal 250 columns wide), in the working directory, with
the stub's port in place of the README's 31627. Prints what the terminal showed from the first
of those commands on, without colours and carriage returns, with SOURCE_DIR shown as "...".

Arguments: README FIRST_COMMAND PORT SOURCE_DIR. Every wait is bounded."""
import fcntl
import os
import pty
import re
import select
import shlex
import struct
import sys
import termios
import time

PROMPT = b"(gdb) "
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def recipe(readme, first):
    blocks, block = [], []
    for line in open(readme, encoding="utf-8").read().split("\n"):
        if line.startswith("    ") or (block and not line.strip()):
            block.append(line[4:])
        elif block:
            blocks.append(block)
            block = []
    blocks.append(block)
    for b in blocks:
        if "(gdb) " + first in b:
            gdb = next(line for line in b if line.startswith("gdb-multiarch "))
            return shlex.split(gdb), [line[6:] for line in b if line.startswith("(gdb) ")]
    raise SystemExit("no block with (gdb) " + first)


def main():
    readme, first, port, source = sys.argv[1:5]
    command, typed = recipe(readme, first)
    command = [word.replace("127.0.0.1:31627", "127.0.0.1:" + port) for word in command]
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(sys.stdout.fileno(), termios.TIOCSWINSZ, struct.pack("HHHH", 500, 250, 0, 0))
        os.execvp(command[0], command)
    shown = b""

    def until_prompt():
        """Reads until GDB prompts again."""
        nonlocal shown
        deadline = time.time() + 60
        since = len(shown)
        while len(shown) == since or not shown.endswith(PROMPT):
            if time.time() > deadline:
                raise SystemExit("no prompt; the terminal showed:\n" + shown.decode(errors="replace"))
            ready, _, _ = select.select([fd], [], [], 1)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    raise SystemExit("gdb ended; the terminal showed:\n" + shown.decode(errors="replace"))
                shown += chunk

    until_prompt()
    start = len(shown) - len(PROMPT)
    for line in typed + ["detach"]:
        os.write(fd, line.encode() + b"\n")
        until_prompt()
    session = shown[start:len(shown) - len(PROMPT)]
    os.write(fd, b"quit\n")
    os.waitpid(pid, 0)
    text = ESCAPES.sub(b"", session).replace(b"\r", b"").decode(errors="replace").replace(source, "...")
    # The session up to the detach, which the README leaves out.
    # The session up to the detach, which the README leaves out.
    print(text[:text.rindex("(gdb) detach")], end="", flush=True)


if __name__ == "__main__":
    main()
