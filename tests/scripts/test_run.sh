#!/usr/bin/env bash
# scripts/run as on a new headless machine: a fresh data folder, no sound server, no cfg.ini.
# While the program waits at its login, checks from outside what it was given: the caller's
# umask (not the private server's 077), a virtual sound card with a test tone, and the three
# folders of the private installation under its data folder. Ending the program must stop the
# private MariaDB and the sound card. Exit 77 (skipped) when build/bin/cfg.ini is someone's own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cfg=$root/build/bin/cfg.ini
if [[ -e $cfg ]]; then
  echo "build/bin/cfg.ini exists; this test writes its own and will not touch that one"
  exit 77
fi

work=$(mktemp -d /tmp/tavex-run-test.XXXXXX)
run_pid=
cleanup() {
  local status=$?
  [[ -n $run_pid ]] && kill "$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null || true
  rm -f "$cfg"
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [[ -f $work/run.log ]] && sed 's/^/  run: /' "$work/run.log" >&2
  exit 1
}

# A machine without a desktop: no sound server to reach, nothing of the caller's session.
mkdir -m 700 "$work/home" "$work/runtime"
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data
unset PULSE_SERVER PULSE_COOKIE PULSE_SINK DISPLAY WAYLAND_DISPLAY
export TAVEX_ADMIN_PASSWORD=primeiro-admin
umask 022

xvfb-run -a "$root/scripts/run" >"$work/run.log" 2>&1 &
run_pid=$!

# The program, once it waits at its login (its exe is ours, its environment names this data).
program=
for _ in $(seq 1 1200); do
  for exe in /proc/[0-9]*/exe; do
    pid=${exe#/proc/}
    pid=${pid%/exe}
    [[ $(readlink "$exe" 2>/dev/null) == "$root/build/bin/TavexSound" ]] || continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "XDG_DATA_HOME=$XDG_DATA_HOME" || continue
    program=$pid
  done
  [[ -n $program ]] && break
  kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before starting the program"
  sleep 0.25
done
[[ -n $program ]] || fail "the program did not start in 5 minutes"
sleep 2 # its start-up (schema steps) runs before the login shows

# 1. The program works with the caller's mask.
mask=$(awk '/^Umask:/ { print $2 }' "/proc/$program/status")
[[ $mask == 0022 ]] || fail "the program runs with umask $mask, not the caller's 0022"

# 2. Sound: the private virtual card, its microphone fed by a test tone.
server=$(tr '\0' '\n' <"/proc/$program/environ" | sed -n 's/^PULSE_SERVER=//p')
[[ $server == unix:* ]] || fail "the program was given no sound server (PULSE_SERVER='$server')"
PULSE_SERVER=$server pactl list short sources | grep -q $'\ttavex_mic\t' ||
  fail "the virtual sound card has no microphone"
PULSE_SERVER=$server pactl list short modules | grep -q 'module-sine.*sink=tavex_feed' ||
  fail "no test tone on the microphone"

# 3. The folders of the private installation, under its data folder and readable by others.
data=$XDG_DATA_HOME/tavexSound
socket=$data/mariadb/mysqld.sock
((${#socket} < 100)) || socket=/tmp/tavexsound-$(id -u)-$(printf '%s' "$data/mariadb" | md5sum | cut -c1-12).sock
folders=$(mariadb --no-defaults --socket="$socket" --user=root --batch --skip-column-names \
  <<<"SELECT CONCAT_WS('|', pasta, pasta_estacao, pasta_exportacao) FROM tavex_sound.proprietario") ||
  fail "could not read the settings"
[[ $folders == "$data/gravacoes/|$data/gravacoes/|$data/exportacoes/" ]] ||
  fail "folders are '$folders'"
[[ $(stat -c %a "$data/gravacoes") == 755 ]] || fail "the recording folder is $(stat -c %a "$data/gravacoes")"
[[ $(stat -c %a "$data/mariadb") == 700 ]] || fail "the server's folder is $(stat -c %a "$data/mariadb")"

# 4. Ending the program ends the run and its services.
sound_socket=${server#unix:}
kill -TERM "$program"
for _ in $(seq 1 240); do
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.25
done
kill -0 "$run_pid" 2>/dev/null && fail "scripts/run did not end after its program"
wait "$run_pid" || true
run_pid=
[[ ! -e $sound_socket ]] || fail "the virtual sound card was left running"
mariadb-admin --no-defaults --socket="$socket" ping >/dev/null 2>&1 && fail "the private MariaDB was left running"
echo "scripts/run: umask, sound card, test tone, folders and shutdown as expected"
