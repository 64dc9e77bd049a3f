#!/usr/bin/env python3
"""Writes the bracketing report of the page-table identifier from the encoding alone, as a
check on the C++ rules: every scope's interval, its ends in printed form."""
import sys

LAST = (1 << 64) - 1
EL3 = 0x8000000000000009
NS_GUEST, S_EL2, S_GUEST = 0x2000000000, 0x8000000000000000, 0x8000002000000000
PREFIX = ["invalid-tag", "hyp", "hyp-aset1", "hyp-", "ns-mmu-off-", "stage2_only-", "ns-global-",
          "ns-global-aset1-", "ns-", "el3", "s-hyp", "s-hyp-aset1", "s-hyp-", "s-mmu-off-",
          "s-ns-stage2_only-", "s-s-stage2_only-", "s-global-", "s-global-aset1-", "s-"]


def ident(kind, asid=0, vmid=0):
    if kind in (1, 2):
        return kind
    if kind == 3:
        return (asid << 5) | 3
    if 4 <= kind <= 8:
        return NS_GUEST + (vmid << 21) + ((asid << 5) if kind == 8 else 0) + kind
    if kind == 9:
        return EL3
    if kind in (10, 11):
        return S_EL2 + kind
    if kind == 12:
        return S_EL2 + (asid << 5) + kind
    return S_GUEST + (vmid << 21) + ((asid << 5) if kind == 18 else 0) + kind


def show(i):
    k = i & 31
    if k > 18:
        return "last" if i == LAST else "ERROR"
    a, v = (i >> 5) & 0xFFFF, (i >> 21) & 0xFFFF
    text = PREFIX[k]
    if k in (3, 12):
        text += "asid:%d" % a
    elif k in (4, 5, 6, 7, 13, 14, 15, 16, 17):
        text += "vmid:%d" % v
    elif k in (8, 18):
        text += "asid:%d-vmid:%d" % (a, v)
    return text


def vmid_end(ns, v):
    return (EL3 if ns else LAST) if v == 65535 else ident(4 if ns else 13, 0, v + 1)


out = []
def line(label, lo, hi):
    out.append("%s%s, %s)\n" % (label, show(lo), show(hi)))

line("bracketing_world( true )  = [", ident(1), EL3)
line("bracketing_world( false ) = [", EL3, LAST)
line("bracketing_hyp()          = [", ident(1), ident(4))
for label, a in (("bracketing_hyp_asid(0)    = [", 0), ("bracketing_hyp_asid(1)    = [", 1),
                 ("bracketing_hyp_asid(MAX-1)= [", 65534), ("bracketing_hyp_asid(MAX)  = [", 65535)):
    line(label, ident(3, a), ident(4) if a == 65535 else ident(3, a + 1))
line("bracketing_s_hyp()        = [", ident(10), ident(13))
for label, a in (("bracketing_s_hyp_asid(0)  = [", 0), ("bracketing_s_hyp_asid(1)  = [", 1),
                 ("bracketing_s_hyp_asid(MAX-1)= [", 65534), ("bracketing_s_hyp_asid(MAX)  = [", 65535)):
    line(label, ident(12, a), ident(13) if a == 65535 else ident(12, a + 1))
line("bracketing_ns_non_hyp()   = [", ident(4), EL3)
line("bracketing_s_non_hyp()   = [", ident(13), LAST)
line("bracketing_el3()          = [", EL3, ident(10))
line("bracketing_secure_non_el3 = [", ident(10), LAST)
for v in (0, 1, 10, 100, 254, 255, 256, 65534, 65535):
    for ns in (True, False):
        line("bracketing_VMID( %s, vmid:%d ) = [" % ("true" if ns else "false", v), ident(4 if ns else 13, 0, v), vmid_end(ns, v))
    for ns in (True, False):
        line("bracketing_VMIDS1( %s, vmid:%d ) = [" % ("true" if ns else "false", v), ident(6 if ns else 16, 0, v), vmid_end(ns, v))
    for a in (0, 1, 65535):
        for ns in (True, False):
            k = 8 if ns else 18
            hi = vmid_end(ns, v) if a == 65535 else ident(k, a + 1, v)
            line("bracketing_ASID_VMID( %s, asid:%d, vmid:%d ) = [" % ("true" if ns else "false", a, v), ident(k, a, v), hi)
sys.stdout.write("".join(out))
