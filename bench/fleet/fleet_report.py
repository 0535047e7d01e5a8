#!/usr/bin/env python3
"""The fleet benchmark's figures for one fleet size, from what it recorded:
the exits of the bench user's processes (exits.py), the memory peak
(memory.py), the sessions each ipmi_sim saw and the hosts' results.

    fleet_report.py UID N EXITS MEMORY SESSIONS FINISHED WALL

Prints one line "key=value ..." (see fleet_bench.sh).

A process belongs to a component by its name or its ancestors' (see
COMPONENTS).
"""
import bisect
import sys

# The names that tell a process's component, and the peers (ipmi_sim and
# its LAN helper, the simulated BMCs, which a real fleet does not run on the
# admin host). Any other process (a shell, cp, the kit's stand-ins, which
# run under their interpreter's name) belongs to its nearest ancestor's:
# pelkin's are the kit; under Ansible, what runs in the role's program
# (bash) is the role's, the rest Ansible's.
COMPONENTS = {
    "ansible-playboo": "ansible", "python3": "ansible",
    "pelkin": "pelkin", "ipmitool": "front",
    "pelkin-bridge": "bridge", "pelkin-keeper": "keeper",
    "ipmi_sim": "peers", "lan_config": "peers", "timeout": "peers",
}
# For the memory samples, which see live processes by name alone.
SAMPLED = dict(COMPONENTS, bash="role", dash="kit", sh="ansible")


def component_of_comm(comm):
    return SAMPLED.get(comm)


def main():
    uid, n = int(sys.argv[1]), int(sys.argv[2])
    exits_file, memory_file, sessions_file, finished, wall = sys.argv[3:8]
    # In the order they ended. Process ids come round again on a busy
    # machine: a record's parent is the first record of its parent's id
    # after it (a parent ends after the children it waits for), else the
    # last one before it.
    records = []
    lost = 0
    for line in open(exits_file):
        if line.startswith("#"):
            lost += 1
            continue
        fields = line.split()
        if len(fields) < 7 or int(fields[2]) != uid:
            continue
        records.append((int(fields[0]), int(fields[1]), fields[3],
                        (int(fields[4]) + int(fields[5])) / 1e6))
    by_pid = {}
    for index, (pid, _, _, _) in enumerate(records):
        by_pid.setdefault(pid, []).append(index)

    def parent_of(index):
        candidates = by_pid.get(records[index][1], [])
        after = bisect.bisect_right(candidates, index)
        if after < len(candidates):
            return candidates[after]
        return candidates[after - 1] if after > 0 else None

    def component(index):
        chain = []
        while index is not None and len(chain) < 64:
            chain.append(records[index][2])
            index = parent_of(index)
        for i, comm in enumerate(chain):
            part = COMPONENTS.get(comm)
            if part is None:
                continue
            if i == 0:
                return part
            if part == "pelkin":
                return "kit"
            if part == "ansible":
                return "role" if "bash" in chain[:i] else "ansible"
            return part
        return "other"

    cpu, starts = {}, {}
    for index, (_, _, _, seconds) in enumerate(records):
        part = component(index)
        cpu[part] = cpu.get(part, 0.0) + seconds
        starts[part] = starts.get(part, 0) + 1
    sessions = [int(x) for x in open(sessions_file).read().split()]
    memory = open(memory_file).read().split("\n")[0].split()
    peak_kb = int(memory[0]) if memory else 0
    fields = [f"n={n}", f"wall_s={wall}", f"finished={open(finished).read().strip()}"]
    for part in ("ansible", "role", "pelkin", "kit", "front", "bridge", "keeper", "peers", "other"):
        fields.append(f"cpu_{part}={cpu.get(part, 0.0) / n:.3f}")
    fields.append(f"cpu_admin={sum(v for k, v in cpu.items() if k != 'peers') / n:.3f}")
    for part in ("ansible", "role", "pelkin", "kit", "front", "bridge", "keeper", "peers"):
        fields.append(f"starts_{part}={starts.get(part, 0) / n:.1f}")
    fields.append(f"starts_admin={sum(v for k, v in starts.items() if k != 'peers') / n:.1f}")
    fields.append(f"mem_admin_mb={peak_kb / 1024 / n:.1f}")
    fields.append(f"mem_split={','.join(memory[1:])}")
    fields.append(f"sessions_max={max(sessions) if sessions else 0}")
    fields.append(f"sessions_mean={sum(sessions) / len(sessions) if sessions else 0:.2f}")
    if lost:
        fields.append(f"lost_exit_events={lost}")
    print(" ".join(fields))


if __name__ == "__main__":
    main()
