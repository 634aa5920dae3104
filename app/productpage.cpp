#include "app/productpage.h"

#include <QtCore/QSettings>
#include <QtGui/QDesktopServices>

namespace productPage {

QUrl url()
{
    const QUrl fallback(QString::fromLatin1(kDefaultUrl));
    const QString text = QSettings().value(QLatin1String(kSettingKey)).toString().trimmed();
    if (text.isEmpty())
        return fallback;
    // Only a web page: a settings file must not make "Info" run a program
    // (file: or other schemes the desktop would hand to a handler).
    const QUrl candidate(text, QUrl::StrictMode);
    const QString scheme = candidate.scheme().toLower();
    if (!candidate.isValid() || candidate.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return fallback;
    return candidate;
}

bool open()
{
    return QDesktopServices::openUrl(url());
}

} // namespace productPage
