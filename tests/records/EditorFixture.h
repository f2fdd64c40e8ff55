#pragma once
// Shared set-up of the farmer editor tests: a database with two departments,
// the main window, and the editor opened the way the main window opens it.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "core/session.h"
#include "forms/common/BoxText.h"
#include "forms/main/frmInfo.h"
#include "forms/records/frmEdit.h"
#include "tests/common/TestSupport.h"

// The editor's state the tests set directly (the rest they drive by keys
// and clicks or read through its accessors).
struct EditorProbe {
    static QString& photoPath(frmEdit* e) { return e->PhotoPath; }
};

namespace test {

struct EditorFixture {
    Services svc;  // before the database: it resets the session
    TempDb db;
    qint64 dept1 = 0, dept2 = 0;
    QPointer<frmInfo> main;

    // On the file, or on the engine named ("postgresql": the test server).
    explicit EditorFixture(bool withMain = true, const QString& engine = QStringLiteral("sqlite")) : db(engine) {
        db.setCompany(QStringLiteral("测试信用社"));
        dept1 = db.addDepartment(QStringLiteral("一部"), {}, 1, QStringLiteral("A01"));
        dept2 = db.addDepartment(QStringLiteral("二部"), {}, 1, QStringLiteral("B02"));
        if (withMain) {
            session().CurrentUserName = QStringLiteral("admin");
            main = new frmInfo();
            main->show();
        }
    }

    // The editor for a new farmer (the main window's 添加).
    frmEdit* openForAdd() {
        auto* e = new frmEdit();
        e->show();
        e->cmdEdit_Click(0);
        return e;
    }
    // The editor for an existing farmer (the main window's 修改).
    frmEdit* openFor(const QString& number) {
        auto* e = new frmEdit();
        e->show();
        e->subLoad(number);
        return e;
    }
};

// Types text into the widget that has the focus, one key press per
// character (Chinese characters too, as an input method hands them over).
inline void typeText(const QString& text) {
    for (const QChar c : text) {
        QWidget* w = QApplication::focusWidget();
        QVERIFY(w);
        if (c.unicode() < 0x80) QTest::keyClick(w, c.toLatin1());
        else QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The box paired with the label of that caption (its buddy).
inline QWidget* boxOf(QWidget* window, const QString& caption) {
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == caption && l->buddy()) return l->buddy();
    return nullptr;
}
inline void setBox(QWidget* window, const QString& caption, const QString& text) {
    QWidget* b = boxOf(window, caption);
    QVERIFY2(b, qPrintable(caption));
    ui::setBoxText(b, text);
}
inline QString box(QWidget* window, const QString& caption) {
    QWidget* b = boxOf(window, caption);
    return b ? ui::boxText(b) : QStringLiteral("<no box>");
}

}  // namespace test
