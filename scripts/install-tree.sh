#!/bin/sh
# Installs a built tree, and removes such an install again, exactly.
#
#   sh scripts/install-tree.sh install   BUILD_DIR PREFIX
#   sh scripts/install-tree.sh uninstall BUILD_DIR PREFIX
#
# DESTDIR, when set, is put in front of every installed path, as for any
# make install. SPECIALEFFECT_INSTALL_LISTS, when set, names the directory of
# the lists in place of BUILD_DIR/install-lists.
#
# install copies the files with `cmake --install` (it builds nothing and runs
# no package manager) and keeps, in BUILD_DIR/install-lists/, the list of what
# it put there: every file and link, and every directory that did not exist
# before. uninstall removes exactly those (a directory only when it is empty)
# and then the list. Installing again to the same place adds to the list, so
# that one uninstall removes everything the installs made.
set -e

usage="usage: sh scripts/install-tree.sh install|uninstall BUILD_DIR PREFIX"
command=${1:?$usage}
build=${2:?$usage}
prefix=${3:?$usage}

case $prefix in
/*) ;;
*)
    echo "install-tree.sh: PREFIX must be an absolute path, not '$prefix'" >&2
    exit 1
    ;;
esac
root="$DESTDIR$prefix"

# One list per destination, named after it: "%" and "/" are spelled %25 and
# %2F, so that no two destinations share a name.
lists=${SPECIALEFFECT_INSTALL_LISTS:-$build/install-lists}
list="$lists/$(printf '%s' "$root" | sed -e 's/%/%25/g' -e 's|/|%2F|g')"

# Lets the dynamic loader see a library that was added or removed, where the
# install went to this system's own directories.
refresh_loader_cache() {
    if [ -z "$DESTDIR" ] && [ "$(id -u)" -eq 0 ] && command -v ldconfig >/dev/null 2>&1; then
        ldconfig || true
    fi
}

# The directories above each path on standard input that do not exist yet,
# deepest first.
missing_directories() {
    while IFS= read -r path; do
        dir=$(dirname "$path")
        while [ "$dir" != / ] && [ ! -d "$dir" ]; do
            printf '%s\n' "$dir"
            dir=$(dirname "$dir")
        done
    done | sort -u | awk '{ print length($0) " " $0 }' | sort -rn | cut -d' ' -f2-
}

install_tree() {
    if [ ! -f "$build/cmake_install.cmake" ]; then
        echo "install-tree.sh: $build is not a configured build tree" >&2
        exit 1
    fi
    # What the install will write, learnt from an install into a scratch
    # directory, so that the directories it creates are known before it runs.
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    DESTDIR="$stage$DESTDIR" cmake --install "$build" --prefix "$prefix" >/dev/null
    files=$( (cd "$stage" && find . \( -type f -o -type l \) -print) | sed 's|^\.||' | sort)
    new_dirs=$(printf '%s\n' "$files" | missing_directories)

    DESTDIR="$DESTDIR" cmake --install "$build" --prefix "$prefix"

    mkdir -p "$lists"
    {
        if [ -f "$list" ]; then cat "$list"; fi
        printf '%s\n' "$files" | sed 's/^/f /'
        if [ -n "$new_dirs" ]; then printf '%s\n' "$new_dirs" | sed 's/^/d /'; fi
    } >"$list.new"
    # Files first, then directories deepest first, each once.
    {
        grep '^f ' "$list.new" | sort -u
        grep '^d ' "$list.new" | sort -u | awk '{ print length($0) " " $0 }' | sort -rn |
            cut -d' ' -f2-
    } >"$list"
    rm -f "$list.new"
    refresh_loader_cache
    echo "install-tree.sh: installed under $root;" \
        "make uninstall ${DESTDIR:+DESTDIR=$DESTDIR }PREFIX=$prefix removes it"
}

uninstall_tree() {
    if [ ! -f "$list" ]; then
        echo "install-tree.sh: nothing to uninstall: no install to $root is recorded in $lists" >&2
        exit 1
    fi
    removed=0
    kept=0
    while IFS= read -r line; do
        path=${line#? }
        case $line in
        "f "*)
            if [ -e "$path" ] || [ -L "$path" ]; then
                rm -f "$path"
                removed=$((removed + 1))
            fi
            ;;
        "d "*)
            if [ -d "$path" ] && ! rmdir "$path" 2>/dev/null; then
                echo "install-tree.sh: kept $path: it holds files that the install did not put there"
                kept=$((kept + 1))
            fi
            ;;
        esac
    done <"$list"
    rm -f "$list"
    rmdir "$lists" 2>/dev/null || true
    refresh_loader_cache
    echo "install-tree.sh: removed $removed files from $root"
    [ "$kept" -eq 0 ]
}

case $command in
install) install_tree ;;
uninstall) uninstall_tree ;;
*)
    echo "$usage" >&2
    exit 1
    ;;
esac
