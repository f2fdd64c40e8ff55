// The main window on the benchmark archive (bench/run.sh --farmers N), each
// measurement paired in the same run with the raw engine running the
// straightforward query (sqlite3 C API, every column of every row it returns
// read):
//
//   list      ManageLoad(true), list shown in the grid with its exact count
//             vs  select * from v农户详细资料 order by 农户编号
//   search    one keystroke of the live search, grid rebound and painted
//             vs  the search column set of v农户详细资料 filtered the same way;
//             the "=" search on 农户编号 (one row) also vs that query plus a
//             plain QTableView over a one-row model repainted, what no program
//             showing the row can skip;
//             and a keystroke typed while a long-text search runs vs that search
//   tree      AddTreeView with counts  vs  the one grouped count query
//   sort      a heading click re-sorting the list by 姓名 in pinyin order
//             vs  the whole list sorted by 姓名 by the engine (binary order for
//             Chinese text: NOCASE folds ASCII letters only)
//   editor    frmEdit opened on a farmer of the company list and saved
//             vs  the whole list read (as for "list")
//
//   ui_bench [--benchmark_repetitions=N] ...      (QUELLMARK_BENCH_DIR: the database folder)
//   ui_bench --engine=postgresql --conninfo=CONNINFO [...]
//                                                 (the same on a server's archive: the program
//                                                  and a raw libpq connection of its own on it;
//                                                  no memory figure)
//   ui_bench --rss-probe FOLDER [PNG]             (prints the resident size with the list shown;
//                                                  PNG: saves a picture of the window)
//
// After the runs it prints each ratio against its target (the keystroke
// targets of a million farmers from 1,000,000 farmers on).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/BenchSupport.h"
#include "core/schema/DatabaseCreator.h"
#include "core/session.h"
#include "forms/main/frmInfo.h"
#include "forms/records/frmEdit.h"
#include "tests/common/TestSupport.h"

