#!/usr/bin/env bash
# The program started twice at once on a throw-away desktop: the "single"
# scenario of app_desktop.py.
#   app_single.sh <program>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/harness.sh" -- /usr/bin/python3 "$here/app_desktop.py" single "$1"
