#include "Shard.h"

#include <QRegularExpression>

namespace {

// Far more workers than any cluster runs, and small enough that K and N
// stay exact in every integer type they meet.
constexpr int MostShards = 1000000;

} // namespace

bool ParseShard(const QString &text, RecShard *shard, QString *error)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,7})/(\\d{1,7})$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    const int index = match.hasMatch() ? match.captured(1).toInt() : -1;
    const int count = match.hasMatch() ? match.captured(2).toInt() : 0;
    if (!match.hasMatch() || count < 1 || count > MostShards || index >= count) {
        *error = QStringLiteral("invalid value '%1' for --shard; allowed values: K/N with N from 1 to %2 and K "
                                "from 0 to N-1, such as 0/4")
                     .arg(text)
                     .arg(MostShards);
        return false;
    }
    shard->Index = index;
    shard->Count = count;
    return true;
}

QString ShardText(const RecShard &shard)
{
    return QStringLiteral("%1/%2").arg(shard.Index).arg(shard.Count);
}
