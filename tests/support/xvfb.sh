# An Xvfb of the test's own for the shell tests, sourced by them.
# start_xvfb SCREEN LOG: starts Xvfb with one screen of size SCREEN ("1024x768x24") on a
# display number of its own choosing, its output going to LOG; sets DISPLAY and adds its pid
# to the caller's pids array, which the caller's cleanup stops. Returns 1 when it did not
# come up within ten seconds.
start_xvfb() {
  local screen=$1 log=$2 numberfile
  numberfile=$(mktemp) || return 1
  exec 3>"$numberfile"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$screen" >"$log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$numberfile" ] && break; sleep 0.1; done
  if [ ! -s "$numberfile" ]; then
    rm -f "$numberfile"
    return 1
  fi
  export DISPLAY=":$(cat "$numberfile")"
  rm -f "$numberfile"
}
