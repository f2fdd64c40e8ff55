#pragma once
// A small, independent reader of one-sheet .xls files (compound file + BIFF8),
// written from the published format descriptions to check the writer's output
// in the fuzzers: shared strings with CONTINUE records, LABELSST, NUMBER, RK,
// BOOLERR. Throws std::runtime_error on anything malformed.
#include <QByteArray>
#include <QString>
#include <map>
#include <utility>

namespace biffcheck {

struct ReadCell {
    enum Kind { Text, Number, Bool } kind;
    QString text;
    double number = 0;
    bool boolean = false;
    int xf = 0;
};

using Sheet = std::map<std::pair<int, int>, ReadCell>;

Sheet readXls(const QByteArray& file);

}  // namespace biffcheck
