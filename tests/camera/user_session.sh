#!/usr/bin/env bash
# Inside the camera VM (run as root there): a login of its own for a test
# user, as a display manager leaves one, so that a systemd user service
# runs as it does at an installation. It makes the user (in the video and
# audio groups), its home, its runtime folder, a delegated control group
# and an X server on DISPLAY=:7, and starts the user's manager.
#
#   user_session.sh start USER UID BUILD once; prints the home's folder in /tmp
#   user_session.sh as USER COMMAND...   runs COMMAND as USER in the session
#
# The VM runs commands chrooted into this machine's tree, where the kernel
# refuses the user namespaces a hardened unit asks for. The session's
# mount namespace therefore has the tree as its real root, moved over the
# VM's own, and everything it changes (passwd, group, /home, /run) is
# mounted there alone. The home is a folder of the VM's /tmp, which the
# caller sees too.
set -euo pipefail

self=$(readlink -f "$0")
pidfile=/tmp/kelvora-session.pid

case "$1" in
  start)
    # From the VM's own root, a mount namespace whose root is the tree,
    # held by a process that stays until the VM powers off.
    rm -f /tmp/kelvora-session.ready /tmp/kelvora-session.failed
    setsid chroot /proc/1/root /bin/busybox unshare -m /bin/busybox sh -c \
      'cd /host && mount --move . / && exec chroot . /bin/bash "$0" inside "$1" "$2" "$3"' "$self" "$2" "$3" "$4" \
      </dev/null >/tmp/kelvora-session.log 2>&1 &
    for _ in $(seq 1 600); do
      [[ -e /tmp/kelvora-session.ready ]] && exec cat /tmp/kelvora-session.ready
      [[ -e /tmp/kelvora-session.failed ]] && break
      sleep 0.1
    done
    echo "user_session.sh: the session did not start" >&2
    cat /tmp/kelvora-session.log >&2
    exit 1
    ;;
  inside)
    user=$2 uid=$3 build=$4
    home=/home/$user
    trap '[[ -e /tmp/kelvora-session.ready ]] || touch /tmp/kelvora-session.failed' EXIT
    echo $$ >"$pidfile"
    mkdir -p /tmp/kelvora-session
    cp /etc/passwd /etc/group /tmp/kelvora-session/
    echo "$user:x:$uid:$uid::$home:/bin/bash" >>/tmp/kelvora-session/passwd
    sed -i -e "s/^\(\(video\|audio\):x:[0-9]*:\)\(.\+\)$/\1\3,$user/" \
      -e "s/^\(\(video\|audio\):x:[0-9]*:\)$/\1$user/" /tmp/kelvora-session/group
    echo "$user:x:$uid:" >>/tmp/kelvora-session/group
    mount --bind /tmp/kelvora-session/passwd /etc/passwd
    mount --bind /tmp/kelvora-session/group /etc/group
    mkdir -p "/tmp/kelvora-home-$user"
    chown "$uid:$uid" "/tmp/kelvora-home-$user"
    mount -t tmpfs home /home
    mkdir -p "$home"
    mount --bind "/tmp/kelvora-home-$user" "$home"
    # A build the user cannot reach (a checkout under /root): in its place,
    # the first folder on the way the user may not enter becomes one of the
    # session's own, holding just the build.
    path=""
    IFS=/ read -ra parts <<<"${build#/}"
    for part in "${parts[@]}"; do
      path="$path/$part"
      [[ "$path" == "$build" ]] && break
      setpriv --reuid="$uid" --regid="$uid" --clear-groups test -x "$path" && continue
      mkdir -p /tmp/kelvora-session/build
      mount --bind "$build" /tmp/kelvora-session/build
      mount -t tmpfs -o mode=755 reachable "$path"
      mkdir -p "$build"
      mount --bind /tmp/kelvora-session/build "$build"
      break
    done
    # What a booted systemd leaves: a /run of its own (sockets cannot live
    # on 9p), its marker there, and the user's runtime folder.
    mount -t tmpfs run /run
    mkdir -p /run/systemd/system /run/systemd/unit-root "/run/user/$uid"
    # The nodes a unit's sandbox puts over what it hides.
    mkdir -p /run/systemd/inaccessible/dir
    touch /run/systemd/inaccessible/reg
    mkfifo /run/systemd/inaccessible/fifo
    mknod /run/systemd/inaccessible/chr c 0 0
    mknod /run/systemd/inaccessible/blk b 0 0
    python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("/run/systemd/inaccessible/sock")'
    chmod 0000 /run/systemd/inaccessible/*
    chown "$uid:$uid" "/run/user/$uid"
    chmod 700 "/run/user/$uid"
    mountpoint -q /sys/fs/cgroup || mount -t cgroup2 cgroup2 /sys/fs/cgroup
    echo "+memory +pids" >/sys/fs/cgroup/cgroup.subtree_control
    mkdir -p "/sys/fs/cgroup/user-$uid"
    chown -R "$uid:$uid" "/sys/fs/cgroup/user-$uid"
    mkdir -p /tmp/.X11-unix
    chmod 1777 /tmp/.X11-unix
    Xvfb :7 -screen 0 1280x720x24 -nolisten tcp >/tmp/kelvora-session/xvfb.log 2>&1 &
    sh -c "echo \$\$ > /sys/fs/cgroup/user-$uid/cgroup.procs && exec setpriv --reuid=$uid --regid=$uid --init-groups \
      env -i HOME=$home USER=$user LOGNAME=$user XDG_RUNTIME_DIR=/run/user/$uid PATH=/usr/bin:/bin \
      /usr/lib/systemd/systemd --user" >/tmp/kelvora-session/manager.log 2>&1 &
    for _ in $(seq 1 600); do
      if [[ -S "/run/user/$uid/systemd/private" && -S /tmp/.X11-unix/X7 ]]; then
        echo "/tmp/kelvora-home-$user" >/tmp/kelvora-session.ready
        exec sleep infinity
      fi
      sleep 0.1
    done
    echo "user_session.sh: the user manager or the X server did not start" >&2
    tail -20 /tmp/kelvora-session/manager.log /tmp/kelvora-session/xvfb.log >&2
    touch /tmp/kelvora-session.failed
    exit 1
    ;;
  as)
    user=$2
    shift 2
    exec nsenter -t "$(cat "$pidfile")" -m -r -w /bin/bash -c \
      'uid=$(id -u "$0"); exec setpriv --reuid="$uid" --regid="$uid" --init-groups \
         env HOME="/home/$0" XDG_RUNTIME_DIR="/run/user/$uid" DISPLAY=:7 "$@"' "$user" "$@"
    ;;
  *)
    echo "user_session.sh: start USER UID, or as USER COMMAND..." >&2
    exit 2
    ;;
esac
