#pragma once
// FarmerList: the main window's list of farmers without its widgets. What the
// list shows (every column of v农户详细资料, or the search's few), which rows
// (the whole company, one department by name, or the search bar's
// condition), in which order (the sort column, text in Chinese order, ties
// by rowid), read as row keys first and as rows a page at a time
// (Recordset::openKeyset).
//
// A search on a column without an index of its own runs on a worker thread
// with a connection of its own, so that the next keystroke never waits for
// it; a newer search or any other opening of the list drops it.
//
// The keys last read are kept with what they were read for, so that the
// list opened again after the rewrite of one row (the editor's save) can keep
// them when nothing else was written and the row keeps its place.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/list/KeyReads.h"         // keys::Stamp
#include "core/list/SearchCondition.h"  // Filter, comparisonTexts

namespace list {

// The farmers of every department of that name, as the tree counts them.
int farmersInDepartmentNamed(db::Connection& conn, const QString& name);

class FarmerList : public QObject {
    Q_OBJECT
public:
    FarmerList();
    ~FarmerList() override;

    // ---- columns
    // Reads the view's columns and their types (the search bar's list).
    void readViewColumns(db::Connection& conn);
    const QStringList& viewColumns() const { return m_viewColumns; }
    // A name used in SQL: in the view's column list and one this list knows
    // how to read from the base tables.
    bool isViewColumn(const QString& name) const;
    db::FieldType viewType(const QString& name) const;
    // Every view column, or 农户编号, 隶属部门, 姓名 and the searched column.
    void showAllColumns() { m_allColumns = true; }
    void showSearchColumns(const QString& searchColumn);
    bool showsAllColumns() const { return m_allColumns; }
    QStringList columnNames() const;

    // ---- rows
    void setFilter(const Filter& filter) { m_filter = filter; }
    const Filter& filter() const { return m_filter; }

    // Opens rs on the list: every farmer (wholeCompany) or those the filter
    // takes, sorted by sortColumn. Throws as the engine does; an unknown
    // column is error ErrFieldNotFound.
    void open(db::Recordset& rs, db::Connection& conn, bool wholeCompany, const QString& sortColumn);

    // The statement (and its values) by which the engine itself reads the
    // list's keys sorted in Chinese order, as open() reads them: on a server
    // for a text column; empty on the file, whose list the program sorts.
    // For EXPLAIN in the tests and the benchmarks.
    struct KeyQuery {
        QString sql;
        db::Params params;
    };
    KeyQuery engineOrderQuery(db::Connection& conn, bool wholeCompany, const QString& sortColumn) const;

    // The search compares amounts as numbers: its column is a number column
    // or one of the text columns of amounts (家庭人口, 承包土地(亩),
    // 民间借贷(万元), 欠信用社贷(万元), 收入(元)2), its comparison <, >, <=
    // or >=, and a plain number is typed (db::plainNumber). Only the cells
    // that are numbers are then compared; this says how many of the
    // column's cells are neither empty nor a number (nothing for any other
    // list).
    bool comparesNumbers() const;
    std::optional<qint64> cellsNotNumbers(db::Connection& conn) const;

    // ---- the search in the background
    // Starts finding the filter's keys on a connection of its own (opened
    // from conn's connection string); searchFinished follows on this
    // object's thread unless the search is dropped first.
    void startBackgroundSearch(db::Connection& conn, const QString& sortColumn);
    void dropBackgroundSearch();
    bool backgroundSearchRunning() const { return m_background != nullptr; }
    // After searchFinished(true): the next open() takes the keys found;
    // dropReadyKeys() lets them go when it was not called.
    void dropReadyKeys() { m_readyKeys.reset(); }

    // ---- the whole company's keys read aside
    // The whole company's keys in sortColumn's order for the next open() of
    // the whole company in that order on conn, as if read on conn when this
    // was called: the list's own when it has them and nothing has been
    // written since (both engines); otherwise, on a server, read on a second
    // connection of this list's own (opened once, from conn's connection
    // string) while conn goes on with other reads (the tree's counts).
    // Nothing else on the file, while conn has a transaction open, or when
    // the read cannot start.
    void startWholeCompanyRead(db::Connection& conn, const QString& sortColumn) noexcept;
    // Lets keys read aside go unused (waits for the read to end). Any
    // open() ends the read as well, and uses it once at most.
    void dropWholeCompanyRead() noexcept;
    // How many times open() took keys read aside (tests).
    quint64 asideReadsTaken() const { return m_asideTaken; }
    // Waits for a read started aside to end, its keys kept for open() (tests).
    void waitForWholeCompanyRead();

