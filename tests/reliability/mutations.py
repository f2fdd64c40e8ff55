#!/usr/bin/env python3
"""Weakens the program's crash safety one way at a time and checks that the
crash tests fail on each weakening.

The working tree (tracked and new files, not the build folders) is copied to
a folder of its own (QUELLMARK_MUTATION_DIR, default /tmp/quellmark-mutations)
and built there once. The crash tests must pass on the copy as it is; then
each mutation replaces one piece of text in one file, the tests it names are
built and run under CTest, and the file is put back. A mutation whose text is
no longer found exactly once stops the run with an error, so the table in
docs/RELIABILITY.md cannot go stale without notice.

    tests/reliability/mutations.py [NAME...]     (default: all of them)
    tests/reliability/mutations.py --check       (every text found once, every
                                                  row in docs/RELIABILITY.md; builds nothing)

Prints the table (Markdown) and writes it to <folder>/mutations.md; the exit
status is 0 only when every mutation was caught.
"""
import os
import re
import shutil
import subprocess
import sys
import time

CRASH_TESTS = ["test_killcuts", "test_powerloss", "test_crash"]
CRASH_TARGETS = ["crash_child", "test_cuts", "test_crash"]

# The restore into a server: these need the test server (QUELLMARK_TEST_PG).
SERVER_RESTORE_TESTS = ["test_serverrestore", "test_backup", "test_tool"]
SERVER_RESTORE_TARGETS = ["test_serverrestore", "test_backup", "test_tool", "quellmark-db"]
SERVER_TESTS = set(SERVER_RESTORE_TESTS) | {"test_stress", "test_farmerstore", "test_serverroles", "test_farmerphotos", "test_dialect", "test_startup", "test_user",
                                           "test_db", "test_reconnect", "test_frmEditReconnect",
                                           "test_history", "test_history_window"}
# Mutations caught only by a test's server rows (the test itself runs on both engines).
SERVER_MUTATIONS = {"aside-own-writes", "version-uncommitted-writes", "import-number-unlocked", "other-writes-unheard",
                    "sign-in-kept", "no-transport-warning-prefer", "amount-server-spaces-locale",
                    "amount-server-long-numbers", "listener-not-retried", "rejoin-unread", "server-link-unshown", "typed-search-lost-boxed"}

