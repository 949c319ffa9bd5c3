#!/usr/bin/env bash
# The installed program finds its web engine module in its own prefix: installs the build into
# a temporary prefix and runs the "tray" scenario of tests/e2e/app_desktop.py (which opens and
# closes the settings window) against <prefix>/bin/tamberlyn-screenshot.
#   installed_program.sh <cmake> <build folder> <grab_keys helper>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" >/dev/null
test -f "$prefix/libexec/tamberlyn-screenshot/tamberlyn-web.so"
"$here/../e2e/app_tray.sh" "$prefix/bin/tamberlyn-screenshot" "$3"
