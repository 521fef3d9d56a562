// The transfer journal przelaczenia.dbf, beside rejestr.dbf: one row per
// transfer of the load (TTransferRecord), written through the table layer and
// synced at every row like the event log and the alarm journal. A row that
// cannot be written (a full disk) is kept in order and written before the
// next one, so a failure delays rows but loses none while the program runs.
// The kind, who, when and remark an operator gives a row later are rewritten
// in place in that row alone, as the event log's remarks are.
//
// Fields (the manual's chapter on the tables lists them for the user):
//   DATA D, CZAS C "HH:MM:SS.zzz"   the start, local wall time
//   Z_LINII, NA_LINIE C             "N1" .. "N3 i S"; NA_LINIE empty: never reached
//   PROGRAM N                       the operating program's code
//   T_PRZEL_MS .. ROZDZ_MS N        the figures in milliseconds, empty for none
//   FLAGI N                         TransferFlag bits
//   RODZAJ, KTO, KLAS_CZAS, UWAGI C the classification (rewritten later)
#pragma once

#include "transfers/transferrecord.h"

#include <QString>
#include <deque>
#include <memory>
#include <vector>

namespace qta {

class TTable;

class TTransferJournal {
public:
    explicit TTransferJournal(const QString& fileName);
    ~TTransferJournal();
    TTransferJournal(const TTransferJournal&) = delete;
    TTransferJournal& operator=(const TTransferJournal&) = delete;

    QString fileName() const { return fileName_; }
    // Opens the table, creating an empty one when the file is missing.
    // Raises ETable (also for a table without the journal's fields).
    void open();
    // Opens an existing table for reading only (another program writes it):
    // readAll works, append takes nothing, classify raises. Raises ETable.
    void openReadOnly();
    void close();
    bool isOpen() const;
    bool readOnly() const;
    // Read-only: takes in the rows the writer has appended and the
    // classifications it has rewritten since. Raises ETable.
    void refresh();

    // Every row of the table, in file order. Raises ETable.
    std::vector<TTransferRecord> readAll() const;
    // Rows `first` .. `first + count - 1` (fewer at the end). Raises ETable.
    std::vector<TTransferRecord> readRows(int first, int count) const;
    // Rows in the table (the queued ones not counted).
    int rowCount() const;

    // Writes the rows still queued, then `record`. Texts are never refused:
    // what the code page cannot hold becomes '?', and who and the remark are
    // cut to their fields. Raises ETable on failure; the record stays queued
    // for the next append or flush.
    void append(const TTransferRecord& record);
    // Writes the queued rows; raises ETable on failure.
    void flush();
    int queued() const { return int(queue_.size()); }

    // Sets the kind, who, when and remark of row `row` (0-based, file order)
    // and syncs that row only; nothing else of it or of any other row
    // changes. Raises ETable, with nothing changed, for a row that is not
    // there, a journal open read-only, a remark remarkProblem refuses, or a
    // failed write.
    void classify(int row, TransferKind kind, const QString& who, const QDateTime& when,
                  const QString& remark);

    // Why `text` cannot be stored as a remark (empty when it can), in Polish.
    static QString remarkProblem(const QString& text);
    static constexpr int kUserWidth = 40;    // characters of KTO
    static constexpr int kRemarkWidth = 254; // characters of UWAGI

private:
    void requireFields(const TTable& t) const;
    QString fileName_;
    std::unique_ptr<TTable> table_;
    std::deque<TTransferRecord> queue_;
};

// An active-line code as the program names the line: "N1", "N2", "N3",
// "N1 i N3", "N1 i S", "N3 i S"; empty for 0, the digits for any other.
QString transferLineText(int code);
// The code of such a name; 0 for an empty or unknown one.
int transferLineFromText(const QString& text);
// The flags in words, joined by ", " ("utrata łączności, brak powrotu").
QString transferFlagsText(int flags);

} // namespace qta
