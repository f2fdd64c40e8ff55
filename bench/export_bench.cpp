// The whole .xls farmer export (query, typed values, workbook, temporary file
// renamed over the target) at the format's limit, 65,535 demo farmers with
// every column of v农户详细资料, against two baselines that write the same
// cells, read once beforehand: libxlsxwriter writing .xlsx in its
// constant-memory mode, and a plain buffered CSV write.
//
//   [QUELLMARK_EXPORT_BENCH_DB=Data.mdb] export_bench [--benchmark_repetitions=N] ...
//
// Without QUELLMARK_EXPORT_BENCH_DB a database of 65,535 demo farmers is made
// in a temporary folder first. At the end the ratios are printed against their
// targets (export ≤ 0.25 × libxlsxwriter, ≤ 1.5 × CSV).
#include <benchmark/benchmark.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#ifdef QUELLMARK_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

#include "bench/BenchSupport.h"
#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/export/FarmerExport.h"
#include "core/schema/DatabaseCreator.h"
#include "core/xls/xls.h"

namespace {

constexpr int kFarmers = 65535;  // with the header row: every row an .xls holds

// A cell as the baselines get it: already typed, text already UTF-8.
struct Value {
    xls::Cell::Kind kind = xls::Cell::Empty;
    bool boolean = false;
    double number = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::string text;
};

struct Setup {
    QTemporaryDir temp{QDir::tempPath() + QStringLiteral("/export_bench-XXXXXX")};
    QString database;
    QStringList columns;  // every column of the view, fixed ones first
    std::vector<std::vector<Value>> rows;  // header first
    long long cells = 0;
};

// The database and the columns (made once).
Setup& base() {
    static Setup* made = [] {
        auto* s = new Setup;
        s->database = qEnvironmentVariable("QUELLMARK_EXPORT_BENCH_DB");
        if (s->database.isEmpty()) {
            s->database = s->temp.filePath(QStringLiteral("Data.mdb"));
            std::fprintf(stderr, "making a database of %d demo farmers ...\n", kFarmers);
            schema::CreateOptions o;
            o.demo = true;
            o.farmers = kFarmers;
            o.departments = 300;
            schema::createDatabase(s->database, o);
        }
        db::Connection conn;
        conn.Open(db::connectionStringForFile(s->database));
        s->columns = farmer_export::exportColumns(conn, farmer_export::viewColumns(conn));
        return s;
    }();
    return *made;
}

// ... and the cells the baselines write, read once the way the export reads them.
Setup& setup() {
    Setup& s = base();
    if (!s.rows.empty()) return s;
    db::Connection conn;
    conn.Open(db::connectionStringForFile(s.database));
    db::Statement st(conn, farmer_export::exportQuery(s.columns));
    const int n = st.columnCount();
    std::vector<db::FieldInfo> fields;
    std::vector<Value> header(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        fields.push_back(db::describeColumn(st.columnName(i), st.declaredType(i)));
        header[size_t(i)].kind = xls::Cell::Text;
        header[size_t(i)].text = st.columnName(i).toStdString();
    }
    s.rows.push_back(std::move(header));
    while (st.next()) {
        std::vector<Value> row(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const xls::Cell c = xls::Cell::fromVariant(db::typedValue(fields[size_t(i)], st.value(i)));
            Value& v = row[size_t(i)];
            v.kind = c.kind;
            switch (c.kind) {
            case xls::Cell::Empty: break;
            case xls::Cell::Text: v.text = c.text.toStdString(); break;
            case xls::Cell::Number: v.number = c.number; break;
            case xls::Cell::Bool: v.boolean = c.boolean; break;
            case xls::Cell::Date: c.date.getDate(&v.y, &v.mo, &v.d); break;
            case xls::Cell::DateTime: {
                c.dateTime.date().getDate(&v.y, &v.mo, &v.d);
                const QTime t = c.dateTime.time();
                v.h = t.hour();
                v.mi = t.minute();
                v.s = t.second();
                break;
            }
            }
            if (c.kind != xls::Cell::Empty) ++s.cells;
        }
        s.rows.push_back(std::move(row));
    }
    if (s.rows.size() != size_t(kFarmers) + 1)
        std::fprintf(stderr, "warning: the database has %zu farmers, not %d\n", s.rows.size() - 1, kFarmers);
    return s;
}

void counters(benchmark::State& state, const QString& path) {
    const Setup& s = base();
    state.counters["columns"] = double(s.columns.size());
    if (!s.rows.empty()) {
        state.counters["rows"] = double(s.rows.size());
        state.counters["cells"] = double(s.cells);
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

// The program: the whole export of the export window, every column ticked.
void BM_ExportXls(benchmark::State& state) {
    Setup& s = base();
    const QString target = s.temp.filePath(QStringLiteral("farmers.xls"));
    db::Connection conn;
    conn.Open(db::connectionStringForFile(s.database));
    for (auto _ : state) {
        const auto outcome = farmer_export::run(conn, s.columns, xls::Format::Xls, target);
        if (outcome != farmer_export::Outcome::Saved) state.SkipWithError("export did not save");
    }
    counters(state, target);
}

#ifdef QUELLMARK_HAVE_XLSXWRITER
// Baseline: libxlsxwriter, constant-memory mode, the same cells.
void BM_LibxlsxwriterXlsx(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.temp.filePath(QStringLiteral("farmers.xlsx"));
    const QByteArray path = QFile::encodeName(target);
    for (auto _ : state) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        lxw_workbook* book = workbook_new_opt(path.constData(), &options);
        lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
        lxw_format* date = workbook_add_format(book);
        format_set_num_format(date, "yyyy-mm-dd");
        lxw_format* dateTime = workbook_add_format(book);
        format_set_num_format(dateTime, "yyyy-mm-dd hh:mm:ss");
        for (size_t r = 0; r < s.rows.size(); ++r) {
            const auto& row = s.rows[r];
            for (size_t c = 0; c < row.size(); ++c) {
                const Value& v = row[c];
                switch (v.kind) {
                case xls::Cell::Empty: break;
                case xls::Cell::Text: worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), v.text.c_str(), nullptr); break;
                case xls::Cell::Number: worksheet_write_number(sheet, lxw_row_t(r), lxw_col_t(c), v.number, nullptr); break;
                case xls::Cell::Bool: worksheet_write_boolean(sheet, lxw_row_t(r), lxw_col_t(c), v.boolean, nullptr); break;
                case xls::Cell::Date:
                case xls::Cell::DateTime: {
                    lxw_datetime dt{v.y, v.mo, v.d, v.h, v.mi, double(v.s)};
                    worksheet_write_datetime(sheet, lxw_row_t(r), lxw_col_t(c), &dt,
                                             v.kind == xls::Cell::Date ? date : dateTime);
                    break;
                }
                }
            }
        }
        if (workbook_close(book) != LXW_NO_ERROR) state.SkipWithError("libxlsxwriter failed");
    }
    counters(state, target);
}
#endif

