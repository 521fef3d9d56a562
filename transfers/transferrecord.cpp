/*
 * Names transfer kinds in Polish and reads them back, and formats a millisecond figure with its
 * resolution into the text the views show. transferKindFromText matches exactly the texts
 * transferKindText produces, after trimming.
 */
#include "transfers/transferrecord.h"

namespace qta {

QString transferKindText(TransferKind kind) {
    switch (kind) {
    case TransferKind::Outage: return QStringLiteral("zanik");
    case TransferKind::Test: return QStringLiteral("próba");
    case TransferKind::Undetermined: break;
    }
    return QStringLiteral("nieokreślony");
}

TransferKind transferKindFromText(const QString& text) {
    const QString t = text.trimmed();
    if (t == QLatin1String("zanik"))
        return TransferKind::Outage;
    if (t == QStringLiteral("próba"))
        return TransferKind::Test;
    return TransferKind::Undetermined;
}

namespace {
// Tenths of a second as "6,5".
QString tenthsText(qint64 tenths) {
    return QStringLiteral("%1,%2").arg(tenths / 10).arg(tenths % 10);
}
} // namespace

QString transferFigureText(qint64 ms, qint64 resolutionMs) {
    if (ms < 0)
        return {};
    // Rounds to the nearest tenth of a second. Example: 6449 ms gives 64 tenths, shown as "6,4 s".
    const qint64 tenths = (ms + 50) / 100;
    QString text;
    if (tenths < 600) {
        text = tenthsText(tenths) + QStringLiteral(" s");
    } else {
        // Example: 3725000 ms gives 37250 tenths, that is 1 hour, 2 minutes and 50 tenths, shown
        // as "1 h 02 min 05,0 s".
        const qint64 hours = tenths / 36000;
        const qint64 minutes = tenths / 600 % 60;
        const qint64 seconds = tenths % 600;
        const QString secs =
            QStringLiteral("%1,%2 s").arg(seconds / 10, 2, 10, QLatin1Char('0')).arg(seconds % 10);
        text =
            hours > 0
                ? QStringLiteral("%1 h %2 min ").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')) +
                      secs
                : QStringLiteral("%1 min ").arg(minutes) + secs;
    }
    if (resolutionMs > 0)
        text +=
            QStringLiteral(" ± ") + tenthsText((resolutionMs + 99) / 100) + QStringLiteral(" s");
    return text;
}

} // namespace qta
