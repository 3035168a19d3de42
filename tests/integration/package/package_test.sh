#!/usr/bin/env bash
# The release package installed per user into a temporary home, then started and updated; see
# CMakeLists.txt.
set -euo pipefail
src=${ZONVO_SOURCE_DIR:?}
build=${ZONVO_BINARY_DIR:?}
hidden=${ZONVO_HIDDEN_LIBRARY_DIR:?}
work=$(mktemp -d)
app_pid=
feed_pid=
home="$work/home"
data="$home/.local/share"
root="$data/zonvo"

# Every process running a program of the temporary installation (the app, whatever started it).
installed_pids() {
    local p exe
    for p in /proc/[0-9]*; do
        exe=$(readlink "$p/exe" 2>/dev/null) || continue
        case $exe in "$root"/versions/*) echo "${p#/proc/}" ;; esac
    done
}
cleanup() {
    if [[ -n "$feed_pid" ]]; then kill "$feed_pid" 2>/dev/null || true; fi
    for pid in $(installed_pids); do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check <description> <command...>
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# Waits up to $1 tenths of a second for the command to succeed.
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq 1 "$tenths"); do "$@" && return 0; sleep 0.1; done
    "$@"
}
gone() { ! kill -0 "$1" 2>/dev/null; }

# The package a release is made from refuses a build that honours the test overrides; this build
# does (the tests need them), so it is packaged as a test build.
check "a test build is not packaged as a release" \
    bash -c "! '$src/scripts/make-package.sh' '$build' '$work/refused' 2>'$work/refused.err'"
check "make-package says why" grep -q "ZONVO_TEST_OVERRIDES" "$work/refused.err"
check "nothing was packaged" test ! -e "$work/refused"
package=$("$src/scripts/make-package.sh" --test-build "$build" "$work/out")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
mkdir -p "$work/unpacked" "$home/runtime"
chmod 700 "$home/runtime"
tar -xzf "$package" -C "$work/unpacked"
unpacked="$work/unpacked/zonvo-$version"

# What comes with the program: a README, the licences of the third-party code it bundles, the
# Debian packages of the system's libraries.
check "the package has a README" grep -q "install.sh --uninstall" "$unpacked/README.md"
check "the README says the update limits" grep -q "at most 256 MiB" "$unpacked/README.md"
for licence in onnxruntime whisper.cpp sqlcipher silero-vad nlohmann-json boost svelte sveltekit \
    tailwindcss font-fraunces font-jetbrains-mono font-plus-jakarta-sans Apache-2.0; do
    check "the package carries the licence text $licence" test -s "$unpacked/licenses/$licence.txt"
done
check "the licences are listed" grep -q "ONNX Runtime" "$unpacked/licenses/README.txt"
libraries="$unpacked/share/zonvo/debian-runtime-libraries.txt"
# (Those the package brings in lib/ are its own.)
uncovered=$(ldd "$unpacked/bin/zonvo" | awk -v own="$unpacked/" '$2 == "=>" && $3 ~ /^\// && index($3, own) != 1 { print $1 }' | while read -r lib; do
    grep -q "^$lib " "$libraries" || echo "$lib"
done)
check "every system library the program loads has its Debian package listed (missing: $uncovered)" \
    test -z "$uncovered"
check "the desktop entry names the windows' class" \
    grep -qx "StartupWMClass=Zonvo" "$unpacked/share/applications/com.zonvo.desktop.desktop"

# A user's session as the installer and the app see it; no display, so the app runs without windows.
user_env=(env -i "HOME=$home" "PATH=/usr/bin:/bin" "XDG_RUNTIME_DIR=$home/runtime" "LANG=C.UTF-8")

# The installer stops before it changes anything when a library the program needs does not resolve:
# here a libcurl on the library path that lacks what the program needs hides the system's.
code=0
"${user_env[@]}" "LD_LIBRARY_PATH=$hidden" "$unpacked/install.sh" >"$work/lib.out" 2>"$work/lib.err" || code=$?
check "a library that does not resolve stops the installer (code $code)" test "$code" != 0
check "it names the library" grep -qx "  libcurl.so.4" "$work/lib.err"
check "it prints one apt-get line with its package" grep -qx "  sudo apt-get install libcurl4" "$work/lib.err"
check "nothing was installed" test ! -e "$root"
if ((failures)); then cat "$work/lib.err"; fi

# Only a folder named for a semantic version installs; nothing changes for any other.
for name in "zonvo-.." "zonvo-not-a-version" "zonvo-1.0" "zonvo-01.0.0" "zonvo-1.0.0-" "zonvo-1.0.0+" "zonvo-"; do
    cp -R "$unpacked" "$work/unpacked/$name"
    code=0
    "${user_env[@]}" "$work/unpacked/$name/install.sh" >/dev/null 2>"$work/name.err" || code=$?
    check "\"$name\" is refused (code $code)" test "$code" != 0
    check "\"$name\": nothing was installed" test ! -e "$root"
    rm -rf "$work/unpacked/$name"
done

"${user_env[@]}" "$unpacked/install.sh" >"$work/install.log"
check "the installer names what it installed" grep -q "Zonvo $version is installed" "$work/install.log"
check "current names the version" test "$(readlink "$root/current")" = "versions/$version"
check "the version is in place" test -x "$root/versions/$version/bin/zonvo"
check "no staging folder is left" test -z "$(find "$root/versions" -maxdepth 1 -name '.*')"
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

# ---- updates as the installed app makes them ----
# A loopback HTTPS feed (a CA made here) offers releases signed by minisign with a key made here; the
# page's calls go through the loopback door. A release's package is served whole, or, for names
# ending in ".stall", its head and a first part and then nothing.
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
node -e '
    const https = require("https"), fs = require("fs"), path = require("path");
    const [dir, tls] = process.argv.slice(1);
    const server = https.createServer({ key: fs.readFileSync(tls + "/server.key"), cert: fs.readFileSync(tls + "/server.pem") },
        (req, res) => {
            const name = path.basename(req.url), stall = name.endsWith(".stall");
            const file = path.join(dir, stall ? name.slice(0, -6) : name);
            if (!fs.existsSync(file)) { res.writeHead(404).end(); return; }
            const bytes = fs.readFileSync(file);
            res.writeHead(200, { "Content-Length": bytes.length });
            if (stall) res.write(bytes.subarray(0, 256 * 1024)); else res.end(bytes);
        });
    server.listen(0, "127.0.0.1", () => fs.writeFileSync(tls + "/port", String(server.address().port)));
' "$tls/site" "$tls" &
feed_pid=$!
wait_for 100 test -s "$tls/port"
feed="https://127.0.0.1:$(cat "$tls/port")"
patch_of() { awk -F. -v add="$1" '{ printf "%d.%d.%d", $1, $2, $3 + add }' <<<"$version"; }
good=$(patch_of 1)
broken=$(patch_of 2)
hanging=$(patch_of 3)
# release <version> <program>: a package whose bin/zonvo is this build's program, or a script (a
# shell script's body, or a whole program starting with "#!").
release() {
    local v=$1 folder="$tls/zonvo-$1"
    cp -R "$unpacked" "$folder"
    case ${2:-} in
        "") ;;
        "#!"*) printf '%s\n' "$2" >"$folder/bin/zonvo" ;;
        *) printf '#!/bin/sh\n%s\n' "$2" >"$folder/bin/zonvo" ;;
    esac
    tar -czf "$tls/site/zonvo-$v.tar.gz" -C "$tls" "zonvo-$v"
    minisign -S -s "$tls/release.key" -m "$tls/site/zonvo-$v.tar.gz" >/dev/null
}
# offer <version> [suffix]: the feed names this release (its package under the name + suffix).
offer() {
    cat >"$tls/site/latest.json" <<JSON
{"version": "$1", "notes": "Test release", "pub_date": "2026-01-12T10:00:00Z",
 "platforms": {"linux-$(uname -m)": {"url": "$feed/zonvo-$1.tar.gz${2:-}",
                                     "signature": "$(base64 -w0 "$tls/site/zonvo-$1.tar.gz.minisig")"}}}
JSON
}
release "$good"
release "$broken" "exit 3"
# It notes the signals it started with, and takes the watcher's SIGTERM when it can. (Perl, as the
# shell would clear the blocked signals it was given.)
release "$hanging" '#!/usr/bin/perl
open(my $status, "<", "/proc/self/status") or die;
open(my $out, ">", "$ENV{HOME}/hanging-signals") or die;
print $out grep { /^Sig(Blk|Ign):/ } <$status>;
close($out);
$SIG{TERM} = sub { open(my $f, ">", "$ENV{HOME}/hanging-stopped"); print $f "SIGTERM\n"; close($f); exit 0 };
sleep 1 while 1;'

door_file="$home/runtime/com.zonvo.desktop.loopback.json"
door_field() { node -e 'const d = JSON.parse(require("fs").readFileSync(process.argv[1])); console.log(process.argv[2] === "url" ? d.url : d.tokens.main)' "$door_file" "$1"; }
door_url=
door_token=
open_door() { door_url=$(door_field url | sed 's|/$||'); door_token=$(door_field token); }
invoke() {  # invoke <command> <args JSON>: the reply as the page gets it, through the door last opened
    curl -s -m 120 -H "X-Zonvo-Token: $door_token" -H 'Content-Type: application/json' \
        -d "{\"id\":1,\"cmd\":\"$1\",\"args\":$2}" "$door_url/__bridge/invoke" || true
}
# The app (not a watcher) of the installation, once it has opened its door.
running_app() {
    local pid
    for pid in $(installed_pids); do
        if ! grep -qa -- "--watch-update-trial" "/proc/$pid/cmdline" 2>/dev/null; then echo "$pid"; return; fi
    done
}
app_ready() { [[ -s "$door_file" ]] && [[ -n "$(running_app)" ]] && open_door; }
start_app() {
    rm -f "$door_file"
    "${user_env[@]}" "ZONVO_UPDATE_FEED_URL=$feed/latest.json" "ZONVO_UPDATE_PUBKEY=$(base64 -w0 "$tls/release.pub")" \
        "ZONVO_CA_BUNDLE=$tls/ca.pem" "ZONVO_UPDATE_CONFIRM_SECONDS=20" \
        "$home/.local/bin/zonvo" --loopback-door >>"$work/app-update.out" 2>&1 &
    app_pid=$!
    wait_for 300 app_ready
}
# Asks the running app to install what the feed offers; the reply, when one comes.
install_offered() {
    local checked rid
    checked=$(invoke 'plugin:updater|check' '{}')
    rid=$(sed -n 's/.*"rid":\([0-9]*\).*/\1/p' <<<"$checked")
    rm -f "$door_file"
    invoke 'plugin:updater|download_and_install' "{\"rid\":${rid:-0},\"onEvent\":\"__CHANNEL__:1\"}"
}
stop_app() {  # ends the running app with SIGTERM; its exit code when it was our child
    local pid code=0
    pid=$(running_app)
    [[ -n "$pid" ]] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    if [[ "$pid" == "$app_pid" ]]; then wait "$app_pid" || code=$?; else wait_for 300 gone "$pid"; fi
    app_pid=
    return "$code"
}

