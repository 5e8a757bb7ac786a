# Shared by the scripts: source it, do not run it.

# start_xvfb LOGFILE: starts a private Xvfb on a display number that the server picks
# itself (-displayfd), so that parallel jobs never race for one; exports DISPLAY and
# stops the server by its pid when the calling script exits.
start_xvfb() {
  local log=$1 fifo
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/tamsa-xvfb.XXXXXX")
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$log" 2>&1 &
  xvfb_pid=$!
  local number=""
  read -r -t 20 number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    echo "$(basename "$0"): Xvfb did not come up; its log is $log" >&2
    exit 1
  fi
  trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true' EXIT
  export DISPLAY=":$number"
  unset WAYLAND_DISPLAY
}

# apt_get ARGS...: apt-get as root (through the array as_root, e.g. (sudo), when it is
# set), waiting for another apt's lock instead of failing.
apt_get() {
  local try
  for try in 1 2 3 4 5 6; do
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout=300 -qq "$@" && return 0
    [ "$try" -lt 6 ] && sleep 10
  done
  return 1
}
