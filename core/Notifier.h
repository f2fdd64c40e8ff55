#pragma once
// Notifier: what was written to the archive, announced to whoever shows it.
// A window that writes says what changed; the main window listens and brings
// its tree, its counts and its list up to date. No window reaches into
// another to keep it current.
//
// Listeners are called at once, on the sender's thread, in the order they
// connected. A listener runs its work through relay(): a failure there goes
// back to the sender, whose announce...() throws it after every listener has
// been called, so the sender reports it as it reports its own errors.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <exception>
#include <functional>

class Notifier : public QObject {
    Q_OBJECT
public:
    // The one notifier of the program (made on first use, main thread only).
    static Notifier& instance();

    // How farmers changed.
    enum class FarmerChange {
        Counted,  // added or deleted one by one: the departments given have new counts
        Rewrite,  // the row announced by farmerRewriting was rewritten in place
        Many,     // written in bulk (an import): every count may have changed
    };

    void announceFarmerRewriting(const QString& farmerNumber);
    void announceFarmersChanged(const QVector<qint64>& departmentIds, FarmerChange kind, qint64 rowid = 0);
    void announceDepartmentsChanged();
    void announceCompanyChanged(const QString& companyName);
    void announceDatabaseClosing();
    void announceDatabaseReopened(bool replaced);
    void announceOtherProgramsWrote(const QStringList& tables);

    // For listeners: runs work, keeping its failure for the sender.
    void relay(const std::function<void()>& work);

signals:
    // The stored row of that farmer is about to be rewritten in place (the
    // editor's save of a farmer already stored). Sent before the write, so
    // that a list can note where the row stands; farmersChanged with
    // FarmerChange::Rewrite follows once the write is done.
    void farmerRewriting(const QString& farmerNumber);
    // Farmers were added, rewritten, deleted or imported. departmentIds: the
    // departments whose number of farmers changed (empty when none did).
    // rowid: the row of the one farmer added or rewritten (0: none, or many).
    void farmersChanged(const QVector<qint64>& departmentIds, Notifier::FarmerChange kind, qint64 rowid);
    // Departments were added, renamed, moved or deleted.
    void departmentsChanged();
    // The company's details were saved; companyName as stored, trimmed.
    void companyChanged(const QString& companyName);
    // The connection to the file is about to be closed (a backup or a
    // restore): everything read through it is to be let go.
    void databaseClosing();
    // The connection was opened again. replaced: the file now holds another
    // archive (a restore), not the one read before.
    void databaseReopened(bool replaced);
    // Another program wrote to these tables of the archive on the server
    // and committed (heard by OtherWrites); sent on the main thread.
    void otherProgramsWrote(const QStringList& tables);

private:
    Notifier() = default;
    void announce(const std::function<void()>& send);
    std::exception_ptr m_failure;
};

inline Notifier& notifier() { return Notifier::instance(); }