# name, what it does, file, text, replacement, CTest entries, targets to build;
# several pieces of one file are a list of (text, replacement) and None.
MUTATIONS = [
    ("journal-off", "no rollback journal (`journal_mode=OFF`)", "core/db/Connection.cpp",
     'execute(QStringLiteral("pragma synchronous=extra"));',
     'execute(QStringLiteral("pragma synchronous=extra")); execute(QStringLiteral("pragma journal_mode=off"));',
     CRASH_TESTS, CRASH_TARGETS),
    ("journal-memory", "the journal in memory only (`journal_mode=MEMORY`)", "core/db/Connection.cpp",
     'execute(QStringLiteral("pragma synchronous=extra"));',
     'execute(QStringLiteral("pragma synchronous=extra")); execute(QStringLiteral("pragma journal_mode=memory"));',
     CRASH_TESTS, CRASH_TARGETS),
    ("sync-off", "no fsync by the engine (`synchronous=OFF`)", "core/db/Connection.cpp",
     '"pragma synchronous=extra"', '"pragma synchronous=off"', CRASH_TESTS, CRASH_TARGETS),
    ("sync-normal", "`synchronous=NORMAL`", "core/db/Connection.cpp",
     '"pragma synchronous=extra"', '"pragma synchronous=normal"', CRASH_TESTS, CRASH_TARGETS),
    ("sync-full", "`synchronous=FULL` (the folder is not synced after the journal is deleted)", "core/db/Connection.cpp",
     '"pragma synchronous=extra"', '"pragma synchronous=full"', CRASH_TESTS, CRASH_TARGETS),
    ("header-before-rollback", "the file's header checked before a hot journal is rolled back", "core/db/Connection.cpp",
     "    if (!hotJournal) checkDatabaseFile(path);\n", "    checkDatabaseFile(path);\n", CRASH_TESTS, CRASH_TARGETS),
    ("copy-no-fsync", "the backup and restore copy skips its fsync", "core/backup/BackupCopy.cpp",
     "    return ::fsync(file.handle()) == 0;", "    return true;", CRASH_TESTS, CRASH_TARGETS),
    ("copy-no-folder-sync", "the copy's rename is not synced (no fsync of the folder)", "core/filesync.cpp",
     "        if (::fsync(fd) != 0 && errno != EINVAL) failure = errno;\n", "", CRASH_TESTS, CRASH_TARGETS),
    ("folder-sync-failure-dropped", "a folder that could not be synced is not reported (the backup says it is done)", "core/backup/BackupCopy.cpp",
     "    if (QString reason; !filesync::syncFolder(folder, &reason)) throw fileError(ErrPathFileAccess, folder, reason);\n",
     "    (void)filesync::syncFolder(folder);\n", ["test_backupcopy"], ["test_backupcopy"]),
    ("delete-no-transaction", "the department delete and its cascade without their transaction",
     "core/stores/DepartmentStore.cpp",
     [("    db::Transaction cascade(m_conn);\n", ""),
      ("    cascade.commit();\n", "")],
     None, CRASH_TESTS, CRASH_TARGETS),
    ("move-no-transaction", "the department save (move with its branch, rename) without its transaction",
     "core/stores/DepartmentStore.cpp",
     [("    db::Transaction save(m_conn);\n", ""),
      ("    save.commit();\n", "")],
     None, CRASH_TESTS, CRASH_TARGETS),
    ("restore-unchecked", "the restore does not check the backup before it replaces the database",
     "core/backup/BackupCopy.cpp",
     "    StagedCopy incoming(backupFile, livePath, true, true);",
     "    StagedCopy incoming(backupFile, livePath, false, false);",
     ["test_badfiles", "test_backup", "test_backupcopy"], ["test_badfiles", "test_backup", "test_backupcopy", "quellmark"]),
    ("auto-copy-in-place", "the automatic backup is written straight into its file (no temporary file, no fsync, no rename)",
     "core/backup/BackupSeries.cpp",
     "        backupDatabase(livePath, backupFile);\n",
     "        { QFile in(livePath), o(backupFile); in.open(QIODevice::ReadOnly); o.open(QIODevice::WriteOnly);"
     " while (!in.atEnd()) o.write(in.read(4096)); }\n",
     CRASH_TESTS, CRASH_TARGETS),
    ("auto-delete-no-sync", "the rotation's deletions are not synced (no fsync of bak/auto)", "core/backup/BackupSeries.cpp",
     "    if (!removed.isEmpty()) syncFolder(autoFolder);\n", "", CRASH_TESTS, CRASH_TARGETS),
    ("auto-unchanged-too", "an automatic backup is made whether or not the archive changed", "core/backup/BackupSeries.cpp",
     "    if (changedSinceAutoBackup(livePath, autoFolder)) {", "    if (true) {",
     ["test_backupseries", "test_autobackup"], ["test_backupseries", "test_autobackup"]),
    ("rotation-no-months", "the rotation keeps no backup a month", "core/backup/BackupSeries.cpp",
     "        if (month >= firstMonth && !months.contains(month)) {", "        if (month < firstMonth && !months.contains(month)) {",
     ["test_backupseries"], ["test_backupseries"]),
    ("photos-copied-again", "unchanged pictures are copied again", "core/backup/Photos.cpp",
     "        if (isPlainFile(target) && sameStamp(QFileInfo(target), source)) {", "        if (false) {",
     ["test_backupseries"], ["test_backupseries"]),
    ("photos-through-links", "a restore writes a picture into a folder reached through a link", "core/backup/Photos.cpp",
     "    if (real != QDir::cleanPath(folder)) return false;\n", "", ["test_backupseries"], ["test_backupseries"]),
    ("photos-dotdot", "a picture's path may hold \"..\" parts", "core/backup/Photos.cpp",
     'part == QLatin1String(".") || part == QLatin1String("..")', 'part == QLatin1String(".")',
     ["test_backupseries"], ["test_backupseries"]),
    ("photos-any-file", "a restore writes files of any kind, not only pictures", "core/backup/Photos.cpp",
     "        const QString kept = isPicture(path) ? keptFile(folder, storedPhotoName(path)) : QString();",
     "        const QString kept = keptFile(folder, storedPhotoName(path));",
     ["test_backupseries"], ["test_backupseries"]),
    ("list-opens-wal", "the backup list opens a backup in WAL mode or with a journal beside it (the engine writes to it)",
     "core/backup/BackupSeries.cpp",
     [('        // neither a copy of the file alone nor the file opened in place (the\n'
       '        // engine would roll the journal back into it) is the backup.\n'
       '        refuseJournalBeside(file, QStringLiteral("备份文件"));\n', ""),
      ('            if (!header.open(QIODevice::ReadOnly) || header.read(20).mid(18, 2) != QByteArray("\\x01\\x01", 2))',
       "            if (false)")],
     None, ["test_archive"], ["test_archive", "quellmark-db"]),
    ("index-edit-skipped", "the editor's save of a farmer leaves the text index as it was (the count still kept)",
     "core/stores/FarmerStore.cpp",
     "    const qint64 rowid = rs.Bookmark().toLongLong();\n    index.written(rowid);",
     "    const qint64 rowid = rs.Bookmark().toLongLong();\n    if (adding) index.written(rowid);",
     ["test_textindex"], ["test_textindex"]),
    ("index-words-skipped", "the text index's writer counts the rows but writes none of their words",
     "core/schema/FarmerTextIndex.cpp",
     "    for (int i = 0; i < kColumns; ++i) change(i, rowid,", "    for (int i = 0; i < 0; ++i) change(i, rowid,",
     ["test_textindex"], ["test_textindex"]),
    ("index-stale-trusted", "a text index behind the farmers (written by another tool) is used all the same",
     "core/schema/FarmerTextIndex.h",
     "return present && changes == indexed;", "return present;", ["test_textindex"], ["test_textindex"]),
    ("index-never-checked", "the rows a longer pattern's pairs find are not tested with the LIKE",
     "core/schema/FarmerTextIndex.cpp",
     "    m.exact = !wildcards && pieces.size() == 1 && only.size() <= 2 && wholeUnits;",
     "    m.exact = true || (!wildcards && pieces.size() == 1 && only.size() <= 2 && wholeUnits);",
     ["test_textindex"], ["test_textindex"]),
    ("server-restore-no-keep", "the restore into a server keeps no file of the archive it replaces",
     "core/backup/BackupSeries.cpp",
     "    out.kept = keepCopy(before, keepFolder, true);\n", "",
     SERVER_RESTORE_TESTS, SERVER_RESTORE_TARGETS),
    ("server-restore-per-table", "the restore into a server without its transaction (each table committed as it is loaded, no lock)",
     "core/backup/BackupSeries.cpp",
     [("    db::Transaction replacing(server);\n    schema::lockArchiveTables(server);\n", ""),
      ("    replacing.commit();\n", "")],
     None, SERVER_RESTORE_TESTS, SERVER_RESTORE_TARGETS),
    ("server-restore-no-lock", "the restore into a server does not lock the tables against other users' saves",
     "core/backup/BackupSeries.cpp",
     "    schema::lockArchiveTables(server);\n", "",
     SERVER_RESTORE_TESTS, SERVER_RESTORE_TARGETS),
    ("server-sequence-back", "the copy into a server sets each key sequence to the copied keys, also back (a rollback keeps it)",
     "core/schema/ArchiveCopy.cpp",
     "greatest((select coalesce(max(%1), 0) + 1 from %2), nextval(s))", "(select coalesce(max(%1), 0) + 1 from %2)",
     SERVER_RESTORE_TESTS, SERVER_RESTORE_TARGETS),
    ("server-restore-drops-indexes", "the restore into a server drops the farmers' indexes for the load (other programs' reads wait)",
     "core/schema/ArchiveCopy.cpp",
     "made ? dropServerFarmerIndexes(target) : QStringList{}", "dropServerFarmerIndexes(target)",
     SERVER_RESTORE_TESTS, SERVER_RESTORE_TARGETS),
    ("restore-anyone", "恢复 without the super-user check (a normal user restores the accounts, on a file or a server)",
     "forms/admin/frmBak.cpp",
     "    if (restore && !session().CurrentUserIsSuper) {", "    if (false) {",
     ["test_backup"], ["test_backup"]),
    # What a backup, a link or a journal says is not taken on trust.
    ("schema-by-name", "an object of the file counts as the program's when its name is one of the program's, whatever its kind",
     "core/schema/ArchiveCheck.cpp",
     "        if (!accounted.contains(&o)) differences <<", "        if (programObjectSql(o.name).isEmpty()) differences <<",
     ["test_archive"], ["test_archive", "quellmark-db"]),
    ("engine-table-any-definition", "a table named like one of the engine's (sqlite_stat1) passes whatever its definition",
     "core/schema/ArchiveCheck.cpp",
     "    return it != engine.constEnd() && *it == o.sql && o.table == o.name;", "    return it != engine.constEnd();",
     ["test_archive"], ["test_archive", "quellmark-db"]),
    ("restore-quick-check", "the restore's check reads the pages only (`quick_check`: an index that disagrees with its table passes)",
     "core/schema/ArchiveCheck.cpp",
     '"pragma integrity_check(1)"', '"pragma quick_check(1)"',
     ["test_archive"], ["test_archive", "quellmark-db"]),
    ("key-at-top-passes", "an AUTOINCREMENT key at the top of its range passes the restore's check",
     "core/schema/ArchiveCheck.cpp",
     "            if (top.next() && (top.int64(0) > kMaxKey || top.int64(1) != 0))", "            if (false)",
     ["test_archive"], ["test_archive", "quellmark-db"]),
    ("version-below-zero", "a user_version below 0 passes verify and restore",
     "core/schema/ArchiveCheck.cpp",
     "    if (version < 0)\n", "    if (false)\n",
     ["test_archive"], ["test_archive", "quellmark-db"]),
    ("hash-any-cost", "a stored hash is worked out whatever passes, memory and lanes it asks for",
     "core/password.cpp",
     "    return m >= kMinMemoryKiB && m <= kMaxMemoryKiB && t >= 1 && t <= kMaxPasses && p == 1 && !parts[4].isEmpty() && !parts[5].isEmpty();",
     "    return !parts[4].isEmpty() && !parts[5].isEmpty();",
     ["test_archive"], ["test_archive", "quellmark-db"]),
    ("journal-beside-ignored", "a journal beside a backup is ignored (the copy of the file alone, a half-written transaction, becomes the archive)",
     "core/backup/BackupCopy.cpp",
     "        if (QFileInfo::exists(side) || isSymbolicLink(side))", "        if (false)",
     ["test_archive"], ["test_archive", "quellmark-db"]),
    ("restored-index-kept", "a restore keeps the backup's text index as it is (emptied, with its state saying current)",
     "core/backup/BackupCopy.cpp",
     "    textindex::rebuildFile(incoming.staged());\n", "",
     ["test_archive"], ["test_archive"]),
    ("foreign-journal-played", "a hot journal that is not the file's own is played into it",
     "core/db/Connection.cpp",
     "    else checkJournalBelongs(path);\n", "",
     ["test_archive", "test_faults"], ["test_archive", "test_faults", "quellmark-db"]),
    ("copy-through-link", "the safe copy writes through a target that is a symbolic link",
     "core/backup/BackupCopy.cpp",
     "        m_target = refusedLinkTarget(target);", "        m_target = QFileInfo(target).isSymLink() ? QFileInfo(target).canonicalFilePath() : target;",
     ["test_backupcopy"], ["test_backupcopy"]),
    ("links-in-path-followed", "a link among the folders of a backup's path (bak, bak/auto, a photo folder) is followed",
     "core/backup/BackupCopy.cpp",
     "        if (isSymbolicLink(at)) throw linkError(at);\n", "",
     ["test_archive"], ["test_archive", "quellmark-db"]),
    ("removal-follows-links", "removing a backup's photo folder follows a link to a folder and empties it",
     "core/backup/BackupCopy.cpp",
     "    if (::lstat(name.constData(), &st) != 0) return errno == ENOENT;", "    if (::stat(name.constData(), &st) != 0) return errno == ENOENT;",
     ["test_archive"], ["test_archive", "quellmark-db"]),
    ("unnamed-photos-through-links", "the backup's clean-up of its photo folder enters a link inside it",
     "core/backup/Photos.cpp",
     "        if (!isSymLink(path) && QFileInfo(path).isDir()) {", "        if (QFileInfo(path).isDir()) {",
     ["test_archive"], ["test_archive"]),
    ("export-server-quantities-as-text", "the export of a server archive writes quantities that are plain numbers as text (a spreadsheet's SUM gives 0)",
     "core/export/FarmerExport.cpp",
     "                    if (cell.kind == xls::Cell::Text && m_quantities[c] && plainNumber(cell.text, &cell.number))\n"
     "                        cell.kind = xls::Cell::Number;\n", "",
     ["test_summary"], ["test_summary"]),
    ("server-backup-through-link", "a backup of a server archive is written through a link (bak, bak/auto or the backup file)",
     "core/backup/BackupSeries.cpp",
     "    refuseLinks(QFileInfo(folder).absolutePath(), backupFile);\n", "",
     ["test_tool"], ["test_tool", "quellmark-db"]),
    ("program-photos-link", "a restore writes pictures through a `photos` folder that is a link",
     "core/backup/Photos.cpp",
     "        if (isSymLink(programPhotos)) throw linkError(programPhotos);\n", "",
     ["test_archive"], ["test_archive"]),
    ("pictures-anywhere", "a restore writes a picture back into any folder the user may write to",
     "core/backup/Photos.cpp",
     "    return foldersInUse.contains(real);", "    return true;",
     ["test_archive"], ["test_archive"]),
    ("pictures-0644", "restored pictures are made 0644 whatever the umask",
     "core/backup/Photos.cpp",
     "    ::chmod(QFile::encodeName(path).constData(), 0666 & ~currentUmask());", "    ::chmod(QFile::encodeName(path).constData(), (currentUmask(), 0644));",
     ["test_archive"], ["test_archive"]),
    ("verify-names-copy", "verify names its scratch copy (/tmp/.../Data.check) instead of the backup",
     "core/backup/BackupSeries.cpp",
     "        if (!copy.isEmpty()) f.problem.replace(", "        if (false) f.problem.replace(",
     ["test_archive"], ["test_archive", "quellmark-db"]),
    ("picture-pixels-unbounded", "a picture is decoded whatever pixel count its header gives (a JPEG scaled while decoding passes Qt's own limit)",
     "forms/common/Picture.cpp",
     "    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPicturePixels) return {};\n", "",
     ["test_frmCroInfo", "test_frmEditAids"], ["test_frmCroInfo", "test_frmEditAids"]),
    ("text-length-narrowed", "a text is bound with its length narrowed to an int (a text past 2 GB is cut at its first NUL instead of refused)",
     "core/db/Connection.cpp",
     "                rc = sqlite3_bind_text64(stmt, i + 1, reinterpret_cast<const char*>(s.utf16()), sqlite3_uint64(s.size()) * sizeof(char16_t),\n"
     "                                         SQLITE_TRANSIENT, SQLITE_UTF16);\n",
     "                rc = sqlite3_bind_text16(stmt, i + 1, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);\n",
     ["test_longtext"], ["test_longtext"]),
    ("restore-unasked", "a backup chosen in the list is restored without a question",
     "forms/admin/frmBak.cpp",
     "    if (restore && !confirmRestore(from)) return;\n", "",
     ["test_backup"], ["test_backup"]),
    # The list's kept order (a cache of the whole company's order on the file).
    ("kept-order-own-writes", "a filtered list takes the company's kept order after a farmer row was written (the change count unchecked)",
     "core/list/FarmerList.cpp",
     "           m_keptOrder->stamp == now;",
     "           m_keptOrder->stamp.handle == now.handle && m_keptOrder->stamp.version == now.version;",
     ["test_farmerlist"], ["test_farmerlist"]),
    ("kept-order-other-writes", "a filtered list takes the company's kept order after another program wrote to the file (the data version unchecked)",
     "core/list/FarmerList.cpp",
     "           m_keptOrder->stamp == now;",
     "           m_keptOrder->stamp.handle == now.handle && m_keptOrder->stamp.changes == now.changes;",
     ["test_farmerlist"], ["test_farmerlist"]),
    # The tree's keys read on the list's second connection (on a server).
    ("aside-own-writes", "the list takes the whole company's keys read aside after its own connection wrote a farmer (the change count unchecked)",
     "core/list/AsideRead.cpp",
     "    if (conn.inTransaction() || connectionChanges(conn) != job->state.stamp.changes) return;\n", "",
     ["test_farmerlist"], ["test_farmerlist"]),
    # The tree's rebuild taking the list's own keys while nothing was written.
    ("tree-keys-other-writes", "the tree's rebuild takes the list's own keys after another program wrote (the data version unchecked)",
     "core/list/AsideRead.cpp",
     "m_keysState->sortColumn == sortColumn && m_keysState->stamp == now) {",
     "m_keysState->sortColumn == sortColumn && m_keysState->stamp.handle == now.handle && m_keysState->stamp.changes == now.changes) {",
     ["test_farmerlist"], ["test_farmerlist"]),
    ("version-uncommitted-writes", "a server's data version taken while another program's write is not yet committed (no look at the running transactions)",
     "core/db/Connection.cpp",
     "        if (!others.next() || others.int64(0) != 0) return -(++m_server->versionCalls);\n", "",
     ["test_farmerlist"], ["test_farmerlist"]),
    # An import into an empty archive makes the text index at the end.
    ("import-index-not-read-anew", "after an import into an empty archive built the text index on the list's connection, that connection is not made to read the index anew (its engine keeps the old view)",
     "core/import/FarmerImport.cpp",
     "    if (wholeIndex) textindex::readAnewAfterBuild(conn);\n", "",
     ["test_textindex"], ["test_textindex"]),
    ("journal-first-segment-only", "the check of a hot journal beside a torn first page reads only the journal's first segment",
     "core/db/Connection.cpp", "            at = (end + sector - 1) / sector * sector;", "            break;",
     ["test_faults"], ["test_faults"]),
    ("history-quick-walk-trusted", "the file's quick walk of the chain says whole whatever it found",
     "core/schema/History.cpp",
     "    if (!whole || expected - 1 != last || std::memcmp(previous, lastHash.toLatin1().constData(), 64) != 0) return false;",
     "    if (false) return false;", ["test_history"], ["test_history"]),
    ("history-query-kind-ignored", "the query window leaves the chosen kind out of its filter",
     "forms/admin/frmHistory.cpp", "    if (cboKind->currentIndex() > 0) f.kind = cboKind->currentText();", "",
     ["test_history_window"], ["test_history_window"]),
    ("history-query-for-anyone", "the query window opens for a normal user",
     "forms/main/frmInfoShell.cpp", "void frmInfo::mnuHistory_Click() {\n    if (!session().CurrentUserIsSuper) {",
     "void frmInfo::mnuHistory_Click() {\n    if (false) {", ["test_frmInfo"], ["test_frmInfo"]),
    ("history-photo-bytes", "the server's history writes a photo's picture out in full instead of its digest",
     "core/schema/schema-server-history.sql", "        IF TG_TABLE_NAME = '农户照片' AND k = '图片' THEN",
     "        IF false THEN", ["test_history"], ["test_history"]),
    # The change history (test_history; its server rows need QUELLMARK_TEST_PG).
    ("history-deletable", "the file lets a sealed entry of the history be deleted (its guard does nothing)",
     "core/schema/schema-history.sql",
     "CREATE TRIGGER 修改记录_不能删除 BEFORE DELETE ON 修改记录\nBEGIN SELECT RAISE(ABORT, '修改记录不能修改或删除。'); END;",
     "CREATE TRIGGER 修改记录_不能删除 BEFORE DELETE ON 修改记录\nBEGIN SELECT 1; END;",
     ["test_history"], ["test_history"]),
    ("history-hash-unchecked", "the check of the chain does not compare an entry's hash",
     "core/schema/History.cpp", "        if (entryHash(previous, r->fields) != r->hash) {\n", "        if (false) {\n",
     ["test_history"], ["test_history", "quellmark-db"]),
    ("history-head-unchecked", "the check of the chain takes a history cut short at its newest end",
     "core/schema/History.cpp", "    if (lastRead < last)\n", "    if (false)\n",
     ["test_history"], ["test_history", "quellmark-db"]),
    ("history-invoker-rights", "the server's row trigger runs with the writer's rights, not the owner's",
     "core/schema/schema-server-history.sql",
     "CREATE FUNCTION quellmark_history_row() RETURNS trigger\n    LANGUAGE plpgsql SECURITY DEFINER AS $$",
     "CREATE FUNCTION quellmark_history_row() RETURNS trigger\n    LANGUAGE plpgsql AS $$",
     ["test_history"], ["test_history"]),
    ("history-role-writes", "a program's role is granted writes on the history tables",
     "core/schema/schema-server-history.sql",
     "EXECUTE format('GRANT SELECT ON 修改记录, 修改记录链 TO %I', current_database() || '.normal');",
     "EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE, TRUNCATE ON 修改记录, 修改记录链 TO %I', current_database() || '.normal');",
     ["test_history"], ["test_history"]),
    ("history-account-trusted", "the server records the account a program names even for an account's own login role",
     "core/schema/schema-server-history.sql",
     "    IF name IS NULL AND pg_has_role(session_user, (SELECT datdba FROM pg_database WHERE datname = current_database()), 'MEMBER') THEN",
     "    IF true THEN",
     ["test_history"], ["test_history"]),
    # The import's readers and its write (ledgers as offices keep them).
    ("zip-ratio-declared-only", "a zip part's inflated bytes are bounded only by the sizes its headers declare, not by the compressed bytes read",
     "core/import/XlsxReader.cpp",
     "        if (read_ > kMaxInflateRatio * std::max<qint64>(consumed, 0) + kInflateAllowance) bomb();\n",
     "        if (read_ > bombLimit()) bomb();\n", ["test_import"], ["test_import"]),
    ("csv-last-line-end-counted", "the line end of a CSV's last line counts as one more line (a file of exactly the row limit is refused)",
     "core/import/CsvReader.cpp", "            if (!any && atEnd_) return false;\n", "", ["test_import"], ["test_import"]),
    ("csv-damaged-utf8-as-gb18030", "a UTF-8 CSV with a damaged line is read as GB18030 (the header then matches nothing)",
     "core/import/CsvReader.cpp", "} else if (hasUtf8Sequences(head.mid(skip, bad))) {", "} else if (false) {",
     ["test_import"], ["test_import"]),
    ("csv-gb18030-bom-unread", "GB18030's byte-order mark is not recognised (it stays in the first header)",
     "core/import/CsvReader.cpp", '} else if (head.startsWith("\\x84\\x31\\x95\\x33")) {', "} else if (false) {",
     ["test_import"], ["test_import", "quellmark-db"]),
    ("merge-overlap-allowed", "overlapping merged ranges are filled (a row may cost ranges × width)",
     "core/import/SheetParts.h", "                if (filled_[size_t(c)] == row)\n", "                if (false)\n",
     ["test_import"], ["test_import"]),
    ("merge-fill-unbounded", "a merged range fills as wide as it says, past the widest row read",
     "core/import/SheetParts.h", "            const int right = std::min(r.right, widest_ - 1);", "            const int right = r.right;",
     ["test_import"], ["test_import"]),
    ("id-lost-digits-kept", "an identifier a spreadsheet stored as a number of 16 or more digits is imported (its last digits lost)",
     "core/import/FarmerImport.cpp", "    if (!asNumber && !asText) return {};",
     "    if (true) return {};", ["test_ledgers"], ["test_ledgers"]),
    ("update-empty-clears", "an update writes an empty cell's null over the stored value without being asked to",
     "core/import/FarmerImport.cpp", "            if (checker.mapped(c) && !options.clearEmpty) {", "            if (false) {",
     ["test_ledgers"], ["test_ledgers"]),
    ("dropped-cell-updated", "an update of a row whose cells were dropped writes every mapped column (with clearing, a dropped 身份证号 clears the stored one)",
     "core/import/FarmerImport.cpp", "                    if (!droppedColumns.empty()) {", "                    if (false) {",
     ["test_ledgers"], ["test_ledgers"]),
    ("lost-key-dropped", "a 农户编号 that lost its last digits is dropped like the other identifiers (its row goes in without a number)",
     "core/import/FarmerImport.cpp", "if (!lost.isEmpty() && col.kind != Column::Key && options_.dropLostDigits) {",
     "if (!lost.isEmpty() && options_.dropLostDigits) {", ["test_ledgers"], ["test_ledgers"]),
    ("empty-archive-repeats-unchecked", "the file's own repeated numbers are not looked for (into an empty archive no row is looked up in the archive)",
     "core/import/FarmerImport.cpp", "            if (first) {", "            if (false) {", ["test_import"],
     ["test_import", "quellmark-db"]),
    ("handed-text-unchecked", "the text index takes a text handed to it as stored even when the engine changes it (a lone surrogate)",
     "core/schema/FarmerTextIndex.cpp", ".isValidUtf16()))\n            return written(rowid);", ".isValidUtf16() && false))\n            return written(rowid);",
     ["test_textindex"], ["test_textindex"]),
    ("listed-export-in-key-order", "导出当前列表 writes the listed farmers in the order of their row keys, not in the list's",
     "core/export/FarmerExport.cpp", "        for (const qint64 rowid : *choices.rows) {",
     "        for (const qint64 rowid : [&] { auto r = *choices.rows; std::sort(r.begin(), r.end()); return r; }()) {",
     ["test_frmInfo"], ["test_frmInfo"]),
    ("late-merges-kept", "an .xlsx read without its merged ranges is imported as it was read even when the sheet turns out to have some",
     "core/import/FarmerImport.cpp", "        if (o.source->unappliedMerges()) {", "        if (false) {", ["test_ledgers"], ["test_ledgers"]),
    ("late-merges-unseen", "the end of an .xlsx read without its merged ranges is not looked at for them",
     "core/import/XlsxReader.cpp", 'if (rest == SheetXml::Start && sheet_->name() == "mergeCell") unapplied_ = true;',
     'if (false) unapplied_ = true;', ["test_ledgers"], ["test_ledgers"]),
    ("import-without-backup", "the import writes without the safety backup in bak/auto",
     "core/import/FarmerImport.cpp", "    if (!options.backupFolder.isEmpty()) {\n        // The copy to go back to", "    if (false) {\n        // The copy to go back to",
     ["test_ledgers", "test_import"], ["test_ledgers", "test_import", "quellmark-db"]),
    ("autobackup-during-write", "the automatic backup copies the archive while an import's write transaction is open",
     "core/backup/BackupSeries.cpp", "    if (db::Transaction::openNow() > 0) {", "    if (false) {",
     ["test_ledgers"], ["test_ledgers"]),
    ("export-quantities-as-text", "the export writes quantities that are plain numbers as text (a spreadsheet's SUM gives 0)",
     "core/export/FarmerExport.cpp", "                    if (m_quantities[c] && plainNumber(cell.text, &cell.number)) cell.kind = xls::Cell::Number;\n", "",
     ["test_import_archive"], ["test_import_archive"]),
    ("csv-formula-text-unread", "the import reads a CSV field =\"…\" (identifiers for a spreadsheet) as it stands",
     "core/xls/csv_writer.cpp", '  if (field.size() >= 3 && field.startsWith(QLatin1String("=\\"")) && field.endsWith(QLatin1Char(\'"\'))) {',
     "  if (false) {", ["test_import_archive"], ["test_import_archive"]),
    # Several users on one server (the server rows need QUELLMARK_TEST_PG, as ./test sets it).
    ("save-uncompared", "the farmer save writes without comparing the row with what the editor read",
     "core/stores/FarmerStore.cpp", "    if (image && !adding) {\n", "    if (false && image && !adding) {\n",
     ["test_stress", "test_farmerstore"], ["test_stress", "stress_worker", "test_farmerstore"]),
    ("trigger-no-share-lock", "the server's department trigger does not lock the department it finds (no `FOR SHARE`)",
     "core/schema/schema-server.sql", "WHERE id = NEW.隶属部门 FOR SHARE)", "WHERE id = NEW.隶属部门)",
     ["test_farmerstore"], ["test_farmerstore"]),
    ("number-unlocked", "a new or renumbered farmer's number is not locked on the server (check, then write)",
     "core/stores/FarmerStore.cpp", "        if (!lock.isEmpty()) db::Statement(m_conn, lock, {number}).next();\n", "",
     ["test_farmerstore"], ["test_farmerstore"]),
    # One farmer to a number on a server, for every writer.
    ("import-number-unlocked", "the import does not lock the numbers on a server (a save or a second import adds one of its numbers meanwhile)",
     "core/import/FarmerImport.cpp",
     "        if (const QString lock = conn.dialect().lockEveryValueUntilCommit(); !lock.isEmpty()) db::Statement(conn, lock).next();\n",
     "", ["test_import_archive"], ["test_import_archive"]),
    ("numbers-not-unique", "the server's index of the folded 农户编号 is not unique",
     "core/schema/schema-server-numbers.sql", "CREATE UNIQUE INDEX 农户_编号", "CREATE INDEX 农户_编号",
     ["test_schemaversion"], ["test_schemaversion"]),
    ("upgrade-duplicates-unlisted", "the server's upgrade to unique numbers does not list the numbers held twice first",
     "core/schema/SchemaVersion.cpp",
     '    refuseDuplicateNumbers(conn, QStringLiteral("不能为农户编号建立唯一索引,服务器上的档案没有升级"));\n', "",
     ["test_schemaversion"], ["test_schemaversion"]),
    ("copy-duplicates-unlisted", "the copy and the restore into a server do not list a file's numbers held twice first",
     "core/schema/ArchiveCopy.cpp",
     '    refuseDuplicateNumbers(source, QStringLiteral("档案不能放到服务器上"));\n', "",
     ["test_serverrestore"], ["test_serverrestore"]),
    # The search: the same answers on both engines, amounts compared as numbers.
    ("server-number-compare-raw", "a server compares a number or date column with the typed text as it stands (fails on an empty or non-number text; a number typed against a date)",
     "core/list/SearchCondition.cpp", "        if (server && !like && (numberColumn || dateColumn)) {\n",
     "        if (false && server && !like && (numberColumn || dateColumn)) {\n", ["test_farmerlist"], ["test_farmerlist"]),
    ("server-number-like-raw", "a server's Like on a number column tests the number itself (no text form)",
     "core/list/SearchCondition.cpp",
     '        const QString likeExpr = server && like && numberColumn ? QStringLiteral("(trim_scale(%1))::text").arg(expr) : expr;\n',
     "        const QString likeExpr = expr;\n", ["test_farmerlist"], ["test_farmerlist"]),
    ("amounts-as-text", "amounts compared by <, >, <=, >= as text although a number is typed",
     "core/list/SearchCondition.cpp", "        if (comparesNumbers(filter, type)) {\n", "        if (false) {\n", ["test_farmerlist"], ["test_farmerlist"]),
    ("amount-cells-lax", "the file reads any text as a number (its prefix, or 0), so cells that are not numbers are compared and not counted",
     "core/db/Dialect.cpp", 'return QStringLiteral("quellmark_number(%1)").arg(expr);', 'return QStringLiteral("cast(%1 as real)").arg(expr);',
     ["test_farmerlist"], ["test_farmerlist"]),
    # Other programs' writes followed: the counts at every reload, a server's notifications at once.
    ("counts-not-followed", "the list's reload leaves the tree's counts as they were read, after another program's writes",
     "forms/main/frmInfo.cpp", "        recountIfOthersWrote();\n", "", ["test_frmInfo"], ["test_frmInfo"]),
    ("other-writes-unheard", "a server's writes tell no one (no `pg_notify` in the trigger of every table)",
     "core/schema/schema-server-numbers.sql", "    PERFORM pg_notify('quellmark_wrote', TG_TABLE_NAME);\n", "",
     ["test_frmInfo"], ["test_frmInfo"]),
    ("delete-uncompared", "the editor's and the list's farmer delete do not compare the row with what the user saw",
     "core/stores/FarmerStore.cpp",
     [("    const bool unchanged = image.rowid > 0 && compareImage(m_conn, image) == SaveResult::Saved;",
       "    const bool unchanged = image.rowid > 0;"),
      ("unchanged = unchanged && !rs.eof() && rs.value(name) == shown.value(name);",
       "unchanged = unchanged && !rs.eof() && !name.isEmpty();")],
     None, ["test_farmerstore", "test_frmInfo", "test_frmEdit"], ["test_farmerstore", "test_frmInfo", "test_frmEdit"]),
    # The one reading of a statement's text (core/db/SqlText).
    ("sql-unterminated-taken", "the statement reader takes an unterminated literal or quoted name",
     "core/db/SqlText.cpp",
     "            if (!closed) refuse(start, c == QLatin1Char('\\'') ? QStringLiteral(\",字符串没有结尾\") : QStringLiteral(\",名称没有结尾\"));\n", "",
     ["test_dialect"], ["test_dialect"]),
    ("sql-subscript-taken", "a [name] right after a name is taken as a name (the server reads an array subscript)",
     "core/db/SqlText.cpp",
     "                refuse(start, QStringLiteral(\",方括号紧接在名称后(服务器读作数组下标)\"));", "                (void)0;",
     ["test_dialect"], ["test_dialect"]),
    ("sql-nested-comment-taken", "a comment inside a block comment is taken (the server nests them, the file does not)",
     "core/db/SqlText.cpp",
     "            if (inner >= 0 && inner < close) refuse(inner, QStringLiteral(\",注释里又有注释\"));\n", "",
     ["test_dialect"], ["test_dialect"]),
    ("key-of-any-statement", "the key of an inserted row may be asked of any statement (a select, an insert with its own returning)",
     "core/db/Dialect.cpp", "        text.requireInsertForKey();\n", "",
     ["test_dialect"], ["test_dialect"]),
    ("recordset-writes-grouped", "a recordset of a select with group by writes its rows back",
     "core/db/Recordset.cpp", "!shape.distinct && !shape.grouped", "!shape.distinct",
     ["test_dialect"], ["test_dialect"]),
    # A window that could not read its data writes nothing.
    ("company-load-failure-ignored", "the company window whose read failed stays editable and 确定 saves the empty boxes",
     "forms/organisation/frmCroInfo.cpp", "        showReadOnly();\n", "",
     ["test_frmCroInfo"], ["test_frmCroInfo"]),
    ("company-save-uncompared", "the company save writes without comparing the row with what the window read",
     "core/stores/CompanyStore.cpp", "    if (image) {\n        const Image now", "    if (false) {\n        const Image now",
     ["test_frmCroInfo", "test_companylookupstores"], ["test_frmCroInfo", "test_companylookupstores"]),
    ("departments-load-failure-ignored", "the department window whose list could not be read still adds, saves and deletes",
     "forms/organisation/frmManage.cpp", "        m_readOnly = true;\n        ui::MsgBox(QStringLiteral(\"无法读取隶属部门",
     "        ui::MsgBox(QStringLiteral(\"无法读取隶属部门",
     ["test_frmManage"], ["test_frmManage"]),
    ("department-row-unread-saved", "the department window saves and deletes a row whose load into the boxes failed",
     "forms/organisation/frmManage.cpp",
     [("    const bool current = hasCurrentRow() && m_currentLoaded && !m_readOnly;", "    const bool current = hasCurrentRow() && !m_readOnly;"),
      ("    if (m_readOnly || (!AddingDepartment && !m_currentLoaded)) return;", "    if (m_readOnly) return;")],
     None, ["test_frmManage"], ["test_frmManage"]),
    ("accounts-load-failure-ignored", "the accounts window whose list could not be read keeps its buttons",
     "forms/admin/frmUser.cpp", "        m_readOnly = true;\n        for (size_t i = 0; i < kClose; ++i) cmdEdit[i]->setEnabled(false);\n", "",
     ["test_user"], ["test_user"]),
    # Core's layers (tests/core/test_layers.sh).
    ("schema-includes-backup", "the schema layer includes the backup layer above it again (the cycle)",
     "core/schema/DatabaseCreator.cpp", '#include "core/filesync.h"\n', '#include "core/filesync.h"\n#include "core/backup/BackupCopy.h"\n',
     ["test_layers"], ["quellmark_schema"]),
    ("window-order-fragment", "a window holds an SQL fragment (an order by) to glue onto a statement",
     "forms/organisation/frmManage.cpp", 'const QString kNoParent = QStringLiteral("无上层");',
     'const QString kNoParent = QStringLiteral("无上层");\nconst QString kOrder = QStringLiteral(" order by id");',
     ["test_layers"], ["quellmark_forms"]),
    # What the user typed and where the list stands, as the windows are driven.
    ("save-reloads-department", "after the editor's save the list reloads the department last clicked instead of what it showed",
     "forms/main/frmInfo.cpp",
     [("        else ManageLoad(WholeCompany);\n    });", "        else ManageLoad(false);\n    });"),
      ("    m_list.keepKeysOnce(mark);\n    ManageLoad(WholeCompany);", "    m_list.keepKeysOnce(mark);\n    ManageLoad(false);")],
     None, ["test_frmInfo", "test_keys_e2e"], ["test_frmInfo", "quellmark", "test_keys_e2e"]),
    ("saved-row-not-kept", "the list reloaded after a save or the count toggle starts again at its first row",
     "forms/main/frmInfo.cpp",
     "    reload();\n    if (!ListRecordset.isOpen() || ListRecordset.RecordCount() <= 0) return;",
     "    reload();\n    return;\n    if (!ListRecordset.isOpen() || ListRecordset.RecordCount() <= 0) return;",
     ["test_frmInfo", "test_keys_e2e"], ["test_frmInfo", "quellmark", "test_keys_e2e"]),
    ("unsaved-edits-unasked", "the farmer editor never sees edits not saved (closing and 添加 drop them unasked)",
     "forms/records/frmEdit.cpp",
     "bool frmEdit::hasUnsavedEdits() const { return shownValues() != m_savedValues; }",
     "bool frmEdit::hasUnsavedEdits() const { return false; }",
     ["test_records_keys", "test_frmEdit"], ["test_records_keys", "test_frmEdit"]),
    ("company-edits-unasked", "the company window closes over edits not saved without asking",
     "forms/organisation/frmCroInfo.cpp",
     "bool frmCroInfo::hasUnsavedEdits() const { return shownValues() != m_savedValues; }",
     "bool frmCroInfo::hasUnsavedEdits() const { return false; }",
     ["test_organisation_keys"], ["test_organisation_keys"]),
    ("bad-date-saved", "a date box holding what is no date is saved (as null) instead of refused",
     "forms/records/frmEdit.cpp",
     "    if (trimSpaces(box->text()).isEmpty() || records::readDate(box->text()).isValid()) return true;",
     "    return true;",
     ["test_records_keys", "test_frmEdit"], ["test_records_keys", "test_frmEdit"]),
    ("bad-number-saved", "a number box holding what is no number is saved (as null) instead of refused",
     "forms/records/frmEdit.cpp",
     "    if (trimSpaces(box->text()).isEmpty() || records::readsAsNumber(box->text())) return true;",
     "    return true;",
     ["test_frmEditAids", "test_frmEdit"], ["test_frmEditAids", "test_frmEdit"]),
    ("focus-before-message-closed", "after a refused save the focus is moved while the message box still has it (and given back to the widget before)",
     "forms/common/Form.cpp",
     "    apply();\n    QTimer::singleShot(0, target, apply);\n    new RefocusOnActivation(w->window(), apply);",
     "    target->setFocus();",
     ["test_keys_e2e", "test_keys_e2e_openbox"], ["quellmark", "test_keys_e2e"]),
    ("pdf-font-unchecked", "printed pages drawn in 宋体's first font even when it gives radicals the ideographs' glyphs (the PDF's text reads ⼾ for 户)",
     "forms/common/AppSetup.cpp",
     "            if (keepsIdeographsApart(f)) return f;", "            if (true || keepsIdeographsApart(f)) return f;",
     ["test_print", "test_farmerCard"], ["test_print", "test_farmerCard"]),
    ("print-reads-every-row-first", "打印 reads every row of the list before the preview opens",
     "forms/admin/PrintList.cpp",
     "        copy = std::make_unique<printlist::ListCopy>(rs);",
     "        copy = std::make_unique<printlist::ListCopy>(rs); copy->readAll();",
     ["test_print"], ["test_print"]),
    ("page-rows-not-read", "a page shown before its rows' turn is painted without reading them",
     "forms/admin/PrintList.cpp",
     "    if (m_reader) m_reader(block * m_perPage, end);\n", "",
     ["test_print"], ["test_print"]),
    ("pdf-rows-not-read-first", "保存为 PDF starts painting before the rows left are read (no reading progress, no 停止)",
     "forms/admin/PrintPreview.cpp",
     "    if (!readRest(true)) return false;", "",
     ["test_print"], ["test_print"]),
    ("sheet-rows-not-read-first", "在电子表格中打开 writes the workbook before the rows left are read",
     "forms/admin/PrintPreview.cpp",
     "        if (m_sheet && readRest(true)) openInSpreadsheet(*m_sheet, this);",
     "        if (m_sheet) openInSpreadsheet(*m_sheet, this);",
     ["test_print"], ["test_print"]),
    ("preview-rows-lost-at-close", "the preview lets go of the connection at a backup without reading its rows left first",
     "forms/admin/PrintPreview.cpp",
     "    readRest(false);\n", "",
     ["test_print"], ["test_print"]),
    ("copy-rows-read-twice", "the list's copy reads a row again when a page asks for it after it was read (and counts it twice)",
     "core/export/PrintSheet.cpp",
     "    if (!row.empty()) return true;\n", "",
     ["test_export_core"], ["test_export_core"]),
    ("copy-reads-uncommitted", "the list's copy reads inside a transaction of its connection (what the import has not committed is printed)",
     "core/export/PrintSheet.cpp",
     [("    if (connectionBusy()) return;\n", ""),
      ("    if (connectionBusy()) return complete();\n", "")],
     None, ["test_export_core"], ["test_export_core"]),
    ("list-popup-row-commands-always-on", "the list's pop-up offers 修改 and 删除 with no current row",
     "forms/main/frmInfo.cpp",
     "        const bool row = ListRecordset.isOpen() && !ListRecordset.eof() && !ListRecordset.bof();",
     "        const bool row = true;",
     ["test_frmStat"], ["test_frmStat"]),
    ("basic-duplicate-allowed", "基本数据 stores an item its list holds already",
     "forms/records/frmBasic.cpp",
     "        if (r != editing && trimSpaces(textrules::textOf(rs.valueAt(r, 0))) == stored) {",
     "        if (false && r != editing && trimSpaces(textrules::textOf(rs.valueAt(r, 0))) == stored) {",
     ["test_frmBasic"], ["test_frmBasic"]),
    ("roles-normal-writes-notes", "a normal user's role may write the notes", "core/schema/schema-server-roles.sql",
     """ON "Note" TO %I', prefix || 'super');""", """ON "Note" TO %I', prefix || 'normal');""",
     ["test_serverroles"], ["test_serverroles"]),
    ("roles-password-column", "the program's roles may read 系统管理员 whole, 密码 included", "core/schema/schema-server-roles.sql",
     "GRANT SELECT (用户名, 权限, rowid) ON 系统管理员", "GRANT SELECT ON 系统管理员",
     ["test_serverroles"], ["test_serverroles"]),
    ("roles-public-connect", "any role of the server may connect to the archive's database (and make temporary tables)",
     "core/schema/schema-server-roles.sql", "    EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', current_database());\n", "",
     ["test_serverroles"], ["test_serverroles"]),
    ("roles-any-account", "a normal user may change any account through the save function", "core/schema/schema-server-roles.sql",
     "(account IS NULL OR account IS DISTINCT FROM own OR coalesce(super, 0) <> 0)", "(account IS NULL)",
     ["test_serverroles"], ["test_serverroles"]),
    ("roles-clear-password", "the save function takes a password that is not a SCRAM verifier", "core/schema/schema-server-roles.sql",
     "    IF verifier IS NOT NULL AND verifier !~", "    IF false AND verifier !~",
     ["test_serverroles"], ["test_serverroles"]),
    ("roles-demoted-keeps-super", "a demoted account's role keeps its membership of the super users' group",
     "core/schema/schema-server-roles.sql", "        EXECUTE format('REVOKE %%s FROM %%I', g.name, role);\n", "",
     ["test_serverroles"], ["test_serverroles"]),
    ("roles-deleted-keeps-role", "a deleted account's role stays", "core/schema/schema-server-roles.sql",
     "    EXECUTE format('DROP ROLE IF EXISTS %%I', quellmark_account_role(account));\n", "",
     ["test_serverroles"], ["test_serverroles"]),
    ("roles-names-not-unique", "the account save function lets an account take another's name",
     "core/schema/schema-server-roles.sql", "    IF name IS NOT NULL AND EXISTS (SELECT 1 FROM 系统管理员 a WHERE",
     "    IF false AND EXISTS (SELECT 1 FROM 系统管理员 a WHERE", ["test_serverroles"], ["test_serverroles"]),
    ("roles-shared-rights-kept", "the upgrade leaves what another role had on the archive",
     "core/schema/schema-server-roles.sql", "AND NOT r.rolsuper AND left(r.rolname, length(prefix)) <> prefix LOOP",
     "AND false LOOP", ["test_tool"], ["test_tool", "quellmark-db"]),
    ("sign-in-kept", "the account's server password outlives the log-out", "core/session.cpp",
     "    db::clearServerSignIn();\n", "", ["test_login"], ["test_login"]),
    ("no-transport-warning-prefer", "sslmode=prefer (downgradable) counts as encrypted", "core/db/ServerEngine.cpp",
     'if (sslmode == "require" ||', 'if (sslmode == "prefer" || sslmode == "require" ||', ["test_login"], ["test_login"]),
    # The accounts, the program's folder lock, and quellmark-db on a server.
    ("session-follows-any-save", "saving any account in the account window makes it the session's user",
     "forms/admin/frmUser.cpp", "    if (ownAccount) {\n        s.CurrentUserName = m_selectedUserName;\n",
     "    {\n        s.CurrentUserName = m_selectedUserName;\n", ["test_user"], ["test_user"]),
    ("server-folder-unlocked", "the program takes no folder lock when its Data.conn names a server",
     "forms/app/modManage.cpp", "    if (!acquireInstanceLock()) {\n",
     "    if (serverConninfoFor(programFolder()).isEmpty() && !acquireInstanceLock()) {\n",
     ["test_startup"], ["test_startup", "quellmark", "quellmark-db"]),
    ("tool-server-unchecked", "quellmark-db reads and writes a server's database without checking that it holds an archive of this program",
     "tools/quellmark-db.cpp",
     '    schema::checkStructure(conn, archive.server() ? QStringLiteral("服务器上的数据库") : QStringLiteral("数据库文件"), archive.shown);\n',
     "", ["test_tool"], ["test_tool", "quellmark-db"]),
    ("server-auto-backup-kept-unchanged", "the automatic backup of a server folder is kept even when no table changed since the newest one",
     "core/backup/BackupSeries.cpp", "    if (!earlier.isEmpty() && checksumsOf(earlier.first().second) == sums) {\n",
     "    if (false) {\n", ["test_tool"], ["test_tool", "quellmark-db"]),
    ("passfile-warning-dropped", "a password file that others may read fails the connection with libpq's message only",
     "core/db/ServerEngine.cpp", "            if (!warning.isEmpty()) reason += QLatin1Char('\\n') + warning;\n", "",
     ["test_tool"], ["test_tool", "quellmark-db"]),
    ("stream-ignores-stop", "a server's streamed read waits for its rows without looking at the stop asked for (a dropped search holds the next keystroke)",
     "core/db/ServerEngine.cpp", "    awaitResult(*st.server, st.cancelled);\n", "", ["test_db"], ["test_db"]),
    ("server-notices-printed", "the server's passing notices are printed on the terminal (libpq's own notice printer)",
     "core/db/ServerEngine.cpp", "    PQsetNoticeReceiver(server->conn, logWarnings, nullptr);\n", "",
     ["test_tool"], ["test_tool", "quellmark-db"]),
    ("demo-progress-into-pipe", "init --demo writes its progress whatever standard error is (\\r lines in a log)",
     "tools/quellmark-db.cpp", 'progress.show(done, total, QStringLiteral("户"));',
     'fprintf(stderr, "\\r农户 %d/%d", done, total);', ["test_terminal"], ["quellmark-db"]),
    ("conninfo-shown-whole", "--help shows Data.conn's line as written, a password in it too",
     "core/session.cpp",
     '    shown.replace(word, QStringLiteral("\\\\1***")).replace(uri, QStringLiteral("\\\\1***@")).replace(query, QStringLiteral("\\\\1***"));\n',
     "", ["test_tool"], ["test_tool", "quellmark"]),
    # A server connection lost and made again.
    ("lost-not-reconnected", "a connection the server ended is used as it is (no reset before the next statement)",
     "core/db/ServerEngine.cpp", "    if (server.streamingNow || stillConnected(server)) return;\n", "    return;\n",
     ["test_reconnect", "test_frmEditReconnect"], ["test_reconnect", "test_frmEditReconnect"]),
    ("lost-block-continued", "a transaction lost half-way goes on outside it (the connection reset in its middle)",
     "core/db/ServerEngine.cpp", "    if (server.inBlock || server.blockLost) {\n        const QString why", "    if (false) {\n        const QString why",
     ["test_reconnect"], ["test_reconnect"]),
    ("lost-block-never-ended", "a transaction lost with its connection is not open any more to the caller (its rollback never sent, the block refused for ever)",
     "core/db/ServerEngine.cpp", "    if (server.blockLost) return true;\n", "", ["test_reconnect"], ["test_reconnect"]),
    ("reset-settings-dropped", "a connection made again without the session's settings (dates read month first)",
     "core/db/ServerEngine.cpp", "\"set standard_conforming_strings = on; set datestyle = 'ISO, YMD'\"", "\"select 1\"",
     ["test_reconnect"], ["test_reconnect"]),
    ("commit-uncertain-unsaid", "a commit whose answer was lost is reported as a plain lost connection (nothing written, said the program)",
     "core/db/ServerEngine.cpp", "    if (commitInBlock && PQstatus(server.conn) != CONNECTION_OK) {\n", "    if (false) {\n",
     ["test_reconnect", "test_frmEditReconnect"], ["test_reconnect", "test_frmEditReconnect"]),
    ("uncertain-save-thrown", "the store throws a save whose commit is uncertain instead of handing it back to be settled",
     "core/stores/FarmerStore.cpp", "        if (e.number() != db::ErrCommitUncertain || !uncertain) throw;\n", "        throw;\n",
     ["test_reconnect", "test_frmEditReconnect"], ["test_reconnect", "test_frmEditReconnect"]),
    ("settle-add-unread", "an uncertain add counts as not written without the server's row being read (saved again: refused as a duplicate)",
     "core/stores/FarmerStore.cpp", "    if (uncertain.adding) return there ? Settled::Written : Settled::NotWritten;\n",
     "    if (uncertain.adding) return Settled::NotWritten;\n", ["test_reconnect", "test_frmEditReconnect"],
     ["test_reconnect", "test_frmEditReconnect"]),
    ("settle-edit-unchecked", "an uncertain edit not found written counts as not written, whatever the row holds now (another user's change overwritten)",
     "core/stores/FarmerStore.cpp",
     "    if (uncertain.before.rowid > 0 && compareImage(m_conn, uncertain.before) == SaveResult::Saved) return Settled::NotWritten;\n",
     "    if (uncertain.before.rowid > 0) return Settled::NotWritten;\n", ["test_reconnect"], ["test_reconnect"]),
    ("uncertain-save-forgotten", "the editor forgets a save whose commit is uncertain (the next 保存 adds the farmer again)",
     "forms/records/frmEdit.cpp", "            m_uncertain = std::move(uncertain);\n", "", ["test_frmEditReconnect"], ["test_frmEditReconnect"]),
    ("lost-row-paint-throws", "a row of the list drawn on a lost connection throws out of the paint event",
     "core/db/RecordsetModel.cpp",
     [("    try {\n        v = m_rs->valueAt(index.row(), index.column());\n    } catch (const DbError& e) {\n",
       "    {\n        v = m_rs->valueAt(index.row(), index.column());\n    }\n    if (false) {\n        const DbError e(0, {});\n")],
     None, ["test_frmEditReconnect"], ["test_frmEditReconnect"]),
    ("listener-not-retried", "the listening connection, once lost, is not made again", "core/OtherWrites.cpp",
     "    m_retry->start(m_retryMs);\n    m_retryMs = std::min(m_retryMs * 2, kLastRetryMs);\n}\n\nvoid OtherWrites::retryNow()",
     "}\n\nvoid OtherWrites::retryNow()", ["test_frmInfo"], ["test_frmInfo"]),
    ("rejoin-unread", "listening again, nothing is read of what was written meanwhile", "core/OtherWrites.cpp",
     "    ignoringErrors(\"a listener failed on other programs' writes\", [] { notifier().announceOtherProgramsWrote({}); });\n", "",
     ["test_frmInfo"], ["test_frmInfo"]),
    ("typed-search-lost-boxed", "a search typed on a column searched in the background, whose start finds the server gone, shows a run error box instead of the list's panel",
     "forms/main/frmInfo.cpp", "                    searchFinished(false, e.description());\n", "                    throw;\n",
     ["test_frmInfo"], ["test_frmInfo"]),
    ("server-link-unshown", "the status bar does not say that the connection was lost or is back", "forms/main/frmInfo.cpp",
     "    connect(&n, &Notifier::serverLinkChanged, this, &frmInfo::serverLinkChanged);\n", "",
     ["test_frmInfo", "test_frmEditReconnect"], ["test_frmInfo", "test_frmEditReconnect"]),
    ("stream-catalog-midway", "a server's streamed read describes its columns from a catalog read in the middle of its rows",
     "core/db/ServerEngine.cpp", "        if (!st.server->catalogRead) readCatalog(*st.server);\n", "", ["test_db"], ["test_db"]),
    # The photos a server keeps (农户照片).
    ("photos-any-format", "the server takes a photo of any format (none of bmp, ico, jpg, gif)",
     "core/schema/schema-server-photos.sql",
     [("CONSTRAINT 农户照片_格式 CHECK (格式 IN ('bmp', 'ico', 'jpg', 'gif')),", "CONSTRAINT 农户照片_格式 CHECK (true),"),
      ("        ELSE false END)", "        ELSE true END)")],
     None, ["test_farmerphotos"], ["test_farmerphotos"]),
    ("photos-header-unchecked", "the server takes a photo whose bytes are not of the format it names",
     "core/schema/schema-server-photos.sql", "CONSTRAINT 农户照片_文件头 CHECK (CASE 格式", "CONSTRAINT 农户照片_文件头 CHECK (true OR CASE 格式",
     ["test_farmerphotos"], ["test_farmerphotos"]),
    ("photos-size-unbounded", "the server takes a photo of any size",
     "core/schema/schema-server-photos.sql", "CHECK (大小 BETWEEN 1 AND 20971520 AND octet_length(图片) = 大小)",
     "CHECK (octet_length(图片) = 大小)", ["test_farmerphotos"], ["test_farmerphotos"]),
    ("photos-reader-unbounded", "the photo's reader fetches what is stored whatever its size",
     "core/schema/FarmerPhotos.cpp", "    if (size < 1 || size > kMaxPhotoBytes) return std::nullopt;\n", "",
     ["test_farmerphotos"], ["test_farmerphotos"]),
    ("photos-file-unbounded", "a picture file is read whole whatever its size",
     "core/schema/FarmerPhotos.cpp",
     [("info.size() < 1 || info.size() > kMaxPhotoBytes || ", "info.size() < 1 || "),
      ("    photo.bytes = f.read(kMaxPhotoBytes + 1);\n    if (photo.bytes.isEmpty() || photo.bytes.size() > kMaxPhotoBytes) return std::nullopt;\n",
       "    photo.bytes = f.readAll();\n    if (photo.bytes.isEmpty()) return std::nullopt;\n")],
     None, ["test_farmerphotos"], ["test_farmerphotos"]),
    ("photos-rights-missing", "a normal user's role gets no rights on the photos (the farmers' table's are not given)",
     "core/schema/schema-server-roles.sql", "'农户详细资料', '农户照片', '隶属部门',", "'农户详细资料', '隶属部门',",
     ["test_serverroles"], ["test_serverroles"]),
    ("photos-no-cascade", "a farmer deleted keeps his photo (the delete fails)",
     "core/schema/schema-server-photos.sql", "REFERENCES 农户详细资料 (rowid) ON DELETE CASCADE,", "REFERENCES 农户详细资料 (rowid),",
     ["test_farmerphotos"], ["test_farmerphotos"]),
    ("photos-save-skipped", "the editor's save writes no photo",
     "core/stores/FarmerStore.cpp", "        if (photo.what == PhotoChange::Set) photos::store(m_conn, rowid, photo.photo);\n",
     "        if (false) photos::store(m_conn, rowid, photo.photo);\n", ["test_farmerphotos"], ["test_farmerphotos"]),
    ("photos-not-copied-in", "quellmark-db copy of a file into a server leaves the pictures out",
     "core/schema/ArchiveCopy.cpp", "    } else if (photoSource) {\n", "    } else if (false) {\n",
     ["test_tool"], ["test_tool", "quellmark-db"]),
    ("photos-not-restored", "a restore into a server loads no photo from the backup",
     "core/backup/BackupSeries.cpp",
     "        return name.isEmpty() || !QFileInfo(keptPhotos).isDir() ? QString() : keptPhotos + QLatin1Char('/') + name;\n",
     "        return QString();\n", ["test_serverrestore"], ["test_serverrestore"]),
    ("photos-upgrade-no-rights", "the upgrade to version 10 gives a normal user's role no rights on the photos",
     "core/schema/schema-server-photos.sql",
     "        EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON 农户照片 TO %I', current_database() || '.normal');\n", "",
     ["test_farmerphotos"], ["test_farmerphotos"]),
    ("photos-through-link", "a server's photos copied into a file are written through a photo folder that is a symbolic link",
     "core/schema/FarmerPhotos.cpp",
     '    if (reachedThroughLink(folder, root)) throw fileError(QStringLiteral("照片的文件夹是符号链接,不会写入"), folder);\n', "",
     ["test_farmerphotos"], ["test_farmerphotos"]),
    ("photos-table-unchecked", "a server archive without its photos' table passes the structure check",
     "core/schema/ArchiveCheck.cpp", '            differences << QStringLiteral("缺少表 %1").arg(name);\n', "",
     ["test_farmerphotos"], ["test_farmerphotos"]),
    # The compressed series, the cap and the second folder.
    ("zst-no-fsync", "a compressed backup is renamed into place without its fsync", "core/backup/Compressed.cpp",
     "        if (!syncToDisk(out)) throw fileError(ErrPathFileAccess, target, out.errorString());\n", "        out.flush();\n",
     CRASH_TESTS, CRASH_TARGETS),
    ("zst-file-sum-unchecked", "a compressed backup's own checksum (of the file) is not compared", "core/backup/Compressed.cpp",
     '    if (tail.mid(16 + kSum, kSum) != sum.result()) throw damaged(file, QStringLiteral("校验和不符"));\n', "",
     ["test_backupseries"], ["test_backupseries"]),
    ("zst-archive-sum-unchecked", "the unpacked archive's checksum is not compared", "core/backup/Compressed.cpp",
     '    if (sum.result() != l.archiveSum) throw damaged(file, QStringLiteral("解压后的校验和不符"));\n', "",
     ["test_backupseries"], ["test_backupseries"]),
    ("zst-size-unbounded", "the size a compressed backup claims is taken unbounded (1 TB passes the list)", "core/backup/Compressed.cpp",
     '    if (size > quint64(kMaxArchiveBytes)) throw damaged(file, QStringLiteral("声称的大小 %1 字节超出限度").arg(size));\n', "",
     ["test_backupseries"], ["test_backupseries"]),
    ("zst-journal-ignored", "the list takes a compressed backup with a journal beside its plain name", "core/backup/BackupSeries.cpp",
     '            refuseJournalBeside(plainNameOf(file), QStringLiteral("备份文件"));\n', "",
     ["test_backupseries"], ["test_backupseries"]),
    ("zst-restore-journal-ignored", "a restore unpacks and restores a compressed backup with a journal beside its plain name",
     "core/backup/BackupSeries.cpp",
     '        refuseJournalBeside(plainNameOf(file), QStringLiteral("备份文件"));\n        // Scratch folders', "        // Scratch folders",
     ["test_backupseries"], ["test_backupseries"]),
    ("zst-newest-too", "the newest automatic backup is compressed too (none left to open as it is)", "core/backup/BackupSeries.cpp",
     "    for (int i = 1; i < backups.size(); ++i) {\n", "    for (int i = 0; i < backups.size(); ++i) {\n",
     ["test_backupseries"], ["test_backupseries"]),
    ("cap-ignored", "the series is never cut to its cap", "core/backup/BackupSeries.cpp",
     "i >= 1 && total > cap; --i) {", "i >= 1 && false; --i) {", ["test_backupseries"], ["test_backupseries"]),
    ("cap-drops-newest", "the cap may delete the newest backup", "core/backup/BackupSeries.cpp",
     "i >= 1 && total > cap; --i) {", "i >= 0 && total > cap; --i) {", ["test_backupseries"], ["test_backupseries"]),
    ("cap-drops-months", "the cap deletes the newest of a month the rule keeps", "core/backup/BackupSeries.cpp",
     "            if (months.contains(left[i].first)) continue;\n", "", ["test_backupseries"], ["test_backupseries"]),
    ("mirror-through-link", "the second folder is written through a symbolic link", "core/backup/BackupSeries.cpp",
     "    if (isSymbolicLink(mirror)) return linkError(mirror);\n", "", ["test_backupseries"], ["test_backupseries"]),
    ("mirror-failure-silent", "a copy into the second folder that failed is not kept for the backup tab", "core/backup/BackupSeries.cpp",
     "                rememberMirrorFailure(e.description());\n", "", ["test_backupseries", "test_backup"],
     ["test_backupseries", "test_backup"]),
    ("mirror-no-rotation", "the second folder gets the new backups but no rotation, compression or cap", "core/backup/BackupSeries.cpp",
     "    finishSeries(out, folder, now);\n    return out;\n}\n\nQString backupBeforeChange", "    return out;\n}\n\nQString backupBeforeChange",
     ["test_backupseries"], ["test_backupseries"]),
    ("mirror-journal-ignored", "a backup is copied into the second folder beside a journal of its name", "core/backup/BackupSeries.cpp",
     '        refuseJournalBeside(target, QStringLiteral("第二备份文件夹中的备份"));\n', "", ["test_backupseries"], ["test_backupseries"]),
    # The summary benchmark's check that its baseline sums the same rows.
    ("summary-bench-cent", "the summary benchmark takes totals that differ by a cent as the same rows",
     "bench/summary_bench.cpp",
     "std::fabs(p.sum[m] - r.sum[m]) < 0.005", "std::fabs(p.sum[m] - r.sum[m]) < 1.0",
     ["test_summary_bench"], ["summary_bench", "quellmark-db"]),
    ("summary-bench-counts", "the summary benchmark does not compare the cells read of each measure",
     "bench/summary_bench.cpp",
     "counted = p.counted[m] == r.counted[m];", "counted = true;",
     ["test_summary_bench"], ["summary_bench", "quellmark-db"]),
    ("summary-data-half-respelled", "the summary benchmark keeps an archive whose respelling did not finish (no stamp) and respells it again",
     "bench/summary_data.sh",
     '[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$numbers" ] || rm -rf "$data"\n', "",
     ["test_summary_bench"], ["summary_bench", "quellmark-db"]),
    # The amounts' reading from an engine's bytes, and the server's spaces.
    ("amount-fast-digits", "amounts of 16 to 19 significant digits are turned into a number by the quick way (rounded twice)",
     "core/records/Amount.cpp",
     "    if (significant <= 15 && fraction <= 22) {", "    if (significant <= 19 && fraction <= 22) {",
     ["test_summary"], ["test_summary"]),
    ("amount-bytes-bom", "the reading of an amount's bytes keeps a leading mark of byte order (QString leaves it out)",
     "core/records/Amount.cpp",
     '    if (utf8.startsWith("\\xEF\\xBB\\xBF")) return read(QString::fromUtf8(utf8), unit);\n', "",
     ["test_summary"], ["test_summary"]),
    ("amount-server-spaces-locale", "the server's reading of amounts leaves out the spaces of the server's locale, not those the program leaves out",
     "core/records/Amount.cpp",
     "translate(%1, '０１２３４５６７８９．，－＋%2', '0123456789.,-+')\").arg(text, spaces);",
     "regexp_replace(translate(%1, '０１２３４５６７８９．，－＋　', '0123456789.,-+ '), '\\\\s', '', 'g')\").arg(text);",
     ["test_summary"], ["test_summary"]),
    # The amounts the server keeps read: never failing, checked, no data columns.
    ("amount-server-long-numbers", "the server's reading takes numbers of any length (hundreds of digits fail its float8 cast)",
     "core/records/Amount.cpp",
     "length(translate(%1, '%3', '')) <= %4)", "length(translate(%1, '%3', '')) <= %4 + 1000)",
     ["test_summary"], ["test_summary"]),
    ("readings-check-function", "the archive check takes any text of the amounts' functions", "core/schema/AmountReadings.cpp",
     "filter (where prosrc = ? and", "filter (where (prosrc = ? or true) and",
     ["test_schemaversion"], ["test_schemaversion"]),
    ("readings-check-expression", "the archive check takes any expression of a generated amount column", "core/schema/AmountReadings.cpp",
     "pg_get_expr(d.adbin, d.adrelid) = ? ", "(pg_get_expr(d.adbin, d.adrelid) = ? or true) ",
     ["test_schemaversion"], ["test_schemaversion"]),
    ("readings-check-index", "the archive check takes any index 农户_金额", "core/schema/AmountReadings.cpp",
     '"select pg_get_indexdef(to_regclass(?)) is not distinct from "', '"select true or pg_get_indexdef(to_regclass(?)) is not distinct from "',
     ["test_schemaversion"], ["test_schemaversion"]),
    ("select-star-generated", "a server's select * hands over the columns the server computes as data columns", "core/db/ServerEngine.cpp",
     "        if (st.sql.selectsStar && c.generated && QString::fromUtf8(PQfname(r, i)) == c.column) continue;\n", "",
     ["test_tool"], ["test_tool", "quellmark-db"]),
]


