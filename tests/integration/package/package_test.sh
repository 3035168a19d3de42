#!/usr/bin/env bash
# The release package installed per user into a temporary home, then started; see CMakeLists.txt.
set -euo pipefail
src=${ZONVO_SOURCE_DIR:?}
build=${ZONVO_BINARY_DIR:?}
work=$(mktemp -d)
app_pid=
feed_pid=
cleanup() {
    if [[ -n "$app_pid" ]] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null || true; fi
    if [[ -n "$feed_pid" ]]; then kill "$feed_pid" 2>/dev/null || true; fi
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

# An update as the installed app makes it: a loopback HTTPS feed (a CA made here) offers the next
# version, signed by minisign with a key made here; the page's two calls go through the loopback
# door; the app installs it, ends and becomes the new version in the same process.
tls="$work/tls"
mkdir -p "$tls/site"
(
    cd "$tls"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
        -subj "/CN=Zonvo Package Test CA" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
        -subj "/CN=127.0.0.1" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\n' >ext.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
        -extfile ext.cnf 2>/dev/null
    minisign -G -W -p release.pub -s release.key >/dev/null
)
update=$(awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }' <<<"$version")
cp -R "$unpacked" "$tls/zonvo-$update"
tar -czf "$tls/site/zonvo-$update.tar.gz" -C "$tls" "zonvo-$update"
minisign -S -s "$tls/release.key" -m "$tls/site/zonvo-$update.tar.gz" >/dev/null
node -e '
    const https = require("https"), fs = require("fs"), path = require("path");
    const [dir, tls] = process.argv.slice(1);
    const server = https.createServer({ key: fs.readFileSync(tls + "/server.key"), cert: fs.readFileSync(tls + "/server.pem") },
        (req, res) => {
            const file = path.join(dir, path.basename(req.url));
            if (!fs.existsSync(file)) { res.writeHead(404).end(); return; }
            res.writeHead(200, { "Content-Length": fs.statSync(file).size });
            fs.createReadStream(file).pipe(res);
        });
    server.listen(0, "127.0.0.1", () => fs.writeFileSync(tls + "/port", String(server.address().port)));
' "$tls/site" "$tls" &
feed_pid=$!
for _ in $(seq 1 100); do [[ -s "$tls/port" ]] && break; sleep 0.1; done
feed="https://127.0.0.1:$(cat "$tls/port")"
cat >"$tls/site/latest.json" <<JSON
{"version": "$update", "notes": "Test release", "pub_date": "2026-01-12T10:00:00Z",
 "platforms": {"linux-$(uname -m)": {"url": "$feed/zonvo-$update.tar.gz",
                                     "signature": "$(base64 -w0 "$tls/site/zonvo-$update.tar.gz.minisig")"}}}
JSON

"${user_env[@]}" "ZONVO_UPDATE_FEED_URL=$feed/latest.json" "ZONVO_UPDATE_PUBKEY=$(base64 -w0 "$tls/release.pub")" \
    "ZONVO_CA_BUNDLE=$tls/ca.pem" "$home/.local/bin/zonvo" --loopback-door >"$work/app-update.out" 2>&1 &
app_pid=$!
door_file="$home/runtime/com.zonvo.desktop.loopback.json"
for _ in $(seq 1 300); do [[ -s "$door_file" ]] && break; sleep 0.1; done
door_field() { node -e 'const d = JSON.parse(require("fs").readFileSync(process.argv[1])); console.log(process.argv[2] === "url" ? d.url : d.tokens.main)' "$door_file" "$1"; }
door_url=$(door_field url | sed 's|/$||')
door_token=$(door_field token)
invoke() {  # invoke <command> <args JSON>: the reply as the page gets it
    curl -s -m 60 -H "X-Zonvo-Token: $door_token" -H 'Content-Type: application/json' \
        -d "{\"id\":1,\"cmd\":\"$1\",\"args\":$2}" "$door_url/__bridge/invoke" || true
}
checked=$(invoke plugin:updater\|check '{}')
check "the installed app is offered the next version ($checked)" grep -q "\"version\":\"$update\"" <<<"$checked"
rid=$(sed -n 's/.*"rid":\([0-9]*\).*/\1/p' <<<"$checked")
rm -f "$door_file"
installed=$(invoke plugin:updater\|download_and_install "{\"rid\":${rid:-0},\"onEvent\":\"__CHANNEL__:1\"}")
check "the update installs" test "$installed" = '{"kind":"reply","id":1,"ok":true,"value":null}'
check "current names the new version" test "$(readlink "$root/current")" = "versions/$update"
check "the version before stays as previous" test "$(readlink "$root/previous")" = "versions/$version"
# The same process becomes the new version: it starts again and opens its door again.
for _ in $(seq 1 300); do [[ -s "$door_file" ]] && break; sleep 0.1; done
check "the app restarted as the new version" test "$(readlink "/proc/$app_pid/exe")" = "$root/versions/$update/bin/zonvo"
check "the new version started up" test "$(cat "$home"/.local/state/Zonvo/logs/zonvo.log.* | grep -c 'Zonvo starting up')" -ge 3
check "no download or staging folder is left" \
    test -z "$(find "$root/versions" -maxdepth 1 -name '.*')"
kill -TERM "$app_pid" 2>/dev/null || true
code=0
wait "$app_pid" || code=$?
app_pid=
check "the new version ends with code 0 on SIGTERM (got $code)" test "$code" = 0
kill "$feed_pid" 2>/dev/null || true
if ((failures)); then cat "$work/app-update.out"; fi
"${user_env[@]}" "$root/current/install.sh" --rollback >/dev/null
check "rollback after an update returns to the installed version" test "$(readlink "$root/current")" = "versions/$version"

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
