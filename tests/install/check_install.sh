#!/usr/bin/env bash
# check_install.sh CHECK: one check of the installed tree or of the .deb, run
# by CTest (tests/install/CMakeLists.txt sets the PLG_* variables). Exit 0:
# passed, 77: skipped (the reason on stdout), anything else: failed.
set -euo pipefail

check=$1
stage=$PLG_STAGE
packages=$PLG_PACKAGES

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/plg-install-check.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The files an install may hold, as patterns of paths under the prefix.
allowed=(
  "bin/plghost" "bin/plgsim"
  "$PLG_PLUGINDIR/TessivoLink.plg" "$PLG_PLUGINDIR/KalvoraLink.plg"
  "$PLG_PLUGINDIR/DurmelleLink.plg" "$PLG_OCR_MODULE"
  "share/man/man1/plghost.1" "share/man/man1/plgsim.1"
  "share/bash-completion/completions/plghost"
  "share/zsh/vendor-completions/_plghost"
  "share/fish/vendor_completions.d/plghost.fish"
  "share/doc/plghost/README.md" "share/doc/plghost/copyright"
  "share/doc/plghost/docs/*"
  "share/plghost/captcha.onnx"
)

# The three plug-ins and their first host, as `plghost plugins` lists them.
check_plugin_list() { # output
  local name host
  for entry in TessivoLink:tessivo.ru KalvoraLink:kalvora.com \
    DurmelleLink:durmelle.com; do
    name=${entry%%:*} host=${entry#*:}
    grep -q "^  $name\.plg: .*$host" <<<"$1" ||
      fail "plghost plugins did not list $name with $host: $1"
  done
}

# Runs "$@" with the source and build trees out of reach (empty folders
# mounted over them in a mount namespace of its own), from /, with no user
# plug-in folder and no PLGHOST_PLUGINS; its output on stdout.
hide=(unshare --mount)
[[ $(id -u) -eq 0 ]] || hide=(unshare --map-root-user --mount)
away_from_tree() {
  mkdir -p "$tmp/home"
  env -u PLGHOST_PLUGINS HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" \
    XDG_CONFIG_HOME="$tmp/home/config" "${hide[@]}" bash -c '
      set -e
      for dir in "$PLG_SOURCE" "$PLG_BUILD" "$PLG_DIST"; do
        [[ ! -d $dir ]] || mount -t tmpfs none "$dir"
      done
      cd /
      exec "$@"' hide "$@"
}

# The plug-ins an installed plghost lists, found beside its binary with
# the build tree out of reach.
check_installed_plugins() { # plghost-binary
  local out
  "${hide[@]}" true 2>/dev/null ||
    skip "no mount namespace here (unshare), so the build tree cannot be hidden"
  out=$(away_from_tree "$1" plugins 2>&1) ||
    fail "$1 plugins, away from the build tree: $out"
  check_plugin_list "$out"
  echo "$1 plugins, away from the build tree: $out"
  # Its OCR module and captcha model too, loaded at the first captcha: the
  # installed plgsim's captcha read by the network.
  "${1%/*}/plgsim" --port 0 --captcha-code 4711 >"$tmp/port" 2>/dev/null &
  local sim_pid=$! port="" code=0
  for _ in $(seq 100); do
    port=$(head -n 1 "$tmp/port")
    [[ -n $port ]] && break
    sleep 0.05
  done
  if [[ -n $port ]]; then
    out=$(away_from_tree "$1" resolve -v --captcha ocr \
      --connect-to "::127.0.0.1:$port" http://tessivo.ru/download/readme.txt \
      2>&1) || code=$?
  fi
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  [[ -n $port ]] || fail "${1%/*}/plgsim did not start"
  [[ $code == 0 && $out == *"] OCR: the model in "* &&
    $out == *"OCR read the code 4711"* ]] ||
    fail "$1 away from the build tree read no captcha with its model (exit $code): $out"
  echo "$1 away from the build tree: read the captcha with its OCR module and model"
}

check_version() { # binary name
  local out
  out=$("$1" --version) || fail "$1 --version failed"
  [[ $out =~ ^$2\ ${PLG_VERSION//./\\.}(\ \(git\ [0-9A-Za-z._+/-]+\))?$ ]] ||
    fail "$1 --version said \"$out\""
  if git -C "$PLG_SOURCE" rev-parse --git-dir >/dev/null 2>&1; then
    [[ $out == *"(git "* ]] || fail "built from git, yet \"$out\""
  fi
  echo "$out"
}

# Completes the words of "$@" (the last one is the word being completed)
# with the staged bash completion; the candidates, one a line.
bash_complete() {
  bash --norc --noprofile -c '
    source "$1/usr/share/bash-completion/completions/plghost"
    complete -p plghost | grep -q -- "-F _plghost plghost$" ||
      { echo "complete -p plghost: $(complete -p plghost)"; exit 1; }
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _plghost plghost "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash_complete "$stage" "$@"
}

expect_completion() { # expected-candidates words...
  local expected=$1 got
  shift
  got=$(bash_complete "$@" | sort | tr '\n' ' ')
  [[ $got == "$expected " ]] ||
    fail "bash: [$*] completed to [$got], not [$expected]"
}

case $check in
stage)
  rm -rf "$stage"
  DESTDIR=$stage cmake --install "$PLG_BUILD" --prefix /usr >"$tmp/log" ||
    { cat "$tmp/log"; fail "cmake --install"; }
  ;;

layout)
  # Everything expected is there, and nothing else: no test, benchmark or
  # fuzz program, no library or header of a dependency.
  for path in "${allowed[@]}"; do
    [[ $path == *"*" ]] && continue
    [[ -f $stage/usr/$path ]] || fail "not installed: /usr/$path"
  done
  [[ -f $stage/usr/share/doc/plghost/docs/aria2.md ]] ||
    fail "docs/ not installed in /usr/share/doc/plghost/docs"
  while IFS= read -r file; do
    path=${file#"$stage"/usr/}
    ok=0
    for pattern in "${allowed[@]}"; do
      # shellcheck disable=SC2053 # a glob on purpose
      [[ $path == $pattern ]] && ok=1
    done
    ((ok)) || fail "installed, yet not part of the layout: /usr/$path"
  done < <(find "$stage" -type f -o -type l)
  [[ $(find "$stage" -mindepth 1 -maxdepth 1) == "$stage/usr" ]] ||
    fail "installed outside the prefix: $(ls "$stage")"
  ;;

version)
  check_version "$stage/usr/bin/plghost" plghost
  check_version "$stage/usr/bin/plgsim" plgsim
  ;;

man)
  for page in plghost plgsim; do
    file=$stage/usr/share/man/man1/$page.1
    # groff's warnings on stderr too: a page that renders with warnings is
    # broken in places. A word too long for the width ("cannot adjust
    # line") is only layout.
    MANWIDTH=80 man --warnings -l "$file" >"$tmp/$page.txt" 2>"$tmp/$page.err" ||
      fail "man -l $file"
    if grep -v "cannot adjust line" "$tmp/$page.err"; then
      fail "man -l $file warns (above)"
    fi
    head -n 12 "$tmp/$page.txt"
    grep -q "^NAME" "$tmp/$page.txt" || fail "$page.1 has no NAME"
    grep -qE "^ +$page +- " "$tmp/$page.txt" || fail "$page.1: no \"$page - \" line"
    grep -q -- "--version" "$tmp/$page.txt" || fail "$page.1 has no --version"
  done
  # Every command of plghost and one option of each, from --help-all.
  for word in resolve get plugins completion --segments --captcha-cmd \
    --downloader "$PLG_PLUGINS_REL"; do
    grep -q -F -- "$word" "$tmp/plghost.txt" ||
      fail "plghost.1 does not mention $word"
  done
  ;;

bash-completion)
  expect_completion "get" plghost g
  expect_completion "completion get plugins resolve serve" plghost ""
  expect_completion "--segments" plghost get --seg
  expect_completion "--segments" plghost get -o out --jobs=2 --seg
  expect_completion "ask auto ocr" plghost resolve --captcha ""
  # --captcha=o: bash makes three words of it, breaking at "=".
  expect_completion "ocr" plghost get --captcha = o
  expect_completion "ask auto ocr" plghost get --captcha = ""
  expect_completion "aria2" plghost get -v --downloader a
  expect_completion "bash" plghost completion b
  # Options of one command only: plugins has no --segments.
  expect_completion "" plghost plugins --seg
  # A value is no command: "-j 2" does not make 2 the command.
  expect_completion "" plghost resolve -j ""
  echo "bash: plghost g -> get, plghost get --seg -> --segments, ... ok"
  ;;

