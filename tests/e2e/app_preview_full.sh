#!/usr/bin/env bash
# The program on a throw-away desktop with its save folder on a small tmpfs that fills up: the
# "full" scenario of app_preview.py, in a private mount namespace. Mounting needs root; other
# users skip it (exit status 77).
#   app_preview_full.sh <program>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: mounting a tmpfs for the save folder needs root" >&2
  exit 77
fi
exec "$here/harness.sh" -- unshare --mount --propagation private \
  /usr/bin/python3 "$here/app_preview.py" full "$1"
