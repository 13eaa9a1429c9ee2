#!/usr/bin/env bash
# The folder the desktop entry starts the program in, launched as a desktop launches it (GLib's
# `gio launch`, which expands the entry's Exec line): a folder opened with it is that folder;
# from the menu, with no folder, the user's music folder, or the home folder where there is
# none. The program is stood in for by a script that notes its current folder.
#   menu-start.sh <desktop entry>
set -euo pipefail
source "$(dirname "$0")/../support/wait-until.sh"
entry=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home/Muziek" "$work/Sounds \$and \"quotes\""
cat >"$work/bin/zirvel" <<'SH'
#!/bin/sh
pwd >"$ZIRVEL_TEST_CWD.tmp" && mv "$ZIRVEL_TEST_CWD.tmp" "$ZIRVEL_TEST_CWD"
SH
# xdg-user-dir as xdg-user-dirs answers: the folder, or nothing at all when it has none.
cat >"$work/bin/xdg-user-dir" <<'SH'
#!/bin/sh
[ "$1" = MUSIC ] && [ -n "$FAKE_MUSIC" ] && echo "$FAKE_MUSIC"
exit 0
SH
chmod +x "$work/bin/zirvel" "$work/bin/xdg-user-dir"

# Rows: what is opened with the entry (nothing from the menu)|the music folder xdg-user-dir
# names|the folder the program must start in.
rows=(
  "$work/Sounds \$and \"quotes\"||$work/Sounds \$and \"quotes\""
  "|$work/home/Muziek|$work/home/Muziek"
  "|$work/home/gone|$work/home"
  "||$work/home"
)
for row in "${rows[@]}"; do
  IFS='|' read -r opened music expected <<<"$row"
  cwd="$work/cwd"
  rm -f "$cwd"
  args=()
  [[ -n "$opened" ]] && args=("$opened")
  (cd / && HOME="$work/home" FAKE_MUSIC="$music" ZIRVEL_TEST_CWD="$cwd" PATH="$work/bin:$PATH" \
     gio launch "$entry" "${args[@]}")
  # The launch does not wait for the program: wait until it has noted its folder.
  wait_until 60 "the launched program to note its folder" test -f "$cwd"
  echo "opened '${opened}', music '${music}': started in '$(cat "$cwd")'"
  [[ "$(cat "$cwd")" == "$expected" ]] || { echo "expected '$expected'" >&2; exit 1; }
done
echo "start folder checks passed"