zsh-completion)
  command -v zsh >/dev/null || skip "zsh is not installed"
  file=$stage/usr/share/zsh/vendor-completions/_plghost
  zsh -n "$file" || fail "zsh -n $file"
  # Loaded as compinit loads it (from fpath, by its #compdef line).
  out=$(HOME=$tmp ZDOTDIR=$tmp zsh -f -c '
    fpath=("$1" $fpath); autoload -U compinit; compinit -u -d "$2/zcompdump"
    print -r -- "$_comps[plghost]"' zsh "${file%/*}" "$tmp")
  [[ $out == _plghost ]] || fail "zsh: plghost is completed by \"$out\""
  for entry in "--segments=" "(auto ocr ask)" "(bash zsh fish)" \
    "'resolve:Print the direct link of each URL'"; do
    grep -q -F -- "$entry" "$file" || fail "zsh: no $entry in $file"
  done
  echo "zsh: $file loads and completes plghost"
  ;;

fish-completion)
  command -v fish >/dev/null || skip "fish is not installed"
  file=$stage/usr/share/fish/vendor_completions.d/plghost.fish
  fish_complete() {
    HOME=$tmp XDG_CONFIG_HOME=$tmp XDG_DATA_HOME=$tmp fish --no-config -c \
      'source $argv[1]; complete -C $argv[2]' "$file" "$1" | cut -f1 |
      sort | tr '\n' ' '
  }
  for case in "plghost g|get" "plghost get --seg|--segments" \
    "plghost resolve --captcha |ask auto ocr" \
    "plghost completion |bash fish zsh"; do
    line=${case%|*} expected=${case#*|}
    got=$(fish_complete "$line")
    [[ $got == "$expected " ]] ||
      fail "fish: [$line] completed to [$got], not [$expected]"
  done
  echo "fish: plghost g -> get, plghost get --seg -> --segments, ... ok"
  ;;

plugins)
  # A copy, since the stage is inside the build tree that is hidden.
  cp -a "$stage" "$tmp/stage"
  check_installed_plugins "$tmp/stage/usr/bin/plghost"
  ;;

