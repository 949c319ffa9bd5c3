#!/usr/bin/env bash
# The program on a throw-away desktop: the "preview" scenario of app_preview.py.
#   app_preview.sh <program>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/harness.sh" -- /usr/bin/python3 "$here/app_preview.py" preview "$1"
