// The program's own save paths run in a loop, offscreen, by a process that
// the crash tests kill at random moments. What it does goes to a log that
// survives the kill (every line is written and flushed to disk at once):
//
//   R                      set up, commands follow
//   B <op> <field>...      a command is about to run
//   A                      the command was acknowledged ("保存成功!",
//                          "删除成功!", "备份成功!", "恢复成功!", or for the
//                          department delete, which shows nothing, its end)
//   E <text>               any other message: the parent treats it as a fault
//
// Fields are separated by tabs. Usage:
//   crash_child saves <program folder> <log> <seed> <first number> <accounts file>
//   crash_child bak   <program folder> <log> <seed>
//   crash_child script <program folder> <log> saves|bak|auto
//
// "script" runs one fixed list of commands (scriptedSaves, scriptedBak) and
// ends with "O <operations>"; the crash tests cut it at each of its file
// operations in turn (tests/reliability/cutfs.cpp, set up by the CUTFS_*
// variables). Before every command "N <operations>" gives the number of
// operations done so far, so that a cut can be put down to its command.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTextStream>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>

#include "core/backup/BackupSeries.h"
#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/session.h"
#include "core/textrules.h"
#include "forms/admin/frmBak.h"
#include "forms/admin/frmUser.h"
#include "forms/common/AppSetup.h"
#include "forms/common/BoxText.h"
#include "forms/common/Form.h"
#include "forms/common/Services.h"
#include "forms/organisation/frmManage.h"
#include "forms/records/frmEdit.h"
#include "tests/reliability/cutfs.h"

namespace {

int g_log = -1;
bool g_acked = false;  // the command begun last was acknowledged

void logLine(const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes.replace('\n', "\\n").replace('\r', "\\r");
    bytes.append('\n');
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(g_log, p, size_t(left));
        if (n <= 0) _exit(3);
        p += n;
        left -= n;
    }
    ::fsync(g_log);
    g_acked = line == QLatin1String("A");
}

void begin(const QStringList& fields) {
    logLine(QStringLiteral("N\t") + QString::number(cutfs::operations()));
    logLine(QStringLiteral("B\t") + fields.join(QLatin1Char('\t')));
}

const QStringList kAcknowledged = {QStringLiteral("保存成功!"), QStringLiteral("删除成功!"), QStringLiteral("备份成功!"),
                                   QStringLiteral("恢复成功!")};
// The questions the commands ask on the way; answered with the first button.
const QStringList kQuestions = {QStringLiteral("确认要删除吗?"), QStringLiteral("确认要删除此记录吗?"),
                                QStringLiteral("如果删除此部门,则隶属于此部门的所有人员都将同时被清除,确认吗?"),
                                QStringLiteral("确认要删除此用户吗?")};

class LoggedMessages : public ui::MessageService {
public:
    ui::Answer show(QWidget*, const QString& text, const QString&, ui::Icon, ui::Buttons buttons) override {
        if (kAcknowledged.contains(text)) logLine(QStringLiteral("A"));
        else if (!kQuestions.contains(text.section(QLatin1Char('\n'), 0, 0)) && !text.startsWith(QStringLiteral("如果修改部门名称"))) {
            logLine(QStringLiteral("E\t") + text);
            if (qEnvironmentVariableIsSet("CRASH_CHILD_STOP_ON_ERROR")) _exit(5);
        }
        switch (buttons) {
        case ui::Buttons::YesNo:
        case ui::Buttons::YesNoCancel: return ui::Answer::Yes;
        default: return ui::Answer::OK;
        }
    }
    void beep() override {}
};

QRandomGenerator g_random;
int pick(int n) { return n <= 0 ? 0 : int(g_random.bounded(n)); }

// ------------------------------------------------------------ what is there

struct Department {
    qint64 id;
    QString parent;
    int level;
};

std::map<QString, Department> departments() {
    std::map<QString, Department> out;
    db::Statement st(session().mainConnection(), QStringLiteral("select id, 隶属部门, 上层部门, 层次 from 隶属部门"));
    while (st.next()) out[st.text(1)] = {st.int64(0), st.text(2), int(st.int64(3))};
    return out;
}

