#!/bin/sh
# Installs this unpacked Zonvo package for the current user, without root:
#   $XDG_DATA_HOME/zonvo/versions/<version>   this folder, copied beside the versions already there
#   $XDG_DATA_HOME/zonvo/current              a link to the version that starts, switched in one rename
#   $XDG_DATA_HOME/zonvo/previous             a link to the version before it
#   ~/.local/bin/zonvo                        the launcher, a link through `current`
#   $XDG_DATA_HOME/applications/com.zonvo.desktop.desktop and the icons, also through `current`
# ($XDG_DATA_HOME is ~/.local/share unless set.) Updates installed by the app use the same folders.
#
#   ./install.sh              install this version and make it current
#   ./install.sh --rollback   make the previous version current again (e.g. when a new one fails to start)
#   ./install.sh --uninstall  quit Zonvo if it runs, remove the program, its launcher, menu entry,
#                             icons and autostart entry; your data stays, and it says where and how
#                             to remove it
set -eu

# The XDG folders as the app finds them: a relative value counts as unset.
xdg_dir() {
    case ${1:-} in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$HOME/$2" ;; esac
}
data=$(xdg_dir "${XDG_DATA_HOME:-}" .local/share)
config=$(xdg_dir "${XDG_CONFIG_HOME:-}" .config)
state=$(xdg_dir "${XDG_STATE_HOME:-}" .local/state)
cache=$(xdg_dir "${XDG_CACHE_HOME:-}" .cache)
root=$data/zonvo
app_id=com.zonvo.desktop
# The app's credential service in the keyring, and its accounts there.
keyring_service=smhhw-stnqq
bin_dir=$HOME/.local/bin
icon_sizes="16x16 32x32 128x128 256x256"

say() { printf '%s\n' "$*"; }
die() { printf 'install.sh: %s\n' "$*" >&2; exit 1; }

# Points link $2 in folder $1 at $3 in one rename, so there is never a moment without it.
switch_link() {
    ln -s "$3" "$1/.$2.new.$$"
    mv -T "$1/.$2.new.$$" "$1/$2"
}

# Writes $2 into file $1 under a temporary name, then renames it into place.
write_file() {
    printf '%s\n' "$2" > "$1.new.$$"
    mv -f "$1.new.$$" "$1"
}

# A semantic version, as the updater names version folders: three numbers without leading zeros,
# then optional "-pre.release" and "+build" identifiers.
is_version() {
    printf '%s\n' "$1" | grep -Eqx \
        '(0|[1-9][0-9]{0,18})\.(0|[1-9][0-9]{0,18})\.(0|[1-9][0-9]{0,18})(-(0|[1-9][0-9]{0,18}|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9][0-9]{0,18}|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?'
}

# Stops, before anything is copied or switched, when a library the program needs does not resolve
# (missing, or too old for it), and names the Debian packages that provide them.
check_libraries() {
    program=$1
    list=$2
    command -v ldd >/dev/null 2>&1 || { say "(ldd is missing: the program's libraries were not checked.)"; return 0; }
    # "libx.so.1 => not found" and "...: /path/libx.so.1: version `X' not found (required by ...)".
    missing=$(ldd "$program" 2>&1 | sed -n \
        -e 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p' \
        -e "s/^.*: \([^:]*\): version \`.*' not found.*/\1/p" | sed 's|.*/||' | sort -u)
    [ -n "$missing" ] || return 0
    packages=
    unknown=
    for library in $missing; do
        package=$(awk -v l="$library" '$1 == l { print $2; exit }' "$list" 2>/dev/null || true)
        if [ -n "$package" ]; then
            case " $packages " in *" $package "*) ;; *) packages="${packages:+$packages }$package" ;; esac
        else
            unknown="${unknown:+$unknown }$library"
        fi
    done
    {
        say "install.sh: Zonvo needs libraries that this system lacks or has in too old a version:"
        for library in $missing; do say "  $library"; done
        if [ -n "$packages" ]; then
            say "Install them with:"
            say "  sudo apt-get install $packages"
        fi
        [ -z "$unknown" ] || say "No Debian package on Zonvo's list provides $unknown; this package may be damaged."
        say "Then run install.sh again. Nothing was installed or changed."
    } >&2
    exit 1
}

