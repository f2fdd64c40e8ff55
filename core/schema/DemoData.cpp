/*
 * Fills a database with an invented credit cooperative from one seed: the company row, the lookup
 * lists, a department tree and then the farmers. Departments come before farmers, because each
 * farmer row carries the key and the code of one. Farmer rows are drawn on worker threads, packed
 * into blocks and written by the calling thread in block order, through a prepared insert on
 * SQLite or a bulk copy on a server. Values and column names are matched by position alone, and a
 * changed order of random draws changes the data that a seed gives.
 */
#include "core/schema/DemoData.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <future>
#include <optional>
#include <random>
#include <sqlite3.h>
#include <thread>

#include "core/db/BulkInsert.h"
#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/FarmerTextIndex.h"

namespace schema {

namespace {

// The literals are joined before the split, so each but the last ends in a space; without it 田 and
// 董 would become one surname.
const QStringList kSurnames = QString::fromUtf8(
                                  "王 李 张 刘 陈 杨 黄 赵 吴 周 徐 孙 马 朱 胡 郭 何 高 林 罗 郑 梁 谢 宋 唐 许 韩 冯 邓 曹 彭 曾 肖 田 "
                                  "董 袁 潘 于 蒋 蔡 余 杜 叶 程 苏 魏 吕 丁 任 沈 姚 卢 姜 崔 钟 谭 陆 汪 范 金 石 廖 贾 夏 韦 付 方 白 "
                                  "邹 孟 熊 秦 邱 江 尹 薛 闫 段 雷 侯 龙 史 陶 黎 贺 顾 毛 郝 龚 邵 万 钱 严 覃 武 戴 莫 孔 向 汤")
                                  .split(QLatin1Char(' '));
// Not split: personName() picks single UTF-16 units by index, so a character outside the basic
// plane would be cut in half. A repeated character, such as 秀, is drawn more often.
const QString kGiven = QString::fromUtf8(
    "伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超秀兰霞平刚桂英华建国建华玉兰志强春梅海燕文俊德福金山长青永红小红凤英淑珍桂芝玉珍秀珍学军宝山满"
    "仓");
// Lookup lists as a county cooperative keeps them. The farmers' values are
// drawn from the weighted lists below, so common values are common.
const QStringList kNationList =
    QString::fromUtf8(
        "汉族 蒙古族 回族 藏族 维吾尔族 苗族 彝族 壮族 布依族 朝鲜族 满族 侗族 瑶族 白族 土家族 哈尼族 哈萨克族 傣族 黎族 傈僳族 "
        "佤族 畲族 高山族 拉祜族 水族 东乡族 纳西族 景颇族 柯尔克孜族 土族 达斡尔族 仫佬族 羌族 布朗族 撒拉族 毛南族 仡佬族 锡伯族 "
        "阿昌族 普米族 塔吉克族 怒族 乌孜别克族 俄罗斯族 鄂温克族 德昂族 保安族 裕固族 京族 塔塔尔族 独龙族 鄂伦春族 赫哲族 门巴族 "
        "珞巴族 基诺族")
        .split(QLatin1Char(' '));
// Nine of the 16 entries are 汉族, so a uniform pick gives it to about 56% of the farmers. Each
// value here also stands in kNationList; keep it so, or farmers get values the lookup table lacks.
const QStringList kNations =
    QString::fromUtf8("汉族 汉族 汉族 汉族 汉族 汉族 汉族 汉族 汉族 回族 满族 壮族 苗族 土家族 蒙古族 彝族").split(QLatin1Char(' '));
const QStringList kNativePlaceList =
    QString::fromUtf8(
        "本县 邻县 本市外县 本省外市 北京 天津 河北 山西 内蒙古 辽宁 吉林 黑龙江 上海 江苏 浙江 安徽 福建 江西 山东 河南 湖北 湖南 "
        "广东 广西 海南 重庆 四川 贵州 云南 西藏 陕西 甘肃 青海 宁夏 新疆")
        .split(QLatin1Char(' '));
const QStringList kNativePlaces =
    QString::fromUtf8("本县 本县 本县 本县 本县 本县 邻县 邻县 本市外县 本省外市 河南 山东 四川 湖南 江苏").split(QLatin1Char(' '));
const QStringList kPoliticalList =
    QString::fromUtf8(
        "中共党员 中共预备党员 共青团员 民革党员 民盟盟员 民建会员 民进会员 农工党党员 致公党党员 九三学社社员 台盟盟员 无党派人士 群众")
        .split(QLatin1Char(' '));
const QStringList kPolitical = QString::fromUtf8("群众 群众 群众 群众 群众 群众 群众 中共党员 中共党员 共青团员").split(QLatin1Char(' '));
const QStringList kHukouList = QString::fromUtf8("农业 非农业 居民").split(QLatin1Char(' '));
const QStringList kHukou = QString::fromUtf8("农业 农业 农业 农业 农业 农业 非农业 居民").split(QLatin1Char(' '));
const QStringList kTowns =
    QString::fromUtf8(
        "城关镇 河东乡 河西乡 青山镇 白石乡 柳林镇 新集乡 南湖镇 黄岗镇 双河镇 石门乡 杨店乡 龙泉镇 桃园乡 高庙乡 马山镇 "
        "清水乡 长岭镇")
        .split(QLatin1Char(' '));
const QStringList kVillageStems =
    QString::fromUtf8(
        "东 西 南 北 前 后 李家 王家 张家 刘家 陈家 杨树 石桥 沙河 新农 前进 红星 柳河 枣林 桥头 山口 岗上 塘坊 庙前 高桥 竹园 "
        "杏花 槐树 白庙 黄土 大湾 小湾 双塘 新庄 老庄 河口 堰头 松林 梨园 周营")
        .split(QLatin1Char(' '));
const QStringList kGroups = QString::fromUtf8("一组 二组 三组 四组 五组 六组 七组 八组 九组 十组 十一组 十二组").split(QLatin1Char(' '));
const QStringList kProjectList =
    QString::fromUtf8("种植 养殖 运输 加工 经商 务工 餐饮 建筑 维修 林果 水产 农机服务").split(QLatin1Char(' '));
const QStringList kProjects = QString::fromUtf8("种植 种植 种植 种植 养殖 养殖 养殖 运输 加工 经商 务工 林果 水产").split(QLatin1Char(' '));
const QStringList kUnitList = QString::fromUtf8("亩 头 只 羽 箱 辆 台 间 株 吨 千克").split(QLatin1Char(' '));
const QStringList kUnits = QString::fromUtf8("亩 亩 亩 亩 头 头 只 羽 箱 辆 间 株").split(QLatin1Char(' '));
const QStringList kKinds =
    QString::fromUtf8(
        "水稻 小麦 玉米 大豆 油菜 花生 棉花 红薯 马铃薯 烟叶 蔬菜 大棚蔬菜 西瓜 苹果 梨 桃 柑橘 板栗 茶叶 核桃 中药材 "
        "生猪 肉牛 奶牛 山羊 蛋鸡 肉鸡 鸭 鹅 鱼 小龙虾 蜜蜂 食用菌")
        .split(QLatin1Char(' '));
// Loans are classified on five levels; most are normal.
const QStringList kStateList = QString::fromUtf8("正常 关注 次级 可疑 损失").split(QLatin1Char(' '));
// Nine of 13 entries are 正常, about 69%. 损失 is offered in kStateList but is not drawn for a farmer.
const QStringList kStates = QString::fromUtf8("正常 正常 正常 正常 正常 正常 正常 正常 正常 关注 关注 次级 可疑").split(QLatin1Char(' '));
const QStringList kHealth = QString::fromUtf8("健康 健康 健康 良好 良好 一般 较差 残疾").split(QLatin1Char(' '));
const QStringList kWorkplaces =
    QString::fromUtf8("务农 务农 务农 本村小学 乡卫生院 乡政府 县城务工 外出务工 个体经营").split(QLatin1Char(' '));
// Sentences of the assessments; %1 a sum, %2 a kind, %3 a year, %4 a size.
const QStringList kPhrases = QString::fromUtf8(
                                 "该户遵纪守法,无不良记录。|家庭和睦,邻里关系良好。|按期归还贷款本息,信用良好。|有%4年%2经验,收入稳定。|"
                                 "建议给予%1万元以内的信用额度支持。|经调查核实,该户生产经营正常。|家庭主要劳动力身体健康,具备还款能力。|"
                                 "%3年曾有一次逾期,已全部结清。|经营规模逐年扩大,资金需求合理。|村委会推荐,群众评价较好。|"
                                 "同意发放,按季结息,到期还本。|需加强贷后检查,关注资金用途。|现有%2%4亩,年纯收入约%1万元。|"
                                 "%3年起从事%2,市场稳定。|无赌博、吸毒等不良嗜好。|子女在外务工,每年寄回%1万元。|"
                                 "房屋为砖混结构,价值约%1万元。|申请贷款用于扩大%2规模。|%3年在本社贷款%1万元,已按期还清。|"
                                 "家中有老人需要照顾,负担较重。|该户为本村%2专业户。|由本组农户%4户联保。")
                                 .split(QLatin1Char('|'));

// Each draw advances gen, so the sequence of calls is part of the result: one more draw in the
// middle of a row changes all that follows from the same generator. The standard leaves the
// distribution's algorithm to the library, so equal seeds give equal data only with the same
// standard library.
struct Rng {
    std::mt19937 gen;
    explicit Rng(quint32 seed) : gen(seed) {}
    explicit Rng(std::seed_seq& seq) : gen(seq) {}
    // Both ends are included, and lo must not be greater than hi.
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    bool chance(int percent) { return between(1, 100) <= percent; }
    // The list must not be empty, since the range would then be 0 to -1. The reference points into
    // the list and lives as long as that does.
    const QString& pick(const QStringList& l) { return l[between(0, int(l.size()) - 1)]; }
};

QString personName(Rng& r) {
    QString n = r.pick(kSurnames);
    const int givenLength = r.chance(30) ? 1 : 2;
    for (int i = 0; i < givenLength; ++i) n += kGiven[r.between(0, int(kGiven.size()) - 1)];
    return n;
}

QString idNumber(Rng& r, const QDate& birth, bool male) {
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char checks[] = "10X98765432";
    // Four fixed digits, two drawn ones, eight of the birth date, two more drawn and one for the
    // sex make the 17 digits that the check character is computed from.
    QString s = QStringLiteral("3412%1").arg(r.between(21, 29), 2, 10, QLatin1Char('0'));
    s += birth.toString(QStringLiteral("yyyyMMdd"));
    s += QStringLiteral("%1").arg(r.between(0, 99), 2, 10, QLatin1Char('0'));
    // Odd for a man (1, 3, 5, 7, 9), even for a woman (0, 2, 4, 6, 8).
    int last = r.between(0, 4) * 2 + (male ? 1 : 0);
    s += QString::number(last);
    int sum = 0;
    for (int i = 0; i < 17; ++i) sum += (s[i].unicode() - '0') * weights[i];
    // The remainder picks the character: a weighted sum of 156 leaves 2 when divided by 11, and
    // checks[2] is X.
    s += QLatin1Char(checks[sum % 11]);
    return s;
}

// An assessment of 50 to 200 characters.
QString opinion(Rng& r) {
    QString t;
    const int target = r.between(50, 200);
    // The extra 40 leave room for the last sentence, which may run past the target before it is
    // cut.
    t.reserve(target + 40);
    while (t.size() < target) {
        const QString& p = r.pick(kPhrases);
        // The values of %1 to %4, drawn in this order whether the sentence
        // uses them or not.
        const QString sum = QString::number(r.between(1, 30));
        const QString& kind = r.pick(kKinds);
        const QString year = QString::number(r.between(2005, 2025));
        const QString size = QString::number(r.between(2, 20));
        // Markers are replaced by their number in a single pass. Chained arg() calls would fill
        // the lowest marker present, so in 有%4年%2经验 the sum would land in %2. Here size 7 and kind
        // 小麦 give 有7年小麦经验.
        for (qsizetype i = 0; i < p.size(); ++i) {
            const QChar c = p[i];
            // At the last character n is a null QChar, so a final % would be copied as it stands.
            const QChar n = i + 1 < p.size() ? p[i + 1] : QChar();
            if (c == QLatin1Char('%') && n >= QLatin1Char('1') && n <= QLatin1Char('4')) {
                t += n == QLatin1Char('1') ? sum : n == QLatin1Char('2') ? kind : n == QLatin1Char('3') ? year : size;
                ++i;
            } else {
                t += c;
            }
        }
    }
    // The text gets exactly the drawn length, even if that cuts the last sentence short.
    t.truncate(target);
    return t;
}

QString village(Rng& r) { return r.pick(kVillageStems) + (r.chance(50) ? QStringLiteral("村") : QStringLiteral("庄")); }

QDate randomDate(Rng& r, int fromYear, int toYear) {
    QDate d(r.between(fromYear, toYear), r.between(1, 12), 1);
    // The offset is limited by the length of the month just drawn, so the date is valid: February
    // 2000 has 29 days and allows offsets 0 to 28.
    return d.addDays(r.between(0, d.daysInMonth() - 1));
}

struct Dept {
    qint64 id;
    QString name;
    // Prefix of the contract numbers in farmerRow().
    QString code;
};

std::vector<Dept> makeDepartments(db::Connection& conn, Rng& r, int wanted) {
    std::vector<Dept> out;
    auto add = [&](const QString& name, const QString& parent, int level, const QString& duty) {
        // Counts up from 101 with the departments made so far, padded to five digits: the first
        // code is 341200101, the second 341200102.
        const QString code = QStringLiteral("3412%1").arg(out.size() + 101, 5, 10, QLatin1Char('0'));
        const qint64 id =
            conn.insert(QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次, 部门职责, 机构号) values (?, ?, ?, ?, ?)"),
                        {name, parent, level, duty.isEmpty() ? QVariant() : QVariant(duty), code});
        out.push_back({id, name, code});
    };
    // Either branch returns at least one department, which farmerRow() relies on when it picks
    // one.
    if (wanted <= 0) {
        // A small three-level tree for a first look.
        const QString top[] = {QStringLiteral("演示城关信用社"), QStringLiteral("演示河东信用社")};
        add(top[0], QString(), 1, QStringLiteral("城关片区农户信贷"));
        add(top[1], QString(), 1, QStringLiteral("河东片区农户信贷"));
        add(QStringLiteral("信贷(一)部"), top[0], 2, QStringLiteral("种植户贷款"));
        add(QStringLiteral("信贷(二)部"), top[0], 2, QStringLiteral("养殖户贷款"));
        add(QStringLiteral("河东营业部"), top[1], 2, QString());
        add(QStringLiteral("东村信贷组"), QStringLiteral("信贷(一)部"), 3, QString());
        add(QStringLiteral("西村信贷组"), QStringLiteral("信贷(一)部"), 3, QString());
        add(QStringLiteral("南庄信贷组"), QStringLiteral("信贷(二)部"), 3, QString());
        add(QStringLiteral("沙河信贷组"), QStringLiteral("河东营业部"), 3, QString());
        return out;
    }
    // Five levels, widening downwards: about 2%, 8%, 20%, 30%, 40%.
    const double share[5] = {0.02, 0.08, 0.20, 0.30, 0.40};
    static const char* suffix[5] = {"信用社", "分社", "信贷部", "信贷站", "信贷组"};
    std::vector<QString> previous;
    int made = 0;
    for (int level = 1; level <= 5 && made < wanted; ++level) {
        // At least one department a level, and the fifth level takes whatever is left, so the
        // total is exact. For 10 wanted the levels get 1, 1, 2, 3 and 3; for 3 wanted they get one
        // each and the tree ends at level three.
        const int count = level == 5 ? wanted - made : std::max(1, int(wanted * share[level - 1]));
        std::vector<QString> current;
        for (int i = 0; i < count && made < wanted; ++i, ++made) {
            // The running number keeps the names distinct although the towns repeat. Children name
            // their parent by this text, so two equal names would make the tree ambiguous.
            const QString name =
                QStringLiteral("%1%2%3").arg(r.pick(kTowns).left(2)).arg(made + 1).arg(QString::fromUtf8(suffix[level - 1]));
            const QString parent = previous.empty() ? QString() : previous[size_t(r.between(0, int(previous.size()) - 1))];
            add(name, parent, level, r.chance(50) ? QStringLiteral("负责%1的农户信用贷款").arg(name) : QString());
            current.push_back(name);
        }
        // Replaced only after the whole level is made, so that a parent always comes from the
        // level directly above, and is inserted before its children.
        previous = current;
    }
    return out;
}

void fillList(db::Connection& conn, const QString& table, const QStringList& values) {
    QStringList seen;
    for (const QString& v : values) {
        // Repeats are dropped within this call only; rows already in the table are not looked at.
        if (seen.contains(v)) continue;
        seen << v;
        // The column has the same name as its table, so one argument fills both places. The
        // brackets are needed for names such as 乡(镇).
        conn.execute(QStringLiteral("insert into [%1] ([%1]) values (?)").arg(table), {v});
    }
}

// The demo's own places: the towns and villages of an invented county.
void fillDemoPlaces(db::Connection& conn) {
    QStringList villages;
    // Both endings for each stem, because village() may give either; so each village a farmer gets
    // is in the list.
    for (const QString& stem : kVillageStems) villages << stem + QStringLiteral("村") << stem + QStringLiteral("庄");
    fillList(conn, QStringLiteral("乡(镇)"), kTowns);
    fillList(conn, QStringLiteral("村"), villages);
}

// One farmer, numbered i + 1, of one of the departments.
db::Params farmerRow(Rng& r, const std::vector<Dept>& depts, int i) {
    // A fixed day instead of the current one, so that ages do not depend on when the data is made.
    const QDate today(2026, 12, 1);
    const Dept& d = depts[size_t(r.between(0, int(depts.size()) - 1))];
    const QString number = QStringLiteral("%1").arg(i + 1, 7, 10, QLatin1Char('0'));
    const bool male = r.chance(55);
    const QDate birth = randomDate(r, 1945, 2000);
    // Whole years of 365 days. Births from 1945 to 2000 give ages from 25 to 81.
    const int age = birth.daysTo(today) / 365;
    const bool married = age > 24 && r.chance(85);
    // The value is an argument and so is drawn before the chance is: a value that is then left out
    // has still used up its random numbers.
    auto maybe = [&](int percent, const QVariant& v) { return r.chance(percent) ? v : QVariant(); };
    // The order must be that of cols in fillDemoData(), 41 values for 41 columns. A braced list is
    // evaluated from left to right, so moving a value also moves its draws.
    return db::Params{
        number,
        d.id,
        d.code + number,
        randomDate(r, 2005, 2026),
        birth,
        personName(r),
        male ? QStringLiteral("男") : QStringLiteral("女"),
        r.pick(kNations),
        r.pick(kNativePlaces),
        r.pick(kPolitical),
        r.pick(kHukou),
        r.pick(kTowns),
        village(r),
        r.pick(kGroups),
        r.pick(kProjects),
        r.pick(kUnits),
        r.pick(kKinds),
        maybe(60, r.pick(kProjects)),
        maybe(60, r.pick(kUnits)),
        maybe(60, r.pick(kKinds)),
        r.pick(kStates),
        idNumber(r, birth, male),
        QString::number(r.between(1, 8)),
        QString::number(r.between(1, 40) / 2.0),
        maybe(30, QString::number(r.between(1, 20))),
        r.pick(kHealth),
        maybe(70, r.chance(50) ? QStringLiteral("父亲%1,母亲%2").arg(personName(r), personName(r))
                               : QStringLiteral("长子%1,次女%2").arg(personName(r), personName(r))),
        married ? QVariant(personName(r)) : QVariant(),
        maybe(40, QString::number(r.between(1, 30) / 2.0)),
        married ? QVariant(r.pick(kWorkplaces)) : QVariant(),
        maybe(15, QStringLiteral("无")),
        opinion(r),
        opinion(r),
        opinion(r),
        opinion(r),
        QStringLiteral("%1万元").arg(r.between(1, 20)),
        age,
        married ? QVariant(age + r.between(-5, 5)) : QVariant(),
        r.between(100, 999),
        maybe(50, QString::number(r.between(1000, 90000))),
        // Photos are kept for some farmers, in the folder the officers use.
        maybe(30, QStringLiteral("D:/农户照片/%1.jpg").arg(number)),
    };
}

// The farmers are made in blocks, each from a generator of its own seeded
// with the seed and the block's number: several blocks are made at the same
// time and written in order, so that the same seed gives the same file.
constexpr int kBlock = 4096;

// A value as the engine takes it, made on the block's thread (as
// db::bindParams would bind it: dates as yyyy-MM-dd text). A text is a
// span of its block's bytes.
struct Cell {
    // Null is the default, so a cell that append() leaves untouched is written as null.
    enum Kind { Null, Integer, Real, Text } kind = Null;
    qint64 integer = 0;
    double real = 0;
    // An offset into the block's bytes, not a pointer: the buffer may move while later texts are
    // added. The size is in bytes, not characters.
    qsizetype at = 0, size = 0;
};

// A block of farmers: their values row after row, every text of the block
// in one buffer (a few allocations a block instead of one a value).
struct Block {
    size_t columns = 0;
    QByteArray bytes;
    std::vector<Cell> cells;
    // For each row, the texts of the columns at `texts` below (for the text index).
    std::vector<std::vector<std::optional<std::u16string>>> texts;