QStringList farmers() {
    QStringList out;
    db::Statement st(session().mainConnection(), QStringLiteral("select 农户编号 from 农户详细资料"));
    while (st.next()) out << st.text(0);
    return out;
}

template <class Map>
QString anyKey(const Map& m) {
    auto it = m.begin();
    std::advance(it, pick(int(m.size())));
    return it->first;
}

QWidget* boxOf(QWidget* window, const QString& caption) {
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == caption && l->buddy()) return l->buddy();
    return nullptr;
}

// ------------------------------------------------------------ farmer editor

void fillFarmer(frmEdit* e, const QString& department, const QString& token) {
    e->cboManage->setCurrentIndex(e->cboManage->findText(department, Qt::MatchExactly));
    // Three columns carry the same token: a row written half-way shows them unequal.
    for (const QString& caption : {QStringLiteral("姓名"), QStringLiteral("其他"), QStringLiteral("身份证号")})
        if (QWidget* b = boxOf(e, caption)) ui::setBoxText(b, token);
    if (QWidget* b = boxOf(e, QStringLiteral("信用社意见"))) ui::setBoxText(b, QStringLiteral("同意\n") + token);
}

void farmerAdd(const QString& number, const QString& dept, const QString& token);

void farmerAdd(int& seq) {
    const auto depts = departments();
    if (depts.empty()) return;
    const QString number = QStringLiteral("F%1").arg(seq++);
    const QString dept = anyKey(depts);
    const QString token = QStringLiteral("农户%1").arg(seq++);
    farmerAdd(number, dept, token);
}

void farmerAdd(const QString& number, const QString& dept, const QString& token) {
    begin({QStringLiteral("FA"), number, dept, token});
    auto* e = new frmEdit;
    e->show();
    e->cmdEdit_Click(0);
    fillFarmer(e, dept, token);
    ui::setBoxText(e->TxtPersonal[frmEdit::kNumberBox], number);
    e->cmdEdit_Click(1);
    e->close();
}

void farmerEdit(const QString& number, const QString& dept, const QString& token);

void farmerEdit(int& seq) {
    const QStringList numbers = farmers();
    const auto depts = departments();
    if (numbers.isEmpty() || depts.empty()) return;
    const QString number = numbers[pick(int(numbers.size()))];
    const QString dept = anyKey(depts);
    const QString token = QStringLiteral("改%1").arg(seq++);
    farmerEdit(number, dept, token);
}

void farmerEdit(const QString& number, const QString& dept, const QString& token) {
    begin({QStringLiteral("FE"), number, dept, token});
    auto* e = new frmEdit;
    e->show();
    e->subLoad(number);
    fillFarmer(e, dept, token);
    e->cmdEdit_Click(1);
    e->close();
}

void farmerDelete(const QString& number);

void farmerDelete() {
    const QStringList numbers = farmers();
    if (numbers.isEmpty()) return;
    farmerDelete(numbers[pick(int(numbers.size()))]);
}

void farmerDelete(const QString& number) {
    begin({QStringLiteral("FD"), number});
    auto* e = new frmEdit;
    e->show();
    e->subLoad(number);
    e->cmdEdit_Click(3);
    e->close();
}

// ------------------------------------------------------------ departments

frmManage* openManageAt(qint64 id) {
    auto* w = new frmManage;
    w->show();
    if (id >= 0) {
        w->departments().setBookmark(QVariant(qlonglong(id)));
        w->dgdFind_RowColChange(0, 0);
    }
    return w;
}

void departmentAdd(const QString& name, const QString& parent, int seq);

void departmentAdd(int& seq) {
    auto depts = departments();
    if (depts.size() >= 14) return;
    QString parent;
    int level = 1;
    if (!depts.empty() && pick(3) > 0) {
        parent = anyKey(depts);
        level = depts[parent].level + 1;
        if (level > 5) return;
    }
    const int n = seq++;
    departmentAdd(QStringLiteral("部门%1").arg(n), parent, n);
}

