/*
 * Builds the transfer window: a filter bar, a grid over a TTransferModel, an edit row for the
 * selected record's kind and remark, a read-only note and a message line. reload reads the whole
 * journal from core_.Transfers into the model, and the filter widgets drive applyFilters; after
 * either model reset, reselect finds the remembered file row again. selectedFileRow_, a journal
 * file row rather than a view row, is the state that the selection, the editors and saveSelected
 * share, so a record stays selected and its typed text survives re-sorting and filtering. The
 * message label's "error" property is shared too: while it is set, reload leaves the error in
 * place instead of showing the counts.
 */
#include "history/transferwindow.h"

#include "alarms/alarmjournal.h"
#include "artwork/accessible.h"
#include "core/controller.h"
#include "history/transfermodel.h"
#include "tables/table.h"
#include "transfers/transfercsv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace qta {

namespace {

// The kinds in the order of both combo boxes (the filter has "wszystkie" first).
constexpr std::array<TransferKind, 3> kKinds{TransferKind::Undetermined, TransferKind::Outage,
                                             TransferKind::Test};

// Tahoma comes first with DejaVu Sans as the fallback family, and the size is given in pixels
// rather than points.
QFont transferGridFont(int pixels, bool bold) {
    QFont f;
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The label's & mnemonic moves focus to the buddy; the "&Rodzaj:", "R&odzaj:" and "&Uwagi:" labels
// are built this way.
QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setBuddy(buddy);
    return l;
}

} // namespace