    // columns stays 0 until the first row is made, and the test keeps an empty block from dividing
    // by zero.
    size_t rows() const { return columns ? cells.size() / columns : 0; }
    const Cell* row(size_t i) const { return cells.data() + i * columns; }
    const char* text(const Cell& c) const { return bytes.constData() + c.at; }

    // Adds one cell, so a row is complete after `columns` calls in column order. Numbers are kept
    // as they are; dates and texts go into the shared buffer.
    void append(const QVariant& v) {
        Cell& c = cells.emplace_back();
        if (v.isNull()) return;
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
            c.kind = Cell::Integer;
            c.integer = v.toLongLong();
            return;
        case QMetaType::Double:
            c.kind = Cell::Real;
            c.real = v.toDouble();
            return;
        case QMetaType::QDate: {
            const QDate d = v.toDate();
            char iso[16];
            const int n = std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", d.year(), d.month(), d.day());
            c.kind = Cell::Text;
            c.at = bytes.size();
            c.size = n;
            bytes.append(iso, n);
            return;
        }
        // Reads the string inside the variant in place, without a copy of it.
        case QMetaType::QString: appendText(c, *static_cast<const QString*>(v.constData())); return;
        default: appendText(c, v.toString()); return;
        }
    }

private:
    void appendText(Cell& c, const QString& s) {
        c.kind = Cell::Text;
        c.at = bytes.size();
        // UTF-8 takes at most three bytes a UTF-16 unit.
        if (bytes.capacity() < c.at + s.size() * 3) bytes.reserve(std::max(bytes.capacity() * 2, c.at + s.size() * 3));
        // Room for the worst case first, then cut to what was written: 0000001 has 7 units, gets
        // 21 bytes and keeps 7, while 汉族 needs all of its 6. Doubling the capacity keeps the
        // reallocations few.
        bytes.resize(c.at + s.size() * 3);
        QStringEncoder utf8(QStringEncoder::Utf8);
        char* end = utf8.appendToBuffer(bytes.data() + c.at, s);
        c.size = end - (bytes.constData() + c.at);
        bytes.truncate(c.at + c.size);
    }
};