# The launcher, the desktop entry and the icons all go through `current`: an update needs no change here.
install_entries() {
    mkdir -p "$bin_dir" "$data/applications"
    switch_link "$bin_dir" zonvo "$root/current/bin/zonvo"
    # Desktop entries want an absolute program path, quoted as the format says.
    exec_path=$(printf '%s' "$root/current/bin/zonvo" | sed 's/[\\"`$]/\\&/g')
    sed "s|^Exec=.*|Exec=\"$(printf '%s' "$exec_path" | sed 's/[|&\\]/\\&/g')\"|" \
        "$root/current/share/applications/com.zonvo.desktop.desktop" \
        > "$data/applications/.com.zonvo.desktop.desktop.new.$$"
    mv -T "$data/applications/.com.zonvo.desktop.desktop.new.$$" "$data/applications/com.zonvo.desktop.desktop"
    for size in $icon_sizes; do
        mkdir -p "$data/icons/hicolor/$size/apps"
        switch_link "$data/icons/hicolor/$size/apps" com.zonvo.desktop.png \
            "$root/current/share/icons/hicolor/$size/apps/com.zonvo.desktop.png"
    done
    refresh_caches
}

refresh_caches() {
    if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database -q "$data/applications" || true; fi
    if command -v gtk-update-icon-cache >/dev/null 2>&1; then gtk-update-icon-cache -q -t "$data/icons/hicolor" || true; fi
}

rollback() {
    previous=$(readlink "$root/previous" 2>/dev/null) || die "there is no previous version to go back to"
    [ -x "$root/$previous/bin/zonvo" ] || die "the previous version ($previous) is no longer installed"
    current=$(readlink "$root/current" 2>/dev/null || true)
    switch_link "$root" current "$previous"
    [ -n "$current" ] && switch_link "$root" previous "$current"
    rm -f "$root/trial"
    # The app does not offer the version gone back from again until a newer one appears.
    if [ -n "$current" ] && [ "$current" != "$previous" ]; then write_file "$root/rolled-back" "${current##*/}"; fi
    install_entries
    say "Zonvo ${previous##*/} is current again."
}

install_this() {
    here=$(cd "$(dirname "$0")" && pwd -P)
    name=${here##*/}
    version=${name#zonvo-}
    [ "$version" != "$name" ] && is_version "$version" \
        || die "run the install.sh of an unpacked zonvo-<version> folder (\"$name\" does not name a version)"
    [ -x "$here/bin/zonvo" ] || die "$here/bin/zonvo is missing"
    check_libraries "$here/bin/zonvo" "$here/share/zonvo/debian-runtime-libraries.txt"
    mkdir -p "$root/versions"
    if [ ! -d "$root/versions/$version" ]; then
        # Copied under a temporary name on the same file system, flushed, then renamed into place.
        incoming=$(mktemp -d "$root/versions/.installing-XXXXXXXX")
        trap 'rm -rf "$incoming"' EXIT
        cp -R "$here/." "$incoming/"
        chmod 755 "$incoming"
        sync
        mv -T "$incoming" "$root/versions/$version"
        trap - EXIT
    fi
    old=$(readlink "$root/current" 2>/dev/null || true)
    switch_link "$root" current "versions/$version"
    if [ -n "$old" ] && [ "$old" != "versions/$version" ]; then switch_link "$root" previous "$old"; fi
    # A version installed by hand takes the place of one the app was trying out.
    rm -f "$root/trial"
    install_entries
    say "Zonvo $version is installed. Start it from your applications menu or with: $bin_dir/zonvo"
    case ":$PATH:" in *":$bin_dir:"*) ;; *) say "($bin_dir is not on your PATH.)" ;; esac
}

