#include "core/import/FarmerImport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <deque>
#include <optional>

#include "core/backup/BackupSeries.h"
#include "core/db/DbError.h"
#include "core/db/Identifier.h"
#include "core/db/Transaction.h"
#include "core/schema/History.h"
#include "core/ignore.h"
#include "core/import/ReadAhead.h"
#include "core/records/IdNumber.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/textrules.h"
#include "core/records/EditorChecks.h"

namespace farmer_import {

// what() hands out plain bytes, so the message is kept as UTF-8 and has to be decoded as UTF-8
// wherever it is shown.
ImportError::ImportError(const QString& description) : std::runtime_error(description.toUtf8().toStdString()) {}

namespace {

const QString kTable = QStringLiteral("农户详细资料");

// The width counts only when a single number stands in the brackets: VARCHAR(20) gives 20, while
// NUMERIC(10,2) and a type without brackets give -1, which callers take as no limit.
int declaredWidth(const QString& type) {
    static const QRegularExpression re(QStringLiteral("\\((\\d+)\\)"));
    const auto m = re.match(type);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

}  // namespace

// Names and their order come from the view, the declared types from the table. Both selects end in
// "limit 0" because only the column descriptions are wanted.
std::vector<Column> targetColumns(db::Connection& conn) {
    QHash<QString, QString> types;  // table column -> declared type
    {
        db::Statement st(conn, QStringLiteral("select * from %1 limit 0").arg(db::quoteIdentifier(kTable)));
        for (int i = 0; i < st.columnCount(); ++i) types.insert(st.columnName(i), st.declaredType(i).toUpper());
    }
    std::vector<Column> out;
    db::Statement view(conn, QStringLiteral("select * from v农户详细资料 limit 0"));
    for (int i = 0; i < view.columnCount(); ++i) {
        const QString name = view.columnName(i);
        if (!types.contains(name)) continue;  // 职务: no farmer keeps one
        const QString type = types.value(name);
        Column c;
        c.name = name;
        c.width = declaredWidth(type);
        // The columns known by name are tested before the types, so they keep their own treatment
        // whatever type they are declared with. A type that fits none of the tests is handled as
        // text.
        if (name == QStringLiteral("农户编号")) c.kind = Column::Key;
        else if (name == QStringLiteral("隶属部门")) c.kind = Column::Department;
        else if (name == QStringLiteral("合同编号")) c.kind = Column::Contract;
        else if (name == QStringLiteral("状态")) c.kind = Column::State;
        else if (name == QStringLiteral("照片路径")) c.kind = Column::Photo;
        else if (type.startsWith(QLatin1String("DATE"))) c.kind = Column::Date;
        else if (type.startsWith(QLatin1String("NUMERIC")) || type.startsWith(QLatin1String("INT")) ||
                 type.startsWith(QLatin1String("REAL")))
            c.kind = Column::Number;
        else c.kind = Column::Text;
        out.push_back(c);
    }
    return out;
}

// Brings a header and a column name to one form for comparing: outer spaces and one pair of square
// brackets go, full-width parentheses become plain ones, and case is folded. "[ 面积（亩） ]" and
// "面积(亩)" give the same key.
QString headerKey(const QString& header) {
    QString s = header.trimmed();
    if (s.size() >= 2 && s.startsWith(QLatin1Char('[')) && s.endsWith(QLatin1Char(']'))) s = s.mid(1, s.size() - 2).trimmed();
    s.replace(QChar(0xFF08), QLatin1Char('(')).replace(QChar(0xFF09), QLatin1Char(')'));
    return textrules::foldNoCase(s);
}

// Gives one entry per header: the index of its column, or -1 when no column fits. If two headers
// mean the same column the first one gets it and the later one is left out, so no column appears
// twice in the result.
std::vector<int> matchHeaders(const QStringList& headers, const std::vector<Column>& columns) {
    QHash<QString, int> byKey;
    for (int i = 0; i < int(columns.size()); ++i) byKey.insert(headerKey(columns[size_t(i)].name), i);
    std::vector<int> out;
    std::vector<bool> taken(columns.size(), false);
    for (const QString& h : headers) {
        const int i = byKey.value(headerKey(h), -1);
        if (i >= 0 && !taken[size_t(i)]) {
            taken[size_t(i)] = true;
            out.push_back(i);
        } else {
            out.push_back(-1);
        }
    }
    return out;
}

bool isIdentifierColumn(const QString& name) {
    return name == QStringLiteral("身份证号") || name == QStringLiteral("合同编号") || name == QStringLiteral("农户编号");
}

QString RowCheck::reasons() const {
    QStringList r;
    for (const auto& n : notes)
        if (n.refused) r << n.why;
    return r.join(QStringLiteral("；"));
}

QString RowCheck::warnings() const {
    QStringList r;
    for (const auto& n : notes)
        if (!n.refused && !n.info && !n.dropped) r << n.why;
    return r.join(QStringLiteral("；"));
}

QString displayText(const xls::Cell& c) {
    switch (c.kind) {
    case xls::Cell::Text: return c.text;
    case xls::Cell::Number:
        // Whole numbers below 1e15 are printed as integers. Everything else gets 15 significant
        // digits, which hides binary rounding (0.1 + 0.2 shows as 0.3) but turns a whole number of
        // 16 or more digits into exponent form.
        if (std::isfinite(c.number) && c.number == std::floor(c.number) && std::fabs(c.number) < 1e15)
            return QString::number(qint64(c.number));
        return QString::number(c.number, 'g', 15);
    case xls::Cell::Date:
        if (c.date.year() >= 1 && c.date.year() <= 9999) return c.date.toString(Qt::ISODate);  // the same, faster
        return c.date.toString(QStringLiteral("yyyy-MM-dd"));
    case xls::Cell::DateTime: return c.dateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case xls::Cell::Bool: return c.boolean ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case xls::Cell::Empty: break;
    }
    return {};
}

namespace {

// A cell of an identifier column that a spreadsheet stored as a number too
// long to keep its digits (it keeps 15): the refusal, empty when it is not.
QString lostDigits(const Column& col, const xls::Cell& cell, const QString& text) {
    static const QRegularExpression scientific(QStringLiteral("^[0-9](\\.[0-9]+)?[eE]\\+?[0-9]+\\z"));
    const bool asNumber = cell.kind == xls::Cell::Number && (!std::isfinite(cell.number) || std::fabs(cell.number) >= 1e15);
    const bool asText = cell.kind == xls::Cell::Text && (text.contains(QLatin1Char('E')) || text.contains(QLatin1Char('e'))) &&
                        scientific.match(text).hasMatch();
    if (!asNumber && !asText) return {};
    return QStringLiteral("%1在电子表格中存为数字,已丢失末尾的数字(读到“%2”):请把该列设为文本格式,重新输入后再导入")
        .arg(col.name, text.left(40));
}

// The texts of a total row (a ledger's last line sums its columns).
bool isTotalText(const QString& text) {
    // Most cells are ruled out at a glance (every cell of every row is asked).
    if (text.isEmpty() || text.size() > 12) return false;
    bool candidate = false;
    for (const QChar c : text)
        candidate = candidate || c == QChar(0x5408) || c == QChar(0x603B) || c == QChar(0x5C0F) || c == QChar(0x7D2F);
    if (!candidate) return false;
    QString t = text;
    t.remove(QLatin1Char(' ')).remove(QChar(0x3000)).remove(QLatin1Char(':')).remove(QChar(0xFF1A));
    static const QStringList words = {QStringLiteral("合计"),   QStringLiteral("总计"), QStringLiteral("小计"),
                                      QStringLiteral("总合计"), QStringLiteral("累计"), QStringLiteral("合计数")};
    return words.contains(t);
}

// A date of eight digits, as core banking systems write it (20200105).
QDate compactDate(const QString& digits) {
    if (digits.size() != 8) return {};
    for (const QChar c : digits)
        if (!c.isDigit() || c.unicode() > 127) return {};
    return QDate::fromString(digits, QStringLiteral("yyyyMMdd"));
}

// The Checker keeps one entry per folded name and hands out pointers to it. run() writes the id of
// a newly created department through that pointer, so later rows with the name find it as an
// existing one.
struct Department {
    qint64 id = -1;  // -1: to be created
    QString name;
    QString code;  // 机构号
};

// The folded 农户编号 of the rows taken so far, each with the first row that
// had it: the texts in one buffer and an open-addressed table of 16-byte
// slots. A million numbers take some 45 MB here, twice that in a QHash.
class SeenNumbers {
public:
    // The row that first had `key`, or 0 when it is new (`row` is then remembered for it).
    int firstOrAdd(QStringView key, int row) {
        // Growing at three quarters full keeps free slots in the table, without which the search
        // below might never end. With 1024 slots the 769th number triggers it: 769 * 4 = 3076 is
        // more than 3072. An empty table grows on its first number.
        if ((m_used + 1) * 4 > m_slots.size() * 3) grow();
        const size_t h = qHash(key);
        // The tag only spares needless text comparisons. Two different numbers may share one, so
        // the texts decide in the end.
        const quint32 tag = quint32(h >> 32) ^ quint32(h);
        // The mask stands in for a modulo and works because the slot count is a power of two: it
        // starts at 1024 and only doubles. A taken slot sends the search to the next one, and from
        // the last slot on to the first.
        for (size_t i = h & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
            Slot& s = m_slots[i];
            if (s.row == 0) {
                s = {tag, quint32(m_text.size()), quint32(key.size()), row};
                m_text.insert(m_text.end(), key.utf16(), key.utf16() + key.size());
                ++m_used;
                return 0;
            }
            if (s.tag == tag && s.length == quint32(key.size()) &&
                std::equal(key.utf16(), key.utf16() + key.size(), m_text.begin() + qsizetype(s.at)))
                return s.row;
        }
    }

private:
    // `at` and `length` count UTF-16 units in m_text. An offset is kept, not a pointer, because
    // the buffer moves when it grows.
    struct Slot {
        quint32 tag = 0, at = 0, length = 0;
        int row = 0;  // 0: free (sheet rows count from 1)
    };
    // Enters the numbers anew, since their places depend on the table's size. The old text is
    // moved aside first because firstOrAdd() appends to m_text while reading from it. The new
    // table is at most about three eighths full, so these calls do not grow it again.
    void grow() {
        std::vector<Slot> old(std::max<size_t>(1024, m_slots.size() * 2));
        old.swap(m_slots);
        m_used = 0;
        std::vector<char16_t> text;
        text.swap(m_text);
        for (const Slot& s : old)
            if (s.row) firstOrAdd(QStringView(text.data() + s.at, qsizetype(s.length)), s.row);
    }
    std::vector<Slot> m_slots;
    std::vector<char16_t> m_text;
    size_t m_used = 0;
};

// Checks rows and turns them into the values to bind, one per target column.
class Checker {
public:
    Checker(db::Connection& conn, std::vector<Column> columns, std::vector<int> mapping, const Options& options)
            : columns_(std::move(columns)),
              mapping_(std::move(mapping)),
              options_(options),
              existing_(conn, QStringLiteral("select rowid from 农户详细资料 where 农户编号 = ? limit 1")) {
        for (int i = 0; i < int(columns_.size()); ++i) {
            fileColumnOf_.push_back(-1);
        }
        for (int f = 0; f < int(mapping_.size()); ++f) {
            const int c = mapping_[size_t(f)];
            if (c >= 0 && c < int(columns_.size())) {
                if (fileColumnOf_[size_t(c)] >= 0)
                    throw ImportError(QStringLiteral("“%1”列只能对应文件中的一列。").arg(columns_[size_t(c)].name));
                fileColumnOf_[size_t(c)] = f;
            }
        }
        for (int c = 0; c < int(columns_.size()); ++c) {
            if (columns_[size_t(c)].kind == Column::Key) keyColumn_ = c;
            if (columns_[size_t(c)].kind == Column::Department) departmentColumn_ = c;
            if (columns_[size_t(c)].kind == Column::Contract) contractColumn_ = c;
            identifier_.push_back(isIdentifierColumn(columns_[size_t(c)].name));
        }
        if (keyColumn_ < 0 || fileColumnOf_[size_t(keyColumn_)] < 0)
            throw ImportError(QStringLiteral("文件中没有对应“农户编号”的列,无法导入。"));
        db::Statement st(conn, QStringLiteral("select id, 隶属部门, 机构号 from 隶属部门") +
                                   conn.dialect().orderBy({{QStringLiteral("层次")}, {QStringLiteral("id")}}));
        while (st.next()) {
            const QString key = textrules::foldNoCase(textrules::trimSpaces(st.text(1)));
            if (!departments_.contains(key)) departments_.insert(key, {st.int64(0), st.text(1), st.text(2)});
        }
        if (options_.createDepartments) {
            const QString parent = textrules::trimSpaces(options_.parentDepartment);
            if (!parent.isEmpty() && !departments_.contains(textrules::foldNoCase(parent)))
                throw ImportError(QStringLiteral("上层部门“%1”不存在。").arg(parent));
        }
    }

