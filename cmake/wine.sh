#!/bin/sh
# Runs Windows programs of the cross build under Debian's wine64, whose loader is not on
# PATH: it is found from the package's file list. WINEPREFIX names the prefix, which the
# caller keeps under its build folder.
#   wine.sh run PROGRAM [ARGUMENT...]   run one program, WINEDEBUG=-all
#   wine.sh boot                        create the prefix afresh
#   wine.sh kill                        end every process of the prefix and its wineserver
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the prefix under the build folder}"
export WINEPREFIX WINEDEBUG=-all
loader=$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | head -n 1)
server=$(dpkg -L wine64 2>/dev/null | grep '/wineserver64$' | head -n 1)
[ -n "$loader" ] && [ -x "$loader" ] || { echo "wine.sh: Debian's wine64 is not installed" >&2; exit 127; }
command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  run) exec "$loader" "$@" ;;
  boot)
    # Only a folder that holds a prefix (or what the server leaves in one), or nothing, is removed.
    if [ -d "$WINEPREFIX" ]; then
      "$server" -k 2>/dev/null || true
      if [ -e "$WINEPREFIX/system.reg" ] || [ -e "$WINEPREFIX/dosdevices" ] || [ -e "$WINEPREFIX/wineserver" ] ||
         [ -z "$(ls -A "$WINEPREFIX")" ]; then
        rm -rf "$WINEPREFIX"
      else
        echo "wine.sh: $WINEPREFIX is not a Wine prefix; not removed" >&2
        exit 1
      fi
    fi
    mkdir -p "$WINEPREFIX"
    "$loader" wineboot -i </dev/null >/dev/null 2>&1
    # The prefix is complete once the server that wrote it has ended.
    "$server" -w ;;
  kill) [ -d "$WINEPREFIX" ] && "$server" -k 2>/dev/null || true; exit 0 ;;
  *) echo "usage: wine.sh run PROGRAM [ARGUMENT...] | boot | kill" >&2; exit 2 ;;
esac
