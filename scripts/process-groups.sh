# Sourced by the scripts that start programs: every process started through start_group runs in
# a session (so a process group) of its own, and stop_started ends each with its whole group,
# whichever way the script leaves (call it from the script's EXIT trap).
started=()
start_group() { setsid "$@" & started+=("$!"); }
stop_group() {
  local pid=$1
  kill -TERM -- "-$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
stop_started() {
  local pid
  for pid in "${started[@]}"; do stop_group "$pid"; done
}
