# Shared by scripts/demo, scripts/screenshots and the walkthrough (sourced, not run).
#
# start_demo_services ROOT BUILD RUN [SERVICE OPTIONS...]
#   Starts mapvale-services with the demo data on a free loopback port, its state
#   in RUN/services-state, and prepares RUN as the application's run folder: the
#   access-point files "store.accessPt" and "stamp.accessPt" and a copy of the
#   deployment configuration (RUN/deployment.ini) whose update feed is the
#   services'. Sets services_pid and services_base.
# stop_demo_services
#   Stops them again (safe to call twice).
# set_automatic_update_check RUN true|false
#   Turns the once-a-day update check of RUN/deployment.ini on or off.
# prepare_demo_card FOLDER
#   Makes FOLDER a blank memory card as a Quillfin plotter leaves it: nothing but
#   ENCRYPT.TXT, the media marker followed by the card's identity.

services_pid=""
services_base=""

# Loopback traffic never goes through a proxy the environment may name.
export no_proxy="${no_proxy:+$no_proxy,}127.0.0.1,localhost"
export NO_PROXY="$no_proxy"

start_demo_services() {
    local root=$1 build=$2 run=$3
    shift 3
    local config="$root/resources/config/deployment.ini"
    rm -rf "$run/services-state"
    "$build/services/mapvale-services" --port 0 --config "$config" \
        --state "$run/services-state" "$@" >"$run/services.out" 2>"$run/services.log" &
    services_pid=$!

    for _ in $(seq 1 100); do
        services_base=$(head -n 1 "$run/services.out" 2>/dev/null || true)
        [ -n "$services_base" ] && break
        if ! kill -0 "$services_pid" 2>/dev/null; then
            echo "the services did not start:" >&2
            cat "$run/services.log" >&2
            services_pid=""
            return 1
        fi
        sleep 0.1
    done
    if [ -z "$services_base" ]; then
        echo "the services did not report their address" >&2
        return 1
    fi

    # Without a line break: the application takes the first line as it stands.
    printf '%s/apis/' "$services_base" >"$run/store.accessPt"
    printf '%s' "$services_base" >"$run/stamp.accessPt"
    sed "s#^feed_url=.*#feed_url=$services_base/versions.xml#" "$config" >"$run/deployment.ini"
}

stop_demo_services() {
    if [ -n "$services_pid" ]; then
        kill "$services_pid" 2>/dev/null || true
        wait "$services_pid" 2>/dev/null || true
        services_pid=""
    fi
}

set_automatic_update_check() {
    local ini="$1/deployment.ini"
    sed -i -e '/^;\{0,1\}automatic_check=/d' -e "s/^\[update\]\$/[update]\nautomatic_check=$2/" \
        "$ini"
}

prepare_demo_card() {
    rm -rf "$1"
    mkdir -p "$1"
    printf -- '-----Brantor---media---001-----\nQUILLFIN-DEMO-CARD-0001\n' >"$1/ENCRYPT.TXT"
}
