#pragma once
// The first run of a program that finds no archive in its folder (no
// Data.mdb, no Data.conn): what the set-up assistant does, without widgets.
// Each way either leaves a whole archive (or a Data.conn naming a server
// that answered with one) in the folder, or nothing at all.
#include <QString>
#include <QStringList>

namespace firstrun {

// True when the folder holds neither Data.mdb nor Data.conn.
bool archiveMissing(const QString& folder);

struct NewArchive {
    QString company;          // 公司名称
    QString adminName;        // the first super user
    QString adminPassword;    // stored hashed
    QStringList departments;  // top-level departments, in this order (blank lines left out)
    bool standardLists = true;
    bool demo = false;  // the demo data set for a trial (its own company and departments)
};

// What is wrong with the new archive's details, in the words the assistant
// shows; empty when they will do. `repeated` is the password typed again.
QString checkNewArchive(const NewArchive& a, const QString& repeated);

// Makes folder/Data.mdb (and folder/bak) with the company, the first super
// user and the departments, in one transaction; throws db::DbError.
void createArchive(const QString& folder, const NewArchive& a);

// Connects to the server named by conninfo and checks that it holds an
// archive of this program; only then writes folder/Data.conn (whole or not
// at all). A conninfo that holds a password is refused (libpq finds it in
// ~/.pgpass). Throws db::DbError with libpq's own reason.
void connectServer(const QString& folder, const QString& conninfo);

// An archive file or a backup chosen by the user becomes folder/Data.mdb
// after every check of a restore (backup::restoreBackup), its pictures put
// back beside it. Returns the number of farmers in it.
qint64 openArchive(const QString& folder, const QString& file);

}  // namespace firstrun
