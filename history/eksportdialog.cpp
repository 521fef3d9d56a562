/*
 * Dialog for exporting rows of the event log to a CSV file, limited to an optional date period.
 * Each date edit works only while its check box is ticked, and period() builds the TExportPeriod
 * from the ticked sides. accept() checks the file name and period, asks before replacing a file
 * not already chosen in the file chooser, then runs a TTableExportJob behind a window-modal
 * progress dialog. finished() shows the error in the dialog, or emits exported with the file name
 * and row count and closes.
 */
#include "history/eksportdialog.h"

#include "artwork/accessible.h"
#include "history/csvexport.h"
#include "tables/table.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace qta {

namespace {

// The day of a row of the event log (DATA "2007-03-07 "), invalid when unreadable.
QDate rowDay(TTable& t, int row) {
    // A missing DATA field, a row outside the table (row -1 for an empty log) or a table error
    // gives an invalid date.
    const int f = t.fieldIndex(QStringLiteral("DATA"));
    if (f < 0 || row < 0 || row >= t.RecordCount())
        return {};
    try {
        return QDate::fromString(t.stringValue(row, f).left(10), QStringLiteral("yyyy-MM-dd"));
    } catch (const ETable&) {
        return {};
    }
}

} // namespace

TEksportDialog::TEksportDialog(TTable& table, const QString& fileName, QWidget* parent)
    : QDialog(parent), table_(table) {
    nameControl(this, "EksportDialog", QStringLiteral("Eksport rejestru do pliku CSV"));
    setWindowTitle(QStringLiteral("Eksport rejestru do CSV"));

    // Without a tick the period is open on that side; the dates start at the
    // first and the last row of the log.
    const QDate today = QDate::currentDate();
    QDate first = rowDay(table, 0);
    QDate last = rowDay(table, table.RecordCount() - 1);
    // An empty or unreadable log starts both date edits at today.
    if (!first.isValid())
        first = today;
    if (!last.isValid())
        last = today;
    const auto dateEdit = [this](const QDate& d) {
        auto* e = new QDateEdit(d, this);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setCalendarPopup(true);
        e->setEnabled(false);
        return e;
    };
    fromCheck_ = new QCheckBox(QStringLiteral("Od dnia"), this);
    nameControl(fromCheck_, "OdCheck", QStringLiteral("Ogranicz okres od dnia"));
    fromDate_ = dateEdit(first);
    nameControl(fromDate_, "OdData", QStringLiteral("Pierwszy dzień okresu"));
    toCheck_ = new QCheckBox(QStringLiteral("Do dnia"), this);
    nameControl(toCheck_, "DoCheck", QStringLiteral("Ogranicz okres do dnia"));
    toDate_ = dateEdit(last);
    nameControl(toDate_, "DoData", QStringLiteral("Ostatni dzień okresu"));
    // Ticking a side enables its date edit; the edits start disabled, so an untouched dialog
    // exports the whole log.
    connect(fromCheck_, &QCheckBox::toggled, fromDate_, &QWidget::setEnabled);
    connect(toCheck_, &QCheckBox::toggled, toDate_, &QWidget::setEnabled);

    file_ = new QLineEdit(fileName, this);
    nameControl(file_, "PlikEdit", QStringLiteral("Nazwa pliku CSV"));
    auto* browse = new QPushButton(QStringLiteral("Wybierz…"), this);
    nameControl(browse, "PlikButton", QStringLiteral("Wybierz plik CSV"));
    connect(browse, &QPushButton::clicked, this, &TEksportDialog::chooseFile);

    error_ = new QLabel(this);
    nameControl(error_, "Blad", QStringLiteral("Błąd eksportu"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #b00000"));
    error_->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText(QStringLiteral("Eksportuj"));
    nameControl(ok_, "OK", QStringLiteral("Zapisz plik CSV"));
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setText(QStringLiteral("Anuluj"));
    nameControl(cancel, "Anuluj", QStringLiteral("Zamknij bez zapisu"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TEksportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TEksportDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(fromCheck_, fromDate_);
    form->addRow(toCheck_, toDate_);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browse);
    form->addRow(QStringLiteral("Plik:"), fileRow);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Wiersze rejestru z wybranego okresu (bez "
                                                "zaznaczenia: cały rejestr)"),
                                 this));
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addWidget(buttons);
    resize(420, sizeHint().height());
}

TExportPeriod TEksportDialog::period() const {
    TExportPeriod p;
    if (fromCheck_->isChecked())
        p.from = fromDate_->date();
    if (toCheck_->isChecked())
        p.to = toDate_->date();
    return p;
}

void TEksportDialog::chooseFile() {
    const QString name =
        QFileDialog::getSaveFileName(this, QStringLiteral("Eksport rejestru do CSV"), file_->text(),
                                     QStringLiteral("Pliki CSV (*.csv);;Wszystkie pliki (*)"));
    if (!name.isEmpty()) {
        file_->setText(name);
        // Remembers the file the chooser already asked about, so accept() does not ask a second
        // time. The check in accept() compares files as QFileInfo, not as strings.
        confirmed_ = name; // the chooser has asked about replacing it
    }
}

void TEksportDialog::fail(const QString& text) {
    error_->setText(text);
    error_->setAccessibleName(QStringLiteral("Błąd eksportu: ") + text);
    error_->show();
}

void TEksportDialog::accept() {
    // job_ is non-null exactly while an export runs, from here until finished().
    if (job_)
        return; // one export at a time
    const QString name = file_->text().trimmed();
    if (name.isEmpty())
        return fail(QStringLiteral("Podaj nazwę pliku CSV."));
    const TExportPeriod p = period();
    if (const QString problem = p.problem(); !problem.isEmpty())
        return fail(problem + QStringLiteral("; popraw daty."));
    // Only an existing file that was not confirmed in the chooser gets the question. The default
    // answer is No, and No leaves the dialog open without exporting.
    if (QFileInfo::exists(name) && QFileInfo(name) != QFileInfo(confirmed_)) {
        QMessageBox ask(QMessageBox::Question, windowTitle(),
                        QStringLiteral("Plik %1 już istnieje. Czy zastąpić go?").arg(name),
                        QMessageBox::Yes | QMessageBox::No, this);
        ask.setObjectName(QStringLiteral("ZastapPlik"));
        ask.button(QMessageBox::Yes)->setText(QStringLiteral("Zastąp"));
        ask.button(QMessageBox::No)->setText(QStringLiteral("Nie zastępuj"));
        ask.setDefaultButton(QMessageBox::No);
        if (ask.exec() != QMessageBox::Yes)
            return;
    }
    error_->hide();
    // OK stays disabled until finished() runs.
    ok_->setEnabled(false);
    job_ = new TTableExportJob(table_.fileName(), name, p, this);
    progress_ = new QProgressDialog(QStringLiteral("Eksport rejestru do pliku %1…").arg(name),
                                    QStringLiteral("Anuluj"), 0, 100, this);
    nameControl(progress_, "EksportPostep", QStringLiteral("Postęp eksportu rejestru"));
    progress_->setWindowModality(Qt::WindowModal);
    // The progress dialog appears only if the export lasts over 300 ms. Auto close and reset are
    // off, so it stays until finished() deletes it.
    progress_->setMinimumDuration(300);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    connect(progress_, &QProgressDialog::canceled, job_, &TTableExportJob::stop);
    // Percent done: done 250 of total 1000 gives 25. A total of 0 is skipped. progress_ is checked
    // because finished() may already have cleared it.
    connect(job_, &TTableExportJob::progress, progress_, [this](qint64 done, qint64 total) {
        if (progress_ && total > 0)
            progress_->setValue(int(done * 100 / total));
    });
    connect(job_, &TTableExportJob::finished, this, &TEksportDialog::finished);
    job_->start();
}

void TEksportDialog::reject() {
    // Stops a running job before the dialog closes.
    if (job_)
        job_->stop(); // the worker ends at its next report and leaves no file
    QDialog::reject();
}

void TEksportDialog::finished(bool written, const QString& error) {
    // The row count is read before the job is scheduled for deletion. An empty error with no file
    // written means the job was stopped, shown with a generic text.
    const qint64 rows = job_->rows();
    job_->deleteLater();
    job_ = nullptr;
    progress_->deleteLater();
    progress_ = nullptr;
    ok_->setEnabled(true);
    if (!written) {
        fail(error.isEmpty() ? QStringLiteral("Eksport przerwano; pliku nie zapisano.") : error);
        return;
    }
    rows_ = rows;
    Q_EMIT exported(file_->text().trimmed(), rows_);
    QDialog::accept();
}

} // namespace qta
