#include "forms/common/AppSetup.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

static void initIconResource() { Q_INIT_RESOURCE(quellmark); }

namespace ui {

void setUpApplication(QApplication& app) {
    initIconResource();
    // The window icon from pictures of quellmark.svg at the usual sizes
    // (packaging/icons, made with rsvg-convert -w N -h N): plain PNG needs no
    // SVG plugin loaded before the first window shows.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/quellmark/icons/quellmark-%1.png").arg(size), QSize(size, size));
    app.setWindowIcon(icon);
    app.setDesktopFileName(QStringLiteral("quellmark"));
    app.setApplicationName(QStringLiteral("Quellmark"));
    app.setOrganizationName(QStringLiteral("Quellmark"));
    app.setQuitOnLastWindowClosed(false);  // the window list decides when the program ends
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));

    static QTranslator qtTranslator;
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (qtTranslator.load(QStringLiteral("qtbase_zh_CN"), dir)) app.installTranslator(&qtTranslator);

    const QStringList cjkSans = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei")};
    const QStringList cjkSerif = {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("SimSun")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), QStringList{QStringLiteral("SimSun")} + cjkSans);
    QFont::insertSubstitutions(QStringLiteral("隶书"), QStringList{QStringLiteral("LiSu")} + cjkSerif);
    QFont::insertSubstitutions(QStringLiteral("Arial"), QStringList{QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")} + cjkSans);
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), QStringList{QStringLiteral("DejaVu Sans")} + cjkSans);
    QFont base(QStringLiteral("Noto Sans CJK SC"), 9);
    app.setFont(base);
}

QString installedFamily(const QString& family) {
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(family, Qt::CaseInsensitive)) return family;
    for (const QString& substitute : QFont::substitutes(family))
        if (installed.contains(substitute, Qt::CaseInsensitive)) return substitute;
    return family;
}

}  // namespace ui
