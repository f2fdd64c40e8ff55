/*
 * Loads and saves the company's single row, and detects a change made by someone else in between.
 * load() can hand out an Image of the row, which the caller keeps and gives back to save(); save()
 * reads the row again under a lock and compares before it writes. Both the recordset and the image
 * take the row with the lowest rowid, so they speak of the same one. infoColumns() ties positions
 * in Company::info to column names for reading, writing and comparing.
 */
#include "core/stores/CompanyStore.h"

#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Recordset.h"
#include "core/db/Transaction.h"
#include "core/schema/Columns.h"
#include "core/textrules.h"

namespace stores {

namespace col = schema::company;

namespace {

void openCompany(db::Recordset& rs, db::Connection& conn) {
    // The first row written.
    rs.Open(QStringLiteral("select * from %1").arg(db::quoteIdentifier(col::table)) + conn.dialect().orderBy({{QStringLiteral("rowid")}}),
            conn);
}

}  // namespace

const std::array<QString, 7>& CompanyStore::infoColumns() {
    static const std::array<QString, 7> columns{col::name,     col::representative, col::phone,  col::fax,
                                                col::postcode, col::address,        col::website};
    return columns;
}

namespace {

// The trademark goes last, so in an image values[0] to values[6] follow Company::info and
// values[7] is the trademark.
QStringList allColumns() {
    QStringList columns;
    for (const QString& c : CompanyStore::infoColumns()) columns << c;
    return columns << col::trademark;
}

// The first row as stored, in compare form.
// `lock`: kept from other writers until the commit (inside the save's transaction).
CompanyStore::Image readImage(const db::Connection& conn, bool lock) {
    const db::Dialect d = conn.dialect();
    QStringList read{QStringLiteral("rowid")};
    for (const QString& c : allColumns()) read << d.compareForm(db::quoteIdentifier(c));
    db::Statement st(conn, QStringLiteral("select %1 from %2").arg(read.join(QStringLiteral(", ")), db::quoteIdentifier(col::table)) +
                               d.orderBy({{QStringLiteral("rowid")}}) + QStringLiteral(" limit 1") +
                               (lock ? d.lockForUpdate() : QString()));
    CompanyStore::Image image;
    // An empty table gives rowid 0 and no values; save() can then tell "still no row" from "a row
    // was added".
    if (!st.next()) return image;
    image.rowid = st.int64(0);
    for (int i = 1; i < st.columnCount(); ++i) image.values.push_back(st.value(i));
    return image;
}

}  // namespace

std::optional<Company> CompanyStore::load(Image* image) {
    // The image is read before the texts. If another user writes between the two reads, the image
    // is the older one and the later save is refused; the other way round, their change could be
    // overwritten unseen.
    if (image) *image = readImage(m_conn, false);
    db::Recordset rs;
    openCompany(rs, m_conn);
    if (rs.eof()) return std::nullopt;
    Company c;
    for (size_t i = 0; i < c.info.size(); ++i) c.info[i] = textrules::textOf(rs.value(infoColumns()[i]));
    c.trademark = textrules::textOf(rs.value(col::trademark));
    return c;
}

CompanyStore::SaveResult CompanyStore::save(const Company& company, Company* storedOut, Image* image) {
    db::Transaction save(m_conn);
    // Another user may have written the row since the window read it: what
    // they wrote is not overwritten unseen.
    if (image) {
        // Read with the lock, so that the row cannot change between this comparison and the
        // commit.
        const Image now = readImage(m_conn, true);
        // The sizes differ when a row has appeared or gone since: 0 values against 8.
        if (now.rowid != image->rowid || now.values.size() != image->values.size()) return SaveResult::ChangedMeanwhile;
        for (size_t i = 0; i < now.values.size(); ++i) {
            const QVariant& a = now.values[i];
            const QVariant& b = image->values[i];
            // Null and empty text count as different here; two nulls are equal.
            if (a.isNull() != b.isNull() || (!a.isNull() && a.toString() != b.toString())) return SaveResult::ChangedMeanwhile;
        }
    }
    db::Recordset rs;
    openCompany(rs, m_conn);
    if (rs.eof()) rs.AddNew();
    Company stored;
    for (size_t i = 0; i < company.info.size(); ++i) {
        const QString& column = infoColumns()[i];
        // Trimmed before it is cut, so that outer spaces do not use up the column's size.
        rs.setValue(column, textrules::cutToSize(textrules::trimSpaces(company.info[i]), rs.field(column).definedSize));
        // Read back from the recordset, so the caller gets the cut text and not what was typed.
        stored.info[i] = textrules::textOf(rs.value(column));
    }
    rs.setValue(col::trademark, company.trademark);
    stored.trademark = company.trademark;
    // One row, one statement: written whole or not at all.
    rs.Update();
    // Read again after the write and before the commit, while the row is still held. A second save
    // with the same image then compares with this save's own values and not with the older ones.
    if (image) *image = readImage(m_conn, true);
    save.commit();
    if (storedOut) *storedOut = stored;
    return SaveResult::Saved;
}

}  // namespace stores
