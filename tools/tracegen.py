#!/usr/bin/env python3
"""Writes formatted-trace text as the engine's trace tool prints it.

A deadlock record is three lines: the identification line with "1.4.35.5",
the header line with "trace_point" (and the tick "time"), and a data line
with a hex dump. A request record ("1.15.18.7") is an identification line,
a header with the application id, "tid" and "time", a request header, the
request line (name, plan creator, plan name, section), three more lines,
its text lines and an empty line. Each record is printed in the 8-column
layout or, with tabs=True, in the tab layout.

Used to make the shipped example and the benchmark traces.
"""

import struct


class Trace:
    def __init__(self, out):
        self.out = out
        self.sequence = 0

    def _indent(self, tabs):
        return "\t" if tabs else " " * 8

    def _id_line(self, point, component, pid, tid):
        self.sequence += 1
        self.out.write("%07d  %-10s %-20s pid %d  tid %d  node 0\n"
                       % (self.sequence, point, component, pid, tid))

    # Deadlock records ---------------------------------------------------
    def record(self, number, data, tick=0, tabs=False, pid=0, tid=0):
        data = bytes(data).ljust(16, b"\0")
        self._id_line("1.4.35.5", "lkdd_deadlock_rec", pid, tid)
        ind = self._indent(tabs)
        self.out.write("%strace_point: %d   time=%d   len=%d\n"
                       % (ind, number, tick, len(data)))
        groups = " ".join(data[i:i + 2].hex() for i in range(0, 16, 2))
        chars = "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in data)
        self.out.write("%s%s   %s\n" % (ind, groups, chars))

    def deadlock(self, victim_tid, seconds, tick, transactions, tabs=False):
        """transactions: (pid, tid, wait_lock, locks); a lock is
        (file_id, page, row, type, held, convert)."""
        self.record(10, b"DLCK", tick, tabs)
        self.record(11, struct.pack("<H", victim_tid), tick, tabs)
        self.record(12, struct.pack("<I", seconds), tick, tabs)
        for pid, tid, wait, locks in transactions:
            self.record(20, struct.pack("<H", tid), tick, tabs, pid, tid)
            fid, page, row, ltype = wait[:4]
            self.record(21, b"\0" + struct.pack("<HH", fid, 0)
                        + struct.pack("<I", page)[:3] + bytes([row, ord(ltype)])
                        + struct.pack("<I", len(locks)), tick, tabs, pid, tid)
            self.record(22, struct.pack("<H", pid), tick, tabs, pid, tid)
            for i, (fid, page, row, ltype, held, convert) in enumerate(locks):
                modes = bytearray(16)
                modes[6] = held
                modes[8] = convert
                self.record(i, modes, tick, tabs, pid, tid)
                self.record(i, struct.pack("<HH", fid, 0)
                            + struct.pack("<I", page)[:3]
                            + bytes([row, ord(ltype)]), tick, tabs, pid, tid)

    # Request records ----------------------------------------------------
    def request(self, app, tid, tick, name, creator="", plan="", section=0,
                text=(), tabs=False, closed=True):
        ind = self._indent(tabs)
        self._id_line("1.15.18.7", "sqlrr_appl_request", app, tid)
        self.out.write("%sapp %d  tid=%d  time=%d  agent=%d\n"
                       % (ind, app, tid, tick, app + 40))
        self.out.write("%sreq_hdr  len=0180  flags=0001  seq=%d\n"
                       % (ind, self.sequence))
        line = "rq %-8.8s  cr: %-8.8s %-8.8s" % (name, creator, plan)
        line = line.ljust(51) + "sect %d" % section
        self.out.write(ind + line + "\n")
        self.out.write("%shvars=%04d  sqlda=0x%08x\n" % (ind, len(text), 0))
        self.out.write("%scursor=%s\n" % (ind, "C%d" % section if section else "-"))
        self.out.write("%s----\n" % ind)
        for t in text:
            self.out.write(ind + t + "\n")
        if closed:
            self.out.write("\n")

    def noise(self, text, tabs=False):
        """A record of another trace point, which the tool passes over."""
        ind = self._indent(tabs)
        self._id_line("1.2.9.1", "bufpool_read", 0, 0)
        self.out.write("%s%s\n" % (ind, text))
        self.out.write("\n")