namespace {

sqlite3* g_raw = nullptr;
PGconn* g_pg = nullptr;  // on a server: the baselines' connection
QString g_conninfo;      // on a server: the archive's conninfo
frmInfo* g_main = nullptr;
test::Services* g_services = nullptr;

const char* kWholeList = "select * from v农户详细资料 order by 农户编号";

// The message is kept: older Google Benchmark keeps only the pointer.
void skip(benchmark::State& state, const QString& why) {
    static std::string message;
    message = why.toStdString();
    state.SkipWithError(message.c_str());
}

void settleEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// What the user sees: the grid's visible rows read and painted.
void paintGrid() {
    g_main->dgdmain->viewport()->repaint();
    QCoreApplication::processEvents();
}

bool noErrorShown(benchmark::State& state) {
    const QString panel = g_main->panelText(1);
    if (panel.startsWith(QStringLiteral("错误："))) {
        skip(state, panel);
        return false;
    }
    for (const test::Message& m : g_services->messages().shown)
        if (m.title == QStringLiteral("运行错误")) {
            skip(state, m.text);
            return false;
        }
    return true;
}

// The straightforward query on the engine of the run.
bench::RawResult raw(const char* sql, const std::vector<std::string>& params = {}) {
    if (g_pg) return bench::rawReadServer(g_pg, bench::serverMarks(sql).c_str(), params);
    return bench::rawRead(g_raw, sql, params);
}

void rawBaseline(benchmark::State& state, const char* sql, std::vector<std::string> params = {}) {
    bench::RawResult r;
    const std::string serverSql = bench::serverMarks(sql);
    for (auto _ : state) r = g_pg ? bench::rawReadServer(g_pg, serverSql.c_str(), params) : bench::rawRead(g_raw, sql, params);
    state.counters["rows"] = double(r.rows);
    state.counters["MB"] = double(r.bytes) / 1e6;
}

// The whole company listed, no search condition left from an earlier
// benchmark (the editor's save and a heading click reload the current list).
void resetList() {
    g_main->SortColumn = QStringLiteral("农户编号");
    {
        const QSignalBlocker quiet(g_main->txtFind);
        g_main->txtFind->clear();
    }
    g_main->cmdFind_Click();
    g_main->ManageLoad(true);
}

// ------------------------------------------------------------ 1 list

void BM_List_Program(benchmark::State& state) {
    g_main->SortColumn = QStringLiteral("农户编号");
    for (auto _ : state) {
        g_main->ManageLoad(true);
        paintGrid();
    }
    if (!noErrorShown(state)) return;
    state.counters["rows"] = g_main->ListCount;
}

void BM_List_Raw(benchmark::State& state) { rawBaseline(state, kWholeList); }

// ------------------------------------------------------------ 2 search

struct Search {
    const char* column;
    const char* comparison;  // as listed in cboFind(2)
    const char* value;
    const char* rawSql;  // the straightforward query of that search
    const char* rawParam;
};

const Search kSearches[] = {
    {"姓名", "Like ", "张", "select 农户编号, 隶属部门, 姓名 from v农户详细资料 where 姓名 like ? order by 农户编号", "%张%"},
    {"身份证号", "Like ", "19850", "select 农户编号, 隶属部门, 姓名, 身份证号 from v农户详细资料 where 身份证号 like ? order by 农户编号",
     "%19850%"},
    {"隶属部门", "Like ", "城关", "select 农户编号, 隶属部门, 姓名 from v农户详细资料 where 隶属部门 like ? order by 农户编号", "%城关%"},
    {"农户编号", "= ", "0054321", "select 农户编号, 隶属部门, 姓名 from v农户详细资料 where 农户编号 = ? order by 农户编号", "0054321"},
    {"信贷员意见", "Like ", "逾期",
     "select 农户编号, 隶属部门, 姓名, 信贷员意见 from v农户详细资料 where 信贷员意见 like ? order by 农户编号", "%逾期%"},
// The long texts through their text index, patterns of 1 to 6 characters.
#define LONG_TEXT(value)                                                                                                              \
    {                                                                                                                                 \
        "信贷员意见", "Like ", value,                                                                                                 \
            "select 农户编号, 隶属部门, 姓名, 信贷员意见 from v农户详细资料 where 信贷员意见 like ? order by 农户编号", "%" value "%" \
    }
    LONG_TEXT("逾"),
    LONG_TEXT("已按期"),
    LONG_TEXT("按期还清"),
    LONG_TEXT("具备还款能"),
    LONG_TEXT("邻里关系良好"),
    LONG_TEXT("贷"),
    // Fewer rows: one kind of the 33, one year of the 21.
    LONG_TEXT("小龙虾"),
    LONG_TEXT("2019年曾"),
#undef LONG_TEXT
    // Amounts compared as numbers: a number column, and a text column of
    // amounts (its cells all numbers here, so the cast finds the same rows).
    {"年龄", " > ", "40", "select 农户编号, 隶属部门, 姓名, 年龄 from v农户详细资料 where 年龄 > ? order by 农户编号", "40"},
    {"承包土地(亩)", " > ", "10",
     "select 农户编号, 隶属部门, 姓名, [承包土地(亩)] from v农户详细资料 where cast([承包土地(亩)] as double precision) > ? order by "
     "农户编号",
     "10"},
};
constexpr int kSearchCount = int(sizeof(kSearches) / sizeof(kSearches[0]));

void BM_Search_Program(benchmark::State& state) {
    const Search& s = kSearches[state.range(0)];
    state.SetLabel(std::string(s.column) + " " + s.comparison + s.value);
    g_main->SortColumn = QStringLiteral("农户编号");
    g_main->cboFind[1]->setCurrentIndex(g_main->cboFind[1]->findText(QString::fromUtf8(s.column)));
    g_main->cboFind[2]->setCurrentIndex(g_main->cboFind[2]->findText(QString::fromUtf8(s.comparison)));
    const QString value = QString::fromUtf8(s.value);
    for (auto _ : state) {
        state.PauseTiming();
        {
            const QSignalBlocker quiet(g_main->txtFind);
            g_main->txtFind->clear();
        }
        state.ResumeTiming();
        // The keystroke: the box changes, the search runs, the grid shows it.
        g_main->txtFind->setText(value);
        while (g_main->searchPending()) QCoreApplication::processEvents();
        paintGrid();
    }
    if (!noErrorShown(state)) return;
    if (raw(s.rawSql, {s.rawParam}).rows != g_main->ListCount) {
        state.SkipWithError("the search found another number of rows than the engine");
        return;
    }
    state.counters["rows"] = g_main->ListCount;
}

void BM_Search_Raw(benchmark::State& state) {
    const Search& s = kSearches[state.range(0)];
    state.SetLabel(std::string(s.column) + " " + s.comparison + s.value);
    rawBaseline(state, s.rawSql, {s.rawParam});
}

// The "=" search's fair baseline: its query stepped with the raw engine, the
// row's texts put into a plain QTableView's one-row model, and the view (as
// large as the program's grid) repainted as the program's grid is.
void BM_SearchEqual_RawAndView(benchmark::State& state) {
    const Search& s = kSearches[3];
    state.SetLabel(std::string(s.column) + " " + s.comparison + s.value);
    QStandardItemModel model(1, 3);
    QTableView view;
    view.setModel(&model);
    view.resize(g_main->dgdmain->size());
    view.show();
    settleEvents();
    long rows = 0;
    const std::string serverSql = bench::serverMarks(s.rawSql);
    for (auto _ : state) {
        rows = 0;
        if (g_pg) {
            const bench::RawLibpq& pq = bench::rawLibpq();
            const char* values[] = {s.rawParam};
            PGresult* res = pq.execParams(g_pg, serverSql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
            for (int i = 0; i < pq.ntuples(res); ++i, ++rows)
                for (int c = 0; c < pq.nfields(res) && c < 3; ++c)
                    model.setData(model.index(0, c), QString::fromUtf8(pq.getvalue(res, i, c), pq.getlength(res, i, c)));
            pq.clear(res);
        } else {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(g_raw, s.rawSql, -1, &st, nullptr) != SQLITE_OK) {
                state.SkipWithError("the query does not prepare");
                return;
            }
            sqlite3_bind_text(st, 1, s.rawParam, -1, SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(st) && c < 3; ++c)
                    model.setData(model.index(0, c), QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                                                       sqlite3_column_bytes(st, c)));
                ++rows;
            }
            sqlite3_finalize(st);
        }
        view.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = double(rows);
}

