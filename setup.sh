#!/usr/bin/env bash
# Sets up whatever is missing on a Debian 12 machine (Debian packages, npm
# packages), builds, then either starts the application or runs every test.
#
#   ./setup.sh start     build and start the application
#   ./setup.sh test      build and run all tests headless (Xvfb for the window)
#   ./setup.sh build     only build
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mode="${1:-build}"
build_dir="${VORLANE_BUILD_DIR:-$here/build}"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_debian_packages() {
  local wanted=() missing=()
  mapfile -t wanted < <(grep -v '^\s*#' "$here/tools/debian-packages.txt" | sed '/^\s*$/d')
  # A newer Node.js than Debian's may already be installed (it brings its own npm).
  if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
    wanted=("${wanted[@]/#nodejs/}")
    wanted=("${wanted[@]/#npm/}")
  fi
  for package in "${wanted[@]}"; do
    [ -n "$package" ] || continue
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing Debian packages: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The pages (application and installer): their npm packages and their vitest
# suites.
web_projects=("$here/app/web" "$here/installer/web")
# The Node.js scripts that ship in the resource folder keep their npm packages
# apart from the pages'.
script_projects=("$here/resources/scripts" "$here/resources/vezozevudav-framework")

install_npm_packages() {
  local project stamp
  for project in "${web_projects[@]}" "${script_projects[@]}"; do
    stamp="$project/node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ "$project/package-lock.json" -nt "$stamp" ]; then
      echo "Installing npm packages of ${project#"$here/"}"
      (cd "$project" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  done
}

build() {
  cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir"
}

install_debian_packages
install_npm_packages
build

case "$mode" in
  start)
    exec "$build_dir/bin/vorlaneai"
    ;;
  test)
    # The suites wait on events, not on the clock, so they pass on a machine
    # that is busy with other work too; the counts below only keep them from
    # crowding each other out. vitest would start one worker per core; half
    # the cores (at most four) is as fast here and leaves room for the rest.
    cores="$(nproc)"
    web_workers=$(( cores / 2 < 1 ? 1 : (cores / 2 > 4 ? 4 : cores / 2) ))
    for web in "${web_projects[@]}"; do
      (cd "$web" && npx vitest run --reporter=dot --passWithNoTests --maxWorkers="$web_workers")
    done
    cd "$build_dir"
    ctest --output-on-failure -j "$cores" --timeout 600 -LE e2e
    # Each window test brings its own display, driver, stand-ins and free
    # ports, so they run side by side; each one also runs a web process and
    # often ffmpeg, hence half the cores. A failure is a failure: no re-run.
    ctest --output-on-failure -j "$(( cores / 2 < 1 ? 1 : cores / 2 ))" --timeout 600 -L e2e
    ;;
  build)
    ;;
  *)
    echo "usage: $0 start|test|build" >&2
    exit 2
    ;;
esac
