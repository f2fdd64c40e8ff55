#pragma once
// The amounts of each farmer as the server keeps them read (version 12 of
// an archive on a server): beside each quantity column's text, its value
// as a STORED generated column of 农户详细资料, and one column of the texts
// that cannot be read, all computed by the server itself from the reading
// of core/records/Amount (its functions quellmark_amount and
// quellmark_amount_unreadable). The summaries read these instead of the
// texts, from the index 农户_金额 alone. Nobody writes them: the server
// computes them on every insert and update, and refuses a value for them.
//
// They are no data columns of a farmer: a server's "select *" leaves them
// out (core/db/ServerEngine), the copy of an archive neither reads nor
// writes them, and a file has none.
#include <QString>
#include <QStringList>
#include <vector>

#include "core/records/Amount.h"

namespace db {
class Connection;
}

namespace schema::readings {

struct ReadColumn {
    QString text;  // the quantity column
    amount::Unit unit;
    QString read;  // its value, null for a blank or an unreadable text
};

// In the order of the summaries' measures.
const std::vector<ReadColumn>& columns();
// 金额_读不出: bit m (1 << m) set when the text of columns()[m] cannot be read.
QString unreadableColumn();

// The functions, the columns and the index 农户_金额 over them (in place of
// an older one): the script of a new archive and of the upgrade alike.
QString sql();

// What the archive's functions, generated columns and index 农户_金额 have
// other than this program's; none when they are as it makes them.
QStringList differences(db::Connection& conn);

}  // namespace schema::readings
