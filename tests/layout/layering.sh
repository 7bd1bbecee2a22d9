#!/usr/bin/env bash
# The layers' boundaries hold in the build itself: a file of each layer is
# compiled (syntax only) with one include it must not be able to make, and
# with one it may, using the flags the build gave that file.
#   layering.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 source=$2
probe=$(mktemp --suffix=.cpp)
trap 'rm -f "$probe"' EXIT

compiles() {  # FILE HEADER: whether FILE's flags let it include HEADER
  local cmd
  cmd=$(python3 - "$build/compile_commands.json" "$source/$1" "$probe" <<'PY'
import json, re, sys
db, file, probe = sys.argv[1:]
entry = next(e for e in json.load(open(db)) if e['file'] == file)
print(re.sub(r' -o \S+ -c \S+', ' -fsyntax-only ' + probe, entry['command']))
PY
  ) || return 2
  echo "#include \"$2\"" >"$probe"
  (cd "$build" && eval "$cmd") >/dev/null 2>&1
}

failed=0
while read -r expect file header; do
  [[ -z "$expect" || "$expect" == \#* ]] && continue
  compiles "$file" "$header"
  got=$?
  if [[ $expect == may && $got -ne 0 ]] || [[ $expect == never && $got -eq 0 ]]; then
    echo "layering: $file $expect include $header, but the build says otherwise" >&2
    failed=1
  fi
done <<'TABLE'
# the plug-in: the platform, never the player
may   source/valuechecker.cpp      platform/capture/capture_platform.h
never source/valuechecker.cpp      player/host/host.h
# the picture routines: the worker pool, the instruction sets and each
# other, never the host's interfaces, the capture platform or the methods
may   source/filters/box_blur.cpp  platform/parallel/row_bands.h
may   source/follow/follow.cpp     source/pixels/frame.h
never source/filters/box_blur.cpp  platform/capture/quickdraw.h
never source/filters/box_blur.cpp  platform/moa/moa.h
never source/color/track_colors.cpp source/valuechecker.h
never source/follow/follow.cpp     source/xtra/views.h
never source/change/blob_finder.cpp platform/capture/capture_platform.h
# the platform: never the plug-in or the player
may   platform/capture/media/codecs.cpp platform/gdi/gdi.h
never platform/capture/media/codecs.cpp source/valuechecker.h
# the capture platform publishes its face alone: its wings (core, camera,
# media, scene) are its own
may   platform/capture/media/codecs.cpp platform/capture/core/instances.h
may   source/capture/grab.cpp      platform/capture/capture_platform.h
never source/capture/grab.cpp      platform/capture/core/instances.h
never source/capture/grab.cpp      platform/capture/camera/camera.h
may   player/movie/commands.cpp    platform/capture/capture_host.h
never player/movie/commands.cpp    platform/capture/camera/camera.h
never player/movie/commands.cpp    platform/capture/media/media_source.h
never player/movie/commands.cpp    platform/capture/core/capture_state.h
never platform/gdi/dib.cpp         platform/capture/capture_platform.h
# the worker pool: below everything, it includes nothing of the house
never platform/parallel/row_bands.cpp platform/gdi/gdi.h
# the Lingo interpreter: the host, never the capture platform, the DIB reader or the movie layer
may   player/lingo/interpreter.cpp player/host/host.h
never player/lingo/interpreter.cpp platform/capture/capture_platform.h
never player/lingo/interpreter.cpp platform/gdi/dib.h
never player/lingo/interpreter.cpp player/movie/image_files.h
never player/lingo/interpreter.cpp player/movie/playback.h
# the host: never the Lingo interpreter, nor the capture platform (the
# interpreter above it links neither FFmpeg nor ALSA)
never player/host/value.cpp        player/lingo/interpreter.h
never player/host/host.cpp         platform/capture/capture_platform.h
TABLE
# The plug-in has no threads or locks of its own: it hands its rows to the
# platform's worker pool.
if grep -rlE '#include <(mutex|atomic|condition_variable|shared_mutex)>|std::(thread|jthread)[^:_]' "$source/source"; then
  echo "layering: the files above of the plug-in make threads or locks of their own" >&2
  failed=1
fi
# One way to choose an instruction set: kernels are built per set with
# KELVORA_BUILDS, and only platform/simd asks the processor what it runs.
if grep -rlE 'target_clones|__builtin_cpu_supports' "$source/source" "$source/platform" | grep -v '/platform/simd/'; then
  echo "layering: the files above choose an instruction set of their own" >&2
  failed=1
fi
# The capture platform's state has one owner (capture_state.h): no unit
# shares a variable with another.
if grep -rnE --include='*.h' '^\s*extern\s+[^"c]' "$source"/platform/capture | grep -v 'extern const'; then
  echo "layering: the capture platform shares the variables above between its units" >&2
  failed=1
fi
exit $failed
