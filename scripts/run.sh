#!/usr/bin/env bash
# Builds Ravlio and runs it against the simulated camera and the local firmware service, which
# it starts on the port of FirmwareServiceURL in resources/Info.ini and stops afterwards.
# Without a display it runs under a virtual X server. RAVLIO_VOK_SCENARIO names another camera
# scenario (resources/scenarios/).
# Usage: scripts/run.sh [program options...]
#        scripts/run.sh --build-only [build folder]   builds what running and installing need
#                                                     (into build/ by default), and ends
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
build_only=0
if [[ "${1:-}" == --build-only ]]; then
  build_only=1
  build="${2:-$build}"
fi

"$root/scripts/deps.sh" run
# The program, its disk-image tool, and the local firmware service with its packages: all that
# a run, `cmake --install` and `cpack` take from the build (the manual page and the changelog
# are made as they are installed).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel --target ravlio diskimage firmware-service firmware-packages
((build_only == 0)) || exit 0

url="$(sed -n 's/^FirmwareServiceURL=//p' "$root/resources/Info.ini")"
port="${url##*:}"
port="${port%%/*}"
"$build/tools/firmware-service/firmware-service" --port "$port" \
  --catalogue "$root/tools/firmware-service/data/catalogue.json" \
  --packages "$build/tools/firmware-service/packages" &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT

app=("$build/app/ravlio" "$@")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  app=(xvfb-run -a -s "-screen 0 1280x800x24" "${app[@]}")
fi
"${app[@]}"