# Quitting during a download that has stalled ends the app at once and deletes what was downloaded.
offer "$good" .stall
start_app
check "the app started for the updates" app_ready
invoke 'plugin:updater|check' '{}' >"$work/check.out"
rid=$(sed -n 's/.*"rid":\([0-9]*\).*/\1/p' "$work/check.out")
invoke 'plugin:updater|download_and_install' "{\"rid\":${rid:-0},\"onEvent\":\"__CHANNEL__:1\"}" >/dev/null &
curl_pid=$!
partial() { [[ -n "$(find "$root/versions" -maxdepth 1 -name '.download-*' -size +1k)" ]]; }
check "the download began" wait_for 300 partial
kill -TERM "$app_pid" 2>/dev/null || true
check "SIGTERM during a stalled download ends the app within seconds" wait_for 100 gone "$app_pid"
code=0
if gone "$app_pid"; then wait "$app_pid" || code=$?; else kill -KILL "$app_pid"; wait "$app_pid" || true; fi
app_pid=
wait "$curl_pid" 2>/dev/null || true
check "it ends with code 0 (got $code)" test "$code" = 0
check "the partial download is gone" test -z "$(find "$root/versions" -maxdepth 1 -name '.*')"

# Leftovers of an update that was killed are removed at the next start; nothing else is.
mkdir -p "$root/versions/.incoming-k1l2l3e4d5/zonvo-$good/bin"
echo partial >"$root/versions/.download-$good-12345.tar.gz"
echo mine >"$root/versions/notes.txt"
offer "$good"
start_app
check "the app started again" app_ready
check "the leftovers are removed at start" wait_for 100 test -z "$(find "$root/versions" -maxdepth 1 -name '.*')"
check "nothing else is" test -s "$root/versions/notes.txt"