void departmentAdd(const QString& name, const QString& parent, int seq) {
    begin({QStringLiteral("DA"), name, parent});
    frmManage* w = openManageAt(-1);
    w->cmdEdit_Click(1);
    w->txtName->setText(name);
    w->cboUser->setCurrentIndex(parent.isEmpty() ? 0 : w->cboUser->findText(parent, Qt::MatchExactly));
    w->txtCode->setPlainText(QStringLiteral("C%1").arg(seq));
    w->cmdEdit_Click(3);
    w->close();
}

void departmentRename(const QString& old, const QString& name);

void departmentRename(int& seq) {
    const auto depts = departments();
    if (depts.empty()) return;
    const QString old = anyKey(depts);
    departmentRename(old, QStringLiteral("部门%1").arg(seq++));
}

void departmentRename(const QString& old, const QString& name) {
    begin({QStringLiteral("DR"), old, name});
    frmManage* w = openManageAt(departments().at(old).id);
    w->txtName->setText(name);
    w->cmdEdit_Click(3);
    w->close();
}

// Moves a department under another parent (or to the top); its branch goes
// with it. Only moves the window allows: not under itself or its own branch,
// and no level past 5.
void departmentMove(const QString& name, const QString& parent);

void departmentMove() {
    const auto depts = departments();
    if (depts.size() < 2) return;
    const QString name = anyKey(depts);
    // The branch under it, by depth.
    std::map<QString, int> below{{name, 0}};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [n, d] : depts)
            if (!below.count(n) && below.count(d.parent)) {
                below[n] = below[d.parent] + 1;
                grew = true;
            }
    }
    int height = 0;
    for (const auto& [n, depth] : below) height = std::max(height, depth);
    QStringList parents{QString()};
    for (const auto& [n, d] : depts)
        if (!below.count(n) && d.level + 1 + height <= 5) parents << n;
    departmentMove(name, parents[pick(int(parents.size()))]);
}

void departmentMove(const QString& name, const QString& parent) {
    begin({QStringLiteral("DM"), name, parent});
    frmManage* w = openManageAt(departments().at(name).id);
    w->cboUser->setCurrentIndex(parent.isEmpty() ? 0 : w->cboUser->findText(parent, Qt::MatchExactly));
    w->cmdEdit_Click(3);
    w->close();
}

void departmentDelete(const QString& name);

void departmentDelete() {
    const auto depts = departments();
    if (depts.size() <= 2) return;
    departmentDelete(anyKey(depts));
}

void departmentDelete(const QString& name) {
    begin({QStringLiteral("DD"), name});
    frmManage* w = openManageAt(departments().at(name).id);
    // Nothing is shown when the delete succeeds: its end is the acknowledgement.
    w->cmdEdit_Click(2);
    logLine(QStringLiteral("A"));
    w->close();
}

// ------------------------------------------------------------ accounts

std::map<QString, QString> g_passwords;  // account → its password, from the parent
std::set<QString> g_super;               // the super users among them

void accountAdd(const QString& name, const QString& pw, bool super);

void accountAdd(int& seq) {
    if (g_passwords.size() >= 8) return;
    const QString name = QStringLiteral("用户%1").arg(seq++);
    const QString pw = QStringLiteral("pw-%1").arg(seq++);
    accountAdd(name, pw, pick(2) == 1);
}

void accountAdd(const QString& name, const QString& pw, bool super) {
    begin({QStringLiteral("UA"), name, pw, super ? QStringLiteral("1") : QStringLiteral("0")});
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = true;
    auto* w = new frmUser;
    w->show();
    w->cmdEdit_Click(0);
    w->txtUser->setText(name);
    w->cboUser->setCurrentIndex(super ? 1 : 0);
    w->txtPassword[1]->setText(pw);
    w->txtPassword[2]->setText(pw);
    w->cmdEdit_Click(2);
    if (g_acked) {
        g_passwords[name] = pw;
        if (super) g_super.insert(name);
    }
    w->close();
}

// The account's own user changes its password, logged in as what it is.
void accountPassword(const QString& name, const QString& pw);

void accountPassword(int& seq) {
    if (g_passwords.empty()) return;
    const QString name = anyKey(g_passwords);
    if (name == QLatin1String("admin")) return;
    accountPassword(name, QStringLiteral("new-%1").arg(seq++));
}