def pieces(old, new):
    return old if new is None else [(old, new)]


def shown(text):
    lines = [l.strip() for l in text.strip().splitlines()]
    return " ".join(lines) if lines else "(nothing)"


def run(cmd, cwd, log, env=None, check=True):
    with open(log, "a") as out:
        out.write("$ " + " ".join(cmd) + "\n")
        out.flush()
        rc = subprocess.call(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, env=env)
    if check and rc != 0:
        sys.exit(f"failed ({rc}): {' '.join(cmd)}; see {log}")
    return rc


def copy_tree(root, dest):
    files = subprocess.check_output(["git", "ls-files", "-z", "-co", "--exclude-standard"], cwd=root).split(b"\0")
    if os.path.isdir(dest):
        shutil.rmtree(dest)
    for f in files:
        if not f:
            continue
        src = os.path.join(root.encode(), f)
        if not os.path.isfile(src):
            continue  # deleted in the working tree
        dst = os.path.join(dest.encode(), f)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst)


def failed_tests(log_text):
    return re.findall(r"^\s*\d+ - (\S+) \(", log_text, re.M)


def ctest(build, tests, log):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    start = os.path.getsize(log) if os.path.exists(log) else 0
    rc = run(["ctest", "--test-dir", build, "-j", str(len(tests)), "--output-on-failure",
              "-R", "^(" + "|".join(tests) + ")$"], build, log, env=env, check=False)
    # A test's output may cut a character short (a failure message cut to size).
    with open(log, errors="replace") as f:
        f.seek(start)
        text = f.read()
    return rc, failed_tests(text)


