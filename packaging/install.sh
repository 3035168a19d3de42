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
set -eu

data=${XDG_DATA_HOME:-$HOME/.local/share}
root=$data/zonvo
bin_dir=$HOME/.local/bin

say() { printf '%s\n' "$*"; }
die() { printf 'install.sh: %s\n' "$*" >&2; exit 1; }

# Points link $2 in folder $1 at $3 in one rename, so there is never a moment without it.
switch_link() {
    ln -s "$3" "$1/.$2.new.$$"
    mv -T "$1/.$2.new.$$" "$1/$2"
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
    for size in 16x16 32x32 128x128 256x256; do
        mkdir -p "$data/icons/hicolor/$size/apps"
        switch_link "$data/icons/hicolor/$size/apps" com.zonvo.desktop.png \
            "$root/current/share/icons/hicolor/$size/apps/com.zonvo.desktop.png"
    done
    if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database -q "$data/applications" || true; fi
    if command -v gtk-update-icon-cache >/dev/null 2>&1; then gtk-update-icon-cache -q -t "$data/icons/hicolor" || true; fi
}

rollback() {
    previous=$(readlink "$root/previous" 2>/dev/null) || die "there is no previous version to go back to"
    [ -x "$root/$previous/bin/zonvo" ] || die "the previous version ($previous) is no longer installed"
    current=$(readlink "$root/current" 2>/dev/null || true)
    switch_link "$root" current "$previous"
    [ -n "$current" ] && switch_link "$root" previous "$current"
    install_entries
    say "Zonvo ${previous#versions/} is current again."
}

install_this() {
    here=$(cd "$(dirname "$0")" && pwd -P)
    name=${here##*/}
    version=${name#zonvo-}
    case $version in
        "$name" | "" | *[!0-9A-Za-z.+-]*) die "run the install.sh of an unpacked zonvo-<version> folder" ;;
    esac
    [ -x "$here/bin/zonvo" ] || die "$here/bin/zonvo is missing"
    mkdir -p "$root/versions"
    if [ ! -d "$root/versions/$version" ]; then
        # Copied under a temporary name on the same file system, flushed, then renamed into place.
        incoming=$(mktemp -d "$root/versions/.incoming-XXXXXXXX")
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
    install_entries
    say "Zonvo $version is installed. Start it from your applications menu or with: $bin_dir/zonvo"
    case ":$PATH:" in *":$bin_dir:"*) ;; *) say "($bin_dir is not on your PATH.)" ;; esac
}

case ${1:-} in
    "") install_this ;;
    --rollback) rollback ;;
    *) die "usage: install.sh [--rollback]" ;;
esac