void accountPassword(const QString& name, const QString& pw) {
    begin({QStringLiteral("UP"), name, pw});
    session().CurrentUserName = name;
    session().CurrentUserIsSuper = g_super.count(name) > 0;
    auto* w = new frmUser;
    w->show();
    w->txtPassword[0]->setText(g_passwords[name]);
    w->txtPassword[1]->setText(pw);
    w->txtPassword[2]->setText(pw);
    w->cmdEdit_Click(2);
    if (g_acked) g_passwords[name] = pw;
    w->close();
}

// Windows closed by a command are deleted, and queued events run, between commands.
void settle() {
    for (QWidget* w : ui::loadedForms()) ui::unloadForm(w);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

[[noreturn]] void runSaves(int seq) {
    for (;;) {
        switch (pick(17)) {
        case 0:
        case 1:
        case 2:
        case 3: farmerAdd(seq); break;
        case 4:
        case 5:
        case 6: farmerEdit(seq); break;
        case 7:
        case 8: farmerDelete(); break;
        case 9:
        case 10: departmentAdd(seq); break;
        case 11: departmentRename(seq); break;
        case 12: departmentDelete(); break;
        case 13: accountAdd(seq); break;
        case 14: accountPassword(seq); break;
        case 15: departmentMove(); break;
        default: farmerAdd(seq); break;
        }
        settle();
    }
}

// One fixed list of every kind of save, on the database test_cuts sets up:
// 一部 > 一部甲 > 一部乙, 二部, 三部; farmers F1 (一部), F2 (一部甲), F3 (二部).
[[noreturn]] void scriptedSaves() {
    const auto step = [] { settle(); };
    farmerAdd(QStringLiteral("F10"), QStringLiteral("一部"), QStringLiteral("新农户"));
    step();
    farmerEdit(QStringLiteral("F3"), QStringLiteral("三部"), QStringLiteral("改农户"));
    step();
    departmentMove(QStringLiteral("一部"), QStringLiteral("二部"));  // its branch: levels 2, 3, 4
    step();
    departmentRename(QStringLiteral("一部甲"), QStringLiteral("甲部"));
    step();
    departmentAdd(QStringLiteral("四部"), QStringLiteral("三部"), 7);
    step();
    departmentDelete(QStringLiteral("一部"));  // F1 and F10 go, 甲部 goes to the top
    step();
    accountAdd(QStringLiteral("用户1"), QStringLiteral("pw-1"), false);
    step();
    accountPassword(QStringLiteral("用户1"), QStringLiteral("new-1"));
    step();
    farmerDelete(QStringLiteral("F2"));
    step();
    farmerAdd(QStringLiteral("F11"), QStringLiteral("甲部"), QStringLiteral("又一户"));
    step();
    logLine(QStringLiteral("O\t") + QString::number(cutfs::operations()));
    _exit(0);
}

// ------------------------------------------------------------ backup and restore

// Markers in the live database: M0..Mk always, Xk when the last step after
// backup k was the extra row that the following restore takes away again.
void insertMarker(const QString& number) {
    session().mainConnection().execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values (?, 1, ?)"),
                                       {number, number});
}

int maxMarker(const QString& prefix) {
    db::Statement st(session().mainConnection(),
                     QStringLiteral("select max(cast(substr(农户编号, 2) as integer)) from 农户详细资料 where 农户编号 like ?"),
                     {prefix + QStringLiteral("%")});
    return st.next() && !st.isNull(0) ? int(st.int64(0)) : -1;
}

[[noreturn]] void runBak() {
    session().CurrentUserIsSuper = true;  // only super users restore
    auto* w = new frmBak;
    w->show();
    int k = maxMarker(QStringLiteral("M"));
    bool extra = maxMarker(QStringLiteral("X")) == k && k >= 0;
    for (;;) {
        if (!extra) {
            ++k;
            begin({QStringLiteral("M"), QString::number(k)});
            insertMarker(QStringLiteral("M%1").arg(k));
            logLine(QStringLiteral("A"));
            begin({QStringLiteral("BK"), QString::number(k)});
            w->cmdBak_Click();
            begin({QStringLiteral("X"), QString::number(k)});
            insertMarker(QStringLiteral("X%1").arg(k));
            logLine(QStringLiteral("A"));
        }
        begin({QStringLiteral("RS"), QString::number(k)});
        w->Command1_Click();
        extra = false;
        QCoreApplication::processEvents();
    }
}

