// The model of the crash tests: the child's log, the state its acknowledged
// commands lead to, and what the database holds (test_crash, test_cuts).
#pragma once

#include <QFile>
#include <QStringList>

#include <map>
#include <set>
#include <vector>

#include "core/db/Connection.h"
#include "core/password.h"

namespace crashmodel {

// A B line makes the entry, unacknowledged, and an A line marks the latest one. Where the log ends
// without that A, it cannot tell whether the command took effect.
struct LogEntry {
    QStringList op;  // "FA", fields...
    bool acknowledged = false;
    long long at = -1;  // file operations done before it began (scripted runs)
};

struct Log {
    bool ready = false;
    std::vector<LogEntry> entries;
    QStringList errors;
    long long operations = -1;  // at the end of a scripted run
};

// Each line is a kind and its tab-separated fields: B, FA, 17, East, t7 gives the op FA, 17, East,
// t7. Unknown kinds are skipped, and a file that does not open gives the same Log as an empty one.
inline Log readLog(const QString& path) {
    Log log;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return log;
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Carried from line to line: the count of an N line holds for the B lines after it until the
    // next N.
    long long at = -1;
    // The last line may be cut by the kill; a line counts only when complete.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QStringList fields = QString::fromUtf8(lines[i]).split(QLatin1Char('\t'));
        const QString kind = fields.value(0);
        if (kind == QLatin1String("R")) log.ready = true;
        else if (kind == QLatin1String("N")) at = fields.value(1).toLongLong();
        else if (kind == QLatin1String("O")) log.operations = fields.value(1).toLongLong();
        else if (kind == QLatin1String("B")) log.entries.push_back({fields.mid(1), false, at});
        else if (kind == QLatin1String("A") && !log.entries.empty()) log.entries.back().acknowledged = true;
        else if (kind == QLatin1String("E")) log.errors << fields.mid(1).join(QLatin1Char(' '));
    }
    return log;
}

// SQLite answers a sound database with the single row "ok"; readMarkers compares the joined text
// with exactly that.
inline QString integrity(db::Connection& c) {
    db::Statement st(c, QStringLiteral("pragma integrity_check"));
    QStringList out;
    while (st.next()) out << st.text(0);
    return out.join(QLatin1Char(';'));
}

// ------------------------------------------------------------ the save paths

struct Farmer {
    QString department;
    // One value that readStored expects in several columns of the farmer's row, so that a row
    // written in part shows.
    QString token;
    bool operator==(const Farmer&) const = default;
};
// Has no operator==, unlike Farmer and Dept: the password here is plain text and the database
// holds a hash, so difference() verifies it instead.
struct Account {
    QString password;
    bool super = false;
};

struct Dept {
    QString parent;  // "" at the top
    int level = 1;
    bool operator==(const Dept&) const = default;
};

struct State {
    std::map<QString, Dept> departments;  // by name
    std::map<QString, Farmer> farmers;    // 农户编号 → department name, token
    std::map<QString, Account> accounts;
};

// The departments below `top` take the levels that follow from its own.
inline void relevelBranch(State& s, const QString& top) {
    // `top` must be in the map with its level already set. From a top at level 2 its children get
    // 3 and theirs 4; each name waits in the list with its level. Parents must not form a loop, or
    // the list never empties; only a department that is its own parent is skipped.
    std::vector<std::pair<QString, int>> branch{{top, s.departments[top].level}};
    while (!branch.empty()) {
        // A copy, because pop_back destroys the element.
        const auto [above, level] = branch.back();
        branch.pop_back();
        for (auto& [name, dept] : s.departments)
            if (dept.parent == above && name != above) {
                dept.level = level + 1;
                branch.push_back({name, dept.level});
            }
    }
}

