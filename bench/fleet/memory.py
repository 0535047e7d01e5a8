#!/usr/bin/env python3
"""Samples the memory of every process of user UID every INTERVAL seconds
until SIGTERM: the proportional set size (Pss, shared pages split among the
processes that share them) from /proc/PID/smaps_rollup, summed per
component (see fleet_report.py). Writes, at the end, the sample with the
largest sum over the admin host's components (all but the peers) as

    peak_kb COMPONENT=KB ...

and the largest count of processes seen at once.

    memory.py UID INTERVAL OUT
"""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_report import component_of_comm  # noqa: E402


def sample(uid):
    totals = {}
    count = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.stat(f"/proc/{name}").st_uid != uid:
                continue
            comm = open(f"/proc/{name}/comm").read().strip()
            pss = 0
            for line in open(f"/proc/{name}/smaps_rollup"):
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                    break
        except OSError:
            continue
        count += 1
        part = component_of_comm(comm) or "other"
        totals[part] = totals.get(part, 0) + pss
    return totals, count


def main():
    uid, interval, out = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    best, best_sum, most = {}, -1, 0
    while not stop:
        totals, count = sample(uid)
        most = max(most, count)
        admin = sum(kb for part, kb in totals.items() if part != "peers")
        if admin > best_sum:
            best, best_sum = totals, admin
        time.sleep(interval)
    with open(out, "w") as f:
        f.write(f"{best_sum} " + " ".join(f"{k}={v}" for k, v in sorted(best.items())) + "\n")
        f.write(f"processes_at_once {most}\n")


if __name__ == "__main__":
    main()
