#!/bin/sh
# Runs its command in a network namespace of its own with loopback up. Root
# needs no user namespace for that, and may be where it can have none (a
# chroot refuses them); another user gets one in which it is root.
if [ "$(id -u)" -eq 0 ]; then flags=-n; else flags=-Urn; fi
exec unshare $flags sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