// Commands must be applied in log order, since a rename, move or deletion works on what the
// earlier ones left. Missing fields read as empty strings, and an unknown kind changes nothing.
inline void apply(State& s, const QStringList& op) {
    const QString kind = op.value(0);
    if (kind == QLatin1String("FA") || kind == QLatin1String("FE")) {
        s.farmers[op.value(1)] = {op.value(2), op.value(3)};
    } else if (kind == QLatin1String("FD")) {
        s.farmers.erase(op.value(1));
    } else if (kind == QLatin1String("DA")) {
        const QString parent = op.value(2);
        // A parent that is named must be there already: operator[] would add an absent one at
        // level 1.
        s.departments[op.value(1)] = {parent, parent.isEmpty() ? 1 : s.departments[parent].level + 1};
    } else if (kind == QLatin1String("DR")) {
        // The renamed department's sub-departments follow the new name; its
        // level is set again from its parent, and its branch moves with it.
        const QString from = op.value(1), to = op.value(2);
        if (!s.departments.count(from)) return;
        // Copied before the erase, and the erase comes before the insert, so that a rename to the
        // same name keeps the department.
        Dept d = s.departments[from];
        s.departments.erase(from);
        // A parent that is not in the map counts as none for the level, and the lookup does not
        // add it.
        d.level = d.parent.isEmpty() || !s.departments.count(d.parent) ? 1 : s.departments[d.parent].level + 1;
        s.departments[to] = d;
        for (auto& [name, dept] : s.departments)
            if (dept.parent == from) dept.parent = to;
        // Only after the sub-departments name `to` as parent, because the branch is found by
        // parent name.
        relevelBranch(s, to);
        for (auto& [number, f] : s.farmers)
            if (f.department == from) f.department = to;
    } else if (kind == QLatin1String("DM")) {
        // A move: the new parent's level plus one, the branch below follows.
        Dept& d = s.departments[op.value(1)];
        // Set before the level, which is worked out from the new parent. The reference stays
        // valid, as a std::map does not move its elements.
        d.parent = op.value(2);
        d.level = d.parent.isEmpty() || !s.departments.count(d.parent) ? 1 : s.departments[d.parent].level + 1;
        relevelBranch(s, op.value(1));
    } else if (kind == QLatin1String("DD")) {
        // The direct sub-departments become top-level; theirs keep parent and level.
        const QString gone = op.value(1);
        // With A at 1, B under A at 2 and C under B at 3, deleting A puts B at level 1 while C
        // stays at 3. So a level need not be the parent's plus one afterwards.
        s.departments.erase(gone);
        for (auto& [name, dept] : s.departments)
            if (dept.parent == gone) dept = {QString(), 1};
        // Only the farmers of the deleted department itself go with it; those of its
        // sub-departments stay.
        for (auto it = s.farmers.begin(); it != s.farmers.end();) it = it->second.department == gone ? s.farmers.erase(it) : std::next(it);
    } else if (kind == QLatin1String("UA")) {
        s.accounts[op.value(1)] = {op.value(2), op.value(3) == QLatin1String("1")};
    } else if (kind == QLatin1String("UP")) {
        // The user type is left as it was.
        s.accounts[op.value(1)].password = op.value(2);
    }
}

// What the database holds, and every fault of shape found on the way.
struct Stored {
    std::map<QString, Dept> departments;
    std::map<QString, Farmer> farmers;
    std::map<QString, std::pair<QString, bool>> accounts;  // name → stored password, super
    // Reading goes on after a fault, so one call gathers them all. difference() does not look at
    // this list; the caller has to.
    QStringList faults;
};

inline Stored readStored(db::Connection& c) {
    Stored s;
    {
        db::Statement st(c, QStringLiteral("select 隶属部门, 上层部门, 层次 from 隶属部门"));
        while (st.next()) {
            // Checked before the map is written, where a second row of the same name would
            // silently replace the first.
            if (s.departments.count(st.text(0))) s.faults << QStringLiteral("department twice: ") + st.text(0);
            if (st.isNull(1)) s.faults << QStringLiteral("department with a null parent: ") + st.text(0);
            const int level = int(st.int64(2));
            if (level < 1 || level > 5) s.faults << QStringLiteral("department %1 at level %2").arg(st.text(0)).arg(level);
            s.departments[st.text(0)] = {st.text(1), level};
        }
    }
    // Every parent named is there: a cascade or a rename done half-way leaves one that is not.
    for (const auto& [name, d] : s.departments)
        if (!d.parent.isEmpty() && !s.departments.count(d.parent))
            s.faults << QStringLiteral("department %1 names a parent that is gone: %2").arg(name, d.parent);
    {
        // The left join keeps a farmer whose department id matches no row, with a null name; an
        // inner join would drop the farmer and hide the fault.
        db::Statement st(c, QStringLiteral("select f.农户编号, d.隶属部门, f.姓名, f.其他, f.身份证号, f.信用社意见, f.隶属部门 "
                                           "from 农户详细资料 f left join 隶属部门 d on d.id = f.隶属部门"));
        while (st.next()) {
            const QString number = st.text(0);
            if (st.isNull(1)) s.faults << QStringLiteral("farmer %1 of a department that is gone (id %2)").arg(number, st.text(6));
            // The name column serves as the token the others are held against: for t7, two columns
            // must be t7 and the opinion 同意, a line break and t7.
            const QString token = st.text(2);
            if (st.text(3) != token || st.text(4) != token || st.text(5) != QStringLiteral("同意\n") + token)
                s.faults << QStringLiteral("farmer %1 written half-way: %2 | %3 | %4 | %5")
                                .arg(number, token, st.text(3), st.text(4), st.text(5));
            s.farmers[number] = {st.text(1), token};
        }
    }
    {
        db::Statement st(c, QStringLiteral("select 用户名, 密码, 权限 from 系统管理员"));
        while (st.next()) {
            // Only the form is checked here; whether the hash fits the password is left to
            // difference().
            if (!password::isHashForm(st.text(1))) s.faults << QStringLiteral("password of %1 not in the hash form").arg(st.text(0));
            s.accounts[st.text(0)] = {st.text(1), st.int64(2) != 0};
        }
    }
    return s;
}