    const std::vector<Column>& columns() const { return columns_; }
    // No farmer in the archive: resolve() asks it for none.
    void archiveStartsEmpty() { archiveEmpty_ = true; }
    int fileColumnOf(int column) const { return fileColumnOf_[size_t(column)]; }
    bool mapped(int column) const { return fileColumnOf_[size_t(column)] >= 0; }
    int keyColumn() const { return keyColumn_; }
    int departmentColumn() const { return departmentColumn_; }
    int contractColumn() const { return contractColumn_; }

    // A row checked as far as it can be without the database: every cell's
    // value and notes; what needs the database (the department, the
    // number's duplicates and existing farmer) is left to resolve().
    // prepare() uses nothing but the checker's settings: rows may be
    // prepared on another thread while earlier ones are resolved.
    struct Prepared {
        RowCheck check;
        db::Params values;
        QString key;
        QString department;         // trimmed, when the column is mapped
        size_t departmentNote = 0;  // where its note goes among the notes
    };
    void prepare(const std::vector<xls::Cell>& cells, int row, Prepared* out) const {
        Prepared& p = *out;
        RowCheck& r = p.check;
        r = RowCheck();
        r.row = row;
        p.key.clear();
        p.department.clear();
        p.departmentNote = 0;
        db::Params* values = &p.values;
        values->assign(columns_.size(), QVariant());
        auto refuse = [&](int column, const QString& why) { r.notes.push_back({fileColumnOf_[size_t(column)], true, why}); };
        auto warn = [&](int column, const QString& why) { r.notes.push_back({fileColumnOf_[size_t(column)], false, why}); };
        auto cellOf = [&](int column) -> const xls::Cell& {
            static const xls::Cell none;
            const int f = fileColumnOf_[size_t(column)];
            return f >= 0 && size_t(f) < cells.size() ? cells[size_t(f)] : none;
        };

        // Rows that are no farmer's: a total row (its 农户编号 empty or the
        // word itself), a line with a single text (notes, who made the list).
        {
            const QString keyText = textrules::trimSpaces(displayText(cellOf(keyColumn_)));
            int own = 0;
            bool total = false;
            for (const xls::Cell& cell : cells) {
                if (cell.kind == xls::Cell::Empty) continue;
                ++own;
                if (cell.kind == xls::Cell::Text && !total && isTotalText(cell.text)) total = true;
            }
            const bool label = keyText.contains(QLatin1Char(':')) || keyText.contains(QChar(0xFF1A));  // 制表人:...
            if ((keyText.isEmpty() || isTotalText(keyText)) && total) r.ignored = QStringLiteral("合计行,已略过");
            else if (own <= 1 && (keyText.isEmpty() || label)) r.ignored = QStringLiteral("只有一处文字,不是农户,已略过");
            if (!r.ignored.isEmpty()) {
                r.action = RowCheck::Ignore;
                return;
            }
        }

        for (int c = 0; c < int(columns_.size()); ++c) {
            const Column& col = columns_[size_t(c)];
            if (!mapped(c)) {
                if (col.kind == Column::State) (*values)[size_t(c)] = QString();
                continue;
            }
            const xls::Cell& cell = cellOf(c);
            const QString raw = displayText(cell);
            const QString text = textrules::trimSpaces(raw);
            QVariant& v = (*values)[size_t(c)];
            if (identifier_[size_t(c)]) {
                const QString lost = lostDigits(col, cell, text);
                if (!lost.isEmpty() && col.kind != Column::Key && options_.dropLostDigits) {
                    // The row without this cell: its value stays null, and
                    // an update leaves the stored one as it is.
                    const QString why = QStringLiteral("在电子表格中存为数字,已丢失末尾的数字,该单元格未导入");
                    r.notes.push_back({fileColumnOf_[size_t(c)], false, col.name + why, false, true});
                    r.dropped.push_back({row, col.name, text.left(40), why});
                    continue;
                }
                if (!lost.isEmpty()) {
                    refuse(c, lost);
                    if (col.kind == Column::Key) p.key = text;
                    continue;
                }
            }
            switch (col.kind) {
            case Column::Key:
                p.key = text;
                if (text.isEmpty()) refuse(c, QStringLiteral("农户编号为空"));
                else if (col.width >= 0 && text.size() > col.width) refuse(c, QStringLiteral("农户编号超过 %1 个字符").arg(col.width));
                v = text;
                break;
            case Column::Department:
                if (text.isEmpty()) refuse(c, QStringLiteral("隶属部门为空"));
                p.department = text;
                p.departmentNote = r.notes.size();
                break;
            case Column::Date: {
                if (text.isEmpty()) break;
                QDate d;
                if (cell.kind == xls::Cell::Date) d = cell.date;
                else if (cell.kind == xls::Cell::DateTime) d = cell.dateTime.date();
                else if (cell.kind == xls::Cell::Number && cell.number >= 10000101 && cell.number <= 99991231)
                    d = compactDate(text);  // 20200105 (a serial number this large names no day)
                else if (cell.kind == xls::Cell::Number) d = sheetin::dateFromSerial(cell.number).date();
                else {
                    d = records::readDate(text);
                    if (!d.isValid()) d = compactDate(text);
                    if (!d.isValid()) {
                        const QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
                        if (dt.isValid()) d = dt.date();
                    }
                }
                if (d.isValid()) v = d.year() >= 1 && d.year() <= 9999 ? d.toString(Qt::ISODate) : d.toString(QStringLiteral("yyyy-MM-dd"));
                else refuse(c, QStringLiteral("%1“%2”不是日期").arg(col.name, text.left(40)));
                break;
            }
            case Column::Number:
                if (text.isEmpty()) break;
                if (cell.kind == xls::Cell::Number && std::isfinite(cell.number)) {
                    if (cell.number == std::floor(cell.number) && std::fabs(cell.number) < 9e15) v = qint64(cell.number);
                    else v = cell.number;
                } else if (cell.kind == xls::Cell::Text && records::readsAsNumber(text)) {
                    v = text;
                } else {
                    refuse(c, QStringLiteral("%1“%2”不是数字").arg(col.name, text.left(40)));
                }
                break;
            case Column::State:
                // Stored as it stands: neither trimmed nor null.
                if (col.width >= 0 && raw.size() > col.width) refuse(c, QStringLiteral("%1超过 %2 个字符").arg(col.name).arg(col.width));
                v = raw;
                break;
            case Column::Photo:
            case Column::Contract:
            case Column::Text:
                if (col.width >= 0 && text.size() > col.width) refuse(c, QStringLiteral("%1超过 %2 个字符").arg(col.name).arg(col.width));
                if (!text.isEmpty()) v = text;
                if (col.name == QStringLiteral("身份证号") && !text.isEmpty()) {
                    const QString problem = records::idNumberProblem(records::checkIdNumber(text, today_));
                    if (!problem.isEmpty()) warn(c, problem);
                }
                break;
            }
        }
    }

