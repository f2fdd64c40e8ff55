// The real open and save dialogs, driven with the keyboard and the mouse:
// every word they show is Chinese, and what is typed comes back.
#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "core/settings.h"
#include "forms/common/Services.h"
#include "tests/common/TestSupport.h"

namespace {

// Opens the file dialogs behind ui::fileDialogs() on a temporary folder of known files and checks
// their wording, the path they return and the folder they start in. A dialog call blocks until the
// dialog closes, so withDialog queues the driving steps on a timer before making the call, and
// they run inside the dialog's own event loop. initTestCase must come first: it fills the folder
// and stores it as the LastFolder setting, which the later tests rely on. The entry counts waited
// for, three and five, follow from the files made there, so adding or removing a fixture file
// means changing them too.
void writeFile(const QString& path, qint64 size, char fill = 'x') {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, fill));
}

// The words of the dialog: captions, buttons and their tips, filter and
// view entries, column headings and the size, type and date of each entry.
// File and folder names, paths and file patterns are the user's, not the
// dialog's.
QStringList dialogWords(QFileDialog* d) {
    QStringList words;
    words << d->windowTitle();
    // Labels and buttons count only while visible, whereas every filter entry and every action is
    // taken, since those show only once a list or menu is opened.
    for (auto* l : d->findChildren<QLabel*>())
        if (l->isVisible()) words << l->text();
    for (auto* b : d->findChildren<QAbstractButton*>())
        if (b->isVisible()) words << b->text() << b->toolTip();
    for (auto* c : d->findChildren<QComboBox*>(QStringLiteral("fileTypeCombo")))
        for (int i = 0; i < c->count(); ++i) words << c->itemText(i);
    for (auto* a : d->findChildren<QAction*>()) words << a->text();
    auto* tree = d->findChild<QTreeView*>(QStringLiteral("treeView"));
    QAbstractItemModel* m = tree->model();
    for (int c = 0; c < m->columnCount(); ++c) words << m->headerData(c, Qt::Horizontal).toString();
    const QModelIndex root = tree->rootIndex();
    // Only the rows under the tree's root index belong to the folder on show. Column 0 is skipped
    // because it holds the file names, which may be Latin.
    for (int r = 0; r < m->rowCount(root); ++r)
        for (int c = 1; c < m->columnCount(root); ++c) words << m->index(r, c, root).data().toString();
    static const QRegularExpression patterns(QStringLiteral("\\*\\.[A-Za-z*]+"));
    // Patterns are cut out in place, so "Excel 文件(*.xls)" becomes "Excel 文件()" and the extension
    // is not taken for an English word.
    for (QString& w : words) w.remove(patterns);
    return words;
}

// Runs `ask` (which opens a modal dialog) and, once the dialog stands with its
// file list read, `drive` on it.
QString withDialog(const std::function<QString()>& ask, const std::function<void(QFileDialog*)>& drive) {
    bool driven = false;
    // The timer has to be set before ask() is called, because ask() does not return while the
    // dialog is open.
    QTimer::singleShot(0, [&] {
        QFileDialog* d = nullptr;
        test::waitFor([&] {
            d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d) return false;
            auto* tree = d->findChild<QTreeView*>(QStringLiteral("treeView"));
            // Three rows is the least any folder used here shows under the *.xls filter:
            // small.xls, list.xls and sub in the main folder, or the three files in sub. The
            // result of the wait is not looked at, so a dialog that is found but lists fewer rows
            // is still driven, after the full timeout.
            return tree && tree->model()->rowCount(tree->rootIndex()) >= 3;
        });
        if (!d) return;
        test::settle(50);
        drive(d);
        driven = true;
    });
    const QString result = ask();
    // This only logs. The test itself fails through its own checks on the result or on what drive
    // was to fill in.
    if (!driven) qWarning("the dialog was not driven");
    return result;
}

}  // namespace

