/*
 * Shows the engine's alarms in a table through TAlarmListModel, with a remark field and buttons to
 * acknowledge the selected alarm, acknowledge all, or shelve for an hour. Every action calls
 * TAlarmEngine directly. The window learns of changes through the model's resets: it remembers the
 * selected alarm's key before a reset and reselects that alarm afterwards. updateButtons
 * recomputes which buttons are usable from three inputs: the selected alarm, the engine's
 * read-only flag, and the engine's listed alarms. Text returned by the engine appears in a red
 * message label, which stays hidden while that text is empty.
 */
#include "alarms/alarmwindow.h"

#include "alarms/alarmengine.h"
#include "alarms/alarmlistmodel.h"
#include "artwork/accessible.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace qta {

TAlarmWindow::TAlarmWindow(TAlarmEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
    setWindowTitle(QStringLiteral("Alarmy"));
    nameControl(this, "AlarmyForm", QStringLiteral("Alarmy"));

    model_ = new TAlarmListModel(engine_, this);
    list_ = new QTableView(this);
    nameControl(list_, "AlarmyLista", QStringLiteral("Lista alarmów"));
    list_->setModel(model_);
    // With one row at most selected, selectedKey only ever needs the first selected row.
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setStretchLastSection(false);
    // Only the alarm text column stretches. The last column keeps the fixed width set below
    // because stretchLastSection is off.
    list_->horizontalHeader()->setSectionResizeMode(TAlarmListModel::ColAlarm,
                                                    QHeaderView::Stretch);
    list_->setWordWrap(false);
    list_->setColumnWidth(TAlarmListModel::ColPriorytet, 75);
    list_->setColumnWidth(TAlarmListModel::ColStan, 280);
    list_->setColumnWidth(TAlarmListModel::ColWystapil, 150);
    list_->setColumnWidth(TAlarmListModel::ColUstapil, 150);

    auto* remarkLabel = new QLabel(QStringLiteral("&Uwagi do potwierdzenia:"), this);
    remark_ = new QLineEdit(this);
    nameControl(remark_, "AlarmyUwagi", QStringLiteral("Uwagi do potwierdzenia alarmu"));
    remarkLabel->setBuddy(remark_);
    ack_ = new QPushButton(QStringLiteral("&Potwierdź"), this);
    nameControl(ack_, "AlarmyPotwierdz", QStringLiteral("Potwierdź wybrany alarm"));
    ackAll_ = new QPushButton(QStringLiteral("Potwierdź &wszystkie"), this);
    nameControl(ackAll_, "AlarmyPotwierdzWszystkie",
                QStringLiteral("Potwierdź wszystkie niepotwierdzone alarmy"));
    shelve_ = new QPushButton(QStringLiteral("Wy&cisz na 1 h"), this);
    nameControl(shelve_, "AlarmyWycisz", QStringLiteral("Wycisz wybrany alarm na godzinę"));
    message_ = new QLabel(this);
    nameControl(message_, "AlarmyKomunikat", QStringLiteral("Komunikat"));
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: #a00000"));
    message_->hide();

    auto* remarkRow = new QHBoxLayout;
    remarkRow->addWidget(remarkLabel);
    remarkRow->addWidget(remark_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ack_);
    buttons->addWidget(ackAll_);
    buttons->addStretch(1);
    buttons->addWidget(shelve_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(remarkRow);
    layout->addWidget(message_);
    layout->addLayout(buttons);

    connect(ack_, &QPushButton::clicked, this, &TAlarmWindow::acknowledgeSelected);
    // Pressing Enter in the remark field acknowledges the selected alarm, the same as the button.
    connect(remark_, &QLineEdit::returnPressed, this, &TAlarmWindow::acknowledgeSelected);
    connect(ackAll_, &QPushButton::clicked, this, &TAlarmWindow::acknowledgeAll);
    connect(shelve_, &QPushButton::clicked, this, &TAlarmWindow::shelveSelected);
    // The selection follows its alarm across the model's resets.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { keep_ = selectedKey(); });
    // If the alarm selected before the reset is still listed, its new row is selected. Otherwise
    // the first row is selected, or nothing if the list is empty. updateButtons runs in every
    // case, because the same alarm may have changed state without the selection changing.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        if (model_->rowOf(keep_) >= 0)
            select(keep_);
        else if (model_->rowCount() > 0)
            list_->selectRow(0);
        updateButtons();
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TAlarmWindow::updateButtons);
    // Selecting the first row at once gives the buttons a target as soon as the window opens.
    if (model_->rowCount() > 0)
        list_->selectRow(0);
    updateButtons();
}

// An empty key means nothing is chosen: no row is selected, or the row has no alarm. The action
// slots test for exactly this.
QString TAlarmWindow::selectedKey() const {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return {};
    const TAlarm* a = model_->alarmAt(rows.first().row());
    return a ? a->key : QString();
}

void TAlarmWindow::select(const QString& key) {
    const int row = model_->rowOf(key);
    if (row >= 0)
        list_->selectRow(row);
}

void TAlarmWindow::updateButtons() {
    // a may be null when nothing is selected, and each button condition below checks it before
    // use.
    const TAlarm* a = engine_.alarm(selectedKey());
    // Acknowledging is journaled: not where another program keeps the journal.
    const bool writable = !engine_.readOnly();
    ack_->setEnabled(writable && a && a->unacknowledged());
    shelve_->setEnabled(writable && a && !a->shelved());
    // Counts over engine_.listed() rather than the model rows, so shelved alarms waiting for
    // acknowledgement still enable "Potwierdź wszystkie".
    bool waiting = false; // shelved ones can be acknowledged too
    for (const TAlarm& x : engine_.listed())
        waiting = waiting || x.unacknowledged();
    ackAll_->setEnabled(writable && waiting);
    // The list's accessible name carries its size. With 3 rows it reads "Lista alarmów: 3, w tym "
    // followed by the engine's unacknowledged-count text.
    list_->setAccessibleName(model_->rowCount() == 0
                                 ? QStringLiteral("Lista alarmów: brak alarmów")
                                 : QStringLiteral("Lista alarmów: %1, w tym %2")
                                       .arg(model_->rowCount())
                                       .arg(unacknowledgedText(engine_.unacknowledgedCount())));
}

// An empty text hides the label, so showMessage(QString()) also clears the previous message.
void TAlarmWindow::showMessage(const QString& text) {
    message_->setText(text);
    message_->setAccessibleName(QStringLiteral("Komunikat: ") + text);
    message_->setVisible(!text.isEmpty());
}

void TAlarmWindow::acknowledgeSelected() {
    const QString key = selectedKey();
    if (key.isEmpty()) {
        showMessage(QStringLiteral("Wybierz alarm na liście."));
        return;
    }
    // The engine answers with an empty string on success and a reason otherwise. Passing the
    // answer straight to showMessage hides the label on success.
    const QString why = engine_.acknowledge(key, remark_->text());
    showMessage(why);
    if (why.isEmpty())
        remark_->clear(); // a refused remark stays for correction
    else
        remark_->setFocus();
}

void TAlarmWindow::acknowledgeAll() {
    // Clears the old message first. acknowledgeAll gives back no text to show.
    showMessage(QString());
    engine_.acknowledgeAll();
}

void TAlarmWindow::shelveSelected() {
    const QString key = selectedKey();
    // Whatever text shelve returns is shown, and an empty one hides the label.
    showMessage(key.isEmpty() ? QStringLiteral("Wybierz alarm na liście.") : engine_.shelve(key));
}

} // namespace qta