TTransferForm::TTransferForm(TQTA504Core& core, QWidget* parent) : QWidget(parent), core_(core) {
    nameControl(this, "PrzelaczeniaForm", QStringLiteral("Okno przełączeń zasilania"));
    setWindowTitle(QStringLiteral("Przełączenia"));

    // Filters: the kind, the first and last day, the CSV file of what is shown.
    kindFilter_ = new QComboBox(this);
    nameControl(kindFilter_, "FiltrRodzaju", QStringLiteral("Pokaż przełączenia rodzaju"));
    // Index 0 means every kind, and index k above it stands for kKinds[k-1], so these items must
    // keep the order of kKinds.
    kindFilter_->addItem(QStringLiteral("wszystkie"));
    kindFilter_->addItem(QStringLiteral("nieokreślone"));
    kindFilter_->addItem(QStringLiteral("zaniki"));
    kindFilter_->addItem(QStringLiteral("próby"));

    const QDate today = QDate::currentDate();
    fromOn_ = new QCheckBox(QStringLiteral("od"), this);
    nameControl(fromOn_, "OdWlaczone", QStringLiteral("Pokaż przełączenia od dnia"));
    // The range defaults to the last month, but both date edits start disabled and count only once
    // their check box is ticked.
    fromDate_ = new QDateEdit(today.addMonths(-1), this);
    nameControl(fromDate_, "OdDnia", QStringLiteral("Pierwszy dzień pokazanych przełączeń"));
    toOn_ = new QCheckBox(QStringLiteral("do"), this);
    nameControl(toOn_, "DoWlaczone", QStringLiteral("Pokaż przełączenia do dnia"));
    toDate_ = new QDateEdit(today, this);
    nameControl(toDate_, "DoDnia", QStringLiteral("Ostatni dzień pokazanych przełączeń"));
    for (QDateEdit* d : {fromDate_, toDate_}) {
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
        d->setEnabled(false);
    }
    csv_ = new QPushButton(QStringLiteral("CSV…"), this);
    nameControl(csv_, "EksportCSV", QStringLiteral("Zapisz pokazane przełączenia do pliku CSV"));

    auto* filters = new QHBoxLayout;
    filters->setContentsMargins(4, 4, 4, 4);
    filters->addWidget(buddyLabel(QStringLiteral("&Rodzaj:"), kindFilter_, this));
    filters->addWidget(kindFilter_);
    filters->addSpacing(12);
    filters->addWidget(fromOn_);
    filters->addWidget(fromDate_);
    filters->addWidget(toOn_);
    filters->addWidget(toDate_);
    filters->addStretch(1);
    filters->addWidget(csv_);

    model_ = new TTransferModel(this);
    grid_ = new QTableView(this);
    nameControl(grid_, "Przelaczenia",
                QStringLiteral("Przełączenia zasilania, najnowsze pierwsze"));
    grid_->setModel(model_);
    grid_->setFont(transferGridFont(12, false));
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setWordWrap(false);
    grid_->setTabKeyNavigation(false);
    // The grid's background and alternate rows take the tooltip colour, and its text takes the
    // window text colour.
    QPalette pal = grid_->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::AlternateBase, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::Text, pal.color(QPalette::WindowText));
    grid_->setPalette(pal);
    QHeaderView* titles = grid_->horizontalHeader();
    titles->setFont(transferGridFont(12, true));
    titles->setDefaultAlignment(Qt::AlignCenter);
    titles->setHighlightSections(false);
    titles->setStretchLastSection(true);
    QHeaderView* rows = grid_->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are fixed at the font height plus six pixels; the row header is hidden, so file
    // positions are never shown.
    rows->setDefaultSectionSize(QFontMetrics(grid_->font()).height() + 6);
    rows->hide();
    // Each column as wide as its title or a typical text, whichever is wider.
    const QFontMetrics fm(grid_->font()), titleFm(titles->font());
    // Example: with a sample 90 pixels wide and a title 110 wide, the column gets 124, the wider
    // of the two plus 14.
    const auto setWidth = [&](int c, const char* sample) {
        grid_->setColumnWidth(c, std::max(fm.horizontalAdvance(QString::fromUtf8(sample)),
                                          titleFm.horizontalAdvance(TTransferModel::title(c))) +
                                     14);
    };
    setWidth(TTransferModel::ColStart, "0000-00-00 00:00:00");
    setWidth(TTransferModel::ColFrom, "N1 i N3");
    setWidth(TTransferModel::ColTo, "N1 i N3");
    for (int c :
         {TTransferModel::ColTransfer, TTransferModel::ColBreak, TTransferModel::ColReturnBreak})
        setWidth(c, "00,0 s ± 0,5 s");
    setWidth(TTransferModel::ColReserve, "1 h 02 min 05,0 s ± 0,5 s");
    setWidth(TTransferModel::ColFlags, "generator gotowy przed zanikiem");
    setWidth(TTransferModel::ColKind, "nieokreślony");
    setWidth(TTransferModel::ColWho, "dyżurny (qta504)");
    setWidth(TTransferModel::ColRemark, "zanik sieci po burzy, zgłoszone");

    // The selected record's classification.
    kind_ = new QComboBox(this);
    nameControl(kind_, "Rodzaj", QStringLiteral("Rodzaj zaznaczonego przełączenia"));
    // The items follow kKinds, so this combo box's index equals the kKinds index used by
    // selectionChanged and saveSelected.
    for (TransferKind k : kKinds)
        kind_->addItem(transferKindText(k));
    remark_ = new QLineEdit(this);
    nameControl(remark_, "Uwagi", QStringLiteral("Uwagi do zaznaczonego przełączenia"));
    // The editor takes no more characters than the journal's remark field holds.
    remark_->setMaxLength(TTransferJournal::kRemarkWidth);
    save_ = new QPushButton(QStringLiteral("&Zapisz"), this);
    nameControl(save_, "Zapisz", QStringLiteral("Zapisz rodzaj i uwagi zaznaczonego przełączenia"));
    auto* edit = new QHBoxLayout;
    edit->setContentsMargins(4, 4, 4, 0);
    edit->addWidget(buddyLabel(QStringLiteral("R&odzaj:"), kind_, this));
    edit->addWidget(kind_);
    edit->addSpacing(12);
    edit->addWidget(buddyLabel(QStringLiteral("&Uwagi:"), remark_, this));
    edit->addWidget(remark_, 1);
    edit->addWidget(save_);

    readOnlyNote_ = new QLabel(this);
    nameControl(readOnlyNote_, "TylkoOdczyt", QStringLiteral("Uwaga o dzienniku tylko do odczytu"));
    readOnlyNote_->setWordWrap(true);
    readOnlyNote_->setContentsMargins(4, 0, 4, 0);
    // Shown only when the window cannot write; its text is set near the end of the constructor.
    readOnlyNote_->hide();
    message_ = new QLabel(this);
    nameControl(message_, "Komunikat", QStringLiteral("Komunikat okna przełączeń: brak"));
    message_->setWordWrap(true);
    message_->setContentsMargins(4, 2, 4, 4);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(filters);
    layout->addWidget(grid_, 1);
    layout->addLayout(edit);
    layout->addWidget(readOnlyNote_);
    layout->addWidget(message_);
    setTabOrder(kindFilter_, fromOn_);
    setTabOrder(fromOn_, fromDate_);
    setTabOrder(fromDate_, toOn_);
    setTabOrder(toOn_, toDate_);
    setTabOrder(toDate_, csv_);
    setTabOrder(csv_, grid_);
    setTabOrder(grid_, kind_);
    setTabOrder(kind_, remark_);
    setTabOrder(remark_, save_);

    connect(kindFilter_, &QComboBox::currentIndexChanged, this, &TTransferForm::applyFilters);
    // Ticking a box enables its date edit and also refilters, through the toggled connection
    // below.
    connect(fromOn_, &QCheckBox::toggled, fromDate_, &QWidget::setEnabled);
    connect(toOn_, &QCheckBox::toggled, toDate_, &QWidget::setEnabled);
    for (QCheckBox* b : {fromOn_, toOn_})
        connect(b, &QCheckBox::toggled, this, &TTransferForm::applyFilters);
    for (QDateEdit* d : {fromDate_, toDate_})
        connect(d, &QDateEdit::dateChanged, this, &TTransferForm::applyFilters);
    connect(csv_, &QPushButton::clicked, this, &TTransferForm::chooseCsvFile);
    connect(save_, &QPushButton::clicked, this, &TTransferForm::saveSelected);
    connect(remark_, &QLineEdit::returnPressed, this, &TTransferForm::saveSelected);
    connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TTransferForm::selectionChanged);

    // A record this program closed; rows another program wrote, at each follow.
    connect(&core_.Transfers, &TTransferWatch::recorded, this, &TTransferForm::reload);
    // On each follow tick, only a journal that another program writes is refreshed. A refresh
    // error leaves the grid as it was and shows the error.
    connect(&core_.ReadOnlyFollow, &QTimer::timeout, this, [this] {
        TTransferJournal* j = core_.Transfers.journal();
        if (!j || !j->isOpen() || !j->readOnly())
            return;
        try {
            j->refresh();
        } catch (const ETable& e) {
            showMessage(e.message(), true);
            return;
        }
        reload();
    });

    // The note tells a journal held by another program apart from one that is not open at all; the
    // accessible name repeats the text for screen readers.
    if (!editable()) {
        readOnlyNote_->setText(
            core_.Transfers.journal()
                ? QStringLiteral("Dziennik przełączeń zapisuje inny program (kolektor): tu "
                                 "można go tylko przeglądać, rodzaj i uwagi nadaje się tam.")
                : QStringLiteral("Dziennik przełączeń nie jest otwarty: nie ma czego pokazać "
                                 "ani zapisać."));
        readOnlyNote_->setAccessibleName(readOnlyNote_->text());
        readOnlyNote_->show();
    }
    // The editors stay disabled until selectionChanged finds a selected record in a writable
    // journal.
    for (QWidget* w : {static_cast<QWidget*>(kind_), static_cast<QWidget*>(remark_),
                       static_cast<QWidget*>(save_)})
        w->setEnabled(false);
    reload();
    resize(sizeHint());
}

