#include "core/export/FarmerExport.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QStringDecoder>

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "core/db/DbError.h"
#include "core/db/Identifier.h"

namespace farmer_export {

namespace {

const QString kView = QStringLiteral("v农户详细资料");

// A batch of rows on their way from the engine to the workbook. Texts, nearly
// every cell, travel as the UTF-8 the engine gave and are decoded on the
// writer's side; numbers and nulls as they are; the rest as whole cells.
struct Batch {
    enum Kind : quint8 { Empty, Utf8, Number, Whole };
    struct Slot {
        Kind kind = Empty;
        qsizetype bytes = 0;  // Utf8: its length in `utf8`
        double number = 0;    // Number; Whole: index in `whole`
    };
    size_t rows = 0;
    std::vector<Slot> items;  // rows × columns
    QByteArray utf8;
    std::vector<xls::Cell> whole;

    void clear() {
        rows = 0;
        items.clear();
        utf8.resize(0);
        whole.clear();
    }
};

// Column i of the statement's current row, as db::typedValue() and
// Cell::fromVariant() make a cell of it, appended to the batch.
void readCell(const db::Statement& rows, const db::FieldInfo& field, int i, Batch& batch) {
    sqlite3_stmt* st = rows.handle();
    Batch::Slot& slot = batch.items.emplace_back();
    if (!st) {  // a server's row: every value made a cell the general way
        if (rows.isNull(i)) return;
        slot.kind = Batch::Whole;
        slot.number = double(batch.whole.size());
        batch.whole.push_back(xls::Cell::fromVariant(db::typedValue(field, rows.value(i))));
        return;
    }
    const int storage = sqlite3_column_type(st, i);
    const bool plain = field.isText() || field.type == db::FieldType::Integer || field.type == db::FieldType::Number ||
                       field.type == db::FieldType::Binary;
    if (storage == SQLITE_NULL) return;
    if (plain && storage == SQLITE_TEXT) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        slot.kind = Batch::Utf8;
        slot.bytes = sqlite3_column_bytes(st, i);
        batch.utf8.append(text, slot.bytes);
        return;
    }
    if (plain && !field.isText() && (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT)) {
        slot.kind = Batch::Number;
        slot.number = storage == SQLITE_INTEGER ? double(sqlite3_column_int64(st, i)) : sqlite3_column_double(st, i);
        return;
    }
    slot.kind = Batch::Whole;
    slot.number = double(batch.whole.size());
    batch.whole.push_back(xls::Cell::fromVariant(db::typedValue(field, rows.value(i))));
}

// Rows reach the workbook on a second thread while the next ones are read:
// reading (the engine) and writing (decoding, shared strings, the file) take
// about as long as each other. Reading, progress and the stop request stay on
// the caller's thread; the writer is used by the second thread alone until
// finish() has returned. Batches are recycled, so memory stays at a few of them.
class RowPipe {
public:
    static constexpr size_t kRowsPerBatch = 256;
    static constexpr size_t kBatchesInFlight = 4;

    RowPipe(xls::SheetWriter& writer, size_t columns, std::vector<bool> quantities)
            : m_writer(writer), m_columns(columns), m_quantities(std::move(quantities)) {
        m_thread = std::thread([this] { loop(); });
    }
    ~RowPipe() { close(false); }
    RowPipe(const RowPipe&) = delete;
    RowPipe& operator=(const RowPipe&) = delete;

