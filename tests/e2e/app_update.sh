#!/usr/bin/env bash
# The whole update road on a throw-away desktop: app_update.py.
#   app_update.sh <update probe> <build folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/harness.sh" -- /usr/bin/python3 "$here/app_update.py" "$1" "$2"