// For the server's path: turns the cells back into variants. Dates come out as text, since
// append() has already written them so.
db::Params paramsOf(const Block& b, size_t row) {
    db::Params p;
    p.reserve(b.columns);
    const Cell* cells = b.row(row);
    for (size_t i = 0; i < b.columns; ++i) {
        const Cell& c = cells[i];
        switch (c.kind) {
        case Cell::Null: p.emplace_back(); break;
        case Cell::Integer: p.emplace_back(c.integer); break;
        case Cell::Real: p.emplace_back(c.real); break;
        case Cell::Text: p.emplace_back(QString::fromUtf8(b.text(c), c.size)); break;
        }
    }
    return p;
}

// The reset must come first, as SQLite refuses to bind to a statement that is still running. It
// keeps the old bindings, which is why nulls are bound too; otherwise the previous row's value
// would be written again.
void bindCells(sqlite3_stmt* st, const Block& b, size_t row) {
    sqlite3_reset(st);
    const Cell* cells = b.row(row);
    for (size_t i = 0; i < b.columns; ++i) {
        const Cell& c = cells[i];
        const int at = int(i) + 1;
        switch (c.kind) {
        case Cell::Null: sqlite3_bind_null(st, at); break;
        case Cell::Integer: sqlite3_bind_int64(st, at, c.integer); break;
        case Cell::Real: sqlite3_bind_double(st, at, c.real); break;
        // With SQLITE_STATIC the engine makes no copy, so the block has to stay alive and
        // unchanged until the row has been stepped.
        case Cell::Text: sqlite3_bind_text(st, at, b.text(c), int(c.size), SQLITE_STATIC); break;
        }
    }
}

