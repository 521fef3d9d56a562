/*
 * Presents the journal's records as an eleven-column read-only table. setRecords, setKindFilter
 * and setDateRange each store their input and call rebuild, which resets the model and refills
 * shown_ with indexes into records_ for the records that pass the filters, newest start first.
 * Every view row maps through shown_ back to a file row. That lets record, fileRow and
 * rowOfFileRow follow one record across re-sorting and filtering, and shownRecords return the
 * visible set in file order.
 */
#include "history/transfermodel.h"

#include "transfers/transferjournal.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace qta {

int TTransferModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows and columns.
    return parent.isValid() ? 0 : int(shown_.size());
}

int TTransferModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString TTransferModel::title(int column) {
    static const std::array<const char*, ColumnCount> titles{"Początek",
                                                             "Z linii",
                                                             "Na linię",
                                                             "Czas przełączenia",
                                                             "Przerwa",
                                                             "Na rezerwie",
                                                             "Przerwa powrotu",
                                                             "Uwagi o pomiarze",
                                                             "Rodzaj",
                                                             "Kto",
                                                             "Uwagi"};
    // Columns outside 0 to ColumnCount-1 get an empty title, which headerData passes on as it is.
    return column >= 0 && column < ColumnCount ? QString::fromUtf8(titles[size_t(column)])
                                               : QString();
}

QString TTransferModel::cellText(const TTransferRecord& r, int column) {
    switch (column) {
    case ColStart:
        // A record whose start could not be read shows an empty cell; the accessible text turns
        // that into "brak".
        return r.start.isValid() ? r.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 : QString();
    case ColFrom: return transferLineText(r.fromLine);
    case ColTo: return transferLineText(r.toLine);
    case ColTransfer: return transferFigureText(r.transferMs, r.resolutionMs);
    case ColBreak: return transferFigureText(r.breakMs, r.resolutionMs);
    case ColReserve: return transferFigureText(r.reserveMs, r.resolutionMs);
    case ColReturnBreak: return transferFigureText(r.returnBreakMs, r.resolutionMs);
    case ColFlags: return transferFlagsText(r.flags);
    case ColKind: return transferKindText(r.kind);
    case ColWho: return r.who;
    case ColRemark: return r.remark;
    default: return {};
    }
}

QVariant TTransferModel::data(const QModelIndex& index, int role) const {
    // Rows beyond the filtered set and columns past the last one give no data.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const TTransferRecord& r = record(index.row());
    switch (role) {
    case Qt::DisplayRole: return cellText(r, index.column());
    case Qt::ToolTipRole:
        // The whole text of the long cells, which the grid cuts.
        if (index.column() == ColFlags || index.column() == ColRemark)
            return cellText(r, index.column());
        return {};
    case Qt::AccessibleTextRole: {
        const QString text = cellText(r, index.column());
        return title(index.column()) + QStringLiteral(": ") +
               (text.isEmpty() ? QStringLiteral("brak") : text);
    }
    case Qt::TextAlignmentRole:
        // This relies on the four figure columns, ColTransfer through ColReturnBreak, being
        // adjacent in the enum; they are right-aligned so their numbers line up.
        if (index.column() >= ColTransfer && index.column() <= ColReturnBreak)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant TTransferModel::headerData(int section, Qt::Orientation o, int role) const {
    // Vertical headers, and roles other than display and accessible text, keep the base class
    // behaviour.
    if (o != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return QAbstractTableModel::headerData(section, o, role);
    return title(section);
}

void TTransferModel::setRecords(std::vector<TTransferRecord> records) {
    records_ = std::move(records);
    rebuild();
}

void TTransferModel::setKindFilter(std::optional<TransferKind> kind) {
    kind_ = kind;
    rebuild();
}

void TTransferModel::setDateRange(std::optional<QDate> from, std::optional<QDate> to) {
    from_ = from;
    to_ = to;
    rebuild();
}

// The kind filter is checked first. Date checks apply only when at least one end is set, and then
// a record without a valid start cannot be placed in the range, so it drops out.
bool TTransferModel::passes(const TTransferRecord& r) const {
    if (kind_ && r.kind != *kind_)
        return false;
    if (!from_ && !to_)
        return true;
    if (!r.start.isValid())
        return false;
    const QDate day = r.start.date();
    return (!from_ || day >= *from_) && (!to_ || day <= *to_);
}

void TTransferModel::rebuild() {
    beginResetModel();
    shown_.clear();
    // Walking backwards puts later file rows first, so the stable sort below leaves ties in
    // reverse file order.
    for (int i = int(records_.size()) - 1; i >= 0; --i)
        if (passes(records_[size_t(i)]))
            shown_.push_back(i);
    // Newest start first; rows of the same start (or none) latest written
    // first. A record closed after a restart may be written after a later one.
    std::stable_sort(shown_.begin(), shown_.end(), [this](int a, int b) {
        const QDateTime& sa = records_[size_t(a)].start;
        const QDateTime& sb = records_[size_t(b)].start;
        // Example: file rows 0 (10:00), 1 (no start), 2 (09:00) and 3 (10:00) start as [3,2,1,0]
        // and sort to [3,0,2,1]. Valid starts come before invalid ones, and 3 stays ahead of 0 as
        // the later written of two equal starts.
        if (sa.isValid() != sb.isValid())
            return sa.isValid();
        return sa.isValid() && sa > sb;
    });
    endResetModel();
}

const TTransferRecord& TTransferModel::record(int row) const {
    // at() throws std::out_of_range for a row outside the shown set, unlike fileRow, which returns
    // -1.
    return records_[size_t(shown_.at(size_t(row)))];
}

int TTransferModel::fileRow(int row) const {
    return row >= 0 && row < int(shown_.size()) ? shown_[size_t(row)] : -1;
}

int TTransferModel::rowOfFileRow(int fileRow) const {
    // A linear search over the shown rows; a fileRow of -1 is never found, since shown_ holds only
    // indexes from zero up.
    const auto it = std::find(shown_.begin(), shown_.end(), fileRow);
    return it == shown_.end() ? -1 : int(it - shown_.begin());
}

std::vector<TTransferRecord> TTransferModel::shownRecords() const {
    std::vector<int> rows = shown_;
    // Indexes rise with file position, so sorting them restores file order whatever the display
    // order is.
    std::sort(rows.begin(), rows.end());
    std::vector<TTransferRecord> out;
    out.reserve(rows.size());
    for (int i : rows)
        out.push_back(records_[size_t(i)]);
    return out;
}

} // namespace qta
