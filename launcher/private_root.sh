#!/bin/sh
# usage: private_root.sh FAKE_ROOT COMMAND [ARGUMENT...]
# Runs COMMAND (by exec, so with this process's pid) in a root made of the
# machine's folders with FAKE_ROOT laid over them: a folder the machine
# lacks (/data) is FAKE_ROOT's, /run is FAKE_ROOT's (writable), and other
# folders that FAKE_ROOT has (/usr, /etc) show its files over the
# machine's; /tmp too is FAKE_ROOT's when it has one. Run it inside a
# private mount namespace (unshare -m): nothing of this reaches the
# machine's own mounts. With PRIVATE_ROOT_NETWORK=1 (inside unshare -n as
# well) the namespace's loopback is brought up. "/run/.private_root" marks
# the root as complete for processes that join it later (nsenter -r).
# PRIVATE_ROOT_KEEP names machine folders under /tmp (space-separated) that
# stay visible through FAKE_ROOT's /tmp: a build tree or a state folder there.
set -eu
fake=$1
shift
mount --make-rprivate /
new=/mnt
mount -t tmpfs -o mode=0755 procstarter-root "$new"
for entry in /*; do
    name=${entry#/}
    [ "$name" = mnt ] && { mkdir "$new/mnt"; continue; }
    if [ -L "$entry" ]; then
        cp -P "$entry" "$new/$name"
        continue
    fi
    [ -d "$entry" ] || continue
    mkdir "$new/$name"
    if { [ "$name" = run ] || [ "$name" = tmp ]; } && [ -d "$fake/$name" ]; then
        mount --bind "$fake/$name" "$new/$name"
    elif [ -d "$fake/$name" ]; then
        mount -t overlay overlay -o "lowerdir=$fake/$name:/$name" "$new/$name"
    else
        mount --rbind "/$name" "$new/$name"
    fi
done
for entry in "$fake"/*; do
    name=${entry##*/}
    [ -d "$entry" ] || continue
    if [ ! -e "$new/$name" ] && [ ! -L "$new/$name" ]; then
        mkdir "$new/$name"
        mount --bind "$entry" "$new/$name"
    fi
done
for keep in ${PRIVATE_ROOT_KEEP:-}; do
    case "$keep" in
        /tmp/?*) [ -d "$fake/tmp" ] && [ -d "$keep" ] || continue ;;
        *) continue ;;
    esac
    mkdir -p "$new$keep"
    mount --rbind "$keep" "$new$keep"
done
if [ "${PRIVATE_ROOT_NETWORK:-0}" = 1 ]; then
    ip link set lo up
fi
# The mark is made from inside the new root, so that a process that joins
# once it exists finds the root in place.
exec chroot "$new" sh -c ': >/run/.private_root && exec "$@"' sh "$@"
