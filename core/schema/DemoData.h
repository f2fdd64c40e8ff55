#pragma once
// Demo and benchmark data: departments on up to five levels, farmers with
// every column filled the way loan officers fill them, lookup lists.
#include <QString>
#include <functional>

namespace db {
class Connection;
}
namespace textindex {
class Builder;
}

namespace schema {

struct DemoSize {
    int farmers = 40;
    int departments = 0;  // 0: a small three-level tree
    quint32 seed = 1;
    std::function<void(int, int)> progress{};
    // Given: the farmers' long texts go to it as they are written (the
    // caller finishes it); otherwise the text index is rebuilt at the end.
    textindex::Builder* index = nullptr;
};

void fillDemoData(db::Connection& conn, const DemoSize& size);
// The lookup lists every office needs, as the demo has them: 民族, 籍贯,
// 政治面貌, 户口性质, 组, 项目, 单位, 品种 and 状态. The towns and villages
// (乡(镇), 村) are the office's own and are left empty.
void fillStandardLists(db::Connection& conn);

}  // namespace schema