package)
  rm -rf "$packages"
  cpack --config "$PLG_BUILD/CPackConfig.cmake" -B "$packages" >"$tmp/log" ||
    { cat "$tmp/log"; fail "cpack"; }
  ;;

package-contents)
  deb=$(echo "$packages"/plghost_"$PLG_VERSION"_*.deb)
  ddeb=$(echo "$packages"/plghost-dbgsym_"$PLG_VERSION"_*.ddeb)
  [[ -f $deb && -f $ddeb ]] || fail "no .deb and .ddeb in $packages"
  dpkg-deb -c "$deb" >"$tmp/contents"
  for path in "${allowed[@]}"; do
    [[ $path == *"*" ]] && continue
    grep -q " \./usr/$path\$" "$tmp/contents" || fail "$deb lacks /usr/$path"
  done
  info=$(dpkg-deb -f "$deb" Package Version Section Depends Maintainer)
  echo "$info"
  for field in "Package: plghost" "Version: $PLG_VERSION" "Section: net" \
    "Depends: .*libcurl4" "Depends: .*libtesseract" "Maintainer: .+"; do
    grep -qE "^$field" <<<"$info" || fail "$deb: no \"$field\" field"
  done
  # Stripped, each with a debug link; the programs' debug info in the .ddeb.
  dpkg-deb -x "$deb" "$tmp/deb"
  dpkg-deb -x "$ddeb" "$tmp/ddeb"
  for elf in usr/bin/plghost usr/bin/plgsim "usr/$PLG_OCR_MODULE" \
    "usr/$PLG_PLUGINDIR"/{TessivoLink,KalvoraLink,DurmelleLink}.plg; do
    # (Output taken whole: grep -q would end the pipe early, and pipefail
    # would count the writer's SIGPIPE.)
    [[ $(file "$tmp/deb/$elf") == *", stripped"* ]] ||
      fail "$elf is not stripped"
    [[ $(objdump -h "$tmp/deb/$elf") == *.gnu_debuglink* ]] ||
      fail "$elf has no .gnu_debuglink"
    # The plug-ins are stripped where they are built, their debug info
    # kept beside them (NAME.plg.debug in dist/), so only the programs'
    # is in the .ddeb.
    [[ $elf == *.plg ]] && continue
    id=$(readelf -n "$tmp/deb/$elf" | sed -n 's/.*Build ID: //p')
    debug=$tmp/ddeb/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [[ -f $debug ]] || fail "$elf: no debug file $debug in the .ddeb"
    [[ $(objdump -h "$debug") == *.debug_info* ]] ||
      fail "$debug has no .debug_info"
  done
  echo "$deb: layout, fields, stripped binaries and their .ddeb ok"
  ;;

