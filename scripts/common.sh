# Shared by the scripts: repository root and configure helper.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# JOBS bounds build and test parallelism on a shared machine.
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# configure <build dir> <cmake args...>
configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
}