// Two rounds of marker, backup, extra row, restore, from an empty backup folder.
[[noreturn]] void scriptedBak() {
    session().CurrentUserIsSuper = true;  // only super users restore
    auto* w = new frmBak;
    w->show();
    for (int k = 0; k < 2; ++k) {
        begin({QStringLiteral("M"), QString::number(k)});
        insertMarker(QStringLiteral("M%1").arg(k));
        logLine(QStringLiteral("A"));
        begin({QStringLiteral("BK"), QString::number(k)});
        w->cmdBak_Click();
        begin({QStringLiteral("X"), QString::number(k)});
        insertMarker(QStringLiteral("X%1").arg(k));
        logLine(QStringLiteral("A"));
        begin({QStringLiteral("RS"), QString::number(k)});
        w->Command1_Click();
        QCoreApplication::processEvents();
    }
    logLine(QStringLiteral("O\t") + QString::number(cutfs::operations()));
    _exit(0);
}

// Three rounds of marker and automatic backup (at fixed times an hour
// apart), into a bak/auto that already holds as many old backups as are
// kept: each backup's rotation deletes the oldest.
// The series' cap comes from cap.txt in the program folder when there is one.
[[noreturn]] void scriptedAuto() {
    const QString live = databasePath();
    const QString folder = backup::autoFolderOf(programFolder());
    QFile cap(programFolder() + QStringLiteral("/cap.txt"));
    if (cap.open(QIODevice::ReadOnly)) backup::setAutoBackupCapSetting(cap.readAll().trimmed().toLongLong());
    for (int k = 0; k < 3; ++k) {
        begin({QStringLiteral("M"), QString::number(k)});
        insertMarker(QStringLiteral("M%1").arg(k));
        logLine(QStringLiteral("A"));
        begin({QStringLiteral("AB"), QString::number(k)});
        try {
            backup::autoBackup(live, folder, QDateTime(QDate(2026, 6, 1), QTime(10 + k, 0)));
            logLine(QStringLiteral("A"));
        } catch (const db::DbError& e) {
            logLine(QStringLiteral("E\t") + e.description());
            _exit(5);
        }
    }
    logLine(QStringLiteral("O\t") + QString::number(cutfs::operations()));
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + QStringLiteral("/config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder + QStringLiteral("/run")));
    g_log = ::open(argv[3], O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (g_log < 0) return 2;
    g_random.seed(quint32(QByteArray(argv[4]).toUInt()));

    QApplication app(argc, argv);
    ui::setUpApplication(app);
    ui::installMessageService(std::make_unique<LoggedMessages>());
    setProgramFolder(folder);
    session().ConnectionString = connectionStringFor(folder);
    session().mainConnection().Open(session().ConnectionString);

    if (mode == QLatin1String("saves") && argc >= 7) {
        QFile accounts(QString::fromLocal8Bit(argv[6]));
        if (accounts.open(QIODevice::ReadOnly)) {
            for (const QString& line : QString::fromUtf8(accounts.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QStringList f = line.split(QLatin1Char('\t'));
                if (f.size() >= 2) g_passwords[f[0]] = f[1];
                if (f.value(2) == QLatin1String("1")) g_super.insert(f[0]);
            }
        }
        logLine(QStringLiteral("R"));
        runSaves(QByteArray(argv[5]).toInt());
    }
    if (mode == QLatin1String("script")) {
        logLine(QStringLiteral("R"));
        if (QByteArray(argv[4]) == "saves") {
            g_passwords[QStringLiteral("admin")] = QStringLiteral("admin-pw");
            g_super.insert(QStringLiteral("admin"));
            scriptedSaves();
        }
        if (QByteArray(argv[4]) == "auto") scriptedAuto();
        scriptedBak();
    }
    if (mode == QLatin1String("bak")) {
        logLine(QStringLiteral("R"));
        runBak();
    }
    return 2;
}
