// The transfer journal as CSV (tables/csv.h: UTF-8 with a byte order mark,
// ';' between fields, RFC 4180 quoting) for a Polish spreadsheet: seconds
// with a decimal comma, empty where a figure is unknown, lines and programs
// as the program names them, the flags in words. The start's milliseconds
// follow a comma too ("2026-12-10 13:45:07,123"): a Polish Calc takes that
// for a date and time, and the form with a point for text.
#pragma once

#include "transfers/transferrecord.h"

#include <QDate>
#include <QIODevice>
#include <QStringList>
#include <optional>
#include <vector>

namespace qta {

QStringList transferCsvHeader();
QStringList transferCsvRow(const TTransferRecord& record);
// Milliseconds as seconds with a decimal comma ("1,234"); empty when negative.
QString transferSeconds(qint64 ms);

// Writes the header and the records that started on a day from `from` to
// `to` (both included, an open end takes everything on that side; a record
// without a readable start only when both ends are open). Returns the rows
// written without the header, or -1 when the device refused the bytes.
qint64 writeTransferCsv(const std::vector<TTransferRecord>& records, QIODevice& out,
                        std::optional<QDate> from, std::optional<QDate> to);

} // namespace qta
