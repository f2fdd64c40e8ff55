/*
 * Sends each kind of news as a Qt signal through announce(), which clears the shared m_failure,
 * lets the listeners run and then throws again the first exception relay() stored there.
 */
#include "core/Notifier.h"

#include <utility>

Notifier& Notifier::instance() {
    static Notifier* n = new Notifier();  // lives as long as the program
    return *n;
}

void Notifier::announce(const std::function<void()>& send) {
    // An announcement made by a listener keeps its failure apart from the
    // one it is part of.
    std::exception_ptr outer = std::exchange(m_failure, nullptr);
    send();
    // Takes this announcement's failure and puts the outer one back before throwing, so that a
    // nested throw reaches the outer listener's relay() with m_failure as it was.
    std::exception_ptr failure = std::exchange(m_failure, outer);
    if (failure) std::rethrow_exception(failure);
}

void Notifier::relay(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        // Swallowing the exception here lets the remaining listeners run; later failures in the
        // same announcement are dropped.
        if (!m_failure) m_failure = std::current_exception();  // the first one goes back
    }
}

void Notifier::announceFarmerRewriting(const QString& farmerNumber) {
    announce([&] { emit farmerRewriting(farmerNumber); });
}

void Notifier::announceFarmersChanged(const QVector<qint64>& departmentIds, FarmerChange kind, qint64 rowid) {
    announce([&] { emit farmersChanged(departmentIds, kind, rowid); });
}

void Notifier::announceOtherProgramsWrote(const QStringList& tables) {
    announce([&] { emit otherProgramsWrote(tables); });
}

void Notifier::announceDepartmentsChanged() {
    announce([&] { emit departmentsChanged(); });
}

void Notifier::announceCompanyChanged(const QString& companyName) {
    announce([&] { emit companyChanged(companyName); });
}

void Notifier::announceDatabaseClosing() {
    announce([&] { emit databaseClosing(); });
}

void Notifier::announceDatabaseReopened(bool replaced) {
    announce([&] { emit databaseReopened(replaced); });
}
