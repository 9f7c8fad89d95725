# Turns the usage text that `vhook-transcode -h` prints into the roff of the
# manual page's OPTIONS section, so that the page lists exactly the options
# the program knows.
#
# The usage text is read as: a "usage:" line and a description (left out:
# the page has its own synopsis and description), then sections, each a
# heading such as "Input:" followed by option lines
#
#   "  -opt VALUE        what it does"     (alias spellings separated by ", ")
#   "                    continued here"
#
# and, after the last section, paragraphs of plain text.

# Roff escapes: backslashes, minus signs, and a control character at the
# start of a line.
function escape(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    if (text ~ /^[.']/)
        text = "\\&" text
    return text
}

# "-vhook 'STRING'" -> bold option word, italic value names.
function tag(words_text,    n, alias, i, words, w, out, j, q) {
    n = split(words_text, alias, /, /)
    out = ""
    for (i = 1; i <= n; i++) {
        split(alias[i], words, / +/)
        if (i > 1)
            out = out ", "
        out = out "\\fB" escape(words[1]) "\\fR"
        for (j = 2; j in words; j++) {
            w = words[j]
            q = ""
            if (w ~ /^'.*'$/) {
                q = "'"
                w = substr(w, 2, length(w) - 2)
            }
            out = out " " q "\\fI" escape(w) "\\fR" q
        }
        delete words
    }
    return out
}

function end_paragraph() {
    in_option = 0
    in_text = 0
}

NR == 1 && /^usage:/ { next }

/^[A-Z][A-Za-z ]*:$/ {
    end_paragraph()
    in_sections = 1
    sub(/:$/, "")
    print ".SS " $0
    next
}

!in_sections { next }

/^$/ { end_paragraph(); next }

/^  -/ {
    end_paragraph()
    line = $0
    sub(/^  /, "", line)
    words_text = line
    desc = ""
    split_at = match(line, /  +/)
    if (split_at) {
        words_text = substr(line, 1, split_at - 1)
        desc = substr(line, split_at + RLENGTH)
    }
    print ".TP"
    print tag(words_text)
    if (desc != "")
        print escape(desc)
    in_option = 1
    next
}

/^ / && in_option {
    line = $0
    sub(/^ +/, "", line)
    print escape(line)
    next
}

{
    if (!in_text)
        print ".PP"
    in_option = 0
    in_text = 1
    print escape($0)
}
