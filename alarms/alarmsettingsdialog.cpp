/*
 * Builds the dialog from a TAlarmSettings value and reads a new value back out of its widgets. It
 * shows one check box per alarm kind from alarmKinds(), a sound check box, and spin boxes for the
 * flicker delay and the transfer limit. The constructor only copies values into the widgets.
 * settings() is the only way back out, and the caller decides whether to use it after exec()
 * returns Accepted. Each control's accessible description repeats its object name, so UI
 * automation can find it by either.
 */
#include "alarms/alarmsettingsdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qta {

TAlarmSettingsDialog::TAlarmSettingsDialog(const TAlarmSettings& current, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Alarmy – ustawienia"));
    setObjectName(QStringLiteral("AlarmyUstawienia"));
    setAccessibleName(QStringLiteral("Alarmy – ustawienia"));
    setAccessibleDescription(QStringLiteral("AlarmyUstawienia"));

    auto* which = new QGroupBox(QStringLiteral("Włączone alarmy"), this);
    which->setAccessibleName(QStringLiteral("Włączone alarmy"));
    auto* whichLayout = new QVBoxLayout(which);
    // Each box is stored in boxes_ under its kind. settings() walks that map, so every kind listed
    // by alarmKinds() ends up with its own entry in the result.
    for (const TAlarmKindInfo& k : alarmKinds()) {
        auto* box = new QCheckBox(QString::fromUtf8(k.label), which);
        // The object name is the kind's settings key with the prefix "Alarm_". Boxes get distinct
        // names only as long as the kinds' settings keys are distinct.
        box->setObjectName(QStringLiteral("Alarm_") + QLatin1String(k.settingsKey));
        box->setAccessibleDescription(box->objectName());
        box->setAccessibleName(QStringLiteral("Alarm: ") + QString::fromUtf8(k.label) +
                               (k.priority == AlarmPriority::High
                                    ? QStringLiteral(" (priorytet wysoki)")
                                    : QStringLiteral(" (priorytet średni)")));
        // isEnabled counts a kind missing from current.enabled as on. A default TAlarmSettings
        // therefore opens with every box checked.
        box->setChecked(current.isEnabled(k.kind));
        whichLayout->addWidget(box);
        boxes_[k.kind] = box;
    }

    sound_ = new QCheckBox(QStringLiteral("&Dźwięk przy niepotwierdzonym alarmie o wysokim "
                                          "priorytecie"),
                           this);
    sound_->setObjectName(QStringLiteral("AlarmyDzwiek"));
    sound_->setAccessibleDescription(sound_->objectName());
    sound_->setAccessibleName(QStringLiteral("Dźwięk alarmu"));
    sound_->setChecked(current.sound);

    flicker_ = new QSpinBox(this);
    flicker_->setObjectName(QStringLiteral("AlarmyOpoznienie"));
    flicker_->setAccessibleDescription(flicker_->objectName());
    flicker_->setAccessibleName(
        QStringLiteral("Opóźnienie ustąpienia alarmu w sekundach (tłumi migotanie)"));
    // The range is set before the value, and QSpinBox clamps to its range. A loaded flicker delay
    // of 900 would show as 600, and settings() would return 600. Zero is allowed.
    flicker_->setRange(0, TAlarmSettings::kMaxFlickerSeconds);
    flicker_->setSuffix(QStringLiteral(" s"));
    flicker_->setValue(current.flickerSeconds);
    auto* flickerLabel = new QLabel(QStringLiteral("&Opóźnienie ustąpienia:"), this);
    flickerLabel->setBuddy(flicker_);
    flickerLabel->setToolTip(QStringLiteral(
        "Alarm, którego przyczyna znika i wraca w tym czasie, pozostaje jednym alarmem."));

    transferLimit_ = new QSpinBox(this);
    transferLimit_->setObjectName(QStringLiteral("AlarmyCzasPrzelaczenia"));
    transferLimit_->setAccessibleDescription(transferLimit_->objectName());
    transferLimit_->setAccessibleName(
        QStringLiteral("Dopuszczalny czas przełączenia na źródło rezerwowe w sekundach"));
    // The minimum is 1, so a transfer limit of 0 cannot be entered. A stored 0 would show as 1 and
    // be returned as 1.
    transferLimit_->setRange(1, TAlarmSettings::kMaxTransferLimitSeconds);
    transferLimit_->setSuffix(QStringLiteral(" s"));
    transferLimit_->setValue(current.transferLimitSeconds);
    auto* transferLabel = new QLabel(QStringLiteral("Dopuszczalny &czas przełączenia:"), this);
    transferLabel->setBuddy(transferLimit_);
    transferLabel->setToolTip(
        QStringLiteral("Od utraty źródła zasilającego do zasilenia odbiorów ze źródła "
                       "rezerwowego; dłuższe przełączenie zgłasza alarm."));

    auto* form = new QFormLayout;
    form->addRow(flickerLabel, flicker_);
    form->addRow(transferLabel, transferLimit_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The standard buttons get explicit Polish captions and names here, so the texts do not depend
    // on Qt's translation of the standard buttons.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setAccessibleDescription(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)
        ->setAccessibleName(QStringLiteral("Zapisz ustawienia alarmów"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Anuluj"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("Anuluj"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleDescription(QStringLiteral("Anuluj"));
    buttons->button(QDialogButtonBox::Cancel)
        ->setAccessibleName(QStringLiteral("Zamknij bez zapisywania"));
    // Only the OK button leads exec() to return Accepted. Cancel and closing the dialog both go
    // through reject().
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(which);
    layout->addWidget(sound_);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Starts from a default value and overwrites every field that has a widget. Each kind gets an
// explicit true or false, so the result no longer relies on the rule that a missing kind is on.
// operator== compares through isEnabled, so it treats this value the same as an equivalent value
// with missing entries.
TAlarmSettings TAlarmSettingsDialog::settings() const {
    TAlarmSettings s;
    for (const auto& [kind, box] : boxes_)
        s.enabled[kind] = box->isChecked();
    s.sound = sound_->isChecked();
    s.flickerSeconds = flicker_->value();
    s.transferLimitSeconds = transferLimit_->value();
    return s;
}

} // namespace qta
