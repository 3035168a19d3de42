#!/usr/bin/env bash
# Runs a test program against a real Secret Service: a private D-Bus session with GNOME Keyring
# whose login keyring is created and unlocked for the run, in a private home and runtime folder.
# Everything it starts ends with the session; nothing of the user's own keyring is touched.
set -euo pipefail
if (($# < 1)); then
    echo "usage: $0 <program> [args...]" >&2
    exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "with-keyring: $tool is not installed" >&2; exit 1; }
done
here="$(cd "$(dirname "$0")" && pwd)"

root=$(mktemp -d "${TMPDIR:-/tmp}/zonvo-keyring-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/run"
chmod 700 "$root/run"

# Everything the session starts carries ZONVO_KEYRING_SESSION, the keyring daemon and the services
# the bus starts included, which outlive the bus: they are ended with it. GTK's bridge to the
# accessibility bus stays off.
status=0
env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL \
    HOME="$root/home" XDG_RUNTIME_DIR="$root/run" \
    XDG_DATA_HOME="$root/home/.local/share" XDG_CONFIG_HOME="$root/home/.config" \
    ZONVO_KEYRING_SESSION="$root" NO_AT_BRIDGE=1 \
    dbus-run-session -- bash -c '
        set -e
        # The unlock password only guards this throw-away keyring.
        echo -n zonvo-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        exec "$@"
    ' with-keyring "$@" || status=$?
"$here/end-leftovers.sh" ZONVO_KEYRING_SESSION "$root"
exit "$status"
