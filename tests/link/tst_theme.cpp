/*
 * Searches the .ui forms of the source tree for rgb() and rgba() colours and compares each with
 * the theme colours. An exact match is counted, a near miss fails the test with the form's path
 * and both colours, and a colour farther away is accepted. The minimum number of forms and of
 * exact matches keeps the test from passing when the search finds nothing.
 */
#include "link/theme.h"
#include "support/sourcetree.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include <cstdlib>

// The forms write the theme colours literally (Designer previews only literal
// colours). A colour a few steps from a theme colour is a copy that drifted.
class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void formsUseThemeColoursExactly();
};

namespace {

// The bound is inclusive and must hold for all three components: 10 off in each is near, 11 off in
// one is not.
constexpr int kNear = 10; ///< per component: any slip of a last digit

QStringList formFiles()
{
    QStringList forms;
    for (const QFileInfo &folder : sourcetree::folders(QStringLiteral(VARNOLITH_SOURCE_DIR)))
        forms << sourcetree::files(folder.filePath(), {QStringLiteral("*.ui")});
    return forms;
}

} // namespace

void TestTheme::formsUseThemeColoursExactly()
{
    const QList<theme::Rgb> themeColours{theme::kIce, theme::kIceShade, theme::kDeep};
    // The part after the third number is skipped, so an alpha value plays no role in the
    // comparison.
    const QRegularExpression colour(QStringLiteral("rgba?\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)[^)]*\\)"));
    const QStringList forms = formFiles();
    QVERIFY2(forms.size() >= 5, qPrintable(QStringLiteral("forms found: %1").arg(forms.size())));
    int exact = 0;
    for (const QString &path : forms) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = colour.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const theme::Rgb seen{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
            for (const theme::Rgb &c : themeColours) {
                const bool same = seen.r == c.r && seen.g == c.g && seen.b == c.b;
                // An exact match is near too, which is why the check below accepts same first.
                const bool near = std::abs(seen.r - c.r) <= kNear && std::abs(seen.g - c.g) <= kNear
                                  && std::abs(seen.b - c.b) <= kNear;
                exact += same;
                QVERIFY2(same || !near, qPrintable(QStringLiteral("%1: %2 is not %3")
                                                       .arg(QDir(QStringLiteral(VARNOLITH_SOURCE_DIR)).relativeFilePath(path),
                                                            m.captured(0), theme::css(c))));
            }
        }
    }
    QVERIFY(exact > 0);
}

QTEST_GUILESS_MAIN(TestTheme)
#include "tst_theme.moc"
