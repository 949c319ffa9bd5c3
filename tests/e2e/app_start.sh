#!/usr/bin/env bash
# The program on a throw-away desktop with accessibility switched off: the
# "start" scenario of app_desktop.py.
#   app_start.sh <program> <grab_keys helper>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/harness.sh" --no-a11y -- env TAMBERLYN_GRAB_KEYS="$2" \
  /usr/bin/python3 "$here/app_desktop.py" start "$1"
