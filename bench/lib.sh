# shellcheck shell=bash
# What the benchmark scripts share; they source it.

# Installs with apt-get what the commands given need, for those of them that are missing (each
# comes in the Debian package of its own name).
install_missing() {
  local missing=() sudo=() command
  for command in "$@"; do
    command -v "$command" >/dev/null || missing+=("$command")
  done
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
}
