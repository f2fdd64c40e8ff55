// The whole farmer export (query, typed values, workbook, temporary file
// renamed over the target) with every column of v农户详细资料, in each of its
// formats, against two baselines that write the same cells, read once
// beforehand: libxlsxwriter writing .xlsx in its constant-memory mode, and a
// plain buffered CSV write.
//
//   [QUELLMARK_EXPORT_BENCH_DB=Data.mdb] export_bench [--benchmark_repetitions=N] ...
//
// Without QUELLMARK_EXPORT_BENCH_DB a database of 65,535 demo farmers (with
// the header row every row an .xls holds) is made in a temporary folder
// first; a database of more farmers than that is exported to .xlsx and CSV
// only. At the end the ratios are printed against their targets (.xls export
// ≤ 0.25 × libxlsxwriter and ≤ 1.5 × CSV; .xlsx export ≤ 0.5 × libxlsxwriter;
// CSV export ≤ 1.2 × the plain CSV write).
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

// A cell as the baselines get it: already typed, text already UTF-8 (in
// Setup::texts, NUL-terminated, at `number` as an offset). Kept small: a
// million farmers are some forty million cells.
struct Value {
    xls::Cell::Kind kind = xls::Cell::Empty;
    bool boolean = false;
    quint8 mo = 0, d = 0, h = 0, mi = 0, s = 0;
    qint16 y = 0;
    quint32 length = 0;  // text: bytes
    double number = 0;   // number; text: offset in Setup::texts
};

struct Setup {
    QTemporaryDir temp{QDir::tempPath() + QStringLiteral("/export_bench-XXXXXX")};
    QString database;
    QStringList columns;  // every column of the view, fixed ones first
    size_t columnCount = 0;
    std::vector<Value> values;  // rows × columns, header first
    std::string texts;
    long long cells = 0;
    size_t rowCount() const { return columnCount ? values.size() / columnCount : 0; }
    const Value* row(size_t r) const { return values.data() + r * columnCount; }
    const char* text(const Value& v) const { return texts.data() + size_t(v.number); }
    void setText(Value& v, const std::string& t) {
        v.kind = xls::Cell::Text;
        v.number = double(texts.size());
        v.length = quint32(t.size());
        texts.append(t).push_back('\0');
    }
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
    if (!s.values.empty()) return s;
    db::Connection conn;
    conn.Open(db::connectionStringForFile(s.database));
    db::Statement st(conn, farmer_export::exportQuery(conn.dialect(), s.columns));
    const int n = st.columnCount();
    s.columnCount = size_t(n);
    std::vector<db::FieldInfo> fields;
    for (int i = 0; i < n; ++i) {
        fields.push_back(db::describeColumn(st.columnName(i), st.declaredType(i)));
        s.values.emplace_back();
        s.setText(s.values.back(), st.columnName(i).toStdString());
    }
    while (st.next()) {
        for (int i = 0; i < n; ++i) {
            const xls::Cell c = xls::Cell::fromVariant(db::typedValue(fields[size_t(i)], st.value(i)));
            Value& v = s.values.emplace_back();
            v.kind = c.kind;
            int y = 0, mo = 0, d = 0;
            switch (c.kind) {
            case xls::Cell::Empty: break;
            case xls::Cell::Text: s.setText(v, c.text.toStdString()); break;
            case xls::Cell::Number: v.number = c.number; break;
            case xls::Cell::Bool: v.boolean = c.boolean; break;
            case xls::Cell::Date: c.date.getDate(&y, &mo, &d); break;
            case xls::Cell::DateTime: {
                c.dateTime.date().getDate(&y, &mo, &d);
                const QTime t = c.dateTime.time();
                v.h = quint8(t.hour());
                v.mi = quint8(t.minute());
                v.s = quint8(t.second());
                break;
            }
            }
            v.y = qint16(y);
            v.mo = quint8(mo);
            v.d = quint8(d);
            if (c.kind != xls::Cell::Empty) ++s.cells;
        }
    }
    return s;
}

