#!/usr/bin/env bash
# The program's command handling on a throw-away desktop: refused callers,
# malformed, unknown and oversized calls, a broken settings file.
#   app_bridge.sh <app_bridge_probe>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/harness.sh" -- "$1"
