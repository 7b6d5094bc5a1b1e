#!/usr/bin/env bash
# The local default broker of scripts/run, made in a temporary home: a client
# connects over TLS with what the script gives, a wrong password is refused,
# the secrets are the owner's only, a second run reuses the running broker
# and a run after the broker ended starts it again on the same port. The key
# is read from its file and never printed.
set -euo pipefail
script=$1
home=$(mktemp -d)
export HOME=$home XDG_DATA_HOME=$home/data
unset LUMO_BROKER_HOST LUMO_BROKER_PORT LUMO_BROKER_KEY LUMO_BROKER_CAFILE
dir=$XDG_DATA_HOME/lumo/broker
cleanup() {
  if [ -s "$dir/mosquitto.pid" ]; then read_pid; kill "$now" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The broker's pid, as its file holds it (without a line's end), into now.
read_pid() { now=""; read -r now <"$dir/mosquitto.pid" || [ -n "$now" ]; }
# Read with the shell's own builtins where it can: every process started
# costs a wait for a processor on a busy machine.
first=$("$script")
declare -A values=()
while IFS='=' read -r name value; do values[$name]=$value; done <<<"$first"
host=${values[LUMO_BROKER_HOST]-}
port=${values[LUMO_BROKER_PORT]-}
cafile=${values[LUMO_BROKER_CAFILE]-}
keyfile=${values[LUMO_BROKER_KEYFILE]-}
[ "$host" = 127.0.0.1 ] || fail "host $host"
[[ "$port" =~ ^[0-9]+$ ]] || fail "port $port"
[ -f "$cafile" ] && [ -f "$keyfile" ] || fail "missing CA or key file"
IFS=: read -r user secret <"$keyfile"
[ -n "$secret" ] || fail "no secret in the key file"
[[ "$first" == *"$secret"* ]] && fail "the output holds the secret"

modes=$(stat -c '%a %n' "$keyfile" "$dir/passwd" "$dir/server.key" "$dir")
[ "$modes" = "600 $keyfile
600 $dir/passwd
600 $dir/server.key
700 $dir" ] || fail "not owner-only: $modes"
[ ! -e "$dir/ca.key" ] || fail "the authority's key was kept"

topic="lumo-check/$RANDOM$RANDOM"
tls=(-h "$host" -p "$port" --cafile "$cafile" -u "$user")
read_pid
pid=$now

# The groups of checks on the running broker are independent of each other,
# so they run side by side, each in a subshell of its own that says what
# failed; one after the other, each would wait its turn on a busy machine.
retained() {
  # A retained message reaches the subscriber however late it subscribes.
  mosquitto_pub "${tls[@]}" -P "$secret" -t "$topic" -r -m hello || fail "publish refused"
  got=$(mosquitto_sub "${tls[@]}" -P "$secret" -t "$topic" -C 1 -W 20) || fail "subscribe refused"
  [ "$got" = hello ] || fail "received '$got'"
  mosquitto_pub "${tls[@]}" -P "$secret" -t "$topic" -r -n
}
wrong_password() {
  if mosquitto_pub "${tls[@]}" -P "${secret}x" -t "$topic-wrong" -m no 2>/dev/null; then
    fail "a wrong password was taken"
  fi
}
# The certificate names 127.0.0.1 and localhost, and the server is checked.
by_name() {
  mosquitto_pub -h localhost -p "$port" --cafile "$cafile" -u "$user" -P "$secret" \
    -t "$topic-name" -m via-name || fail "localhost refused"
}
system_authorities() {
  if mosquitto_pub -h "$host" -p "$port" --capath /etc/ssl/certs -u "$user" -P "$secret" \
    -t "$topic-system" -m x 2>/dev/null; then
    fail "the system's authorities trusted the local certificate"
  fi
}
reused() {
  second=$("$script")
  [ "$second" = "$first" ] || fail "second run differs"
  read_pid
  [ "$now" = "$pid" ] || fail "second run started another broker"
  [ "$(grep -c ' running' "$dir/mosquitto.log")" = 1 ] || fail "the broker was started again"
  # Sourced, it exports the key itself.
  ( . "$script" >/dev/null
    [ "$LUMO_BROKER_KEY" = "$user:$secret" ] || fail "sourced key differs"
    [ "$LUMO_BROKER_PORT" = "$port" ] && [ "$LUMO_BROKER_CAFILE" = "$cafile" ] || fail "sourced values differ"
    [ "$(bash -c 'echo "$LUMO_BROKER_HOST"')" = 127.0.0.1 ] || fail "not exported" )
}
checks=()
for check in retained wrong_password by_name system_authorities reused; do
  "$check" &
  checks+=($!)
done
failed=0
for check in "${checks[@]}"; do
  wait "$check" || failed=1
done
[ "$failed" = 0 ] || exit 1

kill "$pid"
# The pid file goes when the broker has ended.
timeout 30 tail --pid="$pid" -f /dev/null || fail "the broker did not end"
third=$("$script")
[ "$third" = "$first" ] || fail "restart changed the values (port kept?)"
read_pid
[ "$now" != "$pid" ] || fail "no new broker"
got=$(mosquitto_pub "${tls[@]}" -P "$secret" -t "$topic" -r -m again && \
  mosquitto_sub "${tls[@]}" -P "$secret" -t "$topic" -C 1 -W 20) || fail "restarted broker refused"
[ "$got" = again ] || fail "received '$got' after restart"
mosquitto_pub "${tls[@]}" -P "$secret" -t "$topic" -r -n
echo "local broker: every check held"
