// One of two programs working on one server archive at once (test_stress):
// a seeded run of mixed work through the stores, as the editor and the
// department window use them (no SQL of its own for the writes):
//
//   edit    a farmer read earlier (held since, so some are stale) or just now,
//           saved against that reading with a new 姓名
//   move    the same with another department
//   add     a new farmer, of a number of its own or of a few shared with the
//           other program
//   delete  a farmer as read earlier or just now
//   deldept a department with its farmers; adddept a new one
//
//     stress_worker CONNECTION_STRING SEED OPERATIONS NAME LOG
//
// Every operation is written to LOG before it runs and its outcome after
// it, each line synced to disk before the program goes on, so a kill leaves
// at most one operation without its outcome. Lines, tab-separated:
//
//   begin  N KIND NUMBER ROWID READ NEW DEPARTMENT
//   end    N RESULT ROWID
//
// READ is the 姓名 of the row as read (the token its last writer put there),
// NEW the 姓名 written; RESULT is the store's answer (Saved, ChangedMeanwhile,
// RemovedMeanwhile, DepartmentGone, DuplicateNumber; Removed, NotThere; done)
// or "error <description>".
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QStringList>
#include <unistd.h>

#include "core/db/Connection.h"
#include "core/schema/Columns.h"
#include "core/stores/DepartmentStore.h"
#include "core/stores/FarmerStore.h"

namespace {

namespace col = schema::farmer;
using Result = stores::FarmerStore::SaveResult;

QString resultName(Result r) {
    switch (r) {
    case Result::Saved: return QStringLiteral("Saved");
    case Result::DepartmentGone: return QStringLiteral("DepartmentGone");
    case Result::DuplicateNumber: return QStringLiteral("DuplicateNumber");
    case Result::ChangedMeanwhile: return QStringLiteral("ChangedMeanwhile");
    case Result::RemovedMeanwhile: return QStringLiteral("RemovedMeanwhile");
    }
    return {};
}

// The place of a column in a FarmerImage (the table's order).
int imageIndex(const QString& column) {
    for (const schema::TableColumns& t : schema::allTables())
        if (t.table == col::table) return int(t.columns.indexOf(column));
    return -1;
}

class Log {
public:
    explicit Log(const QString& path) : m_file(path) {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) qFatal("cannot write %s", qPrintable(path));
    }
    void line(const QStringList& fields) {
        m_file.write((fields.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
        m_file.flush();
        ::fsync(m_file.handle());
    }

private:
    QFile m_file;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) qFatal("usage: stress_worker CONNECTION_STRING SEED OPERATIONS NAME LOG");
    const QString name = args[4];
    const int operations = args[3].toInt();
    QRandomGenerator rng(args[2].toUInt());
    Log log(args[5]);

    db::Connection conn;
    conn.Open(args[1]);
    stores::FarmerStore farmers(conn);
    stores::DepartmentStore departments(conn);
    const int nameAt = imageIndex(col::name), departmentAt = imageIndex(col::department);

    // The farmers this program read earlier, as it read them.
    QHash<QString, stores::FarmerImage> held;
    for (int n = 0; n < operations; ++n) {
        // What the program sees now (reads only): the numbers and the departments.
        QStringList numbers;
        {
            db::Statement st(conn, QStringLiteral("select 农户编号 from 农户详细资料 order by rowid"));
            while (st.next()) numbers << st.text(0);
        }
        std::vector<qint64> ids;
        for (const stores::Department& d : stores::readDepartments(conn)) ids.push_back(d.id);
        const qint64 anyDepartment = ids.empty() ? 0 : ids[size_t(rng.bounded(int(ids.size())))];

        const int pick = rng.bounded(100);
        QString kind = pick < 45   ? QStringLiteral("edit")
                       : pick < 60 ? QStringLiteral("move")
                       : pick < 75 ? QStringLiteral("add")
                       : pick < 87 ? QStringLiteral("delete")
                       : pick < 93 ? QStringLiteral("deldept")
                                   : QStringLiteral("adddept");
        if (kind == QLatin1String("deldept") && ids.size() <= 2) kind = QStringLiteral("adddept");
        if ((kind == QLatin1String("edit") || kind == QLatin1String("move") || kind == QLatin1String("delete")) && numbers.isEmpty())
            kind = QStringLiteral("add");
        const QString token = name + QString::number(n);
        QString number, read;
        qint64 rowid = 0, department = 0;
        stores::FarmerImage image;
        if (kind == QLatin1String("edit") || kind == QLatin1String("move") || kind == QLatin1String("delete")) {
            number = numbers[rng.bounded(int(numbers.size()))];
            // Half the time as read earlier (perhaps changed since by the other program).
            if (held.contains(number) && rng.bounded(2) == 0) image = held.value(number);
            else if (!farmers.load(number, &image)) image = {};
            if (image.rowid == 0) {
                log.line({QStringLiteral("begin"), QString::number(n), QStringLiteral("none")});
                log.line({QStringLiteral("end"), QString::number(n), QStringLiteral("none"), QStringLiteral("0")});
                continue;
            }
            held.insert(number, image);
            rowid = image.rowid;
            read = image.values[size_t(nameAt)].toString();
            department = kind == QLatin1String("move") ? anyDepartment : image.values[size_t(departmentAt)].toLongLong();
        } else if (kind == QLatin1String("add")) {
            number = rng.bounded(3) == 0 ? QStringLiteral("S%1").arg(rng.bounded(12)) : name + QStringLiteral("N") + QString::number(n);
            department = anyDepartment;
        } else if (kind == QLatin1String("deldept")) {
            department = anyDepartment;
        }
        log.line({QStringLiteral("begin"), QString::number(n), kind, number, QString::number(rowid), read,
                  kind == QLatin1String("delete") || kind == QLatin1String("deldept") ? QString() : token, QString::number(department)});
        QString result;
        try {
            if (kind == QLatin1String("edit") || kind == QLatin1String("move") || kind == QLatin1String("add")) {
                const bool adding = kind == QLatin1String("add");
                result = resultName(farmers.save(number, adding ? QString() : number, adding, department,
                                                 {{col::name, stores::FarmerValue::Text, token}}, &image));
                rowid = image.rowid;
                if (result == QLatin1String("Saved")) held.insert(number, image);
                else held.remove(number);  // read again next time
            } else if (kind == QLatin1String("delete")) {
                const auto r = farmers.removeAsRead(number, image);
                result = r == stores::FarmerStore::RemoveResult::Removed    ? QStringLiteral("Removed")
                         : r == stores::FarmerStore::RemoveResult::NotThere ? QStringLiteral("NotThere")
                                                                            : QStringLiteral("ChangedMeanwhile");
                held.remove(number);
            } else if (kind == QLatin1String("deldept")) {
                departments.remove(department);
                result = QStringLiteral("done");
            } else {
                department = departments.add({token, QString(), 1, QString()});
                result = QStringLiteral("done");
                rowid = department;
            }
        } catch (const db::DbError& e) {
            result = QStringLiteral("error ") + e.description().simplified();
        }
        log.line({QStringLiteral("end"), QString::number(n), result, QString::number(rowid)});
    }
    return 0;
}
