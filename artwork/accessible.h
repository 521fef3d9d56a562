// A control's names: its object name, by which the tests and the screenshots
// find it, is its accessible description too; the spoken name says in Polish
// what the control shows.
#pragma once

#include <QString>
#include <QWidget>

namespace qta {

inline void nameControl(QWidget* w, const QString& name, const QString& spoken) {
    w->setObjectName(name);
    w->setAccessibleDescription(name);
    w->setAccessibleName(spoken);
}

inline void nameControl(QWidget* w, const char* name, const QString& spoken) {
    nameControl(w, QString::fromLatin1(name), spoken);
}

} // namespace qta
