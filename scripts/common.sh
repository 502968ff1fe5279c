# Shared by the scripts (sourced, not run): the job count and the wine prefix.
#
# One job-count policy for builds and test runs: CMAKE_BUILD_PARALLEL_LEVEL
# when it is set (CMake and Ninja read it too), else every core.
plugins_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# Wine for the win32 build: quiet, and a prefix inside the build folder of
# this checkout unless WINEPREFIX names another.
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wine}"

# Creates the prefix on first use, which takes a few seconds and is chatty:
# one progress line on stderr, the chatter in a log beside the prefix.
wine_prefix_ready() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  local log="$WINEPREFIX.log"
  mkdir -p "$(dirname "$WINEPREFIX")"
  echo "$1: creating the wine prefix $WINEPREFIX (once; log: $log)" >&2
  wine cmd /c exit </dev/null >"$log" 2>&1 || true
  wineserver -w 2>/dev/null || true
}

# Wine's server and background services outlive each program and hold its
# output pipes until they exit, seconds later.  Started first, detached from
# every pipe, they serve each program at once and keep nobody waiting.
# PERSIST: seconds the server stays after its last client ("" = until
# wine_stop_server).  A server already running for the prefix is reused.
wine_start_server() {
  if [ -n "${1:-}" ]; then
    wineserver -p"$1" </dev/null >/dev/null 2>&1 || true
  else
    wineserver -p </dev/null >/dev/null 2>&1 || true
  fi
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# Whether the prefix's server is up, by its socket, which the server
# removes when it exits (a server killed outright leaves it: then the next
# program waits for fresh background services, and nothing worse).
wine_server_running() {
  local id name socket
  id=$(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) || return 1
  # shellcheck disable=SC2086
  name=$(printf 'server-%x-%x' $id)
  for socket in "/tmp/.wine-$EUID/$name/socket" /tmp/wine-*/"$name"/socket; do
    [ -S "$socket" ] && return 0
  done
  return 1
}

wine_stop_server() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}
