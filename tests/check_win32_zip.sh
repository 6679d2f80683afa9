#!/usr/bin/env bash
# check_win32_zip.sh ZIP OBJDUMP PLUGIN...: ZIP unpacks to one folder named
# after it that holds exactly the built PLUGINs, README-win32.txt and
# SHA256SUMS; sha256sum -c passes there over every other file; and the
# plug-ins are stripped DLLs.
set -euo pipefail
zip=$(realpath "$1")
objdump=$2
shift 2
plugins=()
for plugin in "$@"; do
  plugins+=("$(realpath "$plugin")")
done

status=0
fail() {
  echo "$zip: $*" >&2
  status=1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/plg-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cmake -E tar xf "$zip"

folder=$(basename "$zip" .zip)
top=$(ls -A)
[[ $top == "$folder" ]] || {
  fail "unpacks to '$top', not one folder $folder"
  exit 1
}
cd "$folder"

expected=$(printf '%s\n' "${plugins[@]##*/}" README-win32.txt SHA256SUMS |
  sort)
actual=$(find . -mindepth 1 -printf '%P\n' | sort)
[[ $actual == "$expected" ]] || fail "holds:"$'\n'"$actual"

sha256sum --quiet -c SHA256SUMS || fail "sha256sum -c SHA256SUMS failed"
summed=$(awk '{print $2}' SHA256SUMS | sort)
others=$(grep -vx SHA256SUMS <<<"$expected")
[[ $summed == "$others" ]] || fail "SHA256SUMS covers:"$'\n'"$summed"

for plugin in "${plugins[@]}"; do
  dll=${plugin##*/}
  [[ -f $dll ]] || continue
  cmp -s "$dll" "$plugin" || fail "$dll is not the one built, $plugin"
  format=$("$objdump" -f "$dll" | sed -n 's/.*file format //p')
  [[ $format == pei-i386 ]] || fail "$dll: file format '$format'"
  debug=$("$objdump" -h "$dll" | awk '$2 ~ /^\.debug_/ {print $2}')
  [[ -z $debug ]] || fail "$dll carries debug sections:" $debug
done
exit $status
