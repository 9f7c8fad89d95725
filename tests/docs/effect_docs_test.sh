#!/bin/sh
# effect-docs on templates of its own: every word filled from the registry,
# and a template it cannot fill, read or write refused with a message, exit
# status 1 and the output left as it was.
#
#   sh effect_docs_test.sh EFFECT_DOCS EFFECT_GALLERY
set -e

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

docs=$1
gallery=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# The words against what effect-gallery -list says of the same registry.
"$gallery" -list >list || fail "effect-gallery -list failed"
count=$(wc -l <list)
printf '%s\n' '@EFFECT_COUNT@|@EFFECT_IDS@|@EFFECT_ID_NAMES@|@EFFECT_NAMES@' \
    '@EFFECT_AREA_TABLE@' end >words.in
"$docs" words.in words || fail "effect-docs words.in failed"
expected="$count|$(cut -d' ' -f1 list | paste -sd';')|$(paste -sd, list)|$(cut -d' ' -f2- list | sed 's/$/, /' | tr -d '\n' | sed 's/, $//')"
[ "$(head -n 1 words)" = "$expected" ] || fail "words: $(head -n 1 words), not $expected"
[ "$(grep -c '	T{$' words)" -eq "$count" ] || fail "the area table has no row for each effect"
[ "$(tail -n 1 words)" = end ] || fail "the area table swallowed the next line"

echo kept >out
while IFS='|' read -r template output message; do
    if "$docs" "$template" "$output" 2>err; then
        fail "effect-docs $template $output succeeded"
    else
        status=$?
    fi
    [ "$status" -eq 1 ] || fail "effect-docs $template: exit status $status"
    grep -q -F -e "$message" err || fail "effect-docs $template says: $(cat err)"
done <<'CASES'
missing.in|out|cannot read missing.in
words.in|no-such-dir/out|cannot write no-such-dir/out
CASES
echo '@EFFECT_COUNTS@ and @EFFECT_COUNT@' >typo.in
"$docs" typo.in out 2>err && fail "effect-docs accepted @EFFECT_COUNTS@"
grep -q -F "unknown word @EFFECT_COUNTS@" err || fail "effect-docs typo.in says: $(cat err)"
[ "$(cat out)" = kept ] || fail "a refused template changed the output"

echo "effect_docs_test: ok"
