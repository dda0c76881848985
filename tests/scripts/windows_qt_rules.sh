#!/usr/bin/env bash
# scripts/windows-qt's choice of source versions and its rules on the cache
# folder, with a fake apt-get and dpkg-query on the PATH: no network, no
# build. The fake apt-get logs each call and fails `source` the way a lost
# network does, after leaving half a download behind.
set -euo pipefail
script=$1/scripts/windows-qt
scratch=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch"' EXIT
failures=0
check() { # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
wait_for() { # a command, retried for up to 60 s
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  return 1
}

mkdir -p "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
format=${2#-f=}
case "$format" in
  *Status*) printf 'install ok installed'; exit 0 ;;
esac
case "$3" in
  qt6-base-dev) [ -n "$FAKE_QT" ] && printf 'qt6-base %s' "$FAKE_QT" ;;
  libsqlite3-0) printf 'sqlite3 %s' "$FAKE_SQLITE" ;;
  libqcustomplot-dev) printf 'qcustomplot %s' "$FAKE_QCP" ;;
  *) exit 1 ;;
esac
FAKE
cat >"$scratch/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_LOG"
for arg in "$@"; do
  case "$arg" in Dir::Etc::SourceParts=*) cat "${arg#*=}"/* >>"$FAKE_LOG" ;; esac
done
case " $* " in
  *" update "*) [ "${FAKE_NETWORK:-up}" = up ] ;;
  *" source "*)
    mkdir -p half-done && echo partial >half-done/CMakeLists.txt
    echo "E: Failed to fetch http://deb.debian.org/debian/pool/main/q/qt6-base/x.orig.tar.xz" >&2
    exit 100 ;;
esac
FAKE
chmod +x "$scratch/bin/"*

run() { # runs windows-qt in a home of its own; output in $scratch/out, $scratch/err
  env PATH="$scratch/bin:$PATH" XDG_CACHE_HOME="$scratch/cache" FAKE_LOG="$scratch/apt.log" \
    "$@" >"$scratch/out" 2>"$scratch/err"
}
fresh() { rm -rf "$scratch/cache" "$scratch/apt.log" "$scratch/out" "$scratch/err"; touch "$scratch/apt.log"; }
host=(FAKE_QT=6.4.2+dfsg-11 FAKE_SQLITE=3.40.1-2+deb12u3 FAKE_QCP=2.1.0+dfsg1-4)

# The versions are the host's, and the source list reaches the update suites.
fresh
run env "${host[@]}" bash "$script" && status=0 || status=$?
check "a lost network fails the run" test "$status" -ne 0
check "it asks for the host's qt6-base" grep -q 'source qt6-base=6.4.2+dfsg-11$' "$scratch/apt.log"
check "the source list names the release and its updates" grep -q '^Suites: bookworm bookworm-updates$' "$scratch/apt.log"
check "the source list names the security suite" grep -q '^Suites: bookworm-security$' "$scratch/apt.log"
check "the failure says what went wrong" grep -q 'could not fetch Debian.s qt6-base 6.4.2+dfsg-11' "$scratch/err"
check "the folder follows the host's Qt" test -e "$scratch/cache/krt660/qt-6.4.2-mingw64/krt660-qt.building"
check "no stamp after a failed fetch" test ! -e "$scratch/cache/krt660/qt-6.4.2-mingw64/krt660-qt.stamp"
check "no half download is kept" bash -c "! ls '$scratch'/cache/krt660/qt-6.4.2-mingw64-work/sources/* 2>/dev/null | grep -q ."
check "the first build's length is announced" grep -q 'about half an hour' "$scratch/err"
run env "${host[@]}" bash "$script" --check && status=0 || status=$?
check "a failed run leaves nothing current" test "$status" -eq 1
check "progress goes to stderr, not to stdout" test ! -s "$scratch/out"

fresh
run env FAKE_QT=6.5.0+dfsg-1 FAKE_SQLITE=3.40.1-2 FAKE_QCP=2.1.0+dfsg1-4 bash "$script" || true
check "another host Qt, another folder" test -d "$scratch/cache/krt660/qt-6.5.0-mingw64"
check "and its own source" grep -q 'source qt6-base=6.5.0+dfsg-1$' "$scratch/apt.log"

fresh
run env "${host[@]}" FAKE_NETWORK=down bash "$script" && status=0 || status=$?
check "no source index: a clear failure" bash -c "[ $status -ne 0 ] && grep -q 'could not read Debian.s source index' '$scratch/err'"

# A stamp of another SQLite is not current.
fresh
mkdir -p "$scratch/cache/krt660/qt-6.4.2-mingw64"
printf 'qtbase 6.4.2+dfsg-11 sqlite 3.40.1-2+deb12u2 | qcustomplot 2.1.0+dfsg1-4' \
  >"$scratch/cache/krt660/qt-6.4.2-mingw64/krt660-qt.stamp"
run env "${host[@]}" bash "$script" --check && status=0 || status=$?
check "a stamp of another SQLite is not current" test "$status" -eq 1

# A folder of the user's is never deleted.
fresh
mkdir -p "$scratch/mine"
echo keep >"$scratch/mine/precious.txt"
run env "${host[@]}" KRT_WINDOWS_QT="$scratch/mine" bash "$script" && status=0 || status=$?
check "a folder without our stamp is refused" bash -c "[ $status -ne 0 ] && grep -q 'not a Windows Qt of ours' '$scratch/err'"
check "and what is in it stays" grep -q keep "$scratch/mine/precious.txt"
check "and nothing was fetched for it" bash -c "! grep -q ' source ' '$scratch/apt.log'"
run env "${host[@]}" KRT_WINDOWS_QT="$scratch/mine" bash "$script" --check && status=0 || status=$?
check "nor is it current" test "$status" -eq 1

# Without the host's Qt there is nothing to follow.
fresh
run env FAKE_QT= FAKE_SQLITE=3.40.1-2 FAKE_QCP=2.1.0+dfsg1-4 bash "$script" && status=0 || status=$?
check "no host Qt: a clear failure" bash -c "[ $status -ne 0 ] && grep -q 'cannot read the host' '$scratch/err'"

# One build at a time: a second run waits for the lock before it touches
# the cache.
fresh
mkdir -p "$scratch/cache/krt660"
(exec 8>"$scratch/cache/krt660/windows-qt.lock" && flock 8 && exec sleep 600) &
holder=$!
wait_for test -e "$scratch/cache/krt660/windows-qt.lock"
run env "${host[@]}" bash "$script" &
second=$!
check "a second run waits for the lock" wait_for grep -q 'waiting for it to end' "$scratch/err"
check "and fetches nothing meanwhile" test ! -s "$scratch/apt.log"
kill "$holder"
wait "$second" || true
check "then goes on" grep -q 'source qt6-base=' "$scratch/apt.log"

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
