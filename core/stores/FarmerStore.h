#pragma once
// Statements on the farmer records (table 农户详细资料): one farmer read for
// the editor, saved (with the duplicate-number check and the department
// check in the same write transaction), deleted; the institution number that
// starts a contract number.
#include <QHash>

#include "core/schema/FarmerPhotos.h"
#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

namespace db {
class Connection;
}

namespace farmerstore {

// Whether the department of that id (隶属部门.id) is still there. A save
// calls it inside its own write transaction (BEGIN IMMEDIATE), so that no
// other program can delete the department between the check and the commit.
bool departmentExists(const db::Connection& conn, qint64 departmentId);

}  // namespace farmerstore

namespace stores {

// One column of a farmer as the editor hands it over, and how its text is
// stored.
struct FarmerValue {
    enum Kind {
        Text,     // trimmed at both ends, cut to the column, null when blank
        Date,     // a date as typed (records::storedDate), null when blank
        Number,   // trimmed, null when blank
        Exact,    // cut to the column, the empty text kept (never null)
        Verbatim  // as given
    };
    QString column;
    Kind kind;
    QVariant value;
};

// A change of the farmer's photo that a save writes with his row, in the
// same transaction. Only a server keeps the picture itself (a file keeps its
// path, 照片路径, which the save writes as one of the values).
struct PhotoChange {
    enum What { Keep, Clear, Set };
    What what = Keep;
    photos::Photo photo;  // for Set
};

// A farmer's row as the editor read it: its row key and each column's value
// in the form the engine compares it (db::Dialect::compareForm), in the
// order of the table's columns. rowid 0: none read.
struct FarmerImage {
    qint64 rowid = 0;
    std::vector<QVariant> values;
};

class FarmerStore {
public:
    explicit FarmerStore(db::Connection& conn) : m_conn(conn) {}

    // The declared size of 农户编号: the number is stored, and starts the
    // contract number, cut to it.
    int numberSize();

    // 机构号 of the department of that name ("" when none or not set).
    QString institutionCode(const QString& departmentName);

    // The farmer of that number as the farmer view shows it (the department
    // by name), column by column; nothing when there is no such farmer.
    // `image`, when given, gets the row as stored, read before the view: a
    // change by another user in between makes the next save refused rather
    // than lost.
    std::optional<QHash<QString, QVariant>> load(const QString& number, FarmerImage* image = nullptr);

    enum class SaveResult { Saved, DepartmentGone, DuplicateNumber, ChangedMeanwhile, RemovedMeanwhile };
    // Saves the farmer numbered `number` (the key, stored as given) with its
    // department and the values: a new one when `currentNumber` is
    // empty (adding), else the farmer that had `currentNumber`. Refused
    // without a write when the department is gone or another farmer has the
    // number. A record gone meanwhile fails (no current record); text longer
    // than its column fails; either way nothing is written.
    // With an `image` (the row as the editor read it), an edit is written
    // only while the row still holds every value of it: one changed by
    // another user since is refused (ChangedMeanwhile, RemovedMeanwhile)
    // without a write. A save that is written leaves the row as stored in
    // `image`, for the next one.
    // `photo` changes the photo the server keeps for him, in the same
    // transaction: a save refused or failed leaves the photo as it was.
    SaveResult save(const QString& number, const QString& currentNumber, bool adding, qint64 departmentId,
                    const std::vector<FarmerValue>& values, FarmerImage* image = nullptr, const PhotoChange& photo = {});

    // The photo the server keeps for the farmer of that rowid, or of that
    // number; nothing when he has none, and always on a file (whose photo is
    // the picture file 照片路径 names).
    std::optional<photos::Photo> photo(qint64 rowid);
    std::optional<photos::Photo> photoOf(const QString& number);

    // Deletes the farmer of that number; its department's id, or nothing when
    // there was no such farmer.
    std::optional<qint64> remove(const QString& number);

    // The delete of a farmer as the user saw it: written only while the row
    // still holds what was seen, so that another user's change since is
    // never deleted unseen (ChangedMeanwhile, nothing written). NotThere: no
    // farmer of that number is left. A renumbered farmer, or another farmer
    // of that number, counts as changed. `departmentId` gets the deleted
    // farmer's department.
    enum class RemoveResult { Removed, NotThere, ChangedMeanwhile };
    // As the editor read it (load's image).
    RemoveResult removeAsRead(const QString& number, const FarmerImage& image, qint64* departmentId = nullptr);
    // As a list shows it: the row of that rowid, and the farmer view's
    // columns that the list holds with their values as it read them.
    RemoveResult removeAsShown(const QString& number, qint64 rowid, const QHash<QString, QVariant>& shown, qint64* departmentId = nullptr);

private:
    // Inside the delete's transaction: deletes the row of that rowid when it
    // was found `unchanged` (and locked), else tells whether it changed or
    // went.
    RemoveResult removeRow(const QString& number, qint64 rowid, bool unchanged, qint64* departmentId);

    db::Connection& m_conn;
    int m_numberSize = 0;
};

}  // namespace stores
