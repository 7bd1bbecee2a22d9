#!/usr/bin/env bash
# Runs a command on a real V4L2 camera: boots Debian's kernel in QEMU with
# the kernel's virtual video driver (vivid) loaded, mounts this machine's
# file tree over 9p, and runs the command there as root, in the same
# working folder. Prints what the command prints and exits with its status;
# exits 125 with the reason when the machine cannot be booted.
#
#   tests/camera/vm.sh [--kernel DIR] [--memory MB] [--timeout SECONDS] [--vivid OPTIONS] -- COMMAND...
#
# The kernel comes from scripts/install-deps.sh (build/camera-vm/kernel).
# Inside, vivid makes one capture device, /dev/video0; sysfs is mounted, so
# `echo vivid.0 > /sys/bus/platform/drivers/vivid/unbind` unplugs it. The
# machine has no sound card until a command plugs in the kernel's loopback
# card: `insmod /tmp/kelvora-vm-modules/snd-aloop.ko` (ALSA's core is
# loaded), and `rmmod snd_aloop` takes it out again. Debian's v4l2loopback,
# built for the kernel by scripts/install-deps.sh, is plugged in the same
# way (`insmod /tmp/kelvora-vm-modules/v4l2loopback.ko video_nr=7`): a camera
# whose frames a program writes to its node.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
kernel_dir="$root/build/camera-vm/kernel"
memory=1536
timeout=600
vivid_options="n_devs=1 node_types=0x1"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --kernel) kernel_dir=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --vivid) vivid_options=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "vm.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $# -gt 0 ]] || { echo "vm.sh: no command given" >&2; exit 2; }

fail() { echo "camera VM: $*" >&2; exit 125; }

for tool in qemu-system-x86_64 busybox cpio modinfo; do
  command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/install-deps.sh"
done
vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-* 2>/dev/null | head -n1 || true)
[[ -n "$vmlinuz" ]] || fail "no kernel in $kernel_dir; run scripts/install-deps.sh"
release=${vmlinuz##*/vmlinuz-}
modules="$kernel_dir/lib/modules/$release"
[[ -d "$modules" ]] || fail "no modules for $release in $kernel_dir"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-vm.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The modules in load order: each one's dependencies (modinfo) before it.
declare -A placed=()
order=()
# Module names may spell a file's '-' as '_' and the other way round.
module_path() {
  local a=${1//_/-} b=${1//-/_}
  find "$modules" \( -name "$a.ko" -o -name "$a.ko.xz" -o -name "$b.ko" -o -name "$b.ko.xz" \) | head -n1
}
place() {
  local name=$1 file dep
  [[ -n "${placed[$name]:-}" ]] && return 0
  placed[$name]=1
  file=$(module_path "$name")
  [[ -n "$file" ]] || fail "module $name is not in the kernel package"
  local deps
  deps=$(modinfo -F depends "$file" | tr ',' ' ')
  for dep in $deps; do place "${dep//-/_}"; done
  order+=("$file")
}
for m in virtio_pci 9pnet_virtio 9p vivid snd_aloop snd_dummy v4l2loopback; do place "$m"; done
# Loaded by the command, not at boot.
on_demand="snd-aloop.ko snd-dummy.ko v4l2loopback.ko"

# A busybox initramfs: load the modules, mount the host's tree, run the
# command in it and power off.
mkdir -p "$work/init/bin" "$work/init/modules" "$work/init/dev" "$work/init/proc" "$work/init/sys" "$work/init/host"
cp "$(command -v busybox)" "$work/init/bin/busybox"
load_lines=""
for file in "${order[@]}"; do
  base=${file##*/}
  case "$base" in
    *.xz) xz -dc "$file" >"$work/init/modules/${base%.xz}"; base=${base%.xz} ;;
    *) cp "$file" "$work/init/modules/$base" ;;
  esac
  if [[ " $on_demand " == *" $base "* ]]; then
    continue
  elif [[ "$base" == vivid.ko ]]; then
    load_lines+="insmod /modules/$base $vivid_options || echo 'camera VM: vivid did not load'"$'\n'
  else
    load_lines+="insmod /modules/$base"$'\n'
  fi
done

# The command runs as a script of its own in the guest, quoted here.
quoted=$(printf '%q ' "$@")
# The sanitizers' and the tests' settings go in with it.
{
  for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS GTEST_FILTER GTEST_COLOR KELVORA_XTRAS; do
    [[ -n "${!name:-}" ]] && printf 'export %s=%q\n' "$name" "${!name}"
  done
  printf 'cd %q || exit 125\n' "$PWD"
  printf '%s\n' "$quoted"
} >"$work/init/command.sh"


cat >"$work/init/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# The loopback interface, for tests that serve and fetch over HTTP.
ip link set lo up 2>/dev/null || ifconfig lo 127.0.0.1 up
$load_lines
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose host /host; then
  echo "KELVORA-VM-STATUS 125"
  poweroff -f
fi
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mount -t tmpfs tmp /host/tmp
cp /command.sh /host/tmp/kelvora-vm-command.sh
mkdir -p /host/tmp/kelvora-vm-modules
for module in $on_demand; do cp /modules/\$module /host/tmp/kelvora-vm-modules/; done
echo "KELVORA-VM-READY"
chroot /host /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root TMPDIR=/tmp LANG=C.UTF-8 /bin/bash /tmp/kelvora-vm-command.sh </dev/null
echo "KELVORA-VM-STATUS \$?"
poweroff -f
EOF
chmod +x "$work/init/init"
(cd "$work/init" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.gz"

# Software emulation: KVM guests hang right after decompression on these
# machines. The guest's console is the serial port, read here.
set +e
timeout --signal=KILL "$timeout" qemu-system-x86_64 \
  -accel tcg -cpu max -smp 2 -m "$memory" -nographic -no-reboot -nic none \
  -kernel "$vmlinuz" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1" \
  -virtfs "local,path=/,mount_tag=host,security_model=passthrough,multidevs=remap,id=host" \
  </dev/null >"$work/console" 2>&1
qemu_status=$?
set -e
# KELVORA_VM_CONSOLE=FILE keeps the whole console, boot messages included.
[[ -n "${KELVORA_VM_CONSOLE:-}" ]] && cp "$work/console" "$KELVORA_VM_CONSOLE"

tr -d '\r' <"$work/console" | sed -n '/KELVORA-VM-READY$/,/^KELVORA-VM-STATUS /p' | sed '1d;$d'
status=$(tr -d '\r' <"$work/console" | sed -n 's/^KELVORA-VM-STATUS \([0-9]*\)$/\1/p' | tail -n1)
if [[ -z "$status" ]]; then
  echo "camera VM: the machine did not finish (qemu status $qemu_status); its console said:" >&2
  tr -d '\r' <"$work/console" | tail -n 40 >&2
  exit 125
fi
exit "$status"
