#!/bin/sh
# Stands in for read.exe: prints the register at the given address. The
# value of 1e6e207c selects the IPMI path.
printf '%s : 4010303\n' "${1:-1e6e207c}"