// The next keystroke typed while a long-text search runs: the time the user
// waits for the box to take it (the older search dropped, the newer started).
void BM_Keystroke_DuringLongTextSearch(benchmark::State& state) {
    resetList();
    g_main->cboFind[1]->setCurrentIndex(g_main->cboFind[1]->findText(QStringLiteral("信贷员意见")));
    g_main->cboFind[2]->setCurrentIndex(0);
    for (auto _ : state) {
        state.PauseTiming();
        {
            const QSignalBlocker quiet(g_main->txtFind);
            g_main->txtFind->clear();
        }
        g_main->txtFind->setText(QStringLiteral("逾"));
        QCoreApplication::processEvents();  // the first search starts
        if (!g_main->searchPending()) {
            state.SkipWithError("the long-text search did not run in the background");
            return;
        }
        state.ResumeTiming();
        g_main->txtFind->setText(QStringLiteral("逾期"));
        QCoreApplication::processEvents();
        state.PauseTiming();
        while (g_main->searchPending()) QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    if (!noErrorShown(state)) return;
    if (raw(kSearches[4].rawSql, {kSearches[4].rawParam}).rows != g_main->ListCount)
        skip(state, QStringLiteral("the search found another number of rows than the engine"));
}

// ------------------------------------------------------------ 3 tree

void BM_Tree_Program(benchmark::State& state) {
    g_main->ShowCounts = true;
    g_main->chkCount->setChecked(true);
    for (auto _ : state) {
        g_main->AddTreeView();
        QCoreApplication::processEvents();
    }
    if (!noErrorShown(state)) return;
    state.counters["departments"] = session().CompanyDepartmentCount;
    state.counters["farmers"] = session().CompanyFarmerCount;
}

void BM_Tree_Raw(benchmark::State& state) { rawBaseline(state, "select 隶属部门, count(*) from v农户详细资料 group by 隶属部门"); }

// ------------------------------------------------------------ 4 sort

void BM_SortPinyin_Program(benchmark::State& state) {
    resetList();
    const int nameColumn = g_main->ListRecordset.fieldIndex(QStringLiteral("姓名"));
    for (auto _ : state) {
        state.PauseTiming();
        g_main->SortColumn = QStringLiteral("农户编号");
        state.ResumeTiming();
        emit g_main->dgdmain->headClick(nameColumn);
        paintGrid();
    }
    if (!noErrorShown(state)) return;
    if (g_main->SortColumn != QStringLiteral("姓名")) state.SkipWithError("the heading click did not sort by 姓名");
    state.counters["rows"] = g_main->ListCount;
    g_main->SortColumn = QStringLiteral("农户编号");
}

void BM_SortBinary_Raw(benchmark::State& state) { rawBaseline(state, "select * from v农户详细资料 order by 姓名"); }

// ------------------------------------------------------------ 5 editor

frmEdit* openEditor() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<frmEdit*>(w); e && e->isVisible()) return e;
    return nullptr;
}