Block farmerBlock(quint32 seed, int block, int farmers, const std::vector<Dept>& depts, const std::vector<size_t>& texts) {
    // Seed and block number alone decide the generator's state, so the result does not depend on
    // which thread runs the block or when. Changing kBlock changes the data of a given seed.
    std::seed_seq seq{seed, quint32(block)};
    Rng r(seq);
    Block b;
    // With 10000 farmers, block 2 runs from 8192 up to but not including 10000.
    const int first = block * kBlock;
    const int last = std::min(farmers, first + kBlock);
    for (int i = first; i < last; ++i) {
        const db::Params p = farmerRow(r, depts, i);
        // The column count is known only once a row exists; the buffers are sized from it here.
        // The 2048 bytes a row are a starting size that appendText() can exceed.
        if (i == first) {
            b.columns = p.size();
            b.cells.reserve(size_t(last - first) * b.columns);
            b.texts.reserve(size_t(last - first));
            b.bytes.reserve(qsizetype(last - first) * 2048);
        }
        for (const QVariant& v : p) b.append(v);
        std::vector<std::optional<std::u16string>>& t = b.texts.emplace_back();
        t.reserve(texts.size());
        // The index takes UTF-16, so these texts are kept a second time beside their UTF-8 cells.
        // A null stays nullopt and is later passed over.
        for (size_t c : texts) t.push_back(p[c].isNull() ? std::nullopt : std::optional<std::u16string>(p[c].toString().toStdU16String()));
    }
    return b;
}

