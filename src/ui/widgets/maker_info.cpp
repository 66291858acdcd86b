#include "ui/widgets/maker_info.h"

#include "core/version.h"

#include <QDesktopServices>
#include <QUrl>

namespace blorp {

namespace MakerInfo {

QString url()
{
    return Version::homepage();
}

QString domain()
{
    return Version::homepageDomain();
}

void openMakerWebsite()
{
    const QUrl address(url(), QUrl::StrictMode);
    // Only a well-formed web address goes to the opener; the opener reports failure by its
    // return value, which is deliberately ignored: a link that cannot open does nothing.
    if (!address.isValid()
        || (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http")))
        return;
    QDesktopServices::openUrl(address);
}

} // namespace MakerInfo

} // namespace blorp