# A good update: the app installs it, ends and becomes the new version in the same process; the new
# version becomes current once it has started.
installed=$(install_offered)
check "the update installs" test "$installed" = '{"kind":"reply","id":1,"ok":true,"value":null}'
check "the app restarted as the new version" \
    wait_for 300 bash -c "test \"\$(readlink /proc/$app_pid/exe)\" = '$root/versions/$good/bin/zonvo'"
check "the new version opened its door" wait_for 300 app_ready
check "once started, current names the new version" wait_for 300 test "$(readlink "$root/current")" = "versions/$good"
check "the version before stays as previous" test "$(readlink "$root/previous")" = "versions/$version"
check "no trial is left open" test ! -e "$root/trial"
check "the new version started up" test "$(cat "$home"/.local/state/Zonvo/logs/zonvo.log.* | grep -c 'Zonvo starting up')" -ge 4
watcher_gone() { [[ -z "$(for p in $(installed_pids); do grep -la -- --watch-update-trial "/proc/$p/cmdline"; done 2>/dev/null)" ]]; }
check "its watcher ended" wait_for 100 watcher_gone
check "no download or staging folder is left" test -z "$(find "$root/versions" -maxdepth 1 -name '.*')"
check "nothing to tell in the main window" test "$(invoke get_update_notice '{}')" = '{"kind":"reply","id":1,"ok":true,"value":null}'