// The indexes and triggers of 农户详细资料 are made after its rows: a new
// file is filled in bulk (the generator writes only departments that are
// there). Returns their names, for makeAgain().
QStringList dropFarmerIndexes(db::Connection& conn) {
    QStringList names;
    {
        // The indexes SQLite makes itself for unique and primary keys have no SQL text and cannot
        // be dropped, so they are left out. The names are gathered before the first drop, because
        // a drop changes the table being read.
        db::Statement st(
            conn, QStringLiteral("select name from sqlite_master where type in ('index', 'trigger') and tbl_name = ? and sql is not null"),
            {QStringLiteral("农户详细资料")});
        while (st.next()) names << st.text(0);
    }
    for (const QString& n : names) {
        db::Statement kind(conn, QStringLiteral("select type from sqlite_master where name = ?"), {n});
        kind.next();
        const QString type = kind.text(0);
        // SQLite will not drop an index while a query on the same connection is still open.
        kind.reset();
        conn.execute(QStringLiteral("drop %1 %2").arg(type, db::quoteIdentifier(n)));
    }
    return names;
}

// The SQL is asked from programObjectSql() by name, not saved from the dropped object, so each
// dropped name has to be known there. With an empty list, as for a server, nothing happens.
void makeAgain(db::Connection& conn, const QStringList& names) {
    for (const QString& n : names) conn.execute(programObjectSql(n));
}

}  // namespace

