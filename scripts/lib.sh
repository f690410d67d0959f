# Sourced by the scripts (and tests/windows/e2e) for what several of them
# need, stated once:  . "$(dirname "$0")/lib.sh"
# Sets root, the top of the tree.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Installs those of the given Debian packages that are missing, through
# apt-get (as root or with sudo).
need_packages() { # package...
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The version in the top CMakeLists.txt, e.g. 1.01.
project_version() {
  sed -n 's/^project(si571setup VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

# Wine, headless and quiet: no debug channels unless WINEDEBUG asks for
# some, and no Mono or Gecko download prompts.
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
wine_env() { # prefix: exports the Wine environment for that prefix
  export WINEPREFIX="$1"
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="mscoree,mshtml="
}

# For the benchmarks under Wine.
cpu_ms_of() { # PID: its CPU time so far, as the kernel counts it: its live threads' run time
  # (schedstat, in nanoseconds; /proc/PID/stat counts in 10 ms steps). A thread
  # that ended is no longer counted, so a process's threads should outlive the window.
  local total=0 ns _ f
  for f in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$f" 2>/dev/null && total=$((total + ns))
  done
  echo $((total / 1000000))
}
wine_process() { # PATTERN: the Wine process whose command line matches, by its threads:
  # Wine's loader processes carry the name too while they last
  local q
  for q in $(pgrep -f "$1"); do echo "$(ls "/proc/$q/task" 2>/dev/null | wc -l) $q"; done | sort -n | tail -1 | cut -d' ' -f2
}

# Runs every test of a CMake test preset in two rounds: those labelled cpu
# (they compute) two at a time, then all the rest, which mostly wait on the
# line's real time, the emulator and the dialogs, eight at a time, so that
# two cores stay busy rather than idle through the waits. After each round,
# its ten slowest tests. SI571_CPU_JOBS and SI571_WAIT_JOBS change the counts.
run_tests() { # preset build-dir [ctest arguments...]
  local preset="$1" build="$2" status=0
  shift 2
  echo "== tests labelled cpu, ${SI571_CPU_JOBS:-2} at a time"
  ctest --preset "$preset" -L '^cpu$' -j "${SI571_CPU_JOBS:-2}" "$@" || status=1
  slowest_tests "$build"
  echo "== the rest (label wait), ${SI571_WAIT_JOBS:-8} at a time"
  ctest --preset "$preset" -LE '^cpu$' -j "${SI571_WAIT_JOBS:-8}" "$@" || status=1
  slowest_tests "$build"
  return "$status"
}

# The ten slowest tests of the last ctest run in that build, from its log.
slowest_tests() { # build-dir
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  echo "-- the ten slowest:"
  # The last filter reads all it is given: head would end the pipe early,
  # and under pipefail sort's broken pipe would fail the stage.
  awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 } /^Test time = / { printf "%8.2f s  %s\n", $4, name }' "$log" |
    sort -rn | awk 'NR <= 10'
}
