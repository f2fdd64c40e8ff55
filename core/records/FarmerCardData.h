#pragma once
// What one farmer's printed card shows: the company's name and every column
// of the farmer's row of v农户详细资料, each as the editor shows it.
#include <QHash>
#include <QString>
#include <optional>

namespace db {
class Connection;
}

namespace records {

struct FarmerCardData {
    QString company;                 // 公司信息.公司名称, "" when none
    QHash<QString, QString> values;  // column of v农户详细资料 -> its text ("" for Null)
    QString value(const QString& column) const { return values.value(column); }
};

// The farmer whose 农户编号 is `number` (compared as stored), or nothing when
// there is no such farmer. Database errors are thrown.
std::optional<FarmerCardData> readFarmerCard(const db::Connection& conn, const QString& number);

}  // namespace records
