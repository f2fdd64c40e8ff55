// The print preview of the whole list (bench/run.sh --only print_bench, or
// QUELLMARK_BENCH_DIR=FOLDER print_bench): 打印 on the main window's menu
// with every farmer listed, timed to the first page painted and to the last
// row read while the preview is shown, each paired in the same run with the
// raw engine reading the whole list (select * from v农户详细资料 order by
// 农户编号, every column of every row). Three runs each, medians printed.
//
//   first page   target: within 1 s at 100,000 farmers
//   whole copy   the rows read while the user looks at the first page
//   copy first   the way 打印 went before: every row of the list copied
//                (printlist::readRecordset on the list's own recordset, the
//                grid following its moves) before a preview could open
#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/session.h"
#include "forms/admin/PrintList.h"
#include "forms/main/frmInfo.h"
#include "tests/common/TestSupport.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    test::prepareEnvironment();
    QApplication app(argc, argv);
    test::setUpApplication(app);
    const QString folder = bench::benchFolder();
    sqlite3* raw = bench::rawOpen(folder + QStringLiteral("/Data.mdb"));
    test::Services services;
    setProgramFolder(folder);
    session().ConnectionString = connectionStringFor(folder);
    session().mainConnection().Open(session().ConnectionString);
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = true;
    auto* w = new frmInfo();
    w->resize(1600, 1000);
    w->show();
    for (int i = 0; i < 20; ++i) app.processEvents();

    std::vector<double> first, whole, rawRead, copyFirst;
    int pages = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        bench::rawRead(raw, "select * from v农户详细资料 order by 农户编号");
        rawRead.push_back(double(t.elapsed()));

        {
            t.restart();
            printlist::Sheet sheet;
            printlist::readRecordset(w->ListRecordset, sheet);
            copyFirst.push_back(double(t.elapsed()));
            w->ListRecordset.MoveFirst();
            app.processEvents();
        }

        printlist::PrintPreview* preview = nullptr;
        printlist::previewWindowHook() = [&](printlist::PrintPreview* d) { preview = d; };
        t.restart();
        w->mnuPrint->trigger();
        if (!preview) {
            std::fprintf(stderr, "print_bench: no preview came\n");
            return 1;
        }
        preview->show();
        app.processEvents();
        preview->findChild<QWidget*>(QStringLiteral("picPage"))->repaint();
        first.push_back(double(t.elapsed()));
        while (preview->rowsRead() < preview->rowCount()) app.processEvents();
        whole.push_back(double(t.elapsed()));
        pages = preview->pageCount();
        delete preview;
        printlist::previewWindowHook() = nullptr;
    }
    const double rawMs = median(rawRead), firstMs = median(first), wholeMs = median(whole);
    std::printf("%d farmers, %d pages\n", w->ListCount, pages);
    std::printf("%-44s %9.0f ms\n", "raw read of the whole list", rawMs);
    std::printf("%-44s %9.0f ms  %.2f x raw  (target <= 1000 ms)  %s\n", "print preview: first page painted", firstMs, firstMs / rawMs,
                firstMs <= 1000 ? "met" : "MISSED");
    std::printf("%-44s %9.0f ms  %.2f x raw\n", "print preview: every row read", wholeMs, wholeMs / rawMs);
    const double copyMs = median(copyFirst);
    std::printf("%-44s %9.0f ms  %.2f x raw  (first page now %.2f x this)\n", "before: every row copied first", copyMs, copyMs / rawMs,
                firstMs / copyMs);
    w->close();
    return firstMs <= 1000 ? 0 : 1;
}
