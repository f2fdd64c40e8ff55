/*
 * Prepares the application object: icon, names, locale, Qt's translation and font substitutes.
 * setUpApplication() has to run before installedFamily() is of use, because the latter reads the
 * substitute lists that the former registers with QFont. The icon is handed over as an engine that
 * holds no pictures until something is drawn.
 */
#include "forms/common/AppSetup.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// Q_INIT_RESOURCE has to be used outside any namespace, hence this function at global scope.
static void initIconResource() { Q_INIT_RESOURCE(quellmark); }

namespace {

// The window icon: pictures of quellmark.svg at the usual sizes
// (packaging/icons, made with rsvg-convert -w N -h N), read when first drawn,
// so that neither the SVG plugin nor the image readers load before the first
// window shows.
class PictureIconEngine : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override { return loaded().pixmap(size, mode, state); }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override { return loaded().actualSize(size, mode, state); }
    // Answered from the table alone, so that asking for the sizes does not load the pictures.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int size : kSizes) sizes << QSize(size, size);
        return sizes;
    }
    // The copy starts without pictures and loads the same ones when it is first drawn.
    QIconEngine* clone() const override { return new PictureIconEngine; }
    QString key() const override { return QStringLiteral("QuellmarkPictures"); }

private:
    static constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};
    QIcon& loaded() {
        // A null icon means not loaded yet; after the first addFile the test fails, so the files
        // are added once per engine. Size 16 gives quellmark-16.png.
        if (m_icon.isNull())
            for (int size : kSizes) m_icon.addFile(QStringLiteral(":/quellmark/icons/quellmark-%1.png").arg(size), QSize(size, size));
        return m_icon;
    }
    QIcon m_icon;
};

}  // namespace

namespace ui {

void setUpApplication(QApplication& app) {
    initIconResource();
    // The QIcon takes ownership of the engine.
    app.setWindowIcon(QIcon(new PictureIconEngine));
    app.setDesktopFileName(QStringLiteral("quellmark"));
    app.setApplicationName(QStringLiteral("Quellmark"));
    app.setOrganizationName(QStringLiteral("Quellmark"));
    app.setQuitOnLastWindowClosed(false);  // the window list decides when the program ends
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));

    // Installing a translator does not hand over ownership, so it is static to outlive this call.
    // If the load fails, the standard buttons keep Qt's built-in texts.
    static QTranslator qtTranslator;
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (qtTranslator.load(QStringLiteral("qtbase_zh_CN"), dir)) app.installTranslator(&qtTranslator);

    const QStringList cjkSans = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei")};
    const QStringList cjkSerif = {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("SimSun")};
    // The order within each list is the order of preference, which installedFamily() follows too.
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
    // With only WenQuanYi Micro Hei installed, 宋体 passes over SimSun and Noto Sans CJK SC and
    // returns the third substitute.
    for (const QString& substitute : QFont::substitutes(family))
        if (installed.contains(substitute, Qt::CaseInsensitive)) return substitute;
    return family;
}

}  // namespace ui