    // ---- kept keys
    // A farmer's row as the list sees it, taken just before the row is
    // rewritten in place and handed to openAfterRewrite.
    struct RowMark {
        bool valid = false;  // the list's keys were current when it was taken
        qint64 rowid = 0;
        QVariant sortValue;
        bool listed = false;
        qint64 changes = 0;  // the connection's change count when it was taken
    };
    RowMark markRow(db::Connection& conn, const QString& sortColumn, const QString& farmerNumber) const;
    // The next open() keeps the row keys it has when the one write since
    // they were read is the rewrite of the marked row and the row keeps its
    // place (same sort value, still in or out of the list); otherwise the
    // keys are read again. Used by that one open() only.
    void keepKeysOnce(const RowMark& mark) { m_rewrite = mark; }
    // How many times open() read the keys from the engine (tests).
    quint64 keyReads() const { return m_keyReads; }
    // How many times a filtered list took its order from the whole
    // company's kept order instead of sorting the rows found (tests).
    quint64 keptOrderUses() const { return m_keptOrderUses; }

signals:
    // A background search ended. ok: its keys are ready for the next open();
    // otherwise description says why it failed.
    void searchFinished(bool ok, const QString& description);

private:
    struct BackgroundSearch;
    struct AsideRead;
    using Keys = std::shared_ptr<const std::vector<qint64>>;
    // Each of the kept keys with the stamp of what they were read against
    // (keys::Stamp: the connection, its writes, the others'): current while
    // the connection's stamp is the same.
    struct KeysState {
        keys::Stamp stamp;
        QString where;
        db::Params params;
        QString sortColumn;
        Keys keys;
    };
    // The whole company's keys in list order for one sort column, kept while
    // nothing is written: a filtered list is those of them that its
    // condition finds, taken in this order, instead of the rows found read
    // and sorted.
    struct KeptOrder {
        keys::Stamp stamp;
        QString sortColumn;
        qint64 fileChanges = -1;  // the file's own count of farmer rows written (-1: not known)
        Keys keys;
    };

    QString baseExpression(const QString& viewColumn) const;
    void condition(db::Connection& conn, bool wholeCompany, QString& where, db::Params& params, QString* rowidSql = nullptr,
                   QString* partSql = nullptr) const;
    bool keptOrderCurrent(db::Connection& conn, const QString& sortColumn, const keys::Stamp& now) const;
    void requireViewColumn(const QString& name) const;
    std::optional<std::vector<qint64>> keptKeys(db::Connection& conn, const QString& sortColumn, const QString& where,
                                                const db::Params& params);
    bool rowFacts(db::Connection& conn, const QString& sortColumn, const QString& where, const db::Params& params,
                  const QString& keyCondition, const QVariant& key, RowMark& out) const;
    void takeWholeCompanyRead(db::Connection& conn, bool wholeCompany, const QString& sortColumn);
    void finishBackgroundSearch(quint64 generation, std::vector<qint64> keys, bool ok, const QString& description);

    QStringList m_viewColumns;
    QHash<QString, db::FieldType> m_viewTypes;
    bool m_allColumns = true;
    QString m_searchColumn;  // the column that made the search column set
    Filter m_filter;
    std::shared_ptr<BackgroundSearch> m_background;
    quint64 m_searchGeneration = 0;
    std::optional<std::vector<qint64>> m_readyKeys;  // keys found in the background, used once
    std::optional<KeysState> m_keysState;
    std::optional<KeptOrder> m_keptOrder;
    std::optional<RowMark> m_rewrite;             // set by keepKeysOnce
    std::unique_ptr<AsideRead> m_aside;           // a read aside started, or ended and not yet taken
    std::unique_ptr<db::Connection> m_asideConn;  // used by the read aside alone, kept open between reads
    std::optional<KeysState> m_asideKeys;         // taken by open() for its first key read (m_keysState's own keys when kept)
    quint64 m_asideTaken = 0;
    quint64 m_keyReads = 0;
    std::atomic<quint64> m_keptOrderUses{0};
};

}  // namespace list