    // The rest of the check, on the connection's thread: the department (found
    // or, when allowed, to be created), the number against the earlier rows
    // and the archive. Fills `existingRowid` and `department`.
    void resolve(Prepared& p, qint64* existingRowid, Department** department) {
        RowCheck& r = p.check;
        *existingRowid = -1;
        *department = nullptr;
        if (r.action == RowCheck::Ignore) return;
        if (departmentColumn_ >= 0 && mapped(departmentColumn_) && !p.department.isEmpty()) {
            const int c = departmentColumn_;
            const Column& col = columns_[size_t(c)];
            const QString& text = p.department;
            std::optional<CellNote> note;
            if (auto it = departments_.find(textrules::foldNoCase(text)); it != departments_.end()) {
                *department = &it.value();
            } else if (!options_.createDepartments) {
                note = CellNote{fileColumnOf_[size_t(c)], true, QStringLiteral("部门“%1”不存在").arg(text)};
            } else if (col.width >= 0 && text.size() > col.width) {
                note = CellNote{fileColumnOf_[size_t(c)], true, QStringLiteral("部门名“%1”超过 %2 个字符").arg(text).arg(col.width)};
            } else if (text == QStringLiteral("无上层")) {
                note = CellNote{fileColumnOf_[size_t(c)], true, QStringLiteral("部门名不能是“无上层”")};
            } else {
                auto added = departments_.insert(textrules::foldNoCase(text), {-1, text, QString()});
                *department = &added.value();
                note = CellNote{fileColumnOf_[size_t(c)], false, QStringLiteral("新建部门“%1”").arg(text), true};
            }
            if (note) r.notes.insert(r.notes.begin() + qsizetype(p.departmentNote), *note);
        }
        auto refuse = [&](int column, const QString& why) { r.notes.push_back({fileColumnOf_[size_t(column)], true, why}); };
        const QString& key = p.key;
        const int row = r.row;

        bool refused = false;
        for (const auto& n : r.notes) refused = refused || n.refused;
        if (!refused && !key.isEmpty()) {
            const QString folded = textrules::foldNoCase(key);
            const int first = seen_.firstOrAdd(folded, row);
            if (first) {
                refuse(keyColumn_, QStringLiteral("农户编号与第 %1 行重复").arg(first));
                refused = true;
            }
        }
        if (!refused) {
            if (!archiveEmpty_) {
                existing_.bind({key});
                if (existing_.next()) *existingRowid = existing_.int64(0);
                existing_.reset();
            }
            if (*existingRowid >= 0) {
                r.action = options_.existing == Existing::Update ? RowCheck::Update : RowCheck::Skip;
            } else if (!*department) {
                if (departmentColumn_ >= 0 && !mapped(departmentColumn_)) {
                    r.notes.push_back({-1, true, QStringLiteral("文件中没有隶属部门")});
                    refused = true;
                }
                r.action = refused ? RowCheck::Refuse : RowCheck::Add;
            } else {
                r.action = RowCheck::Add;
            }
        }
        if (refused) r.action = RowCheck::Refuse;
    }

