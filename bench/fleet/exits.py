#!/usr/bin/env python3
"""Records every process that ends on this machine while it runs, as the
kernel's task statistics report them (taskstats over generic netlink, the
interface of getdelays): one line per task

    pid ppid uid comm utime_us stime_us hiwater_rss_kb

written to OUT until SIGTERM or SIGINT. Unlike process accounting, which
keeps no record of a task's CPU time below a hundredth of a second, the
times come in microseconds; the kernel samples them at each timer tick,
so that one short task may show a tick or none, and their sum over the
hundreds of processes of a fleet is what the CPU ran them for.
Needs root (CAP_NET_ADMIN). Prints "listening" on standard output once
registered.

    exits.py OUT
"""
import os
import signal
import socket
import struct
import sys

NETLINK_GENERIC = 16
GENL_ID_CTRL = 0x10
CTRL_CMD_GETFAMILY = 3
CTRL_ATTR_FAMILY_ID = 1
CTRL_ATTR_FAMILY_NAME = 2
TASKSTATS_CMD_GET = 1
TASKSTATS_CMD_ATTR_REGISTER_CPUMASK = 3
TASKSTATS_TYPE_PID = 1
TASKSTATS_TYPE_STATS = 3
TASKSTATS_TYPE_AGGR_PID = 4
NLMSG_ERROR = 2
# Offsets in struct taskstats (linux/taskstats.h, version 8 and later).
OFFSETS = {"comm": 80, "uid": 120, "pid": 128, "ppid": 132, "utime": 152,
           "stime": 160, "rss": 200}


def attribute(kind, data):
    length = 4 + len(data)
    return struct.pack("HH", length, kind) + data + b"\0" * (-length % 4)


def message(family, command, attributes, sequence):
    payload = struct.pack("BBH", command, 1, 0) + attributes
    return struct.pack("IHHII", 16 + len(payload), family, 1, sequence,
                       os.getpid()) + payload


def attributes_of(data):
    offset = 0
    while offset + 4 <= len(data):
        length, kind = struct.unpack_from("HH", data, offset)
        if length < 4:
            break
        yield kind & 0x3FFF, data[offset + 4:offset + length]
        offset += (length + 3) & ~3


def main():
    out = open(sys.argv[1], "w", buffering=1)
    sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_GENERIC)
    # Room for bursts of exits (a build beside the benchmark ends thousands
    # of processes a second); a full buffer drops events, and says so.
    sock.setsockopt(socket.SOL_SOCKET, 33, 64 << 20)  # SO_RCVBUFFORCE
    sock.bind((0, 0))
    sock.send(message(GENL_ID_CTRL, CTRL_CMD_GETFAMILY,
                      attribute(CTRL_ATTR_FAMILY_NAME, b"TASKSTATS\0"), 1))
    reply = sock.recv(65536)
    family = None
    for kind, value in attributes_of(reply[20:]):
        if kind == CTRL_ATTR_FAMILY_ID:
            family = struct.unpack_from("H", value)[0]
    if family is None:
        sys.exit("no taskstats family")
    cpus = open("/sys/devices/system/cpu/online").read().strip()
    sock.send(message(family, TASKSTATS_CMD_GET,
                      attribute(TASKSTATS_CMD_ATTR_REGISTER_CPUMASK,
                                cpus.encode() + b"\0"), 2))
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    print("listening", flush=True)
    lost = 0
    while not stop:
        try:
            data = sock.recv(1 << 20)
        except InterruptedError:
            continue
        except OSError as error:  # ENOBUFS: events were dropped
            if stop:
                break
            lost += 1
            print(f"# lost events: {error}", file=out)
            continue
        offset = 0
        while offset + 16 <= len(data):
            length, kind = struct.unpack_from("IH", data, offset)
            if length < 16:
                break
            if kind == family:
                for outer, value in attributes_of(data[offset + 20:offset + length]):
                    if outer != TASKSTATS_TYPE_AGGR_PID:
                        continue
                    for inner, stats in attributes_of(value):
                        if inner != TASKSTATS_TYPE_STATS or len(stats) < 208:
                            continue
                        comm = stats[80:112].split(b"\0")[0].decode(errors="replace")
                        uid, = struct.unpack_from("I", stats, OFFSETS["uid"])
                        pid, ppid = struct.unpack_from("II", stats, OFFSETS["pid"])
                        utime, stime = struct.unpack_from("QQ", stats, OFFSETS["utime"])
                        rss, = struct.unpack_from("Q", stats, OFFSETS["rss"])
                        out.write(f"{pid} {ppid} {uid} {comm.replace(' ', '_') or '-'} "
                                  f"{utime} {stime} {rss}\n")
            offset += (length + 3) & ~3
    out.close()
    if lost:
        print(f"lost events {lost} times", file=sys.stderr)


if __name__ == "__main__":
    main()
