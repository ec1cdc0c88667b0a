# shellcheck shell=bash
# Helpers shared by the scripts of this folder. Source it; it defines functions and a few
# variables and changes nothing else.

TAVEX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# One build serves the tests and a development run: optimised, with debug information.
TAVEX_BUILD_DIR=$TAVEX_ROOT/build
TAVEX_BUILD_TYPE=RelWithDebInfo
# Debian's python3 has pyftpdlib; the python3 first on PATH may be another one.
TAVEX_PYTHON=/usr/bin/python3

say() { printf '[tavex] %s\n' "$*" >&2; }
die() {
  printf '[tavex] error: %s\n' "$*" >&2
  exit 1
}

now() { date +%s.%N; }
# Seconds since a time taken with now(), one decimal.
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if ((EUID == 0)); then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    die "needs root for: $*; run it as root or install sudo"
  fi
}

# The path of a program; the server programs live in /usr/sbin, which a normal user's PATH may lack.
find_program() {
  local name=$1 dir
  if command -v "$name" >/dev/null 2>&1; then
    command -v "$name"
    return 0
  fi
  for dir in /usr/sbin /usr/bin /sbin; do
    if [[ -x $dir/$name ]]; then
      printf '%s\n' "$dir/$name"
      return 0
    fi
  done
  die "program $name not found (scripts/deps installs it)"
}