# Whether process $1 still runs a program of this installation (an ended one, even a zombie, does not).
still_running() {
    exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
    case $exe in "$root"/versions/* | "$real_root"/versions/*) return 0 ;; esac
    return 1
}

# The processes that run a program of this installation: the app, and an update's watcher.
running_here() {
    for process in /proc/[0-9]*; do
        still_running "${process#/proc/}" && printf '%s\n' "${process#/proc/}"
    done
    return 0
}

# Sends SIGTERM to the processes $1 and waits up to 30 seconds for them to end; lists those that did not.
end_processes() {
    for pid in $1; do kill -TERM "$pid" 2>/dev/null || true; done
    until_time=$(($(date +%s) + 30))
    while :; do
        left=
        for pid in $1; do still_running "$pid" && left="${left:+$left }$pid"; done
        if [ -z "$left" ] || [ "$(date +%s)" -ge "$until_time" ]; then break; fi
        sleep 0.1
    done
    printf '%s' "$left"
}

# "process 12" or "processes 12 34".
processes() {
    case $1 in *" "*) printf 'processes %s' "$1" ;; *) printf 'process %s' "$1" ;; esac
}

# Zonvo ends cleanly on SIGTERM. Left running it would go on from deleted files, and switching
# "Launch at Login" on would write an entry that starts a missing program. An update's watcher goes
# first, so that it does not start the version before again once the app has ended.
quit_running() {
    # /proc names a program by its path with every link resolved.
    real_root=$(cd "$root" 2>/dev/null && pwd -P) || real_root=$root
    watchers=
    apps=
    for pid in $(running_here); do
        if [ "$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | sed -n 2p)" = --watch-update-trial ]; then
            watchers="${watchers:+$watchers }$pid"
        else
            apps="${apps:+$apps }$pid"
        fi
    done
    [ -n "$watchers$apps" ] || return 0
    quit=yes
    [ -z "$apps" ] || say "Zonvo is running ($(processes "$apps")); quitting it first..."
    left=
    [ -z "$watchers" ] || left=$(end_processes "$watchers")
    [ -n "$left" ] || [ -z "$apps" ] || left=$(end_processes "$apps")
    if [ -n "$left" ]; then
        {
            say "install.sh: Zonvo ($(processes "$left")) did not quit within 30 seconds; nothing was removed."
            say "Quit it with \"Quit Zonvo\" in its tray menu, or end it with:"
            say "  kill -KILL $left"
            say "Then run install.sh --uninstall again."
        } >&2
        exit 1
    fi
    [ -z "$apps" ] || say "Zonvo has quit."
}

# The single-instance lock and socket and the tray's icon in the runtime folder, once no Zonvo holds
# the lock (a copy from elsewhere, such as a build of the user's own, may still be running).
remove_runtime_files() {
    if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ]; then
        runtime=$XDG_RUNTIME_DIR
    else
        runtime=/tmp/zonvo-runtime-$(id -u)
    fi
    [ -e "$runtime/$app_id.lock" ] || return 0
    command -v flock >/dev/null 2>&1 || return 0
    flock -n "$runtime/$app_id.lock" \
        rm -f "$runtime/$app_id.lock" "$runtime/$app_id.sock" "$runtime/$app_id.loopback.json" \
            "$runtime/$app_id-tray.png" || true
    [ "$runtime" = "${XDG_RUNTIME_DIR:-}" ] || rmdir "$runtime" 2>/dev/null || true
}

# $1 in single quotes, for a command line a user can paste.
quoted() {
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

# Removes what install.sh and the app's updates put in place, only where it is ours; the user's data
# stays, and each place of it is named with the command that removes it.
uninstall() {
    quit=
    quit_running
    # (A Zonvo that an earlier uninstall left running from deleted files is ended all the same.)
    [ -d "$root/versions" ] || [ -L "$root/current" ] || [ -n "$quit" ] || die "Zonvo is not installed in $root"
    if [ -L "$bin_dir/zonvo" ] && [ "$(readlink "$bin_dir/zonvo")" = "$root/current/bin/zonvo" ]; then
        rm -f "$bin_dir/zonvo"
    fi
    rm -f "$data/applications/$app_id.desktop"
    for size in $icon_sizes; do rm -f "$data/icons/hicolor/$size/apps/$app_id.png"; done
    rm -f "$config/autostart/$app_id.desktop"
    rm -rf "$root"
    remove_runtime_files
    refresh_caches
    say "Zonvo is uninstalled: its program, launcher, menu entry, icons and start-at-login entry are removed."
    say "Your data stays, should you install Zonvo again. Each place that holds it, with the command that"
    say "removes it:"
    if [ -d "$data/$app_id" ]; then
        say "  Settings, history, dictionary, snippets and models:"
        say "    rm -rf $(quoted "$data/$app_id")"
    fi
    if [ -d "$state/Zonvo" ]; then
        say "  Logs and the database's key file:"
        say "    rm -rf $(quoted "$state/Zonvo")"
    fi
    if [ -d "$cache/$app_id" ]; then
        say "  Its windows' cache:"
        say "    rm -rf $(quoted "$cache/$app_id")"
    fi
    say "  Your Groq and Deepgram API keys, in your keyring:"
    say "    secret-tool clear service $keyring_service account groq_api_key"
    say "    secret-tool clear service $keyring_service account deepgram_api_key"
    say "  The database's key, in your keyring:"
    say "    secret-tool clear service $keyring_service account db_encryption_key"
    say "Without the database's key (in the keyring or the key file) your history cannot be opened: remove"
    say "that key only together with your data."
    command -v secret-tool >/dev/null 2>&1 || say "(secret-tool comes with the Debian package libsecret-tools.)"
}

case ${1:-} in
    "") install_this ;;
    --rollback) rollback ;;
    --uninstall) uninstall ;;
    *) die "usage: install.sh [--rollback | --uninstall]" ;;
esac
