# Shared by scripts/test, scripts/test-sanitizers and scripts/fuzz (sourced, not run).
#
# use_compiler_cache ROOT
#   Sets cache_args to the CMake arguments that compile through ccache when it is
#   installed (MAPVALE_CCACHE=0 turns it off), and exports what lets a clone
#   in another folder use the objects an earlier build of the same sources left:
#   paths below ROOT count relative to the build folder, and the folder itself is
#   not part of the key. An object taken from another folder's build keeps that
#   folder's name in its debug information (the path a debugger or a sanitizer
#   report shows for it). The cache is ccache's own (~/.cache/ccache unless
#   CCACHE_DIR says otherwise), shared by every build folder and every stage.
use_compiler_cache() {
    if [ "${MAPVALE_CCACHE:-1}" = 0 ] || ! command -v ccache >/dev/null 2>&1; then
        # A folder configured with the cache before goes on without it.
        cache_args=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
        return 0
    fi
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$1}"
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
    cache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}
