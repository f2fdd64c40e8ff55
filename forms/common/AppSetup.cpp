/*
 * Gives the application its icon, names, locale, translation and fonts, and finds installed
 * families for Windows font names. setUpApplication registers the substitutes that installedFamily
 * and printFamily later read back from QFont, so it has to run before them. printFamily keeps its
 * first answer for the whole run, so a call made too early would fix a choice made without those
 * substitutes.
 */
#include "forms/common/AppSetup.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QRawFont>
#include <QSet>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// Q_INIT_RESOURCE declares a function at the place of use and so cannot stand inside a namespace;
// this global function lets ui::setUpApplication reach it.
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
    // Answered from the table alone, so asking for the sizes reads no picture.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int size : kSizes) sizes << QSize(size, size);
        return sizes;
    }
    // The copy starts with an empty icon and fills its own at first use; no state is shared
    // between engines.
    QIconEngine* clone() const override { return new PictureIconEngine; }
    QString key() const override { return QStringLiteral("QuellmarkPictures"); }

private:
    static constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};
    QIcon& loaded() {
        // Painting, pixmap and actualSize all come through here; the icon is null only until the
        // first of them has added the files.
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
    // QIcon takes ownership of the engine.
    app.setWindowIcon(QIcon(new PictureIconEngine));
    app.setDesktopFileName(QStringLiteral("quellmark"));
    app.setApplicationName(QStringLiteral("Quellmark"));
    app.setOrganizationName(QStringLiteral("Quellmark"));
    app.setQuitOnLastWindowClosed(false);  // the window list decides when the program ends
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));

    // Static because the application keeps only a pointer to an installed translator, which must
    // outlive this call. If the file cannot be loaded, nothing is installed and start-up goes on.
    static QTranslator qtTranslator;
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (qtTranslator.load(QStringLiteral("qtbase_zh_CN"), dir)) app.installTranslator(&qtTranslator);

    const QStringList cjkSans = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                                 QStringLiteral("Microsoft YaHei")};
    const QStringList cjkSerif = {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("SimSun")};
    // The order is the order of preference: installedFamily and printFamily take the first name
    // that fits.
    QFont::insertSubstitutions(QStringLiteral("宋体"), QStringList{QStringLiteral("SimSun")} + cjkSans);
    QFont::insertSubstitutions(QStringLiteral("隶书"), QStringList{QStringLiteral("LiSu")} + cjkSerif);
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               QStringList{QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")} + cjkSans);
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), QStringList{QStringLiteral("DejaVu Sans")} + cjkSans);
    QFont base(QStringLiteral("Noto Sans CJK SC"), 9);
    app.setFont(base);
}

QString installedFamily(const QString& family) {
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(family, Qt::CaseInsensitive)) return family;
    // If neither 隶书 nor LiSu is installed but Noto Serif CJK SC is, the loop passes LiSu and
    // returns the Noto name, spelled as in the substitute list; hence the comparison without
    // regard to case.
    for (const QString& substitute : QFont::substitutes(family))
        if (installed.contains(substitute, Qt::CaseInsensitive)) return substitute;
    return family;
}

namespace {
// Whether the font draws no radical with a glyph that a unified ideograph
// also uses, and has the ideographs at all.
bool keepsIdeographsApart(const QString& family) {
    QFont font(family);
    font.setPixelSize(12);
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    // For a family without Chinese, Qt may hand back a fallback font. A family name that differs
    // from the plain look-up shows this, and the candidate is refused, since its own glyphs would
    // not be the ones tested.
    if (!raw.isValid() || QRawFont::fromFont(font).familyName() != raw.familyName()) return false;
    if (!raw.supportsCharacter(QChar(0x6237)) || !raw.supportsCharacter(QChar(0x8EAB))) return false;  // 户 身
    QString radicals;
    // The range spans the CJK Radicals Supplement and the Kangxi Radicals, 352 code points, each
    // fitting one QChar.
    for (char32_t c = 0x2E80; c <= 0x2FDF; ++c) radicals += QChar(char16_t(c));
    QSet<quint32> radicalGlyphs;
    // Glyph 0 stands for a missing character. Kept in the set, it would make a missing radical
    // seem to share a glyph with a missing ideograph.
    for (quint32 g : raw.glyphIndexesForString(radicals))
        if (g != 0) radicalGlyphs.insert(g);
    // Without radicals nothing can be shared, so the pass over 20,992 ideographs is spared.
    if (radicalGlyphs.isEmpty()) return true;
    QString ideographs;
    for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) ideographs += QChar(char16_t(c));
    // If U+2F3E and U+6237 both map to glyph 500, the set holds 500 from the radical and the
    // ideograph finds it there: the font is refused.
    for (quint32 g : raw.glyphIndexesForString(ideographs))
        if (g != 0 && radicalGlyphs.contains(g)) return false;
    return true;
}
}  // namespace

QString printFamily() {
    static const QString chosen = [] {
        const QStringList installed = QFontDatabase::families();
        QStringList candidates;
        // Candidates stand in order of preference. Duplicates are dropped because the glyph test
        // that follows is costly and should run once for a family.
        for (const QString& f : QStringList{QStringLiteral("宋体")} + QFont::substitutes(QStringLiteral("宋体")) +
                                    QStringList{QStringLiteral("Droid Sans Fallback")} +
                                    QFontDatabase::families(QFontDatabase::SimplifiedChinese))
            if (installed.contains(f, Qt::CaseInsensitive) && !candidates.contains(f, Qt::CaseInsensitive)) candidates << f;
        for (const QString& f : candidates)
            if (keepsIdeographsApart(f)) return f;
        return installedFamily(QStringLiteral("宋体"));
    }();
    return chosen;
}

}  // namespace ui