// The numbered pairs, such as 项目1 and 项目2, are separate tables with the same values. It does not
// look for existing rows, so a second call inserts the values again.
void fillStandardLists(db::Connection& conn) {
    fillList(conn, QStringLiteral("民族"), kNationList);
    fillList(conn, QStringLiteral("籍贯"), kNativePlaceList);
    fillList(conn, QStringLiteral("政治面貌"), kPoliticalList);
    fillList(conn, QStringLiteral("户口性质"), kHukouList);
    fillList(conn, QStringLiteral("组"), kGroups);
    fillList(conn, QStringLiteral("项目1"), kProjectList);
    fillList(conn, QStringLiteral("单位1"), kUnitList);
    fillList(conn, QStringLiteral("品种1"), kKinds);
    fillList(conn, QStringLiteral("项目2"), kProjectList);
    fillList(conn, QStringLiteral("单位2"), kUnitList);
    fillList(conn, QStringLiteral("品种2"), kKinds);
    fillList(conn, QStringLiteral("状态"), kStateList);
}

void fillDemoData(db::Connection& conn, const DemoSize& size) {
    // Used for the departments only. The blocks have generators of their own, so another number of
    // farmers leaves the departments as they were.
    Rng r(size.seed);
    conn.execute(
        QStringLiteral("insert into 公司信息 (公司名称, 法人代表, 电话, 传真, 邮编, 地址, 网址, 商标) values (?, ?, ?, ?, ?, ?, ?, '')"),
        {QStringLiteral("演示县农村信用合作联社(示例数据)"), QStringLiteral("示例人"), QStringLiteral("000-00000000"),
         QStringLiteral("000-00000001"), QStringLiteral("000000"), QStringLiteral("演示县示例路1号"), QStringLiteral("www.example.com")});
    fillStandardLists(conn);
    fillDemoPlaces(conn);
    conn.execute(QStringLiteral("insert into [Note] ([Note]) values (?)"),
                 {QStringLiteral("欢迎使用 Quellmark。这是演示数据库,其中的单位、人员和数据都是虚构的。")});
    // Must be complete before the first block starts, as the worker threads read it by reference
    // without a lock.
    const std::vector<Dept> depts = makeDepartments(conn, r, size.departments);

    static const QString cols = QStringLiteral(
        "农户编号,隶属部门,合同编号,登记日期,出生日期,姓名,性别,民族,籍贯,政治面貌,户口性质,[乡(镇)],村,组,"
        "项目1,单位1,品种1,项目2,单位2,品种2,状态,身份证号,家庭人口,[承包土地(亩)],[民间借贷(万元)],身体状况,"
        "其他主要成员,配偶姓名,[欠信用社贷(万元)],配偶单位,其他,遵纪守法情况,借款人信用状况,信贷员意见,信用社意见,"
        "核定借款额度,年龄,配偶年龄,[收入(元)1],[收入(元)2],照片路径");
    const int columnCount = int(cols.count(QLatin1Char(','))) + 1;
    QStringList marks;
    for (int i = 0; i < columnCount; ++i) marks << QStringLiteral("?");
    const bool file = conn.engine() == db::Engine::SQLite;
    // A file is filled in bulk through the engine's own binding; a server
    // through one COPY, its indexes kept.
    std::optional<db::Statement> insert;
    std::optional<db::BulkInsert> copy;
    if (file)
        insert.emplace(conn, QStringLiteral("insert into 农户详细资料 (%1) values (%2)").arg(cols, marks.join(QLatin1Char(','))),
                       db::Params{}, db::InsertedKey::Wanted);
    // Blocks made ahead on other threads while this one writes.
    const int blocks = (size.farmers + kBlock - 1) / kBlock;
    // Limits memory: at most four blocks are waiting or in work, besides the one being written.
    // The number of blocks is rounded up, so 10000 farmers make 3 and none make 0, which skips the
    // loop below.
    const int ahead = 4;
    // Where the indexed long texts are among the values.
    std::vector<size_t> longTexts;
    const QStringList names = cols.split(QLatin1Char(','));
    // The indexed columns must be spelled as in cols, brackets included; a name not found would
    // give -1 and a position far outside the row.
    for (const QString& c : textindex::columns()) longTexts.push_back(size_t(names.indexOf(c)));
    // Declared after depts and longTexts, so it is destroyed before them. A future from std::async
    // waits for its thread when destroyed, so if a write throws, no worker is left reading lists
    // that are gone.
    std::deque<std::future<Block>> made;
    int next = 0;
    auto makeMore = [&] {
        while (next < blocks && int(made.size()) < ahead)
            made.push_back(
                std::async(std::launch::async, farmerBlock, size.seed, next++, size.farmers, std::cref(depts), std::cref(longTexts)));
    };
    const QStringList later = file ? dropFarmerIndexes(conn) : QStringList();
    // The bracketed names as the schema spells them.
    if (!file)
        copy.emplace(conn, QStringLiteral("农户详细资料"),
                     QStringList(names).replaceInStrings(QRegularExpression(QStringLiteral("^\\[|\\]$")), QString()));
    int written = 0;
    makeMore();
    while (!made.empty()) {
        // Waits for the oldest block even if a later one is ready, which keeps the rows in number
        // order. An exception thrown on the worker comes out here.
        Block b = made.front().get();
        made.pop_front();
        // Refilled before the writing starts, so that the next blocks are made meanwhile.
        makeMore();
        for (size_t i = 0; i < b.rows(); ++i) {
            if (file) {
                bindCells(insert->handle(), b, i);
                insert->next();
            } else {
                copy->add(paramsOf(b, i));
            }
            if (size.index && insert) {  // the text index is the file's
                // Read straight after the step, while the key still belongs to this row.
                const qint64 rowid = insert->insertedKey();
                // c counts in the order of textindex::columns(), as longTexts was filled. The text
                // is moved out, as nothing reads it afterwards.
                for (size_t c = 0; c < longTexts.size(); ++c)
                    if (b.texts[i][c]) size.index->add(int(c), rowid, std::move(*b.texts[i][c]));
            }
            ++written;
            // Reports at 1, 1001, 2001 and so on, and at the last farmer.
            if (size.progress && (written % 1000 == 1 || written == size.farmers)) size.progress(written, size.farmers);
        }
    }
    if (copy) copy->finish();
    // After all rows are in, so that each index is built once instead of being updated row by row,
    // and the triggers do not fire for these inserts.
    makeAgain(conn, later);
    // Without a builder the index is made here, from every farmer.
    if (file && !size.index) textindex::rebuild(conn);
}

}  // namespace schema
