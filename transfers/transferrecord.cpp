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

} // namespace qta
