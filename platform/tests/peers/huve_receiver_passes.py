"""Clients of the platform's remote component-debug server that make its receiver thread take
each kind of pass: a connection's requests, waits that fail, and the connection limit.

  python3 huve_receiver_passes.py PORT PID DEMO_SOURCE LABEL GO

PID is the platform's process: while its descriptor limit is below the number of sockets the
server waits on, every wait fails. Before that the demo's core is run to LABEL, so that the
platform has finished starting and stands still while it can open nothing. Once the limit is
lowered ("lowered"), the client waits for the file GO, which the test makes when the platform
has told of a failed wait. One line per step.
"""
import os
import resource
import select
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'huveserver', 'tests'))
import huve_wire as hw  # noqa: E402
import huve_session as hs  # noqa: E402

LIMIT = 1023  # channels the server keeps


def ask(c, w):
    """A connection-level request (the features, 9) and whether its answer came."""
    c.send_frame(w.u32(0) + w.u32(9))
    r = hw.Reader(w, c.recv_frame())
    return (r.u32(), r.u32()) == (0, 9)


def answered_within(c, seconds):
    ready, _, _ = select.select([c.sock], [], [], seconds)
    return bool(ready)


def stopped_at(port, demo, label):
    """A session whose core has stopped at the label's breakpoint."""
    s = hs.Session(port, hs.CORE)
    s.announce('ZOBI_VERSION 7.1')
    s.w = hw.Wire(0x70001)
    bpt = {'address': {'overlay': 0, 'location': {'spaceId': 0, 'addr': hs.label_address(demo, label)}},
           'sizeOfAddressRange': 1, 'enabled': 1, 'conditions': '', 'useFormalCondition': 0,
           'formalCondition': {'conditionOperator': 0, 'comparisonValue': 0, 'threadID': 0, 'ignoreCount': 0,
                               'bitwidth': 0},
           'type': 0, 'regNumber': 0, 'temporary': 0, 'triggerType': 0, 'continueExecution': 0}
    bpt_id = s.call(8, s.w.bpt(bpt)).u32()
    flags = [0] * 16
    flags[5] = 1  # mode changes
    s.call(4, bytes(flags))
    seen = len(s.callbacks)
    if s.call(17).u32() == hs.TARGET_BUSY:
        s.wait_callback(lambda c: c[0] == 5 and c[1] == hs.EXECMODE_STOP, seen)
        s.call(17)
    s.wait_callback(lambda c: c[0] == 5 and c[2] == bpt_id)
    return s


def main(port, pid, demo, label, go):
    session = stopped_at(port, demo, label)
    print('stopped at %s' % label)
    w = hw.Wire()
    first = hw.Connection(port, timeout=30)
    accepted, cid = first.greeting()
    print('greeting accepted=%s id=%d' % (accepted, cid))
    print('three answers %s' % all(ask(first, w) for _ in range(3)))

    second = hw.Connection(port, timeout=30)
    second.greeting()
    # Below four descriptors the server cannot wait on its wake-up pipe, listener and channels.
    soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (2, hard))
    print('lowered', flush=True)
    first.send_frame(w.u32(0) + w.u32(9))  # wakes a wait begun before
    # The test creates GO once the platform has told of a failed wait; the bound only ends a hang.
    for _ in range(2000):
        if os.path.exists(go):
            break
        time.sleep(0.01)
    else:
        print('no failed wait was told')
    second.send_frame(w.u32(0) + w.u32(9))
    print('answered while the waits fail %s' % answered_within(second, 0.3))
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
    answers = []
    for c in (first, second):
        r = hw.Reader(w, c.recv_frame())
        answers.append((r.u32(), r.u32()) == (0, 9))
    print('answered once they work %s' % all(answers))

    others = []
    for _ in range(LIMIT - 3):
        c = hw.Connection(port, timeout=30)
        ok, _ = c.greeting()
        if not ok:
            print('refused early at %d' % (len(others) + 4))
            return 1
        others.append(c)
    refused = hw.Connection(port, timeout=30)
    ok, rid = refused.greeting()
    try:
        refused.recv_frame()
        closed = False
    except (hw.WireError, OSError):
        closed = True
    print('over the limit accepted=%s id=%d closed=%s' % (ok, rid, closed))
    for c in [session.c, first, second, refused] + others:
        c.close()
    print('closed')
    return 0


if __name__ == '__main__':
    sys.exit(main(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]))