    // The batch that the next row goes into (readCell() for each column, then rowDone()).
    Batch& filling() {
        if (!m_filling) m_filling = takeFree();
        return *m_filling;
    }
    // A full batch goes to the writer.
    void rowDone() {
        if (++m_filling->rows == kRowsPerBatch) handOver();
    }
    // Writes everything handed over and finishes the file on the writer's
    // thread; rethrows what the writer threw.
    void finish() {
        if (m_filling && m_filling->rows > 0) handOver();
        {
            std::lock_guard lock(m_mutex);
            m_finishing = true;
        }
        m_wake.notify_all();
        close(true);
    }

private:
    void handOver() {
        Batch batch = std::move(*m_filling);
        m_filling.reset();
        std::unique_lock lock(m_mutex);
        rethrowLocked(lock);
        m_full.push_back(std::move(batch));
        m_wake.notify_all();
    }
    std::optional<Batch> takeFree() {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_error || !m_free.empty() || m_made < kBatchesInFlight; });
        rethrowLocked(lock);
        if (m_free.empty()) {
            ++m_made;
            Batch b;
            b.items.reserve(kRowsPerBatch * m_columns);
            return b;
        }
        Batch b = std::move(m_free.front());
        m_free.pop_front();
        b.clear();
        return b;
    }
    void rethrowLocked(std::unique_lock<std::mutex>& lock) {
        if (!m_error) return;
        std::exception_ptr e = m_error;
        lock.unlock();
        close(false);
        std::rethrow_exception(e);
    }
    // Stops the thread: after everything is written (`drained`) or at once.
    void close(bool drained) {
        {
            std::lock_guard lock(m_mutex);
            if (!drained) m_abandoned = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
        if (drained && m_error) std::rethrow_exception(m_error);
    }
    void write(const Batch& batch, std::vector<xls::Cell>& row, QStringDecoder& decode) {
        const Batch::Slot* slot = batch.items.data();
        const char* utf8 = batch.utf8.constData();
        for (size_t r = 0; r < batch.rows; ++r) {
            for (size_t c = 0; c < row.size(); ++c) {
                xls::Cell& cell = row[c];
                switch (slot->kind) {
                case Batch::Empty: cell.kind = xls::Cell::Empty; break;
                case Batch::Utf8: {
                    // Decoded into the cell's own buffer, kept from row to row.
                    cell.kind = xls::Cell::Text;
                    cell.text.resize(slot->bytes);
                    const QChar* end = decode.appendToBuffer(cell.text.data(), QByteArrayView(utf8, slot->bytes));
                    cell.text.resize(end - cell.text.constData());
                    utf8 += slot->bytes;
                    if (m_quantities[c] && plainNumber(cell.text, &cell.number)) cell.kind = xls::Cell::Number;
                    break;
                }
                case Batch::Number:
                    cell.kind = xls::Cell::Number;
                    cell.number = slot->number;
                    break;
                case Batch::Whole:
                    cell = batch.whole[size_t(slot->number)];
                    // A server's text comes whole: a quantity's plain number goes as a number too.
                    if (cell.kind == xls::Cell::Text && m_quantities[c] && plainNumber(cell.text, &cell.number))
                        cell.kind = xls::Cell::Number;
                    break;
                }
                ++slot;
            }
            m_writer.writeRow(row);
        }
    }
    void loop() {
        try {
            std::vector<xls::Cell> row(m_columns);
            QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            for (;;) {
                Batch batch;
                {
                    std::unique_lock lock(m_mutex);
                    m_wake.wait(lock, [this] { return m_abandoned || m_finishing || !m_full.empty(); });
                    if (m_abandoned) return;
                    if (m_full.empty()) break;  // finishing, nothing left
                    batch = std::move(m_full.front());
                    m_full.pop_front();
                }
                write(batch, row, decode);
                {
                    std::lock_guard lock(m_mutex);
                    m_free.push_back(std::move(batch));
                }
                m_wake.notify_all();
            }
            m_writer.finish();
        } catch (...) {
            std::lock_guard lock(m_mutex);
            m_error = std::current_exception();
        }
        m_wake.notify_all();
    }

    xls::SheetWriter& m_writer;
    const size_t m_columns;
    const std::vector<bool> m_quantities;  // by column: texts of plain numbers go as numbers
    std::optional<Batch> m_filling;
    size_t m_made = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Batch> m_full;
    std::deque<Batch> m_free;
    bool m_finishing = false;
    bool m_abandoned = false;
    std::exception_ptr m_error;
    std::thread m_thread;
};

}  // namespace

bool isQuantityColumn(const QString& name) {
    static const QStringList names = {
        QStringLiteral("家庭人口"),  QStringLiteral("承包土地(亩)"), QStringLiteral("民间借贷(万元)"), QStringLiteral("欠信用社贷(万元)"),
        QStringLiteral("收入(元)1"), QStringLiteral("收入(元)2"),    QStringLiteral("年龄"),           QStringLiteral("配偶年龄")};
    return names.contains(name);
}

bool isIdentifierColumn(const QString& name) {
    static const QStringList names = {QStringLiteral("农户编号"), QStringLiteral("合同编号"), QStringLiteral("身份证号"),
                                      QStringLiteral("机构号")};
    return names.contains(name);
}

