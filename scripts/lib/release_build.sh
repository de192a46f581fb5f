# shellcheck shell=bash
# Shared by scripts/install and scripts/release (sourced, not run, after they set $root to the
# repository folder): the release build of the program with the configuration given on their
# command lines.
#
# Configuration options (each also as --NAME=VALUE):
#   --app-host HOST  --api-host HOST  --booking-host HOST  --galleries-host HOST
#   --sites-host HOST  --root-host HOST  --app-id ID  --updater-pubkey BASE64
#                          the CMake cache variables KESTRIN_APP_HOST ... KESTRIN_UPDATER_PUBKEY
#   -DNAME=VALUE           any other CMake cache variable, passed through
# Anything not given takes the project's default (cmake/Config.cmake), also when an earlier run
# gave it: every run configures from these options alone.

release_build_options=()  # the -D options gathered by take_build_option

# take_build_option ARG [NEXT]: when ARG is a configuration option, records it; sets `taken` to
# the number of arguments it used (1 or 2), or 0 when ARG is something else.
taken=0
take_build_option() {
  local arg=$1 name value
  taken=1
  case "$arg" in
    -D?*=*) release_build_options+=("$arg"); return ;;
    --app-host|--api-host|--booking-host|--galleries-host|--sites-host|--root-host|--app-id|--updater-pubkey)
      [ $# -ge 2 ] || { echo "$(basename "$0"): $arg needs a value" >&2; exit 2; }
      name=${arg#--}; value=$2; taken=2 ;;
    --app-host=*|--api-host=*|--booking-host=*|--galleries-host=*|--sites-host=*|--root-host=*|--app-id=*|--updater-pubkey=*)
      name=${arg%%=*}; name=${name#--}; value=${arg#*=} ;;
    *) taken=0; return ;;
  esac
  name=${name^^}
  release_build_options+=("-DKESTRIN_${name//-/_}=$value")
}

# release_build BUILD_DIR: configures BUILD_DIR (Ninja, Release, no tests) with the recorded
# options and builds the program with its desktop files.
release_build() {
  local dir=$1
  cmake -S "$root" -B "$dir" -G Ninja -U 'KESTRIN_*' -DCMAKE_BUILD_TYPE=Release \
    -DKESTRIN_TESTS=OFF "${release_build_options[@]}" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target kestrin
}

# cached_value BUILD_DIR NAME: the value of a CMake cache variable of BUILD_DIR.
cached_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" | head -n 1
}
