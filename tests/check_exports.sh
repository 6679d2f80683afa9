#!/usr/bin/env bash
# Each plug-in given exports exactly the three entry points and nothing else.
set -euo pipefail
expected=$'PlgDestroy\nPlgGetDirectLink\nPlgInit'
status=0
for plugin in "$@"; do
  actual=$(nm -D --defined-only "$plugin" | awk '{print $NF}' | sort)
  if [[ $actual != "$expected" ]]; then
    echo "$plugin exports:" >&2
    echo "$actual" >&2
    status=1
  fi
done
exit $status