bool TTransferForm::editable() const {
    const TTransferJournal* j = core_.Transfers.journal();
    // Writing needs an open journal that this program owns and a core that is not in read-only
    // mode.
    return j && j->isOpen() && !j->readOnly() && !core_.readOnly();
}

void TTransferForm::reload() {
    std::vector<TTransferRecord> records;
    if (TTransferJournal* j = core_.Transfers.journal(); j && j->isOpen()) {
        try {
            // A read error shows its message and keeps the model's previous records rather than
            // emptying the grid.
            records = j->readAll();
        } catch (const ETable& e) {
            showMessage(e.message(), true);
            return;
        }
    }
    // The selected record stays selected, and what is typed for it stays.
    const int keep = selectedFileRow_;
    model_->setRecords(std::move(records));
    reselect(keep);
    // An error message stays up; otherwise the counts line is refreshed.
    if (!message_->property("error").toBool())
        showCounts();
}

void TTransferForm::reselect(int fileRow) {
    // A record that is now filtered out, or a fileRow of -1, gets no row selected;
    // selectionChanged still runs so the editors follow.
    const int row = model_->rowOfFileRow(fileRow);
    if (row >= 0)
        grid_->selectRow(row);
    selectionChanged();
}

void TTransferForm::applyFilters() {
    const int k = kindFilter_->currentIndex();
    // Example: the filter item "zaniki" is index 2, which gives kKinds[1], TransferKind::Outage;
    // index 0 clears the kind filter.
    model_->setKindFilter(k > 0 ? std::optional(kKinds[size_t(k - 1)]) : std::nullopt);
    // An unticked end is passed as open, whatever date its edit holds.
    model_->setDateRange(fromOn_->isChecked() ? std::optional(fromDate_->date()) : std::nullopt,
                         toOn_->isChecked() ? std::optional(toDate_->date()) : std::nullopt);
    reselect(selectedFileRow_);
    showCounts();
}