void counters(benchmark::State& state, const QString& path) {
    const Setup& s = base();
    state.counters["columns"] = double(s.columns.size());
    if (!s.values.empty()) {
        state.counters["rows"] = double(s.rowCount());
        state.counters["cells"] = double(s.cells);
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

// The program: the whole export of the export window, every column ticked.
void exportAs(benchmark::State& state, xls::Format format, const char* name) {
    Setup& s = base();
    const QString target = s.temp.filePath(QLatin1String(name));
    db::Connection conn;
    conn.Open(db::connectionStringForFile(s.database));
    for (auto _ : state) {
        const auto outcome = farmer_export::run(conn, s.columns, format, target);
        if (outcome != farmer_export::Outcome::Saved) state.SkipWithError("export did not save");
    }
    counters(state, target);
}
void BM_ExportXls(benchmark::State& state) { exportAs(state, xls::Format::Xls, "farmers.xls"); }
void BM_ExportXlsx(benchmark::State& state) { exportAs(state, xls::Format::Xlsx, "farmers-program.xlsx"); }
void BM_ExportCsv(benchmark::State& state) { exportAs(state, xls::Format::Csv, "farmers-program.csv"); }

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
        for (size_t r = 0; r < s.rowCount(); ++r) {
            const Value* row = s.row(r);
            for (size_t c = 0; c < s.columnCount; ++c) {
                const Value& v = row[c];
                switch (v.kind) {
                case xls::Cell::Empty: break;
                case xls::Cell::Text: worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), s.text(v), nullptr); break;
                case xls::Cell::Number: worksheet_write_number(sheet, lxw_row_t(r), lxw_col_t(c), v.number, nullptr); break;
                case xls::Cell::Bool: worksheet_write_boolean(sheet, lxw_row_t(r), lxw_col_t(c), v.boolean, nullptr); break;
                case xls::Cell::Date:
                case xls::Cell::DateTime: {
                    lxw_datetime dt{v.y, v.mo, v.d, v.h, v.mi, double(v.s)};
                    worksheet_write_datetime(sheet, lxw_row_t(r), lxw_col_t(c), &dt, v.kind == xls::Cell::Date ? date : dateTime);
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
        for (size_t r = 0; r < s.rowCount(); ++r) {
            const Value* row = s.row(r);
            for (size_t c = 0; c < s.columnCount; ++c) {
                if (c) std::fputc(',', f);
                const Value& v = row[c];
                switch (v.kind) {
                case xls::Cell::Empty: break;
                case xls::Cell::Text: {
                    const std::string_view text(s.text(v), v.length);
                    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
                        std::fwrite(text.data(), 1, text.size(), f);
                    } else {
                        std::fputc('"', f);
                        for (char ch : text) {
                            if (ch == '"') std::fputc('"', f);
                            std::fputc(ch, f);
                        }
                        std::fputc('"', f);
                    }
                    break;
                }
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
                                size_t(std::snprintf(num, sizeof num, "%04d-%02d-%02d %02d:%02d:%02d", v.y, v.mo, v.d, v.h, v.mi, v.s)), f);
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
    qint64 farmers = 0;
    {
        db::Connection conn;
        conn.Open(db::connectionStringForFile(base().database));
        db::Statement count(conn, QStringLiteral("select count(*) from v农户详细资料"));
        if (count.next()) farmers = count.int64(0);
    }
    std::fprintf(stderr, "%lld farmers x %lld columns\n", (long long)farmers, (long long)base().columns.size());
    if (farmers + 1 <= xls::kXlsMaxRows)
        benchmark::RegisterBenchmark("BM_ExportXls", BM_ExportXls)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ExportXlsx", BM_ExportXlsx)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ExportCsv", BM_ExportCsv)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef QUELLMARK_HAVE_XLSXWRITER
    benchmark::RegisterBenchmark("BM_LibxlsxwriterXlsx", BM_LibxlsxwriterXlsx)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
    benchmark::RegisterBenchmark("BM_PlainCsv", BM_PlainCsv)->Unit(benchmark::kMillisecond)->UseRealTime();
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const int missed =
        bench::printRatios(reporter, {{"xls export / libxlsxwriter xlsx (same cells)", "BM_ExportXls", "BM_LibxlsxwriterXlsx", 0.25},
                                      {"xls export / plain CSV (same cells)", "BM_ExportXls", "BM_PlainCsv", 1.5},
                                      {"xlsx export / libxlsxwriter xlsx (same cells)", "BM_ExportXlsx", "BM_LibxlsxwriterXlsx", 0.5},
                                      {"csv export / plain CSV (same cells)", "BM_ExportCsv", "BM_PlainCsv", 1.2}});
    return missed == 0 ? 0 : 1;
}
