# Sourced by the CI scripts: install_missing PACKAGE... installs the Debian
# packages named (none when there are none), through sudo unless root.
install_missing() {
  (($#)) || return 0
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "$@" >/dev/null
}
