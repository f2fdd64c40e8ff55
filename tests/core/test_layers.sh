#!/bin/bash
# The layers hold: the windows (forms/) hold no SQL text and do not reach the
# engine nor hold an SQL fragment; core/ and tools/ include no window and
# nothing of Qt Widgets; a window header includes only core/ and
# forms/common/; inside core each layer includes only the layers below it.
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

# Only the application's navigation (forms/app) and the main window's own
# files open the main window: no other window reaches it.
report "a window reaches the main window" "$(code -E '#include "forms/main/frmInfo\.h"' forms | grep -vE '^forms/(app|main)/')"

# An SQL fragment that a window would glue onto a statement: its condition
# or its order (they come from the list and the stores, the order items from
# db::Dialect::orderBy).
report "an SQL fragment (where, order by) in a window file" "$(code -iE '"\s*(where|order\s+by)\s' forms)"

# Inside core each layer includes only the layers below it (docs/ARCHITECTURE.md):
# db < base (session, settings, the value rules) < schema, records <
# stores, list, backup < export, import; core/xls includes nothing of core
# but the folder sync (core/filesync, QtCore only, below every layer).
base='core/(ignore|textrules|password|accountrules|Notifier|filesync|session|settings|instance|console|OtherWrites)\.h'
layer() {  # <folder> <what it may include, an extended regular expression>
    report "$1 includes a layer above it or beside it" \
        "$(code -E '#include "core/' "$1" | grep -vE "#include \"($2)\"")"
}
layer core/db 'core/db/[^"]+|core/ignore\.h'
layer core/records "core/db/[^\"]+|$base|core/records/[^\"]+"
layer core/schema "core/db/[^\"]+|$base|core/schema/[^\"]+"
layer core/stores "core/db/[^\"]+|$base|core/schema/[^\"]+|core/records/[^\"]+|core/stores/[^\"]+"
layer core/list "core/db/[^\"]+|$base|core/schema/[^\"]+|core/records/[^\"]+|core/list/[^\"]+"
layer core/backup "core/db/[^\"]+|$base|core/schema/[^\"]+|core/backup/[^\"]+"
layer core/report "core/db/[^\"]+|$base|core/schema/[^\"]+|core/records/[^\"]+|core/stores/[^\"]+|core/report/[^\"]+|core/xls/[^\"]+"
layer core/export "core/db/[^\"]+|$base|core/schema/[^\"]+|core/records/[^\"]+|core/export/[^\"]+|core/xls/[^\"]+"
layer core/import "core/db/[^\"]+|$base|core/schema/[^\"]+|core/records/[^\"]+|core/backup/[^\"]+|core/import/[^\"]+|core/xls/[^\"]+"
report "core/xls includes the rest of core" "$(code -E '#include "core/' core/xls | grep -vE '#include "core/(xls/[^"]+|filesync\.h)"')"
# The value rules and the session include only the database layer and each other.
report "a file beside the layers includes a layer" \
    "$(grep -nE '#include "core/' core/*.h core/*.cpp | grep -vE '^[^:]+:[0-9]+:\s*//' | grep -vE "#include \"(core/db/[^\"]+|$base)\"")"

[ $failed -eq 0 ] && echo "PASS: the layers hold"
exit $failed
