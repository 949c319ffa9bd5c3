#!/usr/bin/env bash
# The program on a throw-away desktop: the "tray" scenario of app_desktop.py.
#   app_tray.sh <program> <grab_keys helper>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/harness.sh" -- env TAMBERLYN_GRAB_KEYS="$2" \
  /usr/bin/python3 "$here/app_desktop.py" tray "$1"
