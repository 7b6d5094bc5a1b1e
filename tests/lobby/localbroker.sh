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
  if [ -s "$dir/mosquitto.pid" ]; then kill "$(cat "$dir/mosquitto.pid")" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
value() { sed -n "s/^$1=//p" <<<"$2"; }

first=$("$script")
host=$(value LUMO_BROKER_HOST "$first")
port=$(value LUMO_BROKER_PORT "$first")
cafile=$(value LUMO_BROKER_CAFILE "$first")
keyfile=$(value LUMO_BROKER_KEYFILE "$first")
[ "$host" = 127.0.0.1 ] || fail "host $host"
[[ "$port" =~ ^[0-9]+$ ]] || fail "port $port"
[ -f "$cafile" ] && [ -f "$keyfile" ] || fail "missing CA or key file"
grep -q "$(cut -d: -f2- "$keyfile")" <<<"$first" && fail "the output holds the secret"

for f in "$keyfile" "$dir/passwd" "$dir/server.key"; do
  [ "$(stat -c %a "$f")" = 600 ] || fail "$f is not owner-only"
done
[ "$(stat -c %a "$dir")" = 700 ] || fail "$dir is not owner-only"
[ ! -e "$dir/ca.key" ] || fail "the authority's key was kept"

user=$(cut -d: -f1 "$keyfile")
secret=$(cut -d: -f2- "$keyfile")
topic="lumo-check/$RANDOM$RANDOM"
tls=(-h "$host" -p "$port" --cafile "$cafile" -u "$user")
# A retained message reaches the subscriber however late it subscribes.
mosquitto_pub "${tls[@]}" -P "$secret" -t "$topic" -r -m hello || fail "publish refused"
got=$(mosquitto_sub "${tls[@]}" -P "$secret" -t "$topic" -C 1 -W 20) || fail "subscribe refused"
[ "$got" = hello ] || fail "received '$got'"
mosquitto_pub "${tls[@]}" -P "$secret" -t "$topic" -r -n
if mosquitto_pub "${tls[@]}" -P "${secret}x" -t "$topic" -m no 2>/dev/null; then
  fail "a wrong password was taken"
fi
# The certificate names 127.0.0.1 and localhost, and the server is checked.
mosquitto_pub -h localhost -p "$port" --cafile "$cafile" -u "$user" -P "$secret" -t "$topic" -m via-name \
  || fail "localhost refused"
if mosquitto_pub -h "$host" -p "$port" --capath /etc/ssl/certs -u "$user" -P "$secret" -t "$topic" -m x 2>/dev/null; then
  fail "the system's authorities trusted the local certificate"
fi

pid=$(cat "$dir/mosquitto.pid")
second=$("$script")
[ "$second" = "$first" ] || fail "second run differs"
[ "$(cat "$dir/mosquitto.pid")" = "$pid" ] || fail "second run started another broker"
[ "$(grep -c ' running' "$dir/mosquitto.log")" = 1 ] || fail "the broker was started again"

# Sourced, it exports the key itself.
( . "$script" >/dev/null
  [ "$LUMO_BROKER_KEY" = "$user:$secret" ] || fail "sourced key differs"
  [ "$LUMO_BROKER_PORT" = "$port" ] && [ "$LUMO_BROKER_CAFILE" = "$cafile" ] || fail "sourced values differ"
  [ "$(bash -c 'echo "$LUMO_BROKER_HOST"')" = 127.0.0.1 ] || fail "not exported" )

kill "$pid"
# The pid file goes when the broker has ended.
timeout 30 tail --pid="$pid" -f /dev/null || fail "the broker did not end"
third=$("$script")
[ "$third" = "$first" ] || fail "restart changed the values (port kept?)"
[ "$(cat "$dir/mosquitto.pid")" != "$pid" ] || fail "no new broker"
got=$(mosquitto_pub "${tls[@]}" -P "$secret" -t "$topic" -r -m again && \
  mosquitto_sub "${tls[@]}" -P "$secret" -t "$topic" -C 1 -W 20) || fail "restarted broker refused"
[ "$got" = again ] || fail "received '$got' after restart"
mosquitto_pub "${tls[@]}" -P "$secret" -t "$topic" -r -n
echo "local broker: every check held"
