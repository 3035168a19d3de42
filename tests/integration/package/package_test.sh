#!/usr/bin/env bash
# The release package installed per user into a temporary home, then started; see CMakeLists.txt.
set -euo pipefail
src=${ZONVO_SOURCE_DIR:?}
build=${ZONVO_BINARY_DIR:?}
work=$(mktemp -d)
app_pid=
cleanup() {
    if [[ -n "$app_pid" ]] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check <description> <command...>
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

package=$("$src/scripts/make-package.sh" "$build" "$work/out")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
mkdir -p "$work/unpacked" "$work/home/runtime"
chmod 700 "$work/home/runtime"
tar -xzf "$package" -C "$work/unpacked"
unpacked="$work/unpacked/zonvo-$version"

home="$work/home"
data="$home/.local/share"
root="$data/zonvo"
# A user's session as the installer and the app see it; no display, so the app runs without windows.
user_env=(env -i "HOME=$home" "PATH=/usr/bin:/bin" "XDG_RUNTIME_DIR=$home/runtime" "LANG=C.UTF-8")

"${user_env[@]}" "$unpacked/install.sh" >"$work/install.log"
check "the installer names what it installed" grep -q "Zonvo $version is installed" "$work/install.log"
check "current names the version" test "$(readlink "$root/current")" = "versions/$version"
check "the version is in place" test -x "$root/versions/$version/bin/zonvo"
check "no staging folder is left" test -z "$(find "$root/versions" -maxdepth 1 -name '.incoming-*')"
check "the launcher goes through current" test "$(readlink "$home/.local/bin/zonvo")" = "$root/current/bin/zonvo"
entry="$data/applications/com.zonvo.desktop.desktop"
check "the desktop entry starts current" grep -qx "Exec=\"$root/current/bin/zonvo\"" "$entry"
check "the desktop entry names the icon" grep -qx "Icon=com.zonvo.desktop" "$entry"
for size in 16x16 32x32 128x128 256x256; do
    icon="$data/icons/hicolor/$size/apps/com.zonvo.desktop.png"
    check "the $size icon is installed" test -s "$icon"
    check "the $size icon is $size" test "$(identify -format '%wx%h' "$icon")" = "$size"
done
check "the program finds its libraries through \$ORIGIN" \
    bash -c "readelf -d '$root/current/bin/zonvo' | grep -q 'RUNPATH.*\\\$ORIGIN/../lib'"
check "every library the program loads is found" bash -c "! ldd '$root/current/bin/zonvo' | grep -q 'not found'"
# Shared libraries that do not come with the system come with the package.
check "no library is loaded from the build's third-party folder" \
    bash -c "! ldd '$root/current/bin/zonvo' | grep -q '$build'"

# Started through the launcher, as the desktop entry does.
"${user_env[@]}" "$home/.local/bin/zonvo" >"$work/app.out" 2>&1 &
app_pid=$!
started=
for _ in $(seq 1 300); do
    if grep -qs "Zonvo starting up" "$home"/.local/state/Zonvo/logs/zonvo.log.*; then started=yes; break; fi
    if ! kill -0 "$app_pid" 2>/dev/null; then break; fi
    sleep 0.1
done
check "the installed program starts and logs \"Zonvo starting up\"" test -n "$started"
# Running as the one instance: from then on a stop signal ends it cleanly.
for _ in $(seq 1 100); do [[ -S "$home/runtime/com.zonvo.desktop.sock" ]] && break; sleep 0.1; done
check "it runs from the versions folder" test "$(readlink "/proc/$app_pid/exe")" = "$root/versions/$version/bin/zonvo"
kill -TERM "$app_pid" 2>/dev/null || true
code=0
wait "$app_pid" || code=$?
app_pid=
check "it ends with code 0 on SIGTERM (got $code)" test "$code" = 0
if ((failures)); then cat "$work/app.out"; fi

# A second version beside the first, then back: the installer's rollback.
next="$work/unpacked/zonvo-$version-next.1"
cp -R "$unpacked" "$next"
"${user_env[@]}" "$next/install.sh" >/dev/null
check "a new version becomes current" test "$(readlink "$root/current")" = "versions/$version-next.1"
check "the version before stays as previous" test "$(readlink "$root/previous")" = "versions/$version"
check "both versions stay installed" test -x "$root/versions/$version/bin/zonvo"
"${user_env[@]}" "$root/current/install.sh" --rollback >/dev/null
check "rollback makes the previous version current" test "$(readlink "$root/current")" = "versions/$version"
check "rollback keeps the newer one as previous" test "$(readlink "$root/previous")" = "versions/$version-next.1"
check "installing the same version again only switches" "${user_env[@]}" "$unpacked/install.sh"

echo "$((failures == 0 ? 1 : 0)) passed, $((failures ? 1 : 0)) failed"
exit $((failures ? 1 : 0))