# A release that ends at once: the version before starts again by itself, says so in its main
# window, and the release is not offered again.
offer "$broken"
install_offered >/dev/null
check "after a release that ends at once the version before runs again" wait_for 300 app_ready
check "it is still current" test "$(readlink "$root/current")" = "versions/$good"
check "the release is remembered as gone back from" test "$(cat "$root/rolled-back")" = "$broken"
notice=$(invoke get_update_notice '{}')
check "the main window says what happened ($notice)" test "$notice" = \
    "{\"kind\":\"reply\",\"id\":1,\"ok\":true,\"value\":{\"version\":\"$broken\",\"running\":\"$good\",\"reason\":\"It ended before it had finished starting.\"}}"
check "the release is not offered again" test "$(invoke 'plugin:updater|check' '{}')" = '{"kind":"reply","id":1,"ok":true,"value":null}'
invoke dismiss_update_notice '{}' >/dev/null
check "a dismissed notice is gone" test "$(invoke get_update_notice '{}')" = '{"kind":"reply","id":1,"ok":true,"value":null}'

# A release that hangs without finishing its start is stopped after the bound (20 s here).
offer "$hanging"
install_offered >/dev/null
hung() { pgrep -f -- "$root/versions/$hanging/bin/zonvo" >/dev/null; }
check "the hanging release runs" wait_for 300 hung
check "after the bound the version before runs again" wait_for 600 app_ready
not_hung() { ! hung; }
check "the hanging release was stopped" not_hung
check "it started with no signal blocked ($(grep SigBlk "$home/hanging-signals" 2>/dev/null))" \
    grep -qx "SigBlk:[[:space:]]*0000000000000000" "$home/hanging-signals"
check "the watcher's SIGTERM reached it" test -s "$home/hanging-stopped"
check "it is remembered as gone back from" test "$(cat "$root/rolled-back")" = "$hanging"
check "the main window says so" bash -c "grep -q 'had not finished starting after 20 seconds' <<<'$(invoke get_update_notice '{}')'"
check "current stays" test "$(readlink "$root/current")" = "versions/$good"
code=0
stop_app || code=$?
check "the app ends on SIGTERM (got $code)" test "$code" = 0
kill "$feed_pid" 2>/dev/null || true
feed_pid=
if ((failures)); then cat "$work/app-update.out"; fi

"${user_env[@]}" "$root/current/install.sh" --rollback >/dev/null
check "rollback after an update returns to the installed version" test "$(readlink "$root/current")" = "versions/$version"
check "the version gone back from is remembered" test "$(cat "$root/rolled-back")" = "$good"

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

