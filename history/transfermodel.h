// The transfer journal przelaczenia.dbf as a table model for the window
// "Przełączenia": newest first, each figure with its resolution, narrowed by
// the operator's kind and a range of start days. The model holds a copy of
// the records (a journal has a few rows a month) and is given them again
// whenever the journal has changed; it remembers each row's place in the file,
// which is what a classification is written to.
#pragma once

#include "transfers/transferrecord.h"

#include <QAbstractTableModel>
#include <QDate>
#include <optional>
#include <vector>

namespace qta {

class TTransferModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ColStart,
        ColFrom,
        ColTo,
        ColTransfer,
        ColBreak,
        ColReserve,
        ColReturnBreak,
        ColFlags,
        ColKind,
        ColWho,
        ColRemark,
        ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

    // Every record of the journal, in file order.
    void setRecords(std::vector<TTransferRecord> records);
    // Only records of `kind` (none: every kind).
    void setKindFilter(std::optional<TransferKind> kind);
    // Only records that started on a day from `from` to `to`, both included;
    // an open end takes everything on that side. A record without a readable
    // start is shown only while both ends are open.
    void setDateRange(std::optional<QDate> from, std::optional<QDate> to);
    std::optional<QDate> from() const { return from_; }
    std::optional<QDate> to() const { return to_; }

    int totalCount() const { return int(records_.size()); }
    const TTransferRecord& record(int row) const;
    // The row of the file that view row `row` shows; -1 for none.
    int fileRow(int row) const;
    // The view row showing file row `fileRow`; -1 when it is filtered out.
    int rowOfFileRow(int fileRow) const;
    // The records shown, in file order (the order of a CSV file).
    std::vector<TTransferRecord> shownRecords() const;

    // Column titles as the grid shows them.
    static QString title(int column);
    // The text of cell `column` of `record`.
    static QString cellText(const TTransferRecord& record, int column);

private:
    void rebuild();
    bool passes(const TTransferRecord& record) const;

    std::vector<TTransferRecord> records_; // file order
    std::vector<int> shown_;               // file rows, newest first
    std::optional<TransferKind> kind_;
    std::optional<QDate> from_, to_;
};

} // namespace qta