# A random password of letters and digits: safe in option files, INI files and SQL literals.
random_secret() {
  local s=
  while ((${#s} < 24)); do
    s+=$(head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  done
  printf '%s\n' "${s:0:24}"
}

# A TCP port on 127.0.0.1 that nothing listens on right now (the caller retries when it loses a race).
free_port() {
  "$TAVEX_PYTHON" -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

port_is_free() {
  "$TAVEX_PYTHON" - "$1" <<'PY' 2>/dev/null
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
PY
}

port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A process counts as alive while it exists and is not a zombie (an unreaped child or an orphan
# whose parent does not reap would otherwise look alive forever).
pid_alive() {
  local pid=$1 stat
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

# True when the process's command line mentions TEXT: guards against a PID that was reused.
pid_mentions() {
  local pid=$1 text=$2
  pid_alive "$pid" || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$text"
}

# Stops a process by PID and waits until it is gone: TERM, then KILL after TIMEOUT seconds.
stop_pid() {
  local pid=$1 timeout=${2:-60} i
  pid_alive "$pid" || {
    wait "$pid" 2>/dev/null || true
    return 0
  }
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < timeout * 10; i++)); do
    pid_alive "$pid" || break
    sleep 0.1
  done
  if pid_alive "$pid"; then
    say "process $pid did not end in ${timeout} s; killing it"
    kill -KILL "$pid" 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      pid_alive "$pid" || break
      sleep 0.1
    done
  fi
  # Reaps it when it is our own child.
  wait "$pid" 2>/dev/null || true
  ! pid_alive "$pid"
}

# ---------------------------------------------------------------- build

# ccache, where a developer installed it, keeps rebuilds of several work trees short.
TAVEX_LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  TAVEX_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Configures the build folder when it has no build files yet or another build type.
configure_tree() {
  local log=$TAVEX_BUILD_DIR/tavex-configure.log cache=$TAVEX_BUILD_DIR/CMakeCache.txt t0
  mkdir -p "$TAVEX_BUILD_DIR"
  if [[ -f $cache ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    die "$TAVEX_BUILD_DIR was configured with another generator; remove it and run again"
  fi
  if [[ -f $TAVEX_BUILD_DIR/build.ninja ]] &&
    grep -qx "CMAKE_BUILD_TYPE:STRING=$TAVEX_BUILD_TYPE" "$cache" &&
    grep -qx "TAVEX_BUILD_BENCH:BOOL=ON" "$cache"; then
    return 0
  fi
  t0=$(now)
  say "configuring build/ ($TAVEX_BUILD_TYPE, Ninja)"
  # The benchmark programs are built too (not run), so that a change that breaks them shows.
  if ! cmake -S "$TAVEX_ROOT" -B "$TAVEX_BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE="$TAVEX_BUILD_TYPE" -DTAVEX_BUILD_BENCH=ON "${TAVEX_LAUNCHER[@]}" \
    >"$log" 2>&1; then
    cat "$log" >&2
    die "configuring failed (log above)"
  fi
  say "configured in $(since "$t0") s"
}

# Configures when needed and builds quietly; shows the log when it fails.
# Arguments go to `cmake --build` (e.g. --target X).
# shellcheck disable=SC2120 # the arguments are optional
build_tree() {
  local log=$TAVEX_BUILD_DIR/tavex-build.log t0 lock
  mkdir -p "$TAVEX_BUILD_DIR"
  # A test run and a development run may build at the same time; one Ninja per folder.
  exec {lock}>"$TAVEX_BUILD_DIR/tavex-build.lock"
  flock "$lock"
  configure_tree
  t0=$(now)
  say "building build/${*:+ ($*)}"
  if ! cmake --build "$TAVEX_BUILD_DIR" -j2 "$@" >"$log" 2>&1 {lock}>&-; then
    cat "$log" >&2
    die "build failed (log above)"
  fi
  exec {lock}>&-
  say "built in $(since "$t0") s"
}

# ---------------------------------------------------------------- MariaDB

# Creates an empty data folder with root reachable through the socket without a password.
mariadb_init() {
  local datadir=$1 log=$2 user=root
  ((EUID == 0)) || user=$(id -un)
  mkdir -p "$datadir"
  if ! "$(find_program mariadb-install-db)" --no-defaults --datadir="$datadir" --user="$user" \
    --auth-root-authentication-method=normal --skip-test-db >"$log" 2>&1; then
    cat "$log" >&2
    return 1
  fi
}

# Starts mariadbd in the background on 127.0.0.1 and sets MARIADB_PID. Does not wait.
mariadb_launch() {
  local datadir=$1 socket=$2 port=$3 pidfile=$4 errlog=$5
  local args=(--no-defaults --datadir="$datadir" --socket="$socket" --port="$port"
    --bind-address=127.0.0.1 --pid-file="$pidfile" --log-error="$errlog" --skip-name-resolve
    --character-set-server=latin1 --collation-server=latin1_swedish_ci)
  ((EUID == 0)) && args+=(--user=root)
  rm -f "$pidfile"
  # Its own session: a Ctrl-C in the terminal must not kill the server under our feet; the
  # scripts stop it in order.
  setsid "$(find_program mariadbd)" "${args[@]}" </dev/null >>"$errlog" 2>&1 &
  MARIADB_PID=$!
}

mariadb_ping() {
  mariadb-admin --no-defaults --socket="$1" --user=root --connect-timeout=2 ping >/dev/null 2>&1
}

# Waits until the server answers on its socket; fails early when the process ends.
mariadb_wait() {
  local socket=$1 pid=$2 timeout=${3:-60} i
  for ((i = 0; i < timeout * 10; i++)); do
    mariadb_ping "$socket" && return 0
    pid_alive "$pid" || return 1
    sleep 0.1
  done
  return 1
}

# Runs SQL from standard input as root through the socket.
mariadb_root_sql() {
  mariadb --no-defaults --socket="$1" --user=root --batch --skip-column-names
}

# Starts the server on a free port (another one when the chosen port was taken meanwhile).
# Sets MARIADB_PID and MARIADB_PORT. PORT may propose a port to try first.
# shellcheck disable=SC2034 # MARIADB_PORT is read by the callers
mariadb_start() {
  local datadir=$1 socket=$2 pidfile=$3 errlog=$4 port=${5:-} try
  for try in 1 2 3 4 5; do
    [[ -n $port ]] && port_is_free "$port" || port=$(free_port)
    : >"$errlog"
    mariadb_launch "$datadir" "$socket" "$port" "$pidfile" "$errlog"
    if mariadb_wait "$socket" "$MARIADB_PID" 120; then
      MARIADB_PORT=$port
      return 0
    fi
    stop_pid "$MARIADB_PID" 30 || true
    if grep -q 'Address already in use\|Do you already have another server running' "$errlog"; then
      say "port $port was taken meanwhile; trying another (attempt $try)"
      port=
      continue
    fi
    cat "$errlog" >&2
    return 1
  done
  cat "$errlog" >&2
  return 1
}

# Creates (or resets) the account tavex@127.0.0.1 with every privilege.
mariadb_create_account() {
  local socket=$1 user=$2 password=$3
  mariadb_root_sql "$socket" <<SQL
CREATE OR REPLACE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;
SQL
}
