/*
 * Holds the one installed platform layer and turns the program's dialog filters into Qt's form.
 * Platform() ends the program through qFatal when it is called before SetPlatform; SetPlatform
 * destroys any layer installed before.
 */
#include "PlatformLayer.h"

#include <QStringList>

namespace {

std::unique_ptr<TPlatformLayer> &InstalledLayer()
{
    static std::unique_ptr<TPlatformLayer> layer;
    return layer;
}

} // namespace

TPlatformLayer &Platform()
{
    auto &layer = InstalledLayer();
    if (!layer)
        qFatal("No platform layer installed");
    return *layer;
}

void SetPlatform(std::unique_ptr<TPlatformLayer> layer)
{
    InstalledLayer() = std::move(layer);
}

QString DialogFilterToQt(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    // Label and patterns are read in pairs, and a label left without patterns is dropped:
    // "Audio|*.mp3;*.wav|All|*" gives "Audio (*.mp3 *.wav);;All (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        entries << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}