bool plainNumber(const QString& text, double* value) {
    const qsizetype n = text.size();
    if (n == 0 || n > 17) return false;
    qsizetype i = text.at(0) == QLatin1Char('-') ? 1 : 0;
    int digits = 0, point = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.' && point++ == 0 && digits > 0 && i + 1 < n) continue;
        else return false;
    }
    // At most 15 digits: what a spreadsheet's number keeps.
    if (digits == 0 || digits > 15) return false;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || QString::number(v, 'g', 15) != text) return false;
    *value = v;
    return true;
}

QStringList viewColumns(db::Connection& conn) {
    db::Statement st(conn, QStringLiteral("select * from ") + kView + QStringLiteral(" limit 0"));
    QStringList names;
    for (int i = 0; i < st.columnCount(); ++i) names << st.columnName(i);
    return names;
}

QStringList fixedColumns() { return {QStringLiteral("农户编号"), QStringLiteral("隶属部门"), QStringLiteral("姓名")}; }

QStringList openOptionalColumns(db::Recordset& rs, db::Connection& conn) {
    if (rs.isOpen()) rs.Close();
    rs.Open(QStringLiteral("select * from ") + kView + QStringLiteral(" limit 0"), conn);
    QStringList names;
    for (int i = 3; i < rs.fieldCount(); ++i) names << rs.field(i).name;
    return names;
}

QString selectList(const QStringList& columns) {
    QStringList names;
    names.reserve(columns.size());
    for (const QString& c : columns) names << db::quoteIdentifier(c);
    return names.join(QLatin1Char(','));
}

QString exportQuery(const db::Dialect& dialect, const QStringList& columns) {
    return QStringLiteral("select %1 from %2").arg(selectList(columns), kView) +
           dialect.orderBy({{QStringLiteral("隶属部门")}, {QStringLiteral("农户编号")}});
}

xls::Format formatForPath(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("xlsx")) return xls::Format::Xlsx;
    if (suffix == QLatin1String("csv")) return xls::Format::Csv;
    return xls::Format::Xls;
}

QString withDefaultSuffix(const QString& path) { return withDefaultSuffix(path, xls::Format::Xls); }

QString withDefaultSuffix(const QString& path, xls::Format format) {
    const QFileInfo fi(path);
    if (fi.isDir() || !fi.suffix().isEmpty() || fi.fileName().isEmpty()) return path;
    switch (format) {
    case xls::Format::Xlsx: return path + QStringLiteral(".xlsx");
    case xls::Format::Csv: return path + QStringLiteral(".csv");
    case xls::Format::Xls: break;
    }
    return path + QStringLiteral(".xls");
}

qint64 farmerCount(db::Connection& conn) {
    db::Statement st(conn, QStringLiteral("select count(*) from ") + kView);
    return st.next() ? st.int64(0) : 0;
}

xls::Format defaultFormatFor(qint64 farmers) {
    return farmers + 1 > qint64(xls::maxRowsFor(xls::Format::Xls)) && xls::xlsxAvailable() ? xls::Format::Xlsx : xls::Format::Xls;
}

QStringList exportColumns(db::Connection& conn, const QStringList& chosen, QStringList* unknown) {
    const QStringList all = viewColumns(conn);
    QStringList columns = all.mid(0, 3);
    std::vector<bool> wanted(size_t(all.size()), false);
    for (const QString& name : chosen) {
        const int i =
            int(std::find_if(all.begin(), all.end(), [&](const QString& c) { return c.compare(name, Qt::CaseInsensitive) == 0; }) -
                all.begin());
        if (i >= all.size()) {
            if (unknown) *unknown << name;
        } else {
            wanted[size_t(i)] = true;
        }
    }
    for (int i = 3; i < all.size(); ++i)
        if (wanted[size_t(i)]) columns << all[i];
    return columns;
}