void TTransferForm::selectionChanged() {
    const QModelIndexList selected = grid_->selectionModel()->selectedRows();
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    const int fileRow = model_->fileRow(row);
    // The editors are enabled only for a real record in a writable journal.
    const bool ok = fileRow >= 0 && editable();
    for (QWidget* w : {static_cast<QWidget*>(kind_), static_cast<QWidget*>(remark_),
                       static_cast<QWidget*>(save_)})
        w->setEnabled(ok);
    // Reselecting the same record, as reload and applyFilters do, keeps what the operator has
    // typed but not yet saved.
    if (fileRow == selectedFileRow_ && fileRow >= 0)
        return; // the same record: what is being typed stays
    selectedFileRow_ = fileRow;
    // With no record, the editors go back to the first kind and an empty remark.
    if (fileRow < 0) {
        kind_->setCurrentIndex(0);
        remark_->clear();
        return;
    }
    const TTransferRecord& r = model_->record(row);
    // The position of the record's kind in kKinds is the combo box index.
    kind_->setCurrentIndex(int(std::find(kKinds.begin(), kKinds.end(), r.kind) - kKinds.begin()));
    remark_->setText(r.remark);
}

bool TTransferForm::saveSelected() {
    TTransferJournal* j = core_.Transfers.journal();
    if (!editable() || !j) {
        showMessage(QStringLiteral("Dziennika przełączeń nie można tu zmieniać."), true);
        return false;
    }
    if (selectedFileRow_ < 0) {
        showMessage(QStringLiteral("Zaznacz przełączenie, któremu nadajesz rodzaj i uwagi."), true);
        return false;
    }
    // A combo box with no current item (-1) is clamped to the first kind.
    const TransferKind kind = kKinds[size_t(std::max(0, kind_->currentIndex()))];
    try {
        // Written to the journal by file row, with the operator's name tagged " (qta504)" and the
        // current time.
        j->classify(selectedFileRow_, kind, currentUserName() + QStringLiteral(" (qta504)"),
                    QDateTime::currentDateTime(), remark_->text());
    } catch (const ETable& e) {
        // The typed text stays in the editor for a correction.
        showMessage(e.message(), true);
        return false;
    }
    // The start text is taken before reload, from the record as it is still shown.
    const int row = model_->rowOfFileRow(selectedFileRow_);
    const QString start =
        row >= 0 ? TTransferModel::cellText(model_->record(row), TTransferModel::ColStart)
                 : QString();
    // Clearing the flag lets reload write the counts; the confirmation below then replaces them.
    message_->setProperty("error", false);
    reload();
    showMessage(QStringLiteral("Zapisano rodzaj „%1” i uwagi przełączenia z %2.")
                    .arg(transferKindText(kind), start));
    return true;
}

bool TTransferForm::exportCsv(const QString& file, QString* error) {
    // Written whole or not at all: a full disk leaves no broken file.
    QSaveFile out(file);
    // A value of -1 marks failure, whether opening, writing or committing failed; otherwise it
    // holds the count that writeTransferCsv returned.
    qint64 rows = -1;
    if (out.open(QIODevice::WriteOnly)) {
        // Only the filtered records are written, in file order, with the model's date range passed
        // along.
        rows = writeTransferCsv(model_->shownRecords(), out, model_->from(), model_->to());
        if (rows < 0 || !out.commit())
            rows = -1;
    }
    if (rows < 0) {
        // The reason comes from the save file's errorString.
        const QString text = QStringLiteral("Nie zapisano pliku %1: %2")
                                 .arg(QDir::toNativeSeparators(file), out.errorString());
        if (error)
            *error = text;
        showMessage(text, true);
        return false;
    }
    showMessage(QStringLiteral("Zapisano przełączenia (%1) do pliku %2")
                    .arg(rows)
                    .arg(QDir::toNativeSeparators(file)));
    return true;
}

void TTransferForm::chooseCsvFile() {
    // The Documents folder if the platform reports one, otherwise the home directory.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty())
        dir = QDir::homePath();
    const QString file = QFileDialog::getSaveFileName(
        this, QStringLiteral("Przełączenia do pliku CSV"),
        QDir(dir).filePath(QStringLiteral("przelaczenia.csv")), QStringLiteral("Plik CSV (*.csv)"));
    // An empty name means the dialog was cancelled.
    if (!file.isEmpty())
        exportCsv(file, nullptr);
}

void TTransferForm::showCounts() {
    const int shown = model_->rowCount(), all = model_->totalCount();
    // Example: 12 records with 5 shown gives "Przełączeń: 12, pokazane: 5"; when no filter narrows
    // the list, only the total is shown.
    showMessage(shown == all ? QStringLiteral("Przełączeń: %1").arg(all)
                             : QStringLiteral("Przełączeń: %1, pokazane: %2").arg(all).arg(shown));
}

void TTransferForm::showMessage(const QString& text, bool error) {
    // This property is what reload checks before replacing the text with counts.
    message_->setProperty("error", error);
    message_->setStyleSheet(error ? QStringLiteral("color: #b00000") : QString());
    message_->setText(text);
    // Screen readers get the text through the accessible name, with "brak" when it is empty.
    message_->setAccessibleName(QStringLiteral("Komunikat okna przełączeń: ") +
                                (text.isEmpty() ? QStringLiteral("brak") : text));
}

} // namespace qta
