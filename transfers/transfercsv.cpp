/*
 * Turns transfer journal records into CSV rows through TCsvWriter: a fixed fifteen-column header,
 * then one row per record, with times in local time and durations as seconds with a decimal comma.
 * writeTransferCsv writes the header first, then each kept record in the order given, and keeps a
 * record only when its start falls on a day of the period. It stops at the first row the writer
 * refuses.
 */
#include "transfers/transfercsv.h"

#include "link/eventrecord.h"
#include "tables/csv.h"
#include "transfers/transferjournal.h"

namespace qta {

// The order of these names must match the order of the values in transferCsvRow, column for
// column.
QStringList transferCsvHeader() {
    return {QStringLiteral("Początek"),
            QStringLiteral("Program"),
            QStringLiteral("Z linii"),
            QStringLiteral("Na linię"),
            QStringLiteral("Czas przełączenia [s]"),
            QStringLiteral("Przerwa [s]"),
            QStringLiteral("Generator gotowy po [s]"),
            QStringLiteral("Na rezerwie [s]"),
            QStringLiteral("Przerwa przy powrocie [s]"),
            QStringLiteral("Rozdzielczość [s]"),
            QStringLiteral("Zastrzeżenia"),
            QStringLiteral("Rodzaj"),
            QStringLiteral("Kto"),
            QStringLiteral("Sklasyfikowano"),
            QStringLiteral("Uwagi")};
}

// Example: 1234 ms gives "1,234" and 5 ms gives "0,005", because the remainder is padded to three
// digits. A negative value marks an unknown figure and gives an empty cell.
QString transferSeconds(qint64 ms) {
    if (ms < 0)
        return {};
    return QStringLiteral("%1,%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// A program code without a name is written as its number. An invalid start or classification time
// gives an empty cell.
QStringList transferCsvRow(const TTransferRecord& r) {
    const QString program = programCodeText(r.program);
    return {r.start.isValid()
                ? r.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"))
                : QString(),
            program.isEmpty() ? QString::number(r.program) : program,
            transferLineText(r.fromLine),
            transferLineText(r.toLine),
            transferSeconds(r.transferMs),
            transferSeconds(r.breakMs),
            transferSeconds(r.generatorMs),
            transferSeconds(r.reserveMs),
            transferSeconds(r.returnBreakMs),
            transferSeconds(r.resolutionMs),
            transferFlagsText(r.flags),
            transferKindText(r.kind),
            r.who,
            r.classified.isValid()
                ? r.classified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                : QString(),
            r.remark};
}

qint64 writeTransferCsv(const std::vector<TTransferRecord>& records, QIODevice& out,
                        std::optional<QDate> from, std::optional<QDate> to) {
    TCsvWriter w(&out);
    if (!w.writeRow(transferCsvHeader()))
        return -1;
    qint64 rows = 0;
    for (const TTransferRecord& r : records) {
        // The filter compares local calendar days, the same days the start column shows.
        const QDate day = r.start.isValid() ? r.start.toLocalTime().date() : QDate();
        // A record without a valid start cannot be placed in a period, so it is kept only when
        // both bounds are open.
        if ((from || to) && !day.isValid())
            continue;
        if ((from && day < *from) || (to && day > *to))
            continue;
        if (!w.writeRow(transferCsvRow(r)))
            return -1;
        ++rows;
    }
    return rows;
}

} // namespace qta