// Baseline: a plain CSV write of the same cells through one stdio buffer.
void BM_PlainCsv(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.temp.filePath(QStringLiteral("farmers.csv"));
    const QByteArray path = QFile::encodeName(target);
    std::vector<char> buffer(size_t(1) << 20);
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.constData(), "wb");
        if (!f) {
            state.SkipWithError("cannot write the CSV file");
            break;
        }
        std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
        std::fputs("\xEF\xBB\xBF", f);
        char num[64];
        for (const auto& row : s.rows) {
            for (size_t c = 0; c < row.size(); ++c) {
                if (c) std::fputc(',', f);
                const Value& v = row[c];
                switch (v.kind) {
                case xls::Cell::Empty: break;
                case xls::Cell::Text:
                    if (v.text.find_first_of(",\"\r\n") == std::string::npos) {
                        std::fwrite(v.text.data(), 1, v.text.size(), f);
                    } else {
                        std::fputc('"', f);
                        for (char ch : v.text) {
                            if (ch == '"') std::fputc('"', f);
                            std::fputc(ch, f);
                        }
                        std::fputc('"', f);
                    }
                    break;
                case xls::Cell::Number: {
                    const auto res = std::to_chars(num, num + sizeof num, v.number);
                    std::fwrite(num, 1, size_t(res.ptr - num), f);
                    break;
                }
                case xls::Cell::Bool: std::fputs(v.boolean ? "TRUE" : "FALSE", f); break;
                case xls::Cell::Date:
                    std::fwrite(num, 1, size_t(std::snprintf(num, sizeof num, "%04d-%02d-%02d", v.y, v.mo, v.d)), f);
                    break;
                case xls::Cell::DateTime:
                    std::fwrite(num, 1,
                                size_t(std::snprintf(num, sizeof num, "%04d-%02d-%02d %02d:%02d:%02d", v.y, v.mo, v.d,
                                                     v.h, v.mi, v.s)),
                                f);
                    break;
                }
            }
            std::fputs("\r\n", f);
        }
        if (std::fclose(f) != 0) state.SkipWithError("writing the CSV file failed");
    }
    counters(state, target);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The database, and the baselines' cells when a baseline runs, outside the timings.
    base();
    benchmark::RegisterBenchmark("BM_ExportXls", BM_ExportXls)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef QUELLMARK_HAVE_XLSXWRITER
    benchmark::RegisterBenchmark("BM_LibxlsxwriterXlsx", BM_LibxlsxwriterXlsx)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
    benchmark::RegisterBenchmark("BM_PlainCsv", BM_PlainCsv)->Unit(benchmark::kMillisecond)->UseRealTime();
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const int missed = bench::printRatios(
        reporter, {{"xls export / libxlsxwriter xlsx (same cells)", "BM_ExportXls", "BM_LibxlsxwriterXlsx", 0.25},
                   {"xls export / plain CSV (same cells)", "BM_ExportXls", "BM_PlainCsv", 1.5}});
    return missed == 0 ? 0 : 1;
}
