// The window "Przełączenia" (menu Widok): the transfer journal of the
// controller, newest first, with its figures and flags; a kind and a range of
// days narrow it, "CSV…" writes what is shown. Under the grid the operator
// gives the selected record its kind and a remark ("Zapisz"), written to that
// row of przelaczenia.dbf with the operator's name. Where another program
// writes the journal (a read-only data folder) the window only shows it, and
// follows it with the core's follow timer.
#pragma once

#include <QTableView>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qta {

class TQTA504Core;
class TTransferModel;

class TTransferForm : public QWidget {
    Q_OBJECT
public:
    explicit TTransferForm(TQTA504Core& core, QWidget* parent = nullptr);

    TTransferModel* model() const { return model_; }
    QTableView* grid() const { return grid_; }
    QComboBox* kindFilter() const { return kindFilter_; }
    QCheckBox* fromOn() const { return fromOn_; }
    QCheckBox* toOn() const { return toOn_; }
    QDateEdit* fromDate() const { return fromDate_; }
    QDateEdit* toDate() const { return toDate_; }
    QPushButton* csvButton() const { return csv_; }
    QComboBox* kindEdit() const { return kind_; }
    QLineEdit* remarkEdit() const { return remark_; }
    QPushButton* saveButton() const { return save_; }
    QLabel* message() const { return message_; }

    // Reads the journal again, keeping the selected record selected.
    void reload();
    // "Zapisz": the kind and remark of the selected record; false (and the
    // message says why, the typed text kept) when nothing was written.
    bool saveSelected();
    // Writes the records shown to `file` (what "CSV…" does after its dialog);
    // false with `error` set when it could not.
    bool exportCsv(const QString& file, QString* error);

    QSize sizeHint() const override { return {1100, 360}; }

private:
    void applyFilters();
    // Selects the row showing `fileRow` when it is shown.
    void reselect(int fileRow);
    void selectionChanged();
    void showMessage(const QString& text, bool error = false);
    void showCounts();
    void chooseCsvFile();
    bool editable() const;

    TQTA504Core& core_;
    TTransferModel* model_;
    QTableView* grid_;
    QComboBox* kindFilter_;
    QCheckBox* fromOn_;
    QCheckBox* toOn_;
    QDateEdit* fromDate_;
    QDateEdit* toDate_;
    QPushButton* csv_;
    QComboBox* kind_;
    QLineEdit* remark_;
    QPushButton* save_;
    QLabel* readOnlyNote_;
    QLabel* message_;
    int selectedFileRow_ = -1;
};

} // namespace qta
