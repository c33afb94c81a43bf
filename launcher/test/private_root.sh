#!/bin/sh
# usage: private_root.sh FAKE_ROOT COMMAND [ARGUMENT...]
# Runs COMMAND (by exec, so with this process's pid) in a root made of the
# machine's folders with FAKE_ROOT laid over them: a folder the machine
# lacks (/data) is FAKE_ROOT's, /run is FAKE_ROOT's (writable), and other
# folders that FAKE_ROOT has (/usr, /etc) show its files over the
# machine's. Run it inside a private mount namespace (unshare -m): nothing
# of this reaches the machine's own mounts.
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
    if [ "$name" = run ] && [ -d "$fake/run" ]; then
        mount --bind "$fake/run" "$new/run"
    elif [ -d "$fake/$name" ]; then
        mount -t overlay overlay -o "lowerdir=$fake/$name:/$name" "$new/$name"
    else
        mount --rbind "/$name" "$new/$name"
    fi
done
for entry in "$fake"/*; do
    name=${entry##*/}
    if [ ! -e "$new/$name" ] && [ ! -L "$new/$name" ]; then
        mkdir "$new/$name"
        mount --bind "$entry" "$new/$name"
    fi
done
exec chroot "$new" "$@"