// Qt Test runs the slots in the order they are declared, with initTestCase before the rest. The
// tests share m_dir and the LastFolder setting, so one that changes the setting has to put it
// back.
class TestFileDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("sub")));
        // The sizes differ so that the size column shows plain bytes as well as larger units.
        writeFile(m_dir.filePath(QStringLiteral("small.xls")), 3);
        writeFile(m_dir.filePath(QStringLiteral("list.xls")), 5000);
        writeFile(m_dir.filePath(QStringLiteral("photo.jpg")), 3'000'000);
        writeFile(m_dir.filePath(QStringLiteral("data.qqq")), 10, '\0');  // of no known kind
        // The current folder and LastFolder start out the same; opensInTheLastFolderUsed later
        // moves LastFolder away to tell the two apart.
        QDir::setCurrent(m_dir.path());
        settings::save(QStringLiteral("LastFolder"), m_dir.path());  // the folder last used
        ui::installFileDialogService(nullptr);                       // the real dialogs
    }

    void speaksChinese_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("open") << false;
        QTest::newRow("save") << true;
    }
    void speaksChinese() {
        QFETCH(bool, save);
        const QString filter = QStringLiteral("Excel 文件(*.xls);;所有文件(*.*)");
        QStringList words;
        const QString result = withDialog(
            [&] {
                return save ? ui::fileDialogs().getSaveFileName(nullptr, QStringLiteral("导出"), filter,
                                                                m_dir.filePath(QStringLiteral("名单.xls")))
                            : ui::fileDialogs().getOpenFileName(nullptr, QStringLiteral("打开"), filter);
            },
            [&](QFileDialog* d) {
                // Every entry, in the detail view.
                auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                types->setFocus();
                // One step down goes from the *.xls filter to the one for all files, which brings
                // photo.jpg and data.qqq into the list.
                QTest::keyClick(types, Qt::Key_Down);
                QCOMPARE(types->currentIndex(), 1);
                QTest::mouseClick(d->findChild<QAbstractButton*>(QStringLiteral("detailModeButton")), Qt::LeftButton);
                test::waitFor([&] {
                    auto* tree = d->findChild<QTreeView*>(QStringLiteral("treeView"));
                    // Five rows are the four files and the folder sub. Reading the words earlier
                    // could miss the entries the new filter adds.
                    return tree->model()->rowCount(tree->rootIndex()) == 5;
                });
                test::settle(50);
                words = dialogWords(d);
                test::screenshot(d, save ? QStringLiteral("filedialog_save") : QStringLiteral("filedialog_open"));
                QTest::mouseClick(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            });
        QCOMPARE(result, QString());
        // Guards against a nearly empty list, with which the loop below would pass without
        // checking anything.
        QVERIFY(words.size() > 20);
        // Two Latin letters in a row count as English; a single letter is let through.
        static const QRegularExpression english(QStringLiteral("[A-Za-z]{2,}"));
        for (const QString& w : words) {
            QString rest = w;
            // Units of size and names of file formats.
            rest.remove(QRegularExpression(QStringLiteral("\\b(kB|MB|Excel|JPEG)\\b")));
            QVERIFY2(!rest.contains(english), qPrintable(w));
        }
        // Sizes, types and dates as a Chinese reader expects them.
        QVERIFY2(words.contains(QStringLiteral("3 字节")), qPrintable(words.join(QLatin1Char('|'))));
        QVERIFY(words.contains(QStringLiteral("文件夹")));
        // The expected text is made from the file's own modification time, so it does not depend
        // on when the test runs.
        QVERIFY(words.contains(
            QDateTime(QFileInfo(m_dir.filePath(QStringLiteral("list.xls"))).lastModified()).toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    }

    // A name typed into the name box and Enter: the save dialog gives it back
    // with the chosen filter's extension, the open dialog the file.
    void typedNameComesBack_data() {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");  // under the folder
        // The first filter is the chosen one, so "farmers" gains .xls, while "farmers.csv" keeps
        // the extension it was typed with.
        QTest::newRow("save, no extension") << true << "farmers"
                                            << "farmers.xls";
        QTest::newRow("save, own extension") << true << "farmers.csv"
                                             << "farmers.csv";
        QTest::newRow("open") << false << "list.xls"
                              << "list.xls";
    }
    void typedNameComesBack() {
        QFETCH(bool, save);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        const QString filter = QStringLiteral("Excel 文件(*.xls);;所有文件(*.*)");
        const QString got = withDialog(
            [&] {
                return save ? ui::fileDialogs().getSaveFileName(nullptr, QStringLiteral("导出"), filter,
                                                                m_dir.filePath(QStringLiteral("x.xls")))
                            : ui::fileDialogs().getOpenFileName(nullptr, QStringLiteral("打开"), filter);
            },
            [&](QFileDialog* d) {
                auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                // The name box must have the focus as soon as the dialog opens, so a user can type
                // at once.
                QCOMPARE(QApplication::focusWidget(), name);
                // Clears the suggested x.xls of the save dialog, which would otherwise mix with
                // the typed name.
                name->selectAll();
                QTest::keyClick(name, Qt::Key_Backspace);
                QTest::keyClicks(name, typed);
                // Enter goes to whichever widget has the focus after the typing, as a real key
                // press would.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            });
        QCOMPARE(got, m_dir.filePath(result));
    }

    // A dialog opens in the folder of the file last chosen in one, whatever
    // the program's current folder; at first in the documents folder.
    void opensInTheLastFolderUsed() {
        writeFile(m_dir.filePath(QStringLiteral("sub/in.xls")), 3);
        // Three files in sub let withDialog's wait for three rows end when a dialog opens there.
        writeFile(m_dir.filePath(QStringLiteral("sub/two.xls")), 3);
        writeFile(m_dir.filePath(QStringLiteral("sub/three.xls")), 3);
        const QString filter = QStringLiteral("Excel 文件(*.xls);;所有文件(*.*)");
        const QString got = withDialog([&] { return ui::fileDialogs().getOpenFileName(nullptr, QStringLiteral("打开"), filter); },
                                       [&](QFileDialog* d) {
                                           QCOMPARE(QDir(d->directory()).absolutePath(), QDir(m_dir.path()).absolutePath());
                                           auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                                           // A full path is typed, so the chosen file lies in
                                           // another folder than the one the dialog opened in.
                                           QTest::keyClicks(name, m_dir.filePath(QStringLiteral("sub/in.xls")));
                                           QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                                       });
        QCOMPARE(got, m_dir.filePath(QStringLiteral("sub/in.xls")));
        QString opened;
        // The suggested name carries no folder, so the dialog has to take it from the last choice.
        // The current folder is still the parent of sub, which keeps the two cases distinct.
        withDialog([&] { return ui::fileDialogs().getSaveFileName(nullptr, QStringLiteral("导出"), filter, QStringLiteral("名单.xls")); },
                   [&](QFileDialog* d) {
                       opened = QDir(d->directory()).absolutePath();
                       QTest::mouseClick(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
                   });
        QCOMPARE(opened, QDir(m_dir.filePath(QStringLiteral("sub"))).absolutePath());
        // Nothing used yet: the documents folder (or home), not the current folder.
        settings::save(QStringLiteral("LastFolder"), QString());
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString expected = QFileInfo(documents).isDir() ? documents : QDir::homePath();
        QFileDialog* shown = nullptr;
        // withDialog is not used here because the documents folder may hold fewer than three
        // entries, and its wait would then run to the timeout.
        QTimer::singleShot(0, [&] {
            test::waitFor([&] { return (shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr; });
            if (!shown) return;
            opened = QDir(shown->directory()).absolutePath();
            shown->reject();
        });
        ui::fileDialogs().getOpenFileName(nullptr, QStringLiteral("打开"), filter);
        QCOMPARE(opened, QDir(expected).absolutePath());
        // Puts back the value set in initTestCase.
        settings::save(QStringLiteral("LastFolder"), m_dir.path());
    }

private:
    QTemporaryDir m_dir;
};

// The environment is prepared before the QApplication is built, and settings are kept apart from
// the user's, which matters because these tests overwrite LastFolder.
QUELLMARK_TEST_MAIN(TestFileDialogs)
#include "test_filedialogs.moc"