Outcome run(db::Connection& conn, const QStringList& columns, xls::Format format, const QString& target, Observer& observer,
            const Choices& choices) {
    observer.creating();
    // The departments in the order of the export, each with its number of
    // farmers (farmers without a department first, as the order puts nulls).
    // Reading the farmers one department at a time through the index gives the
    // rows in the order of 隶属部门 then 农户编号 without the engine sorting
    // every whole row of the view; names are compared as the view compares
    // them, so departments whose names differ only in letter case are one group.
    struct Group {
        QVariant name;
        qint64 farmers;
    };
    std::vector<Group> groups;
    qint64 total = 0;
    {
        const QString key = conn.dialect().noCaseKey(QStringLiteral("隶属部门"));
        db::Statement byDepartment(
            conn, QStringLiteral("select min(隶属部门), count(*) from %1 group by %2").arg(kView, key) + conn.dialect().orderBy({{key}}));
        while (byDepartment.next()) {
            groups.push_back({byDepartment.value(0), byDepartment.int64(1)});
            total += groups.back().farmers;
        }
    }
    const QString select = selectList(columns);
    const QString byNumber = conn.dialect().orderBy({{QStringLiteral("农户编号")}});
    db::Statement named(conn, QStringLiteral("select %1 from %2 where 隶属部门 = ?").arg(select, kView) + byNumber);
    std::unique_ptr<db::Statement> unnamed;
    if (!groups.empty() && groups.front().name.isNull())
        unnamed =
            std::make_unique<db::Statement>(conn, QStringLiteral("select %1 from %2 where 隶属部门 is null").arg(select, kView) + byNumber);
    // The list's own farmers, in its order: one by one by their row key.
    std::unique_ptr<db::Statement> listed;
    if (choices.rows) {
        total = qint64(choices.rows->size());
        listed = std::make_unique<db::Statement>(
            conn,
            QStringLiteral("select %1 from %2 where 农户编号 = (select 农户编号 from 农户详细资料 where rowid = ?)").arg(select, kView));
    }
    if (total == 0) return Outcome::NoRecords;
    // A file format too small for the records is refused before anything is created.
    if (total + 1 > qint64(xls::maxRowsFor(format))) throw xls::WriteError(xls::tooManyRowsMessage(format));

    const QStringList names = [&] {
        QStringList out;
        for (int i = 0; i < named.columnCount(); ++i) out << named.columnName(i);
        return out;
    }();
    std::vector<bool> quantities, identifiers;
    for (const QString& name : names) {
        // A CSV keeps texts as they are; workbooks get numbers of the quantities.
        quantities.push_back(format != xls::Format::Csv && isQuantityColumn(name));
        identifiers.push_back(isIdentifierColumn(name));
    }
    std::unique_ptr<xls::SheetWriter> writer = format == xls::Format::Csv && choices.csvForSpreadsheet
                                                   ? xls::openCsvForSpreadsheet(target, identifiers)
                                                   : xls::open(format, target);
    struct Abandon {
        std::unique_ptr<xls::SheetWriter>& w;
        bool keep = false;
        ~Abandon() {
            if (!keep && w) w->abandon();
        }
    } guard{writer};

    const int n = named.columnCount();
    std::vector<db::FieldInfo> fields;
    fields.reserve(size_t(n));
    std::vector<xls::Cell> cells(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        fields.push_back(db::describeColumn(named.columnName(i), named.declaredType(i)));
        cells[size_t(i)] = xls::Cell::ofText(named.columnName(i));
    }
    int all = int(total);
    observer.writingHeader(all);
    writer->writeRow(cells);

    RowPipe pipe(*writer, size_t(n), quantities);
    int done = 0;
    QElapsedTimer sinceYield;
    sinceYield.start();
    // Every row of the statement goes to the workbook; false: stopped.
    auto writeAll = [&](db::Statement& rows) {
        while (rows.next()) {
            Batch& batch = pipe.filling();
            for (int i = 0; i < n; ++i) readCell(rows, fields[size_t(i)], i, batch);
            pipe.rowDone();
            ++done;
            if (done > all) all = done;  // rows added since the count
            if (done == 1 || sinceYield.elapsed() >= kYieldMs) {
                if (!observer.batchWritten(done, all)) return false;
                sinceYield.restart();
            }
        }
        return true;
    };
    if (listed) {
        for (const qint64 rowid : *choices.rows) {
            listed->bind({rowid});
            if (!writeAll(*listed)) return Outcome::Stopped;
            listed->reset();
        }
    } else {
        for (const Group& group : groups) {
            db::Statement* rows = &named;
            if (group.name.isNull()) rows = unnamed.get();
            else named.bind({group.name});
            if (!writeAll(*rows)) return Outcome::Stopped;
        }
    }
    if (done == 0) return Outcome::NoRecords;  // removed since the count
    observer.saving();
    pipe.finish();
    guard.keep = true;
    observer.saved(done);
    return Outcome::Saved;
}

}  // namespace farmer_export
