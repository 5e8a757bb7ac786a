# shellcheck shell=bash
# Shared by the scripts: source it, do not run it. A script sets `usage` (its usage line)
# before it sources this file, and then reports through say, refuses arguments through
# usage_error, and leaves its clean-up to stop_at_exit, remove_at_exit and at_exit.

script_name=$(basename "$0")

# say TEXT...: one line of what the script is doing, on stderr, so that stdout stays the
# output of what it runs (the viewer's --help, a benchmark's figures).
say() {
  echo "$script_name: $*" >&2
}

# fail TEXT...: says why and ends the script with status 1.
fail() {
  say "$@"
  exit 1
}

# usage_error TEXT...: a bad or missing argument: why, then the usage line, status 2.
usage_error() {
  say "$@"
  echo "${usage:-usage: $script_name}" >&2
  exit 2
}

# help_asked ARG: true for -h and --help; the caller prints $usage and exits 0.
help_asked() {
  [ "$1" = "-h" ] || [ "$1" = "--help" ]
}

# check_count NAME VALUE MIN: VALUE must be a whole number of at least MIN.
check_count() {
  if ! [[ $2 =~ ^[0-9]{1,9}$ ]] || [ "$((10#$2))" -lt "$3" ]; then
    usage_error "$1 must be a whole number of at least $3, not '$2'"
  fi
}

