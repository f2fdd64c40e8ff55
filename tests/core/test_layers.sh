#!/bin/bash
# The layers hold: the windows (forms/) hold no SQL text and do not reach the
# engine; core/ and tools/ include no window and nothing of Qt Widgets; a
# window header includes only core/ and forms/common/.
#
# Usage: test_layers.sh <source folder>
set -u
src=${1:?source folder}
cd "$src" || exit 2
failed=0

report() {  # <what is wrong> <grep output>
    if [ -n "$2" ]; then
        echo "FAIL: $1"
        echo "$2"
        failed=1
    fi
}

# Lines that are not comments.
code() { grep -rnE --include='*.cpp' --include='*.h' "$@" | grep -vE '^[^:]+:[0-9]+:\s*(//|\*|/\*)'; }

# A string literal that starts with a statement's keyword, or that holds
# "select ... from": SQL text. The statements live in core/stores and core/list.
keywords='select|insert|update|delete|replace|pragma|begin|commit|rollback|savepoint|release|create|drop|alter|with|attach|detach|vacuum|explain'
report "SQL text in a window file (it belongs in a store)" "$(code -iE "\"($keywords)\b[ (*]|\"[^\"]*\bselect\b[^\"]*\bfrom\b" forms)"
report "a window file reaches the engine" "$(code -E 'sqlite3' forms)"
report "core or tools include a window" "$(code -E '#include "forms/' core tools)"
report "core or tools include Qt Widgets" \
    "$(code -E '#include <(QtWidgets|QtPrintSupport)(/|>)|#include <Q(Widget|Application|MainWindow|Dialog|MessageBox|PushButton|Label|LineEdit|ComboBox|TreeWidget|TableWidget|TableView|Printer|PrintDialog|PrintPreviewDialog|Menu|Action)>' core tools)"
report "a window header includes another window" "$(grep -rnE '#include "' forms --include='*.h' | grep -vE '#include "(core|forms/common)/')"

[ $failed -eq 0 ] && echo "PASS: the layers hold"
exit $failed
