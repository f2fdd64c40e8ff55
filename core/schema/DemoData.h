#pragma once
// Demo and benchmark data: departments on up to five levels, farmers with
// every column filled the way loan officers fill them, lookup lists.
#include <QString>
#include <functional>

namespace db { class Connection; }

namespace schema {

struct DemoSize {
    int farmers = 40;
    int departments = 0;  // 0: a small three-level tree
    quint32 seed = 1;
    std::function<void(int, int)> progress;
};

void fillDemoData(db::Connection& conn, const DemoSize& size);

}  // namespace schema
