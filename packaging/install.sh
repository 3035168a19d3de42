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
#   ./install.sh --uninstall  remove the program, its launcher, menu entry, icons and autostart entry;
#                             your settings, history and models stay
set -eu

data=${XDG_DATA_HOME:-$HOME/.local/share}
config=${XDG_CONFIG_HOME:-$HOME/.config}
state=${XDG_STATE_HOME:-$HOME/.local/state}
root=$data/zonvo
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

# Removes what install.sh and the app's updates put in place, only where it is ours; the user's data
# (settings, the database and its key, models, logs) stays.
uninstall() {
    [ -d "$root/versions" ] || [ -L "$root/current" ] || die "Zonvo is not installed in $root"
    if [ -L "$bin_dir/zonvo" ] && [ "$(readlink "$bin_dir/zonvo")" = "$root/current/bin/zonvo" ]; then
        rm -f "$bin_dir/zonvo"
    fi
    rm -f "$data/applications/com.zonvo.desktop.desktop"
    for size in $icon_sizes; do rm -f "$data/icons/hicolor/$size/apps/com.zonvo.desktop.png"; done
    rm -f "$config/autostart/com.zonvo.desktop.desktop"
    rm -rf "$root"
    refresh_caches
    say "Zonvo is uninstalled. Your settings, history, dictionary and models stay in"
    say "  $data/com.zonvo.desktop"
    say "and its logs and key file in"
    say "  $state/Zonvo"
    say "(your database key stays in your keyring). Remove those folders too to remove your data."
}

case ${1:-} in
    "") install_this ;;
    --rollback) rollback ;;
    --uninstall) uninstall ;;
    *) die "usage: install.sh [--rollback | --uninstall]" ;;
esac
