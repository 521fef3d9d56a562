// One transfer of the load between sources, as the status replies showed it:
// what the transfer journal przelaczenia.dbf holds a row of, what the
// detector closes and the views show. Times are milliseconds measured on the
// monotonic clock between status replies; a figure the replies cannot prove
// (the link was lost across it, the return has not come yet) is -1, never a
// guess, and the flags say why.
#pragma once

#include <QDateTime>
#include <QString>

namespace qta {

enum TransferFlag : int {
    TransferLinkLost = 1,         // the link was lost during the record
    TransferRepliesMissing = 2,   // a gap between replies longer than allowed
    TransferGeneratorEarly = 4,   // the generator was already good before the loss
    TransferNoReturn = 8,         // closed before the load came back (or still open)
    TransferProgramChanged = 16,  // the operating program changed during the record
    TransferClosedByRestart = 32, // the program stopped with the record open
};

// The kind an operator gives a record ("nieokreślony" until somebody does).
enum class TransferKind { Undetermined, Outage, Test };
QString transferKindText(TransferKind kind); // "nieokreślony", "zanik", "próba"
// The kind of a stored text; Undetermined for anything else.
TransferKind transferKindFromText(const QString& text);

// A figure with its resolution, in Polish: (6500, 500) -> "6,5 s ± 0,5 s";
// a minute or more in minutes and hours, "1 h 02 min 05,0 s ± 0,5 s"; no
// "±" part for a resolution of 0; "" for -1 (a figure the replies do not prove).
// The resolution is rounded up to a tenth of a second, never down.
QString transferFigureText(qint64 ms, qint64 resolutionMs);

struct TTransferRecord {
    QDateTime start;           // wall clock (local) of the reply that showed the loss
    int program = 0;           // operating program at the start
    int fromLine = 0;          // active-line code feeding the load before (1..6)
    int toLine = 0;            // active-line code on the reserve (0: never reached)
    qint64 transferMs = -1;    // the source lost -> the load on the reserve
    qint64 breakMs = -1;       // the load without any source on the way there
    qint64 generatorMs = -1;   // the source lost -> the generator line good
    qint64 reserveMs = -1;     // the load on the reserve until the return began
    qint64 returnBreakMs = -1; // the load without any source on the way back
    qint64 resolutionMs = 0;   // the longest gap between replies in the record
    int flags = 0;             // TransferFlag bits
    TransferKind kind = TransferKind::Undetermined;
    QString who;          // "jan (www)", "jan (qta504)"; empty: nobody yet
    QDateTime classified; // when the kind or remark was last set
    QString remark;
    bool operator==(const TTransferRecord&) const = default;
};

} // namespace qta
