// Writing the largest .xls export (65,535 farmers x 43 columns plus the header
// row) against the same cells as .xlsx and as plain CSV (our own writers).
//
//   [XLS_BENCH_OUT=folder] xls_bench [--benchmark_repetitions=N] ...
//
// After the runs it prints xls/xlsx and xls/csv ratios of the mean wall times.

#include "core/xls/xls.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <random>

namespace {

// With the header row added this makes 65,536 rows, the most one .xls sheet can hold, so a higher
// value would not fit the format.
constexpr int kRows = 65535;
// Only reserves space. The real width comes from the header list and the push_back calls in
// data(), which must stay equal in number and in the same order.
constexpr int kColumns = 43;

struct Data {
    std::vector<xls::Cell> header;
    std::vector<std::vector<xls::Cell>> rows;
};

// Uses one draw; the list must not be empty, since its size is the divisor.
QString pick(std::mt19937& rng, const QStringList& list) { return list.at(int(rng() % list.size())); }

// Both ends are included: for 12 and 30 the remainder is 0 to 18, giving 12 to 30 characters.
// maxLen must not be below minLen. Each pool character is a single UTF-16 unit, so picking by
// index cannot cut one in half.
QString chineseText(std::mt19937& rng, int minLen, int maxLen) {
    static const QString pool = QStringLiteral(
        "农户信用社贷款存款田地山林水库村镇乡县街道组号楼家庭经营种植养殖猪牛羊鸡鸭鱼苹果玉米小麦水稻"
        "大棚蔬菜合作社外出务工收入稳定还款记录良好无不良信用担保人亲属邻居，。、；：");
    const int n = minLen + int(rng() % uint(maxLen - minLen + 1));
    QString s;
    s.reserve(n);
    for (int i = 0; i < n; ++i) s.append(pool.at(int(rng() % pool.size())));
    return s;
}

QString digits(std::mt19937& rng, int n) {
    QString s;
    for (int i = 0; i < n; ++i) s.append(QChar(u'0' + char16_t(rng() % 10)));
    return s;
}

// The static is filled by the first call and only read afterwards, so all formats write identical
// cells and their times can be compared.
const Data& data() {
    static const Data made = [] {
        Data d;
        // A fixed seed repeats the same draws on every run. Adding, removing or moving a draw
        // below shifts the values that follow it, and with them the file sizes and times.
        std::mt19937 rng(20240607);
        const QStringList headers = {
            "农户编号", "隶属部门",     "姓名",     "性别",       "民族",     "身份证号", "出生日期",  "文化程度", "政治面貌",
            "婚姻状况", "家庭住址",     "联系电话", "家庭人口",   "劳动力",   "耕地面积", "林地面积",  "年收入",   "年支出",
            "存款余额", "贷款余额",     "信用等级", "是否贫困户", "是否党员", "登记日期", "修改时间",  "备注",     "主要产业",
            "经营项目", "家庭成员说明", "户主关系", "开户银行",   "银行账号", "评级日期", "授信额度",  "担保人",   "担保人身份证",
            "住房面积", "住房结构",     "机动车",   "年龄",       "建档人",   "审核人",   "最后还款日"};
        for (const QString& h : headers) d.header.push_back(xls::Cell::ofText(h));
        const QStringList departments = [] {
            QStringList l;
            for (const char* town : {"城关", "东坝", "西河", "南山", "北岭", "石桥", "柳林", "高庄", "马坊", "清水"})
                for (const char* kind : {"信用社", "分社", "储蓄所"}) l << QString::fromUtf8(town) + QString::fromUtf8(kind);
            return l;
        }();
        // Splitting on an empty separator gives one string per character plus an empty one at each
        // end; skipping those keeps pick() from returning a blank surname.
        const QStringList surnames =
            QString::fromUtf8("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐").split(QString(), Qt::SkipEmptyParts);
        const QStringList given =
            QString::fromUtf8("伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超兰霞平刚桂").split(QString(), Qt::SkipEmptyParts);
        const QStringList education = {"小学", "初中", "高中", "中专", "大专", "本科"};
        const QStringList politics = {"群众", "中共党员", "共青团员"};
        const QStringList marriage = {"已婚", "未婚", "离异", "丧偶"};
        const QStringList grades = {"优秀", "良好", "一般", "较差"};
        const QStringList industries = {"种植业", "养殖业", "个体工商", "外出务工", "运输业"};
        const QStringList structures = {"砖混", "砖木", "框架", "土木"};
        d.rows.reserve(kRows);
        for (int r = 0; r < kRows; ++r) {
            using xls::Cell;
            std::vector<Cell> row;
            row.reserve(kColumns);
            // Day 0 to 24,999 after the start, so up to June 2008. Kept in a variable because the
            // identity number and the age further down are derived from the same date.
            const QDate born = QDate(1940, 1, 1).addDays(int(rng() % 25000));
            const QDateTime registered(QDate(2005, 1, 1).addDays(int(rng() % 6000)),
                                       QTime(int(rng() % 24), int(rng() % 60), int(rng() % 60)));
            // Blanks a cell in about nullPercent of 100 cases: with 40, draws 0 to 39 give an
            // empty cell. The cell passed in is built first, so its own draws are used up even
            // when it is then dropped.
            auto maybe = [&](Cell c, int nullPercent) { return int(rng() % 100) < nullPercent ? Cell::empty() : c; };
            const QString name = pick(rng, surnames) + pick(rng, given) + (rng() % 2 ? pick(rng, given) : QString());
            // Pads to seven digits: the first row gets QM0000001 and the last QM0065535, so no
            // number repeats.
            row.push_back(Cell::ofText(QStringLiteral("QM%1").arg(r + 1, 7, 10, QLatin1Char('0'))));
            row.push_back(Cell::ofText(pick(rng, departments)));
            row.push_back(Cell::ofText(name));
            row.push_back(Cell::ofText(rng() % 2 ? QStringLiteral("男") : QStringLiteral("女")));
            row.push_back(Cell::ofText(rng() % 10 ? QStringLiteral("汉族") : QStringLiteral("回族")));
            // 4 + 2 + 8 + 4 = 18 characters, with the birth date in the middle. Kept as text
            // because a double cannot hold every 18-digit number exactly.
            row.push_back(
                Cell::ofText(QStringLiteral("6201") + digits(rng, 2) + born.toString(QStringLiteral("yyyyMMdd")) + digits(rng, 4)));
            row.push_back(Cell::ofDate(born));
            row.push_back(Cell::ofText(pick(rng, education)));
            row.push_back(Cell::ofText(pick(rng, politics)));
            row.push_back(Cell::ofText(pick(rng, marriage)));
            row.push_back(Cell::ofText(chineseText(rng, 12, 30)));
            row.push_back(maybe(Cell::ofText(QStringLiteral("13") + digits(rng, 9)), 10));
            row.push_back(Cell::ofNumber(1 + rng() % 8));
            row.push_back(Cell::ofNumber(rng() % 5));
            row.push_back(Cell::ofNumber(double(rng() % 500) / 10));
            row.push_back(maybe(Cell::ofNumber(double(rng() % 1000) / 10), 40));
            row.push_back(Cell::ofNumber(double(rng() % 20000000) / 100));
            row.push_back(Cell::ofNumber(double(rng() % 10000000) / 100));
            row.push_back(Cell::ofNumber(double(rng() % 50000000) / 100));
            row.push_back(maybe(Cell::ofNumber(double(rng() % 30000000) / 100), 30));
            row.push_back(Cell::ofText(pick(rng, grades)));
            row.push_back(Cell::ofBool(rng() % 7 == 0));
            row.push_back(Cell::ofBool(rng() % 9 == 0));
            row.push_back(Cell::ofDateTime(registered));
            // Adds up to 99,999,999 seconds, a little over three years, so the change is never
            // earlier than the registration.
            row.push_back(Cell::ofDateTime(registered.addSecs(qint64(rng() % 100000000))));
            // Long random text hardly ever repeats, unlike the columns filled from short lists, so
            // the data holds both kinds of strings.
            row.push_back(maybe(Cell::ofText(chineseText(rng, 50, 200)), 20));
            row.push_back(Cell::ofText(pick(rng, industries)));
            row.push_back(Cell::ofText(chineseText(rng, 50, 200)));
            row.push_back(maybe(Cell::ofText(chineseText(rng, 50, 200)), 30));
            row.push_back(Cell::ofText(QStringLiteral("户主")));
            row.push_back(Cell::ofText(pick(rng, departments)));
            row.push_back(Cell::ofText(QStringLiteral("6228") + digits(rng, 15)));
            row.push_back(Cell::ofDate(registered.date().addDays(int(rng() % 365))));
            row.push_back(Cell::ofNumber(double((rng() % 50 + 1) * 10000)));
            row.push_back(maybe(Cell::ofText(pick(rng, surnames) + pick(rng, given) + pick(rng, given)), 50));
            row.push_back(maybe(Cell::ofText(QStringLiteral("6201") + digits(rng, 14)), 50));
            row.push_back(Cell::ofNumber(double(rng() % 3000) / 10));
            row.push_back(Cell::ofText(pick(rng, structures)));
            row.push_back(maybe(Cell::ofText(QStringLiteral("甘A") + digits(rng, 5)), 80));
            // Whole years of 365 days up to a fixed day, so the value does not depend on when the
            // benchmark runs: a birth on 1 January 1940 gives 30,681 / 365 = 84.
            row.push_back(Cell::ofNumber(born.daysTo(QDate(2024, 1, 1)) / 365));
            row.push_back(Cell::ofText(pick(rng, surnames) + pick(rng, given)));
            row.push_back(maybe(Cell::ofText(pick(rng, surnames) + pick(rng, given)), 25));
            row.push_back(maybe(Cell::ofDate(QDate(2020, 1, 1).addDays(int(rng() % 1500))), 35));
            d.rows.push_back(std::move(row));
        }
        return d;
    }();
    return made;
}

// The files go to a temporary folder, or to $XLS_BENCH_OUT (kept, for a look with other readers).
QString outputFolder() {
    // Static, so the folder lasts through all benchmarks and is removed with its files at program
    // exit.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/xls_bench-XXXXXX"));
    const QString keep = qEnvironmentVariable("XLS_BENCH_OUT");
    return keep.isEmpty() ? dir.path() : keep;
}

void writeAll(benchmark::State& state, xls::Format format, const char* suffix) {
    const Data& d = data();
    const QString path = outputFolder() + QStringLiteral("/farmers.") + QLatin1String(suffix);
    // Each iteration writes the same path again. Opening, finishing and destroying the writer are
    // inside the loop and so count in the time, while fetching the data above does not.
    for (auto _ : state) {
        auto w = xls::open(format, path);
        w->writeRow(d.header);
        for (const auto& row : d.rows) w->writeRow(row);
        w->finish();
    }
    state.counters["rows"] = kRows + 1;
    // Read after the loop, so it is the size of the file the last iteration left, in units of
    // 1,048,576 bytes.
    state.counters["MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

void BM_Xls(benchmark::State& s) { writeAll(s, xls::Format::Xls, "xls"); }
void BM_Xlsx(benchmark::State& s) { writeAll(s, xls::Format::Xlsx, "xlsx"); }
void BM_Csv(benchmark::State& s) { writeAll(s, xls::Format::Csv, "csv"); }

// Remembers the mean time per benchmark to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as mean and median; adding
            // those would count the same measurements twice.
            if (run.run_type != Run::RT_Iteration) continue;
            // The function name comes without the suffixes for iterations and real time, so the
            // plain names in Finalize() match. A new entry starts at zero.
            auto& [sum, n] = times_[run.run_name.function_name];
            sum += run.GetAdjustedRealTime();
            ++n;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Gives 0 for a benchmark that did not run, for example one filtered out, and the checks
        // below then leave out its ratio instead of dividing by zero.
        auto mean = [&](const std::string& name) {
            auto it = times_.find(name);
            return it == times_.end() || it->second.second == 0 ? 0.0 : it->second.first / it->second.second;
        };
        const double x = mean("BM_Xls"), xx = mean("BM_Xlsx"), c = mean("BM_Csv");
        // Below 1 means .xls was faster: 500 ms against 2,500 ms prints 0.200.
        if (x > 0 && xx > 0) std::printf("xls / xlsx = %.3f  (target < 0.25)\n", x / xx);
        if (x > 0 && c > 0) std::printf("xls / csv  = %.3f  (target <= 1.5)\n", x / c);
    }

private:
    // Sum of the times per iteration and the number of runs added, by function name.
    std::map<std::string, std::pair<double, int>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // The name must match the one Finalize() looks up, and the three benchmarks must share a time
    // unit, or the ratios would be wrong.
    benchmark::RegisterBenchmark("BM_Xls", BM_Xls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    // Where .xlsx cannot be written the benchmark is not registered, and its ratio is not printed.
    if (xls::xlsxAvailable()) benchmark::RegisterBenchmark("BM_Xlsx", BM_Xlsx)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Csv", BM_Csv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    data();  // built once, outside the timings
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
