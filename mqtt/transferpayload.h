// What the collector tells other systems about the transfers of the load:
// the MQTT message of one closed record, the retained summary of the journal
// (the last transfer, the last test) and its Home Assistant sensors, and the
// summary itself, which the Modbus unit serves too. Pure functions, like
// mqttpayload.h.
#pragma once

#include "mqtt/mqttpayload.h"
#include "transfers/transferrecord.h"

#include <QDateTime>
#include <vector>

namespace qta::mqtt {

// Of the transfer journal, what the summaries need.
struct TTransferSummary {
    int count = 0;        // records in the journal
    bool hasLast = false; // any record at all
    TTransferRecord last; // the last one, file order
    QDateTime lastTest;   // the start of the latest record of kind "próba"; invalid: none
    QDateTime first;      // the start of the first record; invalid: none
    bool operator==(const TTransferSummary&) const = default;
};
TTransferSummary summarizeTransfers(const std::vector<TTransferRecord>& records);

// A test is due every 20 to 40 days: past the window it is overdue.
constexpr int kTestOverdueDays = 40;
// Whole days from `since` to `now` (0 when `since` is later); -1 for an invalid `since`.
int daysSince(const QDateTime& since, const QDateTime& now);
// More than kTestOverdueDays days since the last test; with no test at all,
// when the journal's first record is older than that (an empty journal, or
// one younger than the window, is not overdue: nothing is known yet).
bool testOverdue(const TTransferSummary& s, const QDateTime& now);

// One closed record (PREFIX/NAME/transfer, QoS 1, not retained): the start,
// the lines (text and code), every figure in ms (null when the replies do
// not prove it), the flags in words, the kind. `row` is its row in
// przelaczenia.dbf, 0-based.
QByteArray transferJson(const TSource& source, int row, const TTransferRecord& r);
// The retained summary (PREFIX/NAME/transfers).
QByteArray transfersJson(const TSource& source, const TTransferSummary& s, const QDateTime& now);
// What identifies a journal row for the replay position: a short digest of
// its measured fields (not the classification, which an operator may change
// later in place).
QString transferRowKey(const TTransferRecord& r);
// Two sensors of the controller's device: "Czas ostatniego przełączenia" [s]
// and "Dni od ostatniej próby" [d], from the summary.
QList<TMessage> transferDiscovery(const QString& prefix, const QString& name, const QString& key,
                                  const QString& identifier,
                                  const QString& discoveryPrefix = QStringLiteral("homeassistant"));

} // namespace qta::mqtt
