#!/usr/bin/env bash
# The argument fuzz of every command (tests/fuzz/command_fuzz.cpp) built with
# AddressSanitizer and UndefinedBehaviorSanitizer (float-cast-overflow and
# libstdc++'s assertions included) in a build folder of its own, and run in a
# sandbox: the file system read-only but for the fuzz's own folder, and no
# network but a loopback of its own. Any sanitizer report stops the run.
# Its values hold a FIFO, a socket, devices and links; --paths runs only
# those, --timeout sets the seconds after which a call counts as a hang.
#
#   tools/fuzz_commands.sh [--quick] [--only COMMAND | --from COMMAND] [--timeout SECONDS]
#
# VORLANE_FUZZ_BUILD_DIR picks the build folder (default build-sanitize).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VORLANE_FUZZ_BUILD_DIR:-$here/build-sanitize}"
sanitizers="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
flags="$sanitizers -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS"

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_BUILD_WEB=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >/dev/null
cmake --build "$build_dir" --target vorlane-command-fuzz --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-5}"

work="$(mktemp -d "${TMPDIR:-/tmp}/vorlane-fuzz.XXXXXX")"
log="$work/fuzz.log"
trap 'rm -rf "$work/home" "$work/outside"' EXIT

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=0:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export VORLANE_FUZZ_DIR="$work"
fuzz=("$build_dir/bin/vorlane-command-fuzz" "$@")

if command -v bwrap >/dev/null 2>&1 && bwrap --ro-bind / / --unshare-net true 2>/dev/null; then
  runner=(bwrap --ro-bind / / --dev /dev --proc /proc --tmpfs /tmp --tmpfs /dev/shm --bind "$work" "$work"
    --unshare-net --unshare-ipc --die-with-parent --setenv VORLANE_FUZZ_SANDBOXED 1 --)
elif [ "${VORLANE_FUZZ_NO_SANDBOX:-}" = 1 ]; then
  echo "warning: running without a sandbox (VORLANE_FUZZ_NO_SANDBOX=1)" >&2
  runner=()
else
  echo "bubblewrap (bwrap) is needed for the sandbox; VORLANE_FUZZ_NO_SANDBOX=1 runs without one" >&2
  exit 2
fi

status=0
"${runner[@]}" "${fuzz[@]}" 2>"$log" >"$log.out" || status=$?
if grep -Eq 'ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer|Assertion .* failed' "$log"; then
  grep -E -A40 'ERROR: AddressSanitizer|runtime error:|Assertion .* failed' "$log" | head -80 >&2
  echo "sanitizer report: see $log" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  tail -40 "$log" >&2
  cat "$log.out" >&2
  echo "the fuzz ended with status $status: see $log" >&2
  exit "$status"
fi
grep '^FAULT' "$log" >&2 || true
tail -1 "$log.out" 2>/dev/null || true
echo "no sanitizer reports (log: $log)"