lazy-ocr)
  # plghost needs OpenCV and Tesseract only in its OCR module, which it
  # loads when a captcha is to be read: linked into plghost, they would be
  # loaded and set up at every start, tens of MiB for --help.
  plghost=$stage/usr/bin/plghost module=$stage/usr/$PLG_OCR_MODULE
  needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
  engines='^lib(opencv_[a-z]+|tesseract|lept)\.so'
  ! needed "$plghost" | grep -E "$engines" ||
    fail "$plghost needs the OCR engines' libraries (above)"
  for lib in libopencv_dnn libtesseract; do
    needed "$module" | grep -q "^$lib\.so" || fail "$module does not need $lib"
  done
  echo "plghost needs none of OpenCV, Tesseract, Leptonica; $module needs them"
  ;;

dpkg-install)
  [[ $(id -u) -eq 0 ]] || skip "not root: the .deb is not installed"
  if dpkg-query -W -f='${Status}' plghost 2>/dev/null | grep -q installed ||
    [[ -e /usr/bin/plghost ]]; then
    skip "plghost is installed on this machine already; left alone"
  fi
  deb=$(echo "$packages"/plghost_"$PLG_VERSION"_*.deb)
  dpkg -i "$deb" >"$tmp/log" 2>&1 || {
    cat "$tmp/log"
    dpkg -r plghost >/dev/null 2>&1 || true
    fail "dpkg -i $deb"
  }
  trap 'dpkg -r plghost >/dev/null 2>&1; rm -rf "$tmp"' EXIT
  check_version /usr/bin/plghost plghost
  check_installed_plugins /usr/bin/plghost
  dpkg -r plghost >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "dpkg -r"; }
  trap 'rm -rf "$tmp"' EXIT
  [[ ! -e /usr/bin/plghost && ! -e /usr/$PLG_PLUGINDIR ]] ||
    fail "dpkg -r left files behind"
  ;;

*)
  fail "unknown check $check"
  ;;
esac
