# Bounded waits for the tests' shell scripts, which source this file:
#   wait_until SECONDS WHAT COMMAND...
# runs COMMAND every 50 ms until it succeeds; after SECONDS it ends the script with
# "gave up after SECONDS s waiting for WHAT", instead of hanging until ctest's timeout. COMMAND
# may itself end the script, when a process it watches has died.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "gave up after $seconds s waiting for $what" >&2
      exit 1
    fi
    sleep 0.05
  done
}
