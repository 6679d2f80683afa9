#!/usr/bin/env bash
# check_win32_dll.sh OBJDUMP DLL...: each DLL is a 32-bit Windows DLL that
# exports the three entry points by name with their fixed ordinals and
# nothing else, and imports from system DLLs only.
set -euo pipefail
objdump=$1
shift

expected_exports=$'1 PlgDestroy\n2 PlgGetDirectLink\n3 PlgInit'
# What every Windows installation has; a MinGW runtime DLL (libstdc++-6,
# libgcc_s_*, libwinpthread-1) would mean a runtime was not linked in.
system_dlls=' kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll '

status=0
fail() {
  echo "$dll: $*" >&2
  status=1
}

for dll in "$@"; do
  if ! headers=$("$objdump" -p "$dll"); then
    fail "unreadable"
    continue
  fi

  format=$(sed -n 's/.*file format //p' <<<"$headers")
  [[ $format == pei-i386 ]] || fail "file format '$format', not pei-i386"
  grep -qx $'\tDLL' <<<"$headers" || fail "not flagged as a DLL"

  # Every slot of the export address table, named or not, and each name
  # with its ordinal (the table shows ordinal minus base).
  base=$(sed -n 's/^Ordinal Base[[:space:]]*//p' <<<"$headers")
  slots=$(sed -n '/^Export Address Table -- /,/^$/p' <<<"$headers" |
    grep -c 'Export RVA' || true)
  exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
    sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' |
    while read -r index name; do echo "$((index + ${base:-0})) $name"; done |
    sort -n)
  if [[ $exports != "$expected_exports" || $slots != 3 ]]; then
    fail "exports ($slots slots), as ordinal and name:"$'\n'"$exports"
  fi

  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  [[ -n $imports ]] || fail "imports nothing"
  for import in $imports; do
    lower=${import,,}
    [[ $system_dlls == *" $lower "* ]] || fail "imports $import"
  done
done
exit $status
