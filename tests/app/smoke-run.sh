#!/usr/bin/env bash
# Starts the built program the way `make run` does, but offscreen, with a
# private home and session bus: it must still be up after 15 s and end with
# status 0 on SIGTERM.
set -u
binary=${1:?usage: smoke-run.sh <path to bin/corvane>}
home=$(mktemp -d)
log=$home/corvane.log
trap 'rm -rf "$home"' EXIT

export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
       XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
runtime=$(mktemp -d) && chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
export QT_QPA_PLATFORM=offscreen

# The program runs under its own session bus; its process id is written out
# so that the signal reaches the program itself, not the bus wrapper.
pidfile=$home/corvane.pid
dbus-run-session -- bash -c '"$1" & echo $! >"$2"; wait $!' smoke "$binary" "$pidfile" >"$log" 2>&1 &
wrapper=$!
for _ in $(seq 1 100); do [ -s "$pidfile" ] && break; sleep 0.1; done
pid=$(cat "$pidfile" 2>/dev/null || true)
if [ -z "$pid" ]; then
  echo "smoke: the program did not start:" >&2; cat "$log" >&2; exit 1
fi

# Up means: still running once 15 s have passed.
for _ in $(seq 1 15); do
  sleep 1
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$wrapper"; status=$?
    echo "smoke: the program ended on its own (status $status) before 15 s:" >&2
    cat "$log" >&2
    rm -rf "$runtime"
    exit 1
  fi
done

# The wrapper ends with the program's status.
kill -TERM "$pid"
for _ in $(seq 1 120); do
  kill -0 "$wrapper" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$wrapper" 2>/dev/null; then
  echo "smoke: the program did not end within 60 s of SIGTERM:" >&2
  cat "$log" >&2
  kill -KILL "$pid" "$wrapper" 2>/dev/null
  rm -rf "$runtime"
  exit 1
fi
wait "$wrapper"; status=$?
rm -rf "$runtime"
if [ "$status" -ne 0 ]; then
  echo "smoke: the program ended with status $status on SIGTERM:" >&2
  cat "$log" >&2
  exit 1
fi
echo "smoke: up after 15 s, ended with status 0 on SIGTERM"