# Uninstalling while the installed app runs, "Launch at Login" switched on and its keys in the
# keyring: the app quits first, nothing of the installation stays, and every place that holds the
# user's data is named with a command that removes it. Only this run of the app has the keyring.
mkdir -p "$data/com.zonvo.desktop"
echo "the user's" >"$data/com.zonvo.desktop/history-of-mine"
# The windows' cache, which the app makes when it has a display.
mkdir -p "$home/.cache/com.zonvo.desktop/WebKitCache"
echo cached >"$home/.cache/com.zonvo.desktop/WebKitCache/page"
rm -f "$door_file"
"${user_env[@]}" "DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:?the test runs in a keyring session}" \
    "$home/.local/bin/zonvo" --loopback-door >"$work/app-uninstall.out" 2>&1 &
app_pid=$!
check "the installed app runs before the uninstall" wait_for 300 app_ready
null_reply='{"kind":"reply","id":1,"ok":true,"value":null}'
check "Launch at Login is switched on" test "$(invoke set_autostart_enabled '{"enabled":true}')" = "$null_reply"
autostart="$home/.config/autostart/com.zonvo.desktop.desktop"
check "its entry starts the installed program" grep -qx "Exec=$root/current/bin/zonvo --minimized" "$autostart"
check "a Groq key is saved" test "$(invoke set_api_key '{"key":"gsk_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH"}')" = "$null_reply"
check "a Deepgram key is saved" test "$(invoke set_deepgram_api_key '{"key":"0123456789abcdef0123456789abcdef01234567"}')" = "$null_reply"
keyring_accounts() { secret-tool search --all service smhhw-stnqq 2>&1 | sed -n 's/^attribute\.account = //p' | sort | tr '\n' ' '; }
# (The database's key stays in the key file where the runs before, without a keyring, put it.)
check "the keys are in the keyring ($(keyring_accounts))" test "$(keyring_accounts)" = "deepgram_api_key groq_api_key "

code=0
"${user_env[@]}" "$root/current/install.sh" --uninstall >"$work/uninstall.out" 2>&1 || code=$?
check "the uninstall succeeds while the app runs (code $code)" test "$code" = 0
check "it says that it quit the app" grep -qx "Zonvo has quit." "$work/uninstall.out"
check "the app has ended" gone "$app_pid"
code=0
if gone "$app_pid"; then wait "$app_pid" || code=$?; fi
app_pid=
check "it ended cleanly (code $code)" test "$code" = 0
check "no program of the installation runs" test -z "$(installed_pids)"
check "the versions are gone" test ! -e "$root"
check "the launcher is gone" test ! -e "$home/.local/bin/zonvo" -a ! -L "$home/.local/bin/zonvo"
check "the desktop entry is gone" test ! -e "$entry"
check "the icons are gone" test -z "$(find "$data/icons" -name 'com.zonvo.desktop.png')"
check "the autostart entry is gone" test ! -e "$autostart"
check "the runtime folder holds nothing of it" test -z "$(ls -A "$home/runtime")"
check "the user's data stays" test -s "$data/com.zonvo.desktop/history-of-mine"
check "the logs stay" test -n "$(ls "$home"/.local/state/Zonvo/logs/)"
check "the keys stay" test "$(keyring_accounts)" = "deepgram_api_key groq_api_key "
for place in "rm -rf '$data/com.zonvo.desktop'" "rm -rf '$home/.local/state/Zonvo'" \
    "rm -rf '$home/.cache/com.zonvo.desktop'" \
    "secret-tool clear service smhhw-stnqq account groq_api_key" \
    "secret-tool clear service smhhw-stnqq account deepgram_api_key" \
    "secret-tool clear service smhhw-stnqq account db_encryption_key"; do
    check "it names $place" grep -qxF "    $place" "$work/uninstall.out"
done
# The commands it names leave nothing of Zonvo. (secret-tool fails, saying nothing, for a key that
# is not there: here the database's.)
"${user_env[@]}" "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" \
    sh -c "$(sed -n 's/^    //p' "$work/uninstall.out")" || true
check "its commands remove every file of Zonvo ($(find "$home" -iname '*zonvo*' | tr '\n' ' '))" \
    test -z "$(find "$home" -iname '*zonvo*')"
check "and every key in the keyring" test -z "$(keyring_accounts)"
if ((failures)); then cat "$work/uninstall.out" "$work/app-uninstall.out"; fi

echo "$((failures == 0 ? 1 : 0)) passed, $((failures ? 1 : 0)) failed"
exit $((failures ? 1 : 0))