def check_table(root):
    """The table is current: each text is found exactly once in the tree as it
    is, and each row is in docs/RELIABILITY.md."""
    with open(os.path.join(root, "docs", "RELIABILITY.md"), encoding="utf-8") as f:
        doc = f.read()
    stale = []
    for name, _, path, old, new, _, _ in MUTATIONS:
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for piece, _ in pieces(old, new):
            n = text.count(piece)
            if n != 1:
                stale.append(f"mutation {name}: its text {piece!r} occurs {n} times in {path} (must be once)")
        if f"| {name}:" not in doc:
            stale.append(f"mutation {name} has no row in docs/RELIABILITY.md")
    for line in stale:
        print(line, file=sys.stderr)
    print(f"{len(MUTATIONS)} mutations, {len(stale)} stale")
    return 1 if stale else 0


def main():
    root = subprocess.check_output(["git", "rev-parse", "--show-toplevel"],
                                   cwd=os.path.dirname(os.path.abspath(__file__))).decode().strip()
    if sys.argv[1:] == ["--check"]:
        sys.exit(check_table(root))
    work = os.environ.get("QUELLMARK_MUTATION_DIR", "/tmp/quellmark-mutations")
    wanted = sys.argv[1:]
    names = [m[0] for m in MUTATIONS]
    for w in wanted:
        if w not in names:
            sys.exit(f"no mutation {w}; there are: {' '.join(names)}")
    chosen = [m for m in MUTATIONS if not wanted or m[0] in wanted]

    # Without a server its tests skip and pass: every mutation would look missed.
    if any(SERVER_TESTS & set(m[5]) or m[0] in SERVER_MUTATIONS for m in chosen) and not os.environ.get("QUELLMARK_TEST_PG"):
        sys.exit("these mutations need the test server: set QUELLMARK_TEST_PG (scripts/pg-test-cluster.sh start DIR)")

    src = os.path.join(work, "src")
    build = os.path.join(src, "build")
    log = os.path.join(work, "mutations.log")
    os.makedirs(work, exist_ok=True)
    open(log, "w").close()
    print(f"copying the tree to {src}; log in {log}", flush=True)
    copy_tree(root, src)

    # Every text must be found exactly once before anything is built.
    for name, _, path, old, new, _, _ in chosen:
        with open(os.path.join(src, path)) as f:
            text = f.read()
        for piece, _ in pieces(old, new):
            n = text.count(piece)
            if n != 1:
                sys.exit(f"mutation {name}: its text {piece!r} occurs {n} times in {path} (must be once); update the table")

    jobs = os.environ.get("QUELLMARK_JOBS", "6")
    run(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], src, log)
    targets = sorted({t for m in chosen for t in m[6]})
    run(["ninja", "-C", build, "-j", jobs] + targets, src, log)
    tests = sorted({t for m in chosen for t in m[5]})
    rc, failed = ctest(build, tests, log)
    if rc != 0:
        sys.exit(f"the unchanged tree fails {' '.join(failed) or 'its tests'}; see {log}")
    print("unchanged tree: " + ", ".join(tests) + " pass", flush=True)

    rows = []
    for name, what, path, old, new, tests, targets in chosen:
        file = os.path.join(src, path)
        with open(file) as f:
            original = f.read()
        try:
            changed = original
            for a, b in pieces(old, new):
                changed = changed.replace(a, b, 1)
            with open(file, "w") as f:
                f.write(changed)
            run(["ninja", "-C", build, "-j", jobs] + targets, src, log)
            t0 = time.time()
            rc, failed = ctest(build, tests, log)
            seconds = time.time() - t0
        finally:
            with open(file, "w") as f:
                f.write(original)
        caught = rc != 0 and bool(failed)
        result = "caught" if caught else "NOT CAUGHT"
        how = f"`{path}`: " + "; ".join(f"`{shown(a)}` → `{shown(b)}`" for a, b in pieces(old, new))
        rows.append(f"| {name}: {what} | {how} | {', '.join(failed) if failed else '-'} | {result} ({seconds:.0f} s) |")
        print(rows[-1], flush=True)

    table = ["| Mutation | How it is applied | CTest entries that fail | Result |", "|---|---|---|---|"] + rows
    with open(os.path.join(work, "mutations.md"), "w") as f:
        f.write("\n".join(table) + "\n")
    print("\n".join(table))
    missed = [r for r in rows if "NOT CAUGHT" in r]
    if missed:
        sys.exit(f"{len(missed)} mutation(s) not caught")


if __name__ == "__main__":
    main()