# count_argument VAR NAME DEFAULT MIN [ARG...]: for a script whose one optional argument
# is a count (RUNS, SECONDS): answers --help, refuses more arguments or a value that is not
# a whole number of at least MIN, and sets the variable VAR.
count_argument() {
  local var=$1 name=$2 value=$3 min=$4
  shift 4
  [ $# -le 1 ] || usage_error "too many arguments"
  if [ $# -eq 1 ]; then
    if help_asked "$1"; then
      echo "$usage"
      exit 0
    fi
    value=$1
  fi
  check_count "$name" "$value" "$min"
  printf -v "$var" '%s' "$((10#$value))"
}

# The steps run when the script ends, however it ends (a failure, a signal, the end):
# kept as quoted command lines and run last first, so that what started last stops first.
exit_steps=()
run_exit_steps() {
  local i
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do
    eval "${exit_steps[$i]}" || true
  done
  exit_steps=()
}
trap run_exit_steps EXIT

# at_exit COMMAND [ARGS...]: runs the command when the script ends.
at_exit() {
  exit_steps+=("$(printf '%q ' "$@")")
}

# stop_process PID: asks the process to end, gives it five seconds, then kills it, and
# reaps it when it is this shell's child.
stop_process() {
  local pid=$1 tries
  kill "$pid" 2>/dev/null || return 0
  for ((tries = 0; tries < 50; tries++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# stop_at_exit PID: the process started by this script is stopped when the script ends.
stop_at_exit() {
  at_exit stop_process "$1"
}

# remove_at_exit PATH: the scratch file or folder is removed when the script ends.
remove_at_exit() {
  at_exit rm -rf -- "$1"
}

# start_xvfb LOGFILE: starts a private Xvfb on a display number that the server picks
# itself (-displayfd), so that parallel jobs never race for one; exports DISPLAY and
# stops the server when the calling script ends.
start_xvfb() {
  local log=$1 fifo number="" pid
  command -v Xvfb >/dev/null || fail "Xvfb is not installed (package xvfb)"
  say "starting a private Xvfb (log: $log)"
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/tamsa-xvfb.XXXXXX")
  mkfifo "$fifo"
  remove_at_exit "$fifo"
  # -noreset: by default the server resets when its last client leaves, and drops any
  # client that connects meanwhile (a test's "Unable to initialize GTK+").
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >"$log" 2>&1 &
  pid=$!
  stop_at_exit "$pid"
  # The fifo's other end closes when Xvfb ends, so a server that fails at once ends the
  # read too; the time limit covers one that hangs.
  read -r -t 20 number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    tail -n 5 "$log" >&2 || true
    fail "Xvfb did not come up within 20 s; its log is $log"
  fi
  export DISPLAY=":$number"
  unset WAYLAND_DISPLAY
}

# build_tree DIR [--fresh] [--target NAME]... [CMAKE ARGUMENT]...: configures DIR from
# this checkout with the CMake arguments (which name the build type) and builds it, or
# only the named targets. --fresh removes DIR first. Says what it builds, shows the
# build's progress and every warning, and fails the script when the build fails. Exports
# TAMSA_EARTH_PICTURE, the Blue Marble picture that the build names, for the Python
# helpers of the tests and benchmarks that the script goes on to run.
build_tree() {
  local dir=$1 fresh=0 targets=() type=""
  shift
  while [ $# -gt 0 ]; do
    case $1 in
      --fresh) fresh=1 ;;
      --target) targets+=("$2"); shift ;;
      *) break ;;
    esac
    shift
  done
  local arg
  for arg in "$@"; do
    [[ $arg == -DCMAKE_BUILD_TYPE=* ]] && type=${arg#-DCMAKE_BUILD_TYPE=}
  done
  local what="everything"
  [ ${#targets[@]} -gt 0 ] && what=${targets[*]}
  [ $fresh -eq 1 ] && rm -rf "$dir"
  local first=""
  [ -f "$dir/CMakeCache.txt" ] || first=" (a first build takes a minute or so)"
  mkdir -p "$dir"
  say "configuring ${type:+$type }build in $dir"
  if ! cmake -S "$lib_root" -B "$dir" "$@" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log" >&2
    fail "configuring $dir failed"
  fi
  # CMake's own status lines are noise here; its warnings are not.
  grep -v -e '^-- ' "$dir/configure.log" >&2 || true
  TAMSA_EARTH_PICTURE=$(sed -n 's/^TAMSA_EARTH_PICTURE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  export TAMSA_EARTH_PICTURE
  say "building $what in $dir$first"
  local started=$SECONDS target_args=()
  [ ${#targets[@]} -gt 0 ] && target_args=(--target "${targets[@]}")
  local status=0
  cmake --build "$dir" -j"$(nproc)" "${target_args[@]}" -- --no-print-directory 2>&1 |
    build_progress || status=$?
  [ $status -eq 0 ] || fail "building $dir failed (status $status)"
  say "built $dir in $((SECONDS - started)) s"
}

# build_progress: filters make's output. Its "[ 42%] Building CXX object ..." lines become
# one line that is rewritten in place on a terminal, or a line at each tenth of the way
# otherwise (a CI log); every other line, a warning or an error, is passed on as it is.
build_progress() {
  local line percent step shown=-1 live=0 width=0
  [ -t 2 ] && live=1
  while IFS= read -r line; do
    # A target that is up to date is no news.
    [[ $line =~ ^\[\ *[0-9]+%\]\ Built\ target ]] && continue
    if [[ $line =~ ^\[\ *([0-9]+)%\]\ (.*)$ ]]; then
      percent=${BASH_REMATCH[1]}
      step=${BASH_REMATCH[2]}
      step=${step/Building C* object /compiling }
      step=${step%.o}
      step=${step/CMakeFiles\/*.dir\//}
      step=${step/Linking C* /linking }
      if [ $live -eq 1 ]; then
        printf '\r\033[K  [%3d%%] %s' "$percent" "${step:0:100}" >&2
        width=1
      elif [ $((percent / 10)) -gt $shown ]; then
        shown=$((percent / 10))
        printf '  [%3d%%] %s\n' "$percent" "$step" >&2
      fi
    elif [[ $line == "Consolidate compiler generated dependencies"* ]]; then
      continue
    else
      [ $width -eq 1 ] && printf '\r\033[K' >&2
      width=0
      printf '%s\n' "$line" >&2
    fi
  done
  [ $width -eq 1 ] && printf '\r\033[K' >&2
  return 0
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

# install_deps GROUP...: the Debian packages that this script's work needs.
install_deps() {
  "$lib_root/scripts/install-deps" "$@" || fail "installing the packages it needs failed"
}

lib_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
