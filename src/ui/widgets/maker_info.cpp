#include "ui/app/maker_info.h"

#include <QDesktopServices>
#include <QUrl>

namespace blorp {

namespace MakerInfo {

void openMakerWebsite()
{
    const QUrl url(toQString(makerUrl), QUrl::StrictMode);
    // Only a well-formed web address goes to the opener; the opener reports failure by its
    // return value, which is deliberately ignored: a link that cannot open does nothing.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return;
    QDesktopServices::openUrl(url);
}

} // namespace MakerInfo

} // namespace blorp
