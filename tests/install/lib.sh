# Shared by the install tests: sourced, with $source the source tree and $tmp
# a scratch directory.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Builds engine_user.cpp with `pkg-config --cflags --libs specialeffect`
# against the installed prefix PREFIX (its .pc file in PREFIX/lib/pkgconfig)
# and runs it with the prefix's library.
check_pkg_config_program() {
    prefix=$1
    flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs specialeffect) ||
        fail "pkg-config does not find specialeffect in $prefix/lib/pkgconfig"
    # shellcheck disable=SC2086 # the flags are words
    c++ -o "$tmp/engine_user" "$source/tests/install/engine_user.cpp" $flags ||
        fail "engine_user.cpp does not build against $prefix with: $flags"
    LD_LIBRARY_PATH="$prefix/lib" "$tmp/engine_user" >/dev/null ||
        fail "engine_user built against $prefix does not run"
}

# A manual page as plain text, failing on any groff warning.
man_text() {
    page=$1
    zcat "$page" | groff -man -t -ww -Tascii -P-c -P-b -P-u 2>"$tmp/groff.err" ||
        fail "groff cannot render $page"
    [ ! -s "$tmp/groff.err" ] || fail "groff warns about $page: $(cat "$tmp/groff.err")"
}

# The option words that a manual page (its roff source) lists in its OPTIONS
# section, one a line, sorted: the first word of each tag of a .TP ("-f FMT",
# "-an, -sn"), the font changes and quotes taken out.
page_options() {
    zcat "$1" | awk '
        /^\.SH/ { in_options = ($0 ~ /^\.SH "?OPTIONS"?$/); next }
        in_options && /^\.TP/ { tag = 1; next }
        in_options && tag {
            tag = 0
            line = $0
            sub(/^\.[BIR]+ /, "", line)
            gsub(/\\f[BIRP]|\\&|"/, "", line)
            gsub(/\\-/, "-", line)
            n = split(line, tags, /, */)
            for (i = 1; i <= n; i++) { split(tags[i], w, / +/); print w[1] }
        }' | sort -u
}

# The option words of a usage text ("  -f FMT      input format"), one a
# line, sorted.
usage_options() {
    awk '/^  -/ {
             words_text = substr($0, 3)
             sub(/  .*/, "", words_text)
             n = split(words_text, tags, /, /)
             for (i = 1; i <= n; i++) { split(tags[i], w, / +/); print w[1] }
         }' | sort -u
}

# Lists that must be equal, with the difference shown where they are not.
same_lists() {
    what=$1
    expected=$2
    actual=$3
    if [ "$expected" != "$actual" ]; then
        printf '%s\n' "$expected" >"$tmp/expected"
        printf '%s\n' "$actual" >"$tmp/actual"
        diff -u "$tmp/expected" "$tmp/actual" >&2 || true
        fail "$what"
    fi
}
