#!/usr/bin/env bash
# check_split_debug.sh OBJDUMP PLUGIN...: each plug-in carries no debug
# sections, and its .gnu_debuglink leads to PLUGIN.debug beside it, whose
# line table places PlgInit in the frame. The other binutils are those
# beside OBJDUMP (the same target).
set -euo pipefail
objdump=$1
shift
tools=${objdump%objdump}

status=0
fail() {
  echo "$plugin: $*" >&2
  status=1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/plg-split-debug.XXXXXX")
trap 'rm -rf "$work"' EXIT

for plugin in "$@"; do
  debug=$plugin.debug
  sections=$("$objdump" -h "$plugin" | awk '$1 ~ /^[0-9]+$/ {print $2}')
  debug_sections=$(grep '^\.debug_' <<<"$sections" || true)
  [[ -z $debug_sections ]] || fail "debug sections left:" $debug_sections

  link=$work/link
  rm -f "$link"
  "${tools}objcopy" --dump-section ".gnu_debuglink=$link" "$plugin" \
    "$work/copy" 2>/dev/null || true
  if [[ ! -s $link ]]; then
    fail "no .gnu_debuglink section"
    continue
  fi
  name=$(tr '\0' '\n' <"$link" | sed -n 1p)
  [[ $name == "$(basename "$debug")" ]] || fail "debug link names '$name'"
  [[ -f $debug ]] || {
    fail "no $debug beside it"
    continue
  }

  # PlgInit's address from the debug file (PE decorates it as _PlgInit@32),
  # looked up through the plug-in itself: a line only comes from the debug
  # file, found through the link and with a matching checksum.
  address=$("${tools}nm" --defined-only "$debug" |
    awk '!found && $3 ~ /^_?PlgInit(@[0-9]+)?$/ {print $1; found = 1}')
  [[ -n $address ]] || {
    fail "$debug has no symbol PlgInit"
    continue
  }
  line=$("${tools}addr2line" -e "$plugin" "0x$address")
  [[ $line == */plugin_frame.cpp:[0-9]* ]] ||
    fail "PlgInit at 0x$address is at '$line', not in plugin_frame.cpp"
done
exit $status
