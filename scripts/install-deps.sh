#!/usr/bin/env bash
# Installs the Debian packages Kelvora needs to build, test and run, and
# unpacks Debian's kernel for the camera tests' virtual machine into
# build/camera-vm/kernel (downloaded, never installed), with Debian's
# v4l2loopback module built for it against its unpacked headers.
# Safe to run again: it only installs what is missing, and runs
# `apt-get update` at most once per call.
#   --bench   also install OpenCV (C++ and Python), the peers the benchmarks measure against
#   --demo    only what building and playing the demo needs
#   --package what the demo needs and what making its Debian package needs
set -euo pipefail

demo_packages=(
  build-essential cmake ninja-build pkg-config
  libavformat-dev libavcodec-dev libavdevice-dev libswscale-dev
  libswresample-dev libavutil-dev
  libsdl2-dev libpng-dev liblo-dev libcairo2-dev libpango1.0-dev fonts-dejavu-core libedit-dev
  libgtk-3-dev  # the settings and save-file dialogs as windows
  libasound2-dev  # a sound card's input volume
  libmicrohttpd-dev libturbojpeg0-dev  # the HTTP monitor and its MJPEG frames
)
package_packages=(
  dpkg-dev file  # cpack -G DEB finds the package's dependencies with dpkg-shlibdeps, and its files' kinds with file
)
packages=(
  "${demo_packages[@]}" clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev ffmpeg
  xvfb x11-apps xdotool tmux python3 parallel
  curl chromium  # the monitor's endpoints fetched, and its page in a real browser
  qemu-system-x86 qemu-user busybox-static v4l-utils cpio kmod
  systemd  # a user manager in the camera VM runs the shipped service unit; systemd-analyze rates its hardening
  "${package_packages[@]}"
)
want_kernel=true
for arg in "$@"; do
  case "$arg" in
    --bench) packages+=(libopencv-dev python3-opencv) ;;
    --demo) packages=("${demo_packages[@]}"); want_kernel=false ;;
    --package) packages=("${demo_packages[@]}" "${package_packages[@]}"); want_kernel=false ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
kernel_dir="$root/build/camera-vm/kernel"

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
have_kernel() { ! $want_kernel || ls "$kernel_dir"/boot/vmlinuz-* >/dev/null 2>&1; }
have_loopback() { ! $want_kernel || ls "$kernel_dir"/lib/modules/*/extra/v4l2loopback.ko >/dev/null 2>&1; }
[[ ${#missing[@]} -eq 0 ]] && have_kernel && have_loopback && exit 0

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
updated=false
update() { $updated || "${sudo[@]}" apt-get update -qq; updated=true; }
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "install-deps: installing ${missing[*]}"
  update
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The kernel the metapackage linux-image-amd64 names, with its modules
# (vivid, virtio, 9p), unpacked for QEMU.
if ! have_kernel; then
  image=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n1)
  if [[ -z "$image" ]]; then
    update
    image=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n1)
  fi
  [[ -n "$image" ]] || { echo "install-deps: no kernel package for the camera tests" >&2; exit 1; }
  echo "install-deps: unpacking $image for the camera tests"
  download=$(mktemp -d)
  chmod 755 "$download"  # apt's download user writes here
  (cd "$download" && apt-get download -qq "$image" 2>/dev/null) || { update; (cd "$download" && apt-get download -qq "$image"); }
  rm -rf "$kernel_dir"
  mkdir -p "$kernel_dir"
  dpkg-deb -x "$download"/*.deb "$kernel_dir"
  rm -rf "$download"
fi

# v4l2loopback, an MJPEG camera fed by FFmpeg in the VM: Debian's module
# source built against the kernel's own headers and kbuild, all of the
# same version as the kernel and unpacked beside it, never installed.
if ! have_loopback; then
  vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-* | head -n1)
  release=${vmlinuz##*/vmlinuz-}
  version=$(apt-cache show "linux-image-$release" 2>/dev/null | sed -n 's/^Version: //p' | head -n1)
  [[ -n "$version" ]] || { update; version=$(apt-cache show "linux-image-$release" | sed -n 's/^Version: //p' | head -n1); }
  headers_needs() { apt-cache depends "linux-headers-$release" 2>/dev/null | sed -n "s/^ *Depends: \\($1\\)\$/\\1/p" | head -n1; }
  [[ -n "$(headers_needs 'linux-kbuild-.*')" ]] || update
  common=$(headers_needs 'linux-headers-.*-common')
  kbuild=$(headers_needs 'linux-kbuild-.*')
  [[ -n "$common" && -n "$kbuild" ]] || { echo "install-deps: no headers for the camera VM's kernel $release" >&2; exit 1; }
  echo "install-deps: building v4l2loopback for $release"
  download=$(mktemp -d)
  chmod 755 "$download"
  fetch() {
    (cd "$download" && apt-get download -qq "linux-headers-$release=$version" "$common=$version" "$kbuild=$version" \
      v4l2loopback-dkms 2>/dev/null)
  }
  fetch || { update && fetch; } || { echo "install-deps: could not download the headers for $release" >&2; exit 1; }
  tree="$download/tree"
  mkdir -p "$tree"
  for deb in "$download"/*.deb; do dpkg-deb -x "$deb" "$tree"; done
  headers="$tree/usr/src/linux-headers-$release"
  # The headers' Makefile includes its common half by its installed path.
  sed -i "s|^include /usr/src/|include $tree/usr/src/|" "$headers/Makefile"
  source=$(ls -d "$tree"/usr/src/v4l2loopback-* | head -n1)
  make -s -C "$headers" M="$source" modules >"$download/build.log" 2>&1 ||
    { cat "$download/build.log" >&2; echo "install-deps: v4l2loopback did not build" >&2; exit 1; }
  mkdir -p "$kernel_dir/lib/modules/$release/extra"
  cp "$source/v4l2loopback.ko" "$kernel_dir/lib/modules/$release/extra/"
  rm -rf "$download"
fi
