#!/usr/bin/env bash
# Sets up whatever is missing on a Debian 12 machine (Debian packages, npm
# packages), builds, then either starts the application or runs every test.
# Debian packages are installed with sudo when the script does not run as root;
# started with sudo, it builds and starts the application as the user who
# called sudo, never as root.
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

# The user who asked for the work: the caller of sudo when there is one.
invoking_user() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then echo "$SUDO_USER"; fi
}

# The build and its npm packages belong to that user, not to root.
as_user() {
  local user
  user="$(invoking_user)"
  if [ -n "$user" ]; then
    runuser -u "$user" -- env HOME="$(getent passwd "$user" | cut -d: -f6)" "$@"
  else
    "$@"
  fi
}

# The application runs as the invoking user with that user's session, never as root.
start_application() {
  local app="$build_dir/bin/vorlaneai" user uid
  if [ "$(id -u)" -ne 0 ]; then
    exec "$app"
  fi
  user="$(invoking_user)"
  if [ -z "$user" ]; then
    echo "The application does not run as root: run ./setup.sh start as your own user (it uses sudo for what needs root)." >&2
    exit 1
  fi
  uid="$(id -u "$user")"
  local session=(HOME="$(getent passwd "$user" | cut -d: -f6)" USER="$user" LOGNAME="$user" PATH="$PATH")
  for name in DISPLAY XAUTHORITY WAYLAND_DISPLAY LANG LC_ALL; do
    if [ -n "${!name:-}" ]; then session+=("$name=${!name}"); fi
  done
  if [ -d "/run/user/$uid" ]; then
    session+=(XDG_RUNTIME_DIR="/run/user/$uid" DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus")
  fi
  exec runuser -u "$user" -- env -i "${session[@]}" "$app"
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
# apart from the pages', and so does the person cutout's model.
script_projects=("$here/resources/scripts" "$here/resources/vezozevudav-framework" "$here/resources/person-cutout")

install_npm_packages() {
  local project stamp
  for project in "${web_projects[@]}" "${script_projects[@]}"; do
    stamp="$project/node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ "$project/package-lock.json" -nt "$stamp" ]; then
      echo "Installing npm packages of ${project#"$here/"}"
      (cd "$project" && as_user npm ci --no-audit --no-fund --loglevel=error)
    fi
  done
}

build() {
  # The tests build with warnings as errors: the project's code compiles clean.
  local strict=OFF
  if [ "$mode" = test ]; then strict=ON; fi
  as_user cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_WARNINGS_AS_ERRORS="$strict" >/dev/null
  as_user cmake --build "$build_dir"
}

install_debian_packages
install_npm_packages
build_started=$SECONDS
build
build_seconds=$(( SECONDS - build_started ))

case "$mode" in
  start)
    start_application
    ;;
  test)
    # Every step runs, whatever the one before it did, so one failing suite
    # never hides the others; the summary at the end has a line per step and
    # the command fails when any step failed.
    #
    # The suites wait on events, not on the clock, so they pass on a machine
    # that is busy with other work too; the counts below only keep them from
    # crowding each other out. vitest would start one worker per core; half
    # the cores (at most four) is as fast here and leaves room for the rest.
    cores="$(nproc)"
    web_workers=$(( cores / 2 < 1 ? 1 : (cores / 2 > 4 ? 4 : cores / 2) ))
    # The build stopped the command had it failed, warnings included.
    summary=("$(printf '%-28s %s in %d s' "build, warnings as errors" passed "$build_seconds")")
    failed=0
    step() {
      local name="$1" started status
      shift
      started=$SECONDS
      echo "== $name"
      if "$@"; then status=passed; else status=FAILED; failed=1; fi
      summary+=("$(printf '%-28s %s in %d s' "$name" "$status" $(( SECONDS - started )))")
    }
    for web in "${web_projects[@]}"; do
      step "page tests ${web#"$here/"}" bash -c 'cd "$1" && npx vitest run --reporter=dot --passWithNoTests --maxWorkers="$2"' _ "$web" "$web_workers"
      # vitest only strips the types; the page's own type check reads them,
      # templates included.
      step "type check ${web#"$here/"}" bash -c 'cd "$1" && npm run --silent typecheck' _ "$web"
    done
    step "unit tests" ctest --test-dir "$build_dir" --output-on-failure -j "$cores" --timeout 600 -LE e2e
    # Each window test brings its own display, driver, stand-ins and free
    # ports, so they run side by side; each one also runs a web process and
    # often ffmpeg, hence half the cores. A failure is a failure: no re-run.
    step "window tests" ctest --test-dir "$build_dir" --output-on-failure -j "$(( cores / 2 < 1 ? 1 : cores / 2 ))" --timeout 600 -L e2e
    echo
    echo "== summary"
    printf '%s\n' "${summary[@]}"
    exit "$failed"
    ;;
  build)
    ;;
  *)
    echo "usage: $0 start|test|build" >&2
    exit 2
    ;;
esac