void BM_EditorOpenSave_Program(benchmark::State& state) {
    resetList();  // the save reloads the whole company's list
    int row = 0;
    qint64 openNs = 0, saveNs = 0, closeNs = 0, runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g_services->messages().shown.clear();
        g_main->ListRecordset.setAbsolutePosition(1 + (row++ * 7919) % g_main->ListCount);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        g_main->OpenEditorForCurrentRow();
        frmEdit* e = openEditor();
        if (!e) {
            state.SkipWithError("the editor did not open");
            return;
        }
        QCoreApplication::processEvents();
        const qint64 opened = clock.nsecsElapsed();
        e->cmdEdit_Click(1);  // 保存
        const qint64 saved = clock.nsecsElapsed();
        e->cmdEdit_Click(4);  // 关闭
        QCoreApplication::processEvents();
        const qint64 closed = clock.nsecsElapsed();
        state.PauseTiming();
        openNs += opened;
        saveNs += saved - opened;
        closeNs += closed - saved;
        ++runs;
        if (g_services->messages().last() != QStringLiteral("保存成功!")) {
            skip(state, QStringLiteral("the save said: ") + g_services->messages().last());
            return;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    if (!noErrorShown(state) || runs == 0) return;
    // Where the time goes: open (window built, record read), save (row
    // written, list reloaded), close.
    state.counters["open_ms"] = double(openNs) / 1e6 / double(runs);
    state.counters["save_ms"] = double(saveNs) / 1e6 / double(runs);
    state.counters["close_ms"] = double(closeNs) / 1e6 / double(runs);
}

void BM_EditorFullRead_Raw(benchmark::State& state) { rawBaseline(state, kWholeList); }

// ------------------------------------------------------------ memory

frmInfo* openMainWindow(const QString& folder) {
    setProgramFolder(folder);
    session().ConnectionString = g_conninfo.isEmpty() ? connectionStringFor(folder) : db::connectionStringForServer(g_conninfo);
    session().mainConnection().Open(session().ConnectionString);
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = true;
    auto* w = new frmInfo();
    w->resize(1600, 1000);
    w->show();
    settleEvents();
    return w;
}

// The list shown and scrolled to its end and back, then the resident size.
int rssProbe(int argc, char** argv, const QString& folder) {
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    test::setUpApplication(app);
    test::Services services;
    frmInfo* w = openMainWindow(folder);
    QScrollBar* bar = w->dgdmain->verticalScrollBar();
    for (int step = 0; step <= 20; ++step) {
        bar->setValue(bar->maximum() * step / 20);
        w->dgdmain->viewport()->repaint();
    }
    bar->setValue(0);
    settleEvents();
    std::printf("%d %ld\n", w->ListCount, bench::residentKb());
    if (argc > 3) w->grab().save(QString::fromLocal8Bit(argv[3]));  // a look at the window
    return 0;
}

long countFarmers() {
    const char* sql = "select count(*) from 农户详细资料";
    long n = -1;
    if (g_pg) {
        const bench::RawLibpq& pq = bench::rawLibpq();
        PGresult* res = pq.exec(g_pg, sql);
        if (pq.resultStatus(res) == PGRES_TUPLES_OK && pq.ntuples(res) == 1) n = std::atol(pq.getvalue(res, 0, 0));
        pq.clear(res);
        return n;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(g_raw, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = long(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return n;
}

// --engine=postgresql and --conninfo=... taken out of the arguments.
bool takeServerArguments(int& argc, char** argv) {
    QString engine;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--engine=", 0) == 0) engine = QString::fromStdString(a.substr(9));
        else if (a.rfind("--conninfo=", 0) == 0) g_conninfo = QString::fromStdString(a.substr(11));
        else argv[kept++] = argv[i];
    }
    argc = kept;
    if (engine.isEmpty() || engine == QLatin1String("sqlite")) return g_conninfo.isEmpty();
    return engine == QLatin1String("postgresql") && !g_conninfo.isEmpty();
}

long probeRss(const char* self, const QString& folder, int* rows) {
    const QString cmd = QStringLiteral("'%1' --rss-probe '%2'").arg(QString::fromLocal8Bit(self), folder);
    std::FILE* p = popen(cmd.toLocal8Bit().constData(), "r");
    if (!p) return -1;
    long kb = -1;
    if (std::fscanf(p, "%d %ld", rows, &kb) != 2) kb = -1;
    pclose(p);
    return kb;
}

}  // namespace

BENCHMARK(BM_List_Program)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_List_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Search_Program)->DenseRange(0, kSearchCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Search_Raw)->DenseRange(0, kSearchCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchEqual_RawAndView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Keystroke_DuringLongTextSearch)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tree_Program)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tree_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortPinyin_Program)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortBinary_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EditorOpenSave_Program)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EditorFullRead_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    test::prepareEnvironment();
    if (argc >= 3 && std::string(argv[1]) == "--rss-probe") return rssProbe(argc, argv, QString::fromLocal8Bit(argv[2]));

    if (!takeServerArguments(argc, argv)) {
        std::fprintf(stderr, "ui_bench: --engine=postgresql needs --conninfo=CONNINFO (and --conninfo needs it)\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    test::setUpApplication(app);
    // The program's folder (settings, the file archive); on a server the
    // archive is the server's.
    const QString folder = bench::benchFolder();
    if (g_conninfo.isEmpty()) g_raw = bench::rawOpen(folder + QStringLiteral("/Data.mdb"));
    else g_pg = bench::rawOpenServer(g_conninfo);
    test::Services services;
    g_services = &services;
    g_main = openMainWindow(folder);

    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // A keystroke on an indexed column: a quarter of the raw query up to a
    // million farmers, a tenth from there on.
    const long farmers = countFarmers();
    const double keystroke = farmers >= 1000000 ? 0.1 : 0.25;
    // A long text's search reads an index on both engines (the file's text
    // index, the server's trigrams and characters): a tenth of the raw LIKE.
    const double longText = 0.1;
    std::printf("\n%ld farmers%s: keystroke targets %.2f x\n", farmers, g_pg ? " on the server" : "", keystroke);
    std::vector<bench::Target> targets = {
        {"1 list load (ManageLoad(true))", "BM_List_Program", "BM_List_Raw", 0.2},
        {"2 search 姓名 Like", "BM_Search_Program/0", "BM_Search_Raw/0", keystroke},
        {"2 search 身份证号 Like", "BM_Search_Program/1", "BM_Search_Raw/1", keystroke},
        {"2 search 隶属部门 Like", "BM_Search_Program/2", "BM_Search_Raw/2", keystroke},
        {"2 search 农户编号 = vs query + one-row view", "BM_Search_Program/3", "BM_SearchEqual_RawAndView", 1.5},
        // The long texts through the text index: a tenth of the raw LIKE
        // (on a server, without one: 1.2 ×).
        {"2 search 信贷员意见 Like 逾期 (2 characters)", "BM_Search_Program/4", "BM_Search_Raw/4", longText},
        {"2 search 信贷员意见 Like 逾 (1 character)", "BM_Search_Program/5", "BM_Search_Raw/5", longText},
        {"2 search 信贷员意见 Like 已按期 (3 characters)", "BM_Search_Program/6", "BM_Search_Raw/6", longText},
        {"2 search 信贷员意见 Like 按期还清 (4 characters)", "BM_Search_Program/7", "BM_Search_Raw/7", longText},
        {"2 search 信贷员意见 Like 具备还款能 (5 characters)", "BM_Search_Program/8", "BM_Search_Raw/8", longText},
        {"2 search 信贷员意见 Like 邻里关系良好 (6 characters)", "BM_Search_Program/9", "BM_Search_Raw/9", longText},
        {"2 search 信贷员意见 Like 贷 (1 character, most rows)", "BM_Search_Program/10", "BM_Search_Raw/10", longText},
        {"2 search 信贷员意见 Like 小龙虾 (3 characters, fewer rows)", "BM_Search_Program/11", "BM_Search_Raw/11", longText},
        {"2 search 信贷员意见 Like 2019年曾 (6 characters, fewer rows)", "BM_Search_Program/12", "BM_Search_Raw/12", longText},
        // A keystroke must not wait for the search it makes stale: here at
        // most a tenth of that search.
        {"2 keystroke during a long-text search", "BM_Keystroke_DuringLongTextSearch", "BM_Search_Program/4", 0.1},
        {"3 tree with counts (AddTreeView)", "BM_Tree_Program", "BM_Tree_Raw", 2.0},
        {"4 sort by 姓名, pinyin vs binary", "BM_SortPinyin_Program", "BM_SortBinary_Raw", 2.0},
        {"5 editor open and save vs full read", "BM_EditorOpenSave_Program", "BM_EditorFullRead_Raw", 0.1},
    };
    int missed = bench::printRatios(reporter, targets);
    if (g_pg) {
        std::printf("%-52s  not measured on a server\n", "memory, list shown vs empty database");
        g_main->close();
        bench::rawLibpq().finish(g_pg);
        benchmark::Shutdown();
        return missed == 0 ? 0 : 1;
    }

    // Memory: separate processes, so that neither run inherits the other's heap.
    g_main->close();
    QTemporaryDir empty;
    schema::CreateOptions none;
    schema::createDatabase(empty.path() + QStringLiteral("/Data.mdb"), none);
    int emptyRows = 0, fullRows = 0;
    const long emptyKb = probeRss(argv[0], empty.path(), &emptyRows);
    const long fullKb = probeRss(argv[0], folder, &fullRows);
    const double overMb = (fullKb - emptyKb) / 1024.0;
    const bool met = emptyKb > 0 && fullKb > 0 && overMb <= 100.0;
    if (!met) ++missed;
    std::printf("%-52s %9.1f MB (%d rows) - %.1f MB (%d rows) = %.1f MB (target <= 100 MB)  %s\n", "memory, list shown vs empty database",
                fullKb / 1024.0, fullRows, emptyKb / 1024.0, emptyRows, overMb, met ? "met" : "MISSED");
    sqlite3_close(g_raw);
    benchmark::Shutdown();
    return missed == 0 ? 0 : 1;
}