    // Checks one row; fills `values` (one per target column) and `existingRowid`.
    RowCheck check(const std::vector<xls::Cell>& cells, int row, db::Params* values, qint64* existingRowid, Department** department) {
        Prepared p;
        prepare(cells, row, &p);
        resolve(p, existingRowid, department);
        *values = std::move(p.values);
        return std::move(p.check);
    }

private:
    std::vector<Column> columns_;
    std::vector<int> mapping_;
    std::vector<int> fileColumnOf_;
    Options options_;
    db::Statement existing_;
    QHash<QString, Department> departments_;  // by folded name
    SeenNumbers seen_;                        // folded 农户编号 -> first row
    const QDate today_ = QDate::currentDate();
    std::vector<bool> identifier_;
    int keyColumn_ = -1, departmentColumn_ = -1, contractColumn_ = -1;
    bool archiveEmpty_ = false;
};

// A sheet with the rows read while its header was looked for, handed out
// again before the rest.
class Prefetched final : public sheetin::SheetSource {
public:
    explicit Prefetched(std::unique_ptr<sheetin::SheetSource> source) : source_(std::move(source)) {}
    bool next(std::vector<xls::Cell>* cells, int* rowNumber) override {
        if (!rows_.empty()) {
            *cells = std::move(rows_.front().first);
            *rowNumber = rows_.front().second;
            rows_.pop_front();
            return true;
        }
        return source_->next(cells, rowNumber);
    }
    int permille() const override { return source_->permille(); }
    sheetin::Encoding encoding() const override { return source_->encoding(); }
    QString sheetName() const override { return source_->sheetName(); }
    bool unappliedMerges() const override { return source_->unappliedMerges(); }
    // The next row of the sheet itself, past what is kept.
    bool readOn(std::vector<xls::Cell>* cells, int* rowNumber) { return source_->next(cells, rowNumber); }
    std::deque<std::pair<std::vector<xls::Cell>, int>> rows_;

private:
    std::unique_ptr<sheetin::SheetSource> source_;
};

struct Opened {
    std::unique_ptr<Prefetched> source;
    QStringList sheets;
    int sheet = 0;
    QStringList headers;
    int headerRow = 0;
    int matched = 0;  // header texts that name a column
    // "文件" or "工作表“名”", for messages.
    QString where() const {
        const QString name = source ? source->sheetName() : QString();
        return name.isEmpty() && sheets.size() <= 1 ? QStringLiteral("文件") : QStringLiteral("工作表“%1”").arg(name);
    }
};

QStringList headerTexts(const std::vector<xls::Cell>& cells) {
    QStringList out;
    for (const auto& c : cells) out << textrules::trimSpaces(displayText(c));
    return out;
}

int matchCount(const QStringList& headers, const std::vector<Column>& columns) {
    int n = 0;
    for (int i : matchHeaders(headers, columns)) n += i >= 0;
    return n;
}

// One sheet with its header row: the row asked for, or the best of the first rows.
Opened openSheetHeader(const QString& path, const Options& options, int sheet, const QStringList& sheets,
                       const std::vector<Column>& columns, bool mergesAfterRows = false) {
    Opened o;
    o.sheets = sheets;
    o.sheet = sheet;
    o.source = std::make_unique<Prefetched>(sheetin::openSheet(path, options.encoding, sheet, mergesAfterRows));
    auto& rows = o.source->rows_;
    std::vector<xls::Cell> cells;
    int row = 0;
    if (options.headerRow > 0) {
        while (o.source->readOn(&cells, &row) && row <= options.headerRow) {
            if (row == options.headerRow) {
                o.headerRow = row;
                o.headers = headerTexts(cells);
                o.matched = matchCount(o.headers, columns);
                return o;
            }
        }
        if (row > options.headerRow) rows.emplace_back(std::move(cells), row);
        throw ImportError(QStringLiteral("%1的第 %2 行是空行或不存在,不能作为表头。").arg(o.where()).arg(options.headerRow));
    }
    while (int(rows.size()) < kHeaderSearchRows && o.source->readOn(&cells, &row)) rows.emplace_back(cells, row);
    if (rows.empty())
        throw ImportError(o.where() == QStringLiteral("文件") ? QStringLiteral("文件中没有任何内容。")
                                                              : QStringLiteral("%1中没有任何内容。").arg(o.where()));
    size_t best = 0;
    int bestCount = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const int n = matchCount(headerTexts(rows[i].first), columns);
        if (n > bestCount) {
            bestCount = n;
            best = i;
        }
    }
    o.headerRow = rows[best].second;
    o.headers = headerTexts(rows[best].first);
    o.matched = bestCount;
    rows.erase(rows.begin(), rows.begin() + qsizetype(best) + 1);
    return o;
}

// mergesAfterRows (see sheetin::openSheet) only where it cannot change which
// sheet is read: the sheet named, or the only one.
Opened openWithHeader(const QString& path, const Options& options, const std::vector<Column>& columns, bool mergesAfterRows = false) {
    const QStringList sheets = sheetin::sheetNames(path);
    const QString wanted = options.sheet.trimmed();
    if (!wanted.isEmpty()) {
        int index = int(sheets.indexOf(wanted));
        bool number = false;
        const int n = wanted.toInt(&number);
        if (index < 0 && number && n >= 1 && n <= sheets.size()) index = n - 1;
        if (index < 0 && sheets.size() == 1 && sheets[0].isEmpty())
            throw ImportError(QStringLiteral("CSV 文件只有一个工作表,没有工作表“%1”。").arg(wanted));
        if (index < 0) {
            QStringList named;
            for (const QString& s : sheets) named << QStringLiteral("“%1”").arg(s);
            throw ImportError(QStringLiteral("工作簿中没有名为“%1”的工作表(有:%2)。").arg(wanted, named.join(QStringLiteral("、"))));
        }
        return openSheetHeader(path, options, index, sheets, columns, mergesAfterRows);
    }
    if (sheets.size() <= 1) return openSheetHeader(path, options, 0, sheets, columns, mergesAfterRows);
    // The sheet whose header names the most columns (a cover sheet names none).
    std::optional<Opened> best;
    std::optional<ImportError> firstEmpty;
    for (int i = 0; i < sheets.size(); ++i) {
        try {
            Opened o = openSheetHeader(path, options, i, sheets, columns);
            if (!best || o.matched > best->matched) best = std::move(o);
        } catch (const ImportError& e) {
            if (!firstEmpty) firstEmpty = e;  // an empty sheet, or one without the row asked for
        }
    }
    if (!best) throw *firstEmpty;
    return std::move(*best);
}

// Refused before anything is done: no column gives the farmer's number.
void requireKey(const Opened& o, const std::vector<Column>& columns, const std::vector<int>& mapping) {
    for (int c : mapping)
        if (c >= 0 && c < int(columns.size()) && columns[size_t(c)].kind == Column::Key) return;
    QString text = QStringLiteral("%1中没有对应“农户编号”的列,无法导入。").arg(o.where());
    if (o.headerRow > 1 || o.sheets.size() > 1) text += QStringLiteral("(表头取自%1第 %2 行)").arg(o.where()).arg(o.headerRow);
    throw ImportError(text);
}

// A sheet's read error with the sheet it is in.
[[noreturn]] void rethrowInSheet(const Opened& o, const sheetin::ReadError& e) {
    if (o.sheets.size() <= 1) throw e;
    throw sheetin::ReadError(QStringLiteral("%1:%2").arg(o.where(), e.description()));
}

std::vector<int> mappingFor(const Options& options, const QStringList& headers, const std::vector<Column>& columns) {
    std::vector<int> m = options.mapping.empty() ? matchHeaders(headers, columns) : options.mapping;
    // A mapping given by the caller may be shorter or longer than the header. Columns it does not
    // mention count as unmapped, and entries beyond the last header are dropped.
    m.resize(size_t(headers.size()), -1);
    return m;
}

// A larger page cache for the length of an import: the indexes of 农户详细资料
// take their rows in no order, and with the engine's small default cache
// nearly every insert would write out and read back pages of them. The
// connection's own size is restored afterwards (which frees the pages).
class PageCache {
public:
    // 32 * 1024 KiB is 32 MiB. It is passed as a negative number because SQLite reads a negative
    // cache_size as KiB and a positive one as pages.
    static constexpr int kImportKiB = 32 * 1024;
    explicit PageCache(db::Connection& conn) : m_conn(conn) {
        if (conn.engine() != db::Engine::SQLite) return;  // a server's cache is its own
        m_active = true;
        db::Statement current(conn, QStringLiteral("pragma cache_size"));
        if (current.next()) m_old = current.int64(0);
        set(-kImportKiB);
    }
    ~PageCache() {
        // Only memory is at stake: the larger cache stays until the connection closes.
        if (m_active) ignoringErrors("the page cache's size could not be set back after an import", [this] { set(m_old); });
    }
    // A copy would set the size back a second time, perhaps while the import is still running.
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;

private:
    void set(qint64 size) {
        db::Statement st(m_conn, QStringLiteral("pragma cache_size = %1").arg(size));
        st.next();
    }
    db::Connection& m_conn;
    qint64 m_old = -2000;
    bool m_active = false;
};

// Into an empty 农户详细资料 the rows go faster without their indexes (姓名,
// 身份证号, 部门, 农户编号: their keys come in no order), made again after the
// last row in one sorted pass each. Only plain indexes are put aside, never
// one that keeps a rule (unique); the check of each row then needs none (the
// archive had no farmer, and the checker keeps the file's numbers itself).
// All of it happens inside the import's transaction: a stopped or failed
// import rolls it back with the rows.
class DeferredIndexes {
public:
    explicit DeferredIndexes(db::Connection& conn) : m_conn(conn) {
        if (conn.engine() != db::Engine::SQLite) return;  // a server keeps its indexes
        {
            db::Statement any(conn, QStringLiteral("select exists (select 1 from 农户详细资料)"));
            if (!any.next() || any.int64(0) != 0) return;
        }
        m_empty = true;
        std::vector<std::pair<QString, QString>> plain;  // name, its statement
        {
            db::Statement list(conn,
                               QStringLiteral("select l.name, m.sql from pragma_index_list(?) l "
                                              "join sqlite_master m on m.type = 'index' and m.name = l.name "
                                              "where l.origin = 'c' and l.\"unique\" = 0 and l.partial = 0 and m.sql is not null"),
                               {kTable});
            while (list.next()) plain.emplace_back(list.text(0), list.text(1));
        }
        QStringList names;
        for (const auto& [name, sql] : plain) {
            names << name;
            m_sql << sql;
        }
        for (const QString& name : names) m_conn.execute(QStringLiteral("drop index ") + db::quoteIdentifier(name));
    }
    // The farmers' table was empty when the import began (on the file).
    bool intoEmptyTable() const { return m_empty; }
    // Makes the indexes put aside again (before the commit).
    void rebuild() {
        for (const QString& sql : m_sql) m_conn.execute(sql);
        m_sql.clear();
    }

private:
    db::Connection& m_conn;
    QStringList m_sql;
    bool m_empty = false;
};

// Shortens runs of consecutive rows: 2, 3, 4, 7 becomes "2-4, 7". The rows must be in rising
// order, as run() collects them, for the runs to be found.
QString rowList(const std::vector<int>& rows) {
    QStringList parts;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        parts << (i == j ? QString::number(rows[i]) : QStringLiteral("%1-%2").arg(rows[i]).arg(rows[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace

Preview preview(db::Connection& conn, const QString& path, const Options& options, int rows) {
    Preview p;
    p.columns = targetColumns(conn);
    Opened o = openWithHeader(path, options, p.columns);
    p.sheets = o.sheets;
    p.sheet = o.sheet;
    p.headerRow = o.headerRow;
    p.headers = o.headers;
    p.mapping = mappingFor(options, o.headers, p.columns);
    p.encoding = o.source->encoding();
    requireKey(o, p.columns, p.mapping);
    Checker checker(conn, p.columns, p.mapping, options);
    // What an update changes: the stored values of the columns the file fills.
    QStringList names;
    std::vector<int> shownColumns;
    for (int c = 0; c < int(p.columns.size()); ++c) {
        if (!checker.mapped(c) || p.columns[size_t(c)].kind == Column::Key) continue;
        names << db::quoteIdentifier(p.columns[size_t(c)].name);
        shownColumns.push_back(c);
    }
    std::optional<db::Statement> stored;
    if (!names.isEmpty())
        stored.emplace(conn, QStringLiteral("select %1 from 农户详细资料 where rowid = ?").arg(names.join(QLatin1Char(','))));
    db::Statement departmentName(conn, QStringLiteral("select 隶属部门 from 隶属部门 where id = ?"));
    std::vector<xls::Cell> cells;
    db::Params values;
    qint64 rowid;
    Department* department;
    int row = 0;
    try {
        while (int(p.checks.size()) < rows && o.source->next(&cells, &row)) {
            std::vector<QString> shown;
            for (const auto& c : cells) shown.push_back(displayText(c));
            shown.resize(std::max(shown.size(), size_t(p.headers.size())));
            p.cells.push_back(std::move(shown));
            RowCheck check = checker.check(cells, row, &values, &rowid, &department);
            if (check.action == RowCheck::Update && stored) {
                stored->bind({rowid});
                if (stored->next()) {
                    for (size_t i = 0; i < shownColumns.size(); ++i) {
                        const Column& col = p.columns[size_t(shownColumns[i])];
                        const bool dropped = std::any_of(check.dropped.begin(), check.dropped.end(),
                                                         [&](const DroppedCell& d) { return d.column == col.name; });
                        if (dropped) continue;  // the stored value stays
                        QVariant after = values[size_t(shownColumns[i])];
                        QString before = stored->text(int(i));
                        if (col.kind == Column::Department) {
                            const qint64 id = stored->int64(int(i));
                            departmentName.bind({id});
                            before = departmentName.next() ? departmentName.text(0) : before;
                            departmentName.reset();
                            if (!department || department->id == id) continue;
                            after = department->name;
                        } else if (after.isNull() || (col.kind == Column::State && after.toString().isEmpty())) {
                            if (!options.clearEmpty || stored->isNull(int(i))) continue;
                        }
                        const QString afterText = after.toString();
                        if (afterText != before || after.isNull() != stored->isNull(int(i)))
                            check.changes.push_back({col.name, before, afterText});
                    }
                }
                stored->reset();
            }
            p.checks.push_back(std::move(check));
        }
    } catch (const sheetin::ReadError& e) {
        rethrowInSheet(o, e);
    }
    return p;
}

namespace {

struct SafetyBackup {
    QString file;
    qint64 ms = 0;
};

// One reading of the file into the archive (see run()). With
// mergesAfterRows, a sheet found at its end to have merged ranges sets
// *readAgain and writes nothing.
Report importOnce(db::Connection& conn, const QString& path, const Options& options, const Progress& progress, bool mergesAfterRows,
                  SafetyBackup* made, bool* readAgain) {
    const std::vector<Column> columns = targetColumns(conn);
    Opened o = openWithHeader(path, options, columns, mergesAfterRows);
    const std::vector<int> mapping = mappingFor(options, o.headers, columns);
    requireKey(o, columns, mapping);
    Report report;
    report.file = QFileInfo(path).fileName();
    report.sheet = o.source->sheetName();
    report.headerRow = o.headerRow;
    if (!options.backupFolder.isEmpty()) {
        // The copy to go back to: nothing is written without it (one copy
        // when the file is read twice).
        if (made->file.isEmpty()) {
            QElapsedTimer took;
            took.start();
            try {
                made->file = backup::backupBeforeChange(conn.path(), conn.engine() != db::Engine::SQLite, options.backupFolder,
                                                        QDateTime::currentDateTime());
            } catch (const db::DbError& e) {
                throw ImportError(QStringLiteral("导入前未能备份数据库,没有导入任何记录:%1").arg(e.description()));
            }
            made->ms = took.elapsed();
        }
        report.backup = made->file;
        report.backupMs = made->ms;
    }

    bool wholeIndex = false;
    {
        PageCache cache(conn);
        db::Transaction import(conn);
        // One entry of the change history for the whole import, the
        // farmers' own entries under it.
        history::Batch batch(conn, QStringLiteral("导入"), report.file);
        // Every 农户编号 locked as a save locks its own: no other import or
        // save adds or renumbers a farmer until this commits (they wait, and
        // then find these numbers), so the check of each row below holds at
        // the commit. The file's write transaction keeps every other writer out.
        if (const QString lock = conn.dialect().lockEveryValueUntilCommit(); !lock.isEmpty()) db::Statement(conn, lock).next();
        DeferredIndexes indexes(conn);
        Checker checker(conn, columns, mapping, options);
        // Into an archive without farmers (the write transaction keeps every
        // other writer out) a number can only be there from an earlier row of
        // the file, which the checker's own list of numbers finds.
        if (indexes.intoEmptyTable()) checker.archiveStartsEmpty();
        // One insert with every column; one update with the columns the file fills.
        QStringList names, marks, sets;
        for (const Column& c : columns) {
            names << db::quoteIdentifier(c.name);
            marks << QStringLiteral("?");
        }
        // An empty cell (a null) keeps the stored value unless clearing was asked for.
        std::vector<int> updated;
        for (int c = 0; c < int(columns.size()); ++c) {
            const bool derivedContract = columns[size_t(c)].kind == Column::Contract;
            const QString name = db::quoteIdentifier(columns[size_t(c)].name);
            if (checker.mapped(c) && !options.clearEmpty) {
                sets << QStringLiteral("%1 = coalesce(?, %1)").arg(name);
                updated.push_back(c);
            } else if (checker.mapped(c) || derivedContract) {
                sets << name + QStringLiteral(" = ?");
                updated.push_back(c);
            }
        }
        // A row whose cells were dropped is updated without their columns
        // (one statement for each set of them met, made when first met).
        struct PartialUpdate {
            std::unique_ptr<db::Statement> statement;
            std::vector<int> columns;
        };
        std::map<std::vector<int>, PartialUpdate> partialUpdates;
        auto updateWithout = [&](const std::vector<int>& left) -> PartialUpdate& {
            PartialUpdate& u = partialUpdates[left];
            if (!u.statement) {
                QStringList kept;
                for (size_t i = 0; i < updated.size(); ++i) {
                    if (std::find(left.begin(), left.end(), updated[i]) != left.end()) continue;
                    kept << sets[qsizetype(i)];
                    u.columns.push_back(updated[i]);
                }
                u.statement = std::make_unique<db::Statement>(
                    conn, QStringLiteral("update 农户详细资料 set %1 where rowid = ?").arg(kept.join(QLatin1Char(','))));
            }
            return u;
        };
        const int stateColumn = [&] {
            for (int c = 0; c < int(columns.size()); ++c)
                if (columns[size_t(c)].kind == Column::State) return c;
            return -1;
        }();
        db::Statement insert(
            conn,
            QStringLiteral("insert into 农户详细资料 (%1) values (%2)").arg(names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))), {},
            db::InsertedKey::Wanted);
        db::Statement update(conn, QStringLiteral("update 农户详细资料 set %1 where rowid = ?").arg(sets.join(QLatin1Char(','))));
        db::Statement current(
            conn,
            QStringLiteral("select f.农户编号, d.机构号 from 农户详细资料 f left join 隶属部门 d on d.id = f.隶属部门 where f.rowid = ?"));
        // Into an empty archive the text index of the rows is made by threads
        // of its own while they go in, and put in whole before the commit (ten
        // times quicker than row by row).
        textindex::Writer index(conn, indexes.intoEmptyTable());
        // Where the indexed texts are among the values (-1: not imported).
        std::array<int, 5> indexedText;
        for (int i = 0; i < 5; ++i) {
            indexedText[size_t(i)] = -1;
            for (int c = 0; c < int(columns.size()); ++c)
                if (columns[size_t(c)].name == textindex::columns().value(i)) indexedText[size_t(i)] = c;
        }
        db::Statement addDepartment(conn, QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) values (?, ?, ?)"), {},
                                    db::InsertedKey::Wanted);
        const QString parent = textrules::trimSpaces(options.parentDepartment);
        int parentLevel = 0;
        if (options.createDepartments && !parent.isEmpty()) {
            db::Statement st(conn,
                             QStringLiteral("select 层次, 隶属部门 from 隶属部门 where 隶属部门 = ?") +
                                 conn.dialect().orderBy({{QStringLiteral("层次")}, {QStringLiteral("id")}}) + QStringLiteral(" limit 1"),
                             {parent});
            if (st.next()) parentLevel = int(st.int64(0));
        }
        const int keyColumn = checker.keyColumn();
        const int departmentColumn = checker.departmentColumn();
        const int contractColumn = checker.contractColumn();

        QElapsedTimer clock;
        clock.start();
        // The file is read on one thread and its rows prepared on another;
        // here they are resolved against the archive and written.
        struct Read {
            std::vector<xls::Cell> cells;
            int row = 0, permille = 0;
        };
        struct Item {
            std::vector<xls::Cell> cells;
            Checker::Prepared prepared;
            int permille = 0;
        };
        sheetin::SheetSource& source = *o.source;
        ReadAhead<Read> read([&source](Read& r) {
            if (!source.next(&r.cells, &r.row)) return false;
            r.permille = source.permille();
            return true;
        });
        ReadAhead<Item> rows([&read, &checker](Item& item) {
            Read* r = read.next();
            if (!r) return false;
            item.cells.swap(r->cells);  // the read item keeps the old cells to fill again
            checker.prepare(item.cells, r->row, &item.prepared);
            item.permille = r->permille;
            return true;
        });
        qint64 rowid;
        Department* department;
        int sinceCheck = 0;
        try {
            while (Item* item = rows.next()) {
                if (progress && ++sinceCheck >= 256) {
                    sinceCheck = 0;
                    if (clock.elapsed() >= 25) {
                        clock.restart();
                        if (!progress(item->permille)) {
                            // Stopped: the transaction rolls back, nothing is imported.
                            Report stopped;
                            stopped.file = report.file;
                            stopped.stopped = true;
                            return stopped;
                        }
                    }
                }
                Checker::Prepared& prepared = item->prepared;
                checker.resolve(prepared, &rowid, &department);
                const RowCheck& check = prepared.check;
                db::Params& values = prepared.values;
                const int row = check.row;
                if (check.action == RowCheck::Ignore) {
                    ++report.ignored;
                    report.ignoredRows.emplace_back(row, check.ignored);
                    continue;
                }
                const QString warnings = check.warnings();
                if (!warnings.isEmpty()) report.warnings.emplace_back(row, warnings);
                if (check.action == RowCheck::Refuse) {
                    ++report.refused;
                    report.refusedRows.emplace_back(row, check.reasons());
                    continue;
                }
                if (check.action == RowCheck::Skip) {
                    ++report.skipped;
                    report.skippedRows.push_back(row);
                    continue;
                }
                if (department && department->id < 0) {
                    if (parentLevel >= 5) throw ImportError(QStringLiteral("上层部门“%1”已在第 5 层,不能再建下层部门。").arg(parent));
                    addDepartment.bind({department->name, parent, parentLevel + 1});
                    addDepartment.next();
                    department->id = addDepartment.insertedKey();
                    report.createdDepartments << department->name;
                }
                if (department) values[size_t(departmentColumn)] = department->id;
                std::vector<int> droppedColumns;
                for (const DroppedCell& d : check.dropped) {
                    for (int c = 0; c < int(columns.size()); ++c)
                        if (columns[size_t(c)].name == d.column) droppedColumns.push_back(c);
                    report.droppedCells.push_back(d);
                }
                std::sort(droppedColumns.begin(), droppedColumns.end());
                const bool contractDropped =
                    std::find(droppedColumns.begin(), droppedColumns.end(), contractColumn) != droppedColumns.end();
                // 合同编号 not in the file (or empty there): the department's 机构号
                // and the number, as the editor forms it.
                const bool keepContract =
                    check.action == RowCheck::Update && checker.mapped(contractColumn) && (!options.clearEmpty || contractDropped);
                if (contractColumn >= 0 && values[size_t(contractColumn)].isNull() && !keepContract) {
                    QString code = department ? department->code : QString();
                    QString key = values[size_t(keyColumn)].toString();
                    if (check.action == RowCheck::Update && (!department || !checker.mapped(keyColumn))) {
                        current.bind({rowid});
                        if (current.next()) {
                            if (!department) code = current.text(1);
                            if (!checker.mapped(keyColumn)) key = current.text(0);
                        }
                        current.reset();
                    }
                    values[size_t(contractColumn)] = textrules::storedText(code + key, columns[size_t(contractColumn)].width);
                }
                if (check.action == RowCheck::Add) {
                    insert.bind(values);
                    insert.next();
                    std::array<const QVariant*, 5> texts{};
                    for (size_t i = 0; i < texts.size(); ++i)
                        if (indexedText[i] >= 0) texts[i] = &values[size_t(indexedText[i])];
                    index.added(insert.insertedKey(), texts);
                    ++report.added;
                    report.addedRows.push_back(row);
                } else {
                    db::Statement* statement = &update;
                    const std::vector<int>* set = &updated;
                    if (!droppedColumns.empty()) {
                        PartialUpdate& partial = updateWithout(droppedColumns);
                        statement = partial.statement.get();
                        set = &partial.columns;
                    }
                    db::Params p;
                    for (int c : *set) {
                        const bool emptyState = c == stateColumn && !options.clearEmpty && values[size_t(c)].toString().isEmpty();
                        p.push_back(emptyState ? QVariant() : values[size_t(c)]);
                    }
                    p.push_back(rowid);
                    index.before(rowid);
                    statement->bind(p);
                    statement->next();
                    index.written(rowid);
                    ++report.updated;
                    report.updatedRows.push_back(row);
                }
            }
        } catch (const sheetin::ReadError& e) {
            rethrowInSheet(o, e);
        }
        if (o.source->unappliedMerges()) {
            *readAgain = true;  // rolled back: the rows lacked their merged values
            return report;
        }
        indexes.rebuild();
        wholeIndex = index.finish();
        batch.finish(history::line(QStringLiteral("文件"), std::nullopt, report.file) +
                     history::line(QStringLiteral("新增"), std::nullopt, QString::number(report.added)) +
                     history::line(QStringLiteral("更新"), std::nullopt, QString::number(report.updated)) +
                     history::line(QStringLiteral("跳过"), std::nullopt, QString::number(report.skipped)));
        import.commit();
    }
    if (wholeIndex) textindex::readAnewAfterBuild(conn);
    if (progress) progress(1000);
    return report;
}

}  // namespace

Report run(db::Connection& conn, const QString& path, const Options& options, const Progress& progress) {
    SafetyBackup made;
    // An .xlsx names its merged ranges after its rows, and finding them
    // first is a pass over the whole sheet (a tenth of a large import). It
    // is read first as if it had none (the large ones mostly have none); one
    // that has some, or that failed without them (its header may be merged),
    // is read again knowing them, and that reading is the import.
    if (sheetin::kindOf(path) == sheetin::FileKind::Xlsx) {
        bool readAgain = false;
        try {
            Report r = importOnce(conn, path, options, progress, true, &made, &readAgain);
            if (!readAgain) return r;
        } catch (const ImportError&) {
            ignoreError("the .xlsx failed when read without its merged ranges; it is read again with them, which says what fails");
        } catch (const sheetin::ReadError&) {
            ignoreError("the .xlsx failed when read without its merged ranges; it is read again with them, which says what fails");
        }
    }
    bool unused = false;
    return importOnce(conn, path, options, progress, false, &made, &unused);
}

QString reportText(const Report& r) {
    QString s;
    s += QStringLiteral("导入文件:%1\n").arg(r.file);
    if (!r.sheet.isEmpty()) s += QStringLiteral("工作表:%1,表头在第 %2 行\n").arg(r.sheet).arg(r.headerRow);
    else if (r.headerRow > 1) s += QStringLiteral("表头在第 %1 行\n").arg(r.headerRow);
    if (!r.backup.isEmpty()) s += QStringLiteral("导入前的备份:%1\n").arg(QDir::toNativeSeparators(r.backup));
    if (r.stopped) return s + QStringLiteral("导入已中止,没有写入任何记录。\n");
    s += QStringLiteral("新增 %1 户,更新 %2 户,跳过 %3 户(农户编号已存在),拒绝 %4 行。\n")
             .arg(r.added)
             .arg(r.updated)
             .arg(r.skipped)
             .arg(r.refused);
    if (!r.addedRows.empty()) s += QStringLiteral("新增:第 %1 行\n").arg(rowList(r.addedRows));
    if (!r.updatedRows.empty()) s += QStringLiteral("更新:第 %1 行\n").arg(rowList(r.updatedRows));
    if (!r.skippedRows.empty()) s += QStringLiteral("跳过:第 %1 行\n").arg(rowList(r.skippedRows));
    for (const auto& [row, what] : r.ignoredRows) s += QStringLiteral("略过:第 %1 行,%2\n").arg(row).arg(what);
    if (!r.createdDepartments.isEmpty()) s += QStringLiteral("新建部门:%1\n").arg(r.createdDepartments.join(QStringLiteral("、")));
    if (!r.refusedRows.empty()) {
        s += QStringLiteral("拒绝:\n");
        for (const auto& [row, why] : r.refusedRows) s += QStringLiteral("  第 %1 行:%2\n").arg(row).arg(why);
    }
    if (!r.droppedCells.empty()) {
        s += QStringLiteral("舍弃的单元格(所在的行已导入,这些单元格没有导入):\n");
        for (const DroppedCell& d : r.droppedCells) s += QStringLiteral("  第 %1 行 %2“%3”:%4\n").arg(d.row).arg(d.column, d.text, d.why);
    }
    if (!r.warnings.empty()) {
        s += QStringLiteral("警告:\n");
        for (const auto& [row, what] : r.warnings) s += QStringLiteral("  第 %1 行:%2\n").arg(row).arg(what);
    }
    return s;
}

}  // namespace farmer_import
