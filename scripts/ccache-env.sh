# Sourced by the build scripts: clones of the project in different folders (a CI checkout, a
# second work tree) share one compiler cache, because paths below the project's root are hashed
# relative to it.
_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$_root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
unset _root
