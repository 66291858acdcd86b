#!/usr/bin/env bash
# in_private_network.sh COMMAND [ARGS...]: runs COMMAND in a network namespace of its own with
# only a loopback, where one can be made, so that port 8420 is the test's own; otherwise on the
# machine's network.
set -euo pipefail
if [ -z "${BLORP_PRIVATE_NETWORK:-}" ] && unshare --net --map-root-user true 2>/dev/null; then
  export BLORP_PRIVATE_NETWORK=1
  exec unshare --net --map-root-user "$0" "$@"
fi
[ -n "${BLORP_PRIVATE_NETWORK:-}" ] && ip link set lo up
exec "$@"
