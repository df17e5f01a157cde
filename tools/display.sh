# Sourced by the test scripts: a private X display for the window tests and a
# private runtime folder for Weston. Sets DISPLAY and XDG_RUNTIME_DIR and stops
# the server when the calling script exits.
#
# Xvfb runs with -noreset: by default an X server resets itself each time its
# last client disconnects, and a connection that arrives during the reset is
# refused, which with tests opening and closing windows side by side made
# "can't open the X display" failures.

export XDG_RUNTIME_DIR=$(mktemp -d /tmp/vitrel-runtime.XXXXXX)
chmod 700 "$XDG_RUNTIME_DIR"
display_pid=
stop_display() {
  [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true
  rm -rf "$XDG_RUNTIME_DIR"
}
trap stop_display EXIT

# The first free display number from 90 on; the server is ready when a client
# can connect (bounded: a machine that cannot start one fails here, clearly).
start_display() {
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      display_pid=$!
      export DISPLAY=":$n"
      local waited=0
      until xdotool getdisplaygeometry >/dev/null 2>&1; do
        if ! kill -0 "$display_pid" 2>/dev/null; then
          # Another server took the number first: try the next one.
          display_pid=
          continue 2
        fi
        waited=$((waited + 1))
        if [ "$waited" -gt 600 ]; then
          echo "the X server on :$n never accepted a connection" >&2
          return 1
        fi
        sleep 0.1
      done
      return 0
    fi
  done
  echo "no free X display number between 90 and 140" >&2
  return 1
}
start_display
