#!/usr/bin/env bash
# The headless walkthrough without set-up or build (scripts/demo --headless runs
# it under Xvfb; the WalkthroughTest runs it on Qt's offscreen platform):
#   walkthrough.sh ROOT BUILD OUTDIR
# Starts the services with the demo catalogue, prepares a run folder with a
# private home, the access-point files, the deployment configuration and a blank
# demo card, and runs build/tests/walkthrough/mapvale-walkthrough there: the demo
# owner's download onto the card and the demo distributor's upload of
# scripts/demo-upload, screenshots into OUTDIR. Exits with the walkthrough's code.
set -euo pipefail
root=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
mkdir -p "$3"
out=$(cd "$3" && pwd)

run=$(mktemp -d "${TMPDIR:-/tmp}/mapvale-walkthrough.XXXXXX")
# Nothing of the user's: settings, keyring folders and caches stay in the run folder.
export HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_CACHE_HOME="$run/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

# shellcheck source=scripts/lib/demo-services.sh
. "$root/scripts/lib/demo-services.sh"
cleanup() {
    stop_demo_services
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_demo_services "$root" "$build" "$run"
# The walkthrough is about the two runs, not the update notice.
set_automatic_update_check "$run" false
prepare_demo_card "$run/card"
echo "walkthrough: services at $services_base, run folder $run"

set +e
(cd "$run" && exec "$build/tests/walkthrough/mapvale-walkthrough" --out "$out" \
    --card "$run/card" --upload-folder "$root/scripts/demo-upload" \
    --deployment-config "$run/deployment.ini") | tee "$run/walkthrough.out"
status=${PIPESTATUS[0]}
set -e
if [ "$status" != 0 ]; then
    cp "$run/services.log" "$out/services.log" 2>/dev/null || true
    echo "walkthrough: failed (exit code $status); the services' log is in $out/services.log"
    # The summary stays the last line.
    grep '^walkthrough: .* files verified on the card' "$run/walkthrough.out" | tail -n 1 || true
fi
exit "$status"