// Verifying an Argon2id hash is slow: a stored value once verified against
// a password is remembered.
inline std::set<std::pair<QString, QString>> g_verified;

// Returns an empty string when both agree, otherwise the first difference found.
inline QString difference(const State& want, const Stored& got) {
    if (want.departments != got.departments) {
        QStringList w, g;
        for (const auto& [n, d] : want.departments) w << QStringLiteral("%1<%2:%3").arg(n, d.parent).arg(d.level);
        for (const auto& [n, d] : got.departments) g << QStringLiteral("%1<%2:%3").arg(n, d.parent).arg(d.level);
        return QStringLiteral("departments: want %1, got %2").arg(w.join(QLatin1Char(' ')), g.join(QLatin1Char(' ')));
    }
    if (want.farmers != got.farmers) {
        for (const auto& [n, f] : want.farmers) {
            const auto it = got.farmers.find(n);
            if (it == got.farmers.end()) return QStringLiteral("farmer %1 missing").arg(n);
            if (!(it->second == f))
                return QStringLiteral("farmer %1: want %2/%3, got %4/%5")
                    .arg(n, f.department, f.token, it->second.department, it->second.token);
        }
        // The loop above finds missing and changed farmers; this one finds those stored but not
        // wanted.
        for (const auto& [n, f] : got.farmers)
            if (!want.farmers.count(n)) return QStringLiteral("farmer %1 should not be there").arg(n);
    }
    // With equal counts, finding each wanted name below also proves that no extra account is
    // stored.
    if (want.accounts.size() != got.accounts.size())
        return QStringLiteral("accounts: want %1, got %2").arg(want.accounts.size()).arg(got.accounts.size());
    for (const auto& [name, a] : want.accounts) {
        const auto it = got.accounts.find(name);
        if (it == got.accounts.end()) return QStringLiteral("account %1 missing").arg(name);
        if (it->second.second != a.super) return QStringLiteral("account %1: wrong user type").arg(name);
        // The stored hash is part of the key, so a rewritten password is verified anew. Failures
        // are not remembered.
        const std::pair<QString, QString> key{it->second.first, a.password};
        if (!g_verified.count(key)) {
            if (!password::verify(a.password, it->second.first)) return QStringLiteral("account %1: password does not verify").arg(name);
            g_verified.insert(key);
        }
    }
    return {};
}

inline void writeAccounts(const State& s, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    for (const auto& [name, a] : s.accounts)
        f.write((name + QLatin1Char('\t') + a.password + QLatin1Char('\t') + (a.super ? QLatin1Char('1') : QLatin1Char('0')) +
                 QLatin1Char('\n'))
                    .toUtf8());
}

// ------------------------------------------------------------ backup and restore

struct Markers {
    // Numbers of the farmers whose 农户编号 starts with M go to m, all others to x.
    std::set<int> m, x;
    QString fault;
};

// An error part-way leaves the numbers read so far in the sets, so look at `fault` first.
inline Markers readMarkers(const QString& path) {
    Markers out;
    try {
        db::Connection c;
        c.Open(db::connectionStringForFile(path));
        const QString check = integrity(c);
        if (check != QLatin1String("ok")) {
            out.fault = QStringLiteral("integrity_check: ") + check;
            return out;
        }
        db::Statement st(c, QStringLiteral("select 农户编号 from 农户详细资料"));
        while (st.next()) {
            // M12 puts 12 into m and X12 puts 12 into x; a rest that is not a number becomes 0.
            const QString n = st.text(0);
            (n.startsWith(QLatin1Char('M')) ? out.m : out.x).insert(n.mid(1).toInt());
        }
    } catch (const db::DbError& e) {
        out.fault = QStringLiteral("does not open: %1 %2").arg(e.number()).arg(e.description());
    }
    return out;
}

// Relies on the ascending order of std::set: 0, 1, 2 gives 2, an empty set gives -1, and a gap or
// a start other than 0, such as 0, 2, gives -2.
inline int contiguousTop(const std::set<int>& s) {
    int i = -1;
    for (int v : s) {
        if (v != i + 1) return -2;
        i = v;
    }
    return i;
}

}  // namespace crashmodel
