/*
 * Keeps the transfer journal as a dBase table, one row per TTransferRecord. open() creates the
 * table from przelaczeniaFields when the file is missing, checks that every field is there, and
 * marks the four classification fields rewritable. append() queues a record and flush() writes the
 * queue from the front: each row is Appended, filled and Posted, and a record leaves the queue
 * only after its Post succeeds. readRows() maps the fields back into records, and classify()
 * rewrites the classification of a single row in place. The free functions turn line codes and
 * flags into the texts that the table and the views use, and turn line texts back into codes.
 */
#include "transfers/transferjournal.h"

#include "tables/codepage.h"
#include "tables/table.h"
#include "tables/tablefile.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <utility>

namespace qta {

namespace {

// The figures in milliseconds, in record order; 12 digits hold 31 years.
constexpr int kPzFigureWidth = 12;
// The largest value a 12-digit N field holds. pzFigureText writes any figure above it as empty,
// the same as a -1 that the replies do not prove.
constexpr qint64 kPzFigureMax = 999'999'999'999;
// Kept in the same order as the pointers in pzFigure, so index i names the same figure in both.
// The last one, ROZDZ_MS, is read back with 0 rather than -1 as its default.
const char* const kPzFigureFields[] = {"T_PRZEL_MS", "PRZERWA_MS", "T_GEN_MS",
                                       "REZERWA_MS", "POWROT_MS",  "ROZDZ_MS"};
// Sizes the loops over the figures and the index array in readRows.
constexpr int kPzFigureCount = int(std::size(kPzFigureFields));

// The classification last and together: one write rewrites it in place.
const char* const kPzClassFields[] = {"RODZAJ", "KTO", "KLAS_CZAS", "UWAGI"};

// "HH:mm:ss.zzz" is 12 characters, which is exactly the width of CZAS, so the milliseconds fit.
const QString kPzTimeFormat = QStringLiteral("HH:mm:ss.zzz");
// Gives 19 characters, which is exactly the width of KLAS_CZAS.
const QString kPzClassifiedFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The layout used when open() creates a missing file. requireFields checks the same names on any
// existing file.
std::vector<dbf::FieldDef> przelaczeniaFields() {
    std::vector<dbf::FieldDef> f = {{"DATA", 'D', 8},
                                    {"CZAS", 'C', 12},
                                    {"Z_LINII", 'C', 7},
                                    {"NA_LINIE", 'C', 7},
                                    {"PROGRAM", 'N', 3}};
    // Six numeric fields, each 12 wide, in kPzFigureFields order.
    for (const char* name : kPzFigureFields)
        f.push_back({name, 'N', kPzFigureWidth});
    f.push_back({"FLAGI", 'N', 4});
    f.push_back({"RODZAJ", 'C', 12});
    f.push_back({"KTO", 'C', TTransferJournal::kUserWidth});
    f.push_back({"KLAS_CZAS", 'C', 19});
    f.push_back({"UWAGI", 'C', TTransferJournal::kRemarkWidth});
    return f;
}

// i must lie in 0..kPzFigureCount-1. The result points into r, so writing through it sets that
// figure of the record.
qint64* pzFigure(TTransferRecord& r, int i) {
    qint64* const figures[] = {&r.transferMs, &r.breakMs,       &r.generatorMs,
                               &r.reserveMs,  &r.returnBreakMs, &r.resolutionMs};
    return figures[i];
}

// Only whether the text encodes matters here: the encoded bytes and the rejected text are thrown
// away.
bool pzFitsCp1250(const QString& s) {
    QByteArray bytes;
    QString bad;
    return dbf::encodeText(dbf::CodePage::Cp1250, s, bytes, bad);
}

// A text as a field can hold it: what the code page cannot hold becomes '?',
// cut to the width.
QString fitTransferText(const QString& text, int width) {
    // The width limits the output characters, not the input. Example: "a😀b" with width 2 gives
    // "a?", because the emoji pair counts as one character and becomes one '?'.
    QString out;
    for (qsizetype i = 0; i < text.size() && out.size() < width; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i; // one character, one '?'
        // A lone surrogate, NUL and any character Windows-1250 cannot encode each become '?'.
        out += !c.isSurrogate() && c != QChar(0) && pzFitsCp1250(QString(c)) ? c : QChar(u'?');
    }
    return out;
}

// -1, or any negative value, and values above kPzFigureMax are written as an empty field.
QString pzFigureText(qint64 ms) {
    return ms < 0 || ms > kPzFigureMax ? QString() : QString::number(ms);
}

// An invalid time gives an empty field, which readRows reads back as an invalid QDateTime.
QString pzClassifiedText(const QDateTime& when) {
    return when.isValid() ? when.toLocalTime().toString(kPzClassifiedFormat) : QString();
}

} // namespace

// Codes 1..6 give the names that transferLineFromText matches. 0 gives an empty text, which marks
// a reserve never reached.
QString transferLineText(int code) {
    switch (code) {
    case 0: return {};
    case 1: return QStringLiteral("N1");
    case 2: return QStringLiteral("N2");
    case 3: return QStringLiteral("N3");
    case 4: return QStringLiteral("N1 i N3");
    case 5: return QStringLiteral("N1 i S");
    case 6: return QStringLiteral("N3 i S");
    default: return QString::number(code);
    }
}

// Names are tried first, then plain digits. Examples: "N1 i N3" gives 4, "7" gives 7, and "" or
// "xyz" gives 0 because toInt fails on them.
int transferLineFromText(const QString& text) {
    const QString t = text.trimmed();
    for (int code = 1; code <= 6; ++code)
        if (t == transferLineText(code))
            return code;
    bool ok = false;
    const int code = t.toInt(&ok);
    return ok ? code : 0;
}

// Words follow the order of kWords whatever order the bits have. Bits not listed there are
// ignored.
QString transferFlagsText(int flags) {
    static const std::pair<int, const char*> kWords[] = {
        {TransferLinkLost, "utrata łączności"},
        {TransferRepliesMissing, "przerwa w odpowiedziach"},
        {TransferGeneratorEarly, "generator gotowy przed zanikiem"},
        {TransferNoReturn, "bez powrotu"},
        {TransferProgramChanged, "zmiana programu"},
        {TransferClosedByRestart, "zamknięte przy zatrzymaniu programu"},
    };
    QStringList words;
    for (const auto& [bit, word] : kWords)
        if (flags & bit)
            words << QString::fromUtf8(word);
    return words.join(QStringLiteral(", "));
}

TTransferJournal::TTransferJournal(const QString& fileName) : fileName_(fileName) {}

// Closing flushes any queued rows first, so destruction tries to write them once more.
TTransferJournal::~TTransferJournal() { close(); }

// Only the field names are checked, not their types or widths.
void TTransferJournal::requireFields(const TTable& t) const {
    for (const dbf::FieldDef& f : przelaczeniaFields())
        if (t.fieldIndex(QLatin1String(f.name)) < 0)
            throw ETable(QStringLiteral("Tabela %1 nie jest dziennikiem przełączeń: brak pola %2")
                             .arg(fileName_, QLatin1String(f.name)));
}

// Any open table is closed (and flushed) first. table_ takes the new table only after Open and the
// field check succeed, so an ETable leaves the journal closed.
void TTransferJournal::open() {
    close();
    if (!QFileInfo::exists(fileName_))
        dbf::createTable(fileName_, przelaczeniaFields());
    auto t = std::make_unique<TTable>(fileName_);
    t->Open();
    requireFields(*t);
    QStringList rewritable;
    for (const char* name : kPzClassFields)
        rewritable << QLatin1String(name);
    t->setRewritable(rewritable);
    table_ = std::move(t);
}

// A missing file is not created here: Open is expected to raise instead. No fields are made
// rewritable.
void TTransferJournal::openReadOnly() {
    close();
    auto t = std::make_unique<TTable>(fileName_);
    t->OpenReadOnly();
    requireFields(*t);
    table_ = std::move(t);
}

// Errors are swallowed so that the destructor cannot throw. Rows that failed to flush stay in
// queue_ and are written by the next flush after a later open().
void TTransferJournal::close() {
    if (!table_)
        return;
    try {
        flush();
    } catch (const ETable&) {
        // What could not be written now is lost with the program; it was reported.
    }
    try {
        table_->Close();
    } catch (const ETable&) {
        // Every row was synced when written; nothing is left to commit.
    }
    table_.reset();
}

bool TTransferJournal::isOpen() const { return table_ && table_->Active(); }

bool TTransferJournal::readOnly() const { return table_ && table_->ReadOnly(); }

// Only a reader needs this. The writer's own table already holds what it wrote.
void TTransferJournal::refresh() {
    if (readOnly())
        table_->Refresh();
}

int TTransferJournal::rowCount() const { return isOpen() ? table_->RecordCount() : 0; }

std::vector<TTransferRecord> TTransferJournal::readAll() const { return readRows(0, rowCount()); }

// Field indices are looked up by name on every call, so the column order of the file does not
// matter. Example: with 12 rows, first 10 and count 5 give rows 10 and 11.
std::vector<TTransferRecord> TTransferJournal::readRows(int first, int count) const {
    std::vector<TTransferRecord> rows;
    if (!isOpen())
        return rows;
    const TTable& t = *table_;
    const auto at = [&](const char* name) { return t.fieldIndex(QLatin1String(name)); };
    const int data = at("DATA"), czas = at("CZAS"), from = at("Z_LINII"), to = at("NA_LINIE"),
              program = at("PROGRAM"), flags = at("FLAGI"), kind = at("RODZAJ"), who = at("KTO"),
              when = at("KLAS_CZAS"), remark = at("UWAGI");
    int figures[kPzFigureCount];
    for (int i = 0; i < kPzFigureCount; ++i)
        figures[i] = at(kPzFigureFields[i]);
    // Returns none when numberValue does not give a finite number; otherwise the value is rounded
    // to the nearest integer.
    const auto number = [&](int r, int f, qint64 none) {
        const double v = t.numberValue(r, f);
        return std::isfinite(v) ? qint64(std::llround(v)) : none;
    };
    const int n = std::min(t.RecordCount(), first + count);
    rows.reserve(size_t(std::max(0, n - first)));
    for (int r = std::max(0, first); r < n; ++r) {
        TTransferRecord rec;
        const QDate day = t.dateTimeValue(r, data).date();
        const QTime time = QTime::fromString(t.stringValue(r, czas).trimmed(), kPzTimeFormat);
        // A row without a valid date keeps an invalid start. A valid date with an unreadable time
        // starts at midnight.
        if (day.isValid())
            rec.start = QDateTime(day, time.isValid() ? time : QTime(0, 0));
        rec.program = int(number(r, program, 0));
        rec.fromLine = transferLineFromText(t.stringValue(r, from));
        rec.toLine = transferLineFromText(t.stringValue(r, to));
        for (int i = 0; i < kPzFigureCount; ++i)
            *pzFigure(rec, i) = number(r, figures[i], i == kPzFigureCount - 1 ? 0 : -1);
        rec.flags = int(number(r, flags, 0));
        rec.kind = transferKindFromText(t.stringValue(r, kind));
        rec.who = t.stringValue(r, who).trimmed();
        rec.classified =
            QDateTime::fromString(t.stringValue(r, when).trimmed(), kPzClassifiedFormat);
        rec.remark = t.stringValue(r, remark).trimmed();
        rows.push_back(std::move(rec));
    }
    return rows;
}

void TTransferJournal::append(const TTransferRecord& record) {
    // A reader drops the record silently, with nothing queued.
    if (readOnly())
        return; // the program that writes the journal writes its own rows
    queue_.push_back(record);
    flush();
}

// An empty queue on a closed journal is not an error.
void TTransferJournal::flush() {
    if (!queue_.empty() && !isOpen())
        throw ETable(QStringLiteral("Dziennik przełączeń %1 nie jest otwarty; %2 wierszy czeka na "
                                    "zapis")
                         .arg(fileName_)
                         .arg(queue_.size()));
    while (!queue_.empty()) {
        // A copy, so the front record stays intact in the queue while this row is written.
        TTransferRecord rec = queue_.front();
        TTable& t = *table_;
        const auto set = [&](const char* name, const QString& v) {
            t.FieldByName(QLatin1String(name)).setAsString(v);
        };
        try {
            t.Append();
            // An invalid start leaves DATA and CZAS unset in the new row.
            if (rec.start.isValid()) {
                const QDateTime local = rec.start.toLocalTime();
                t.FieldByName(QStringLiteral("DATA")).setAsDateTime(local);
                set("CZAS", local.time().toString(kPzTimeFormat));
            }
            set("Z_LINII", transferLineText(rec.fromLine));
            set("NA_LINIE", transferLineText(rec.toLine));
            set("PROGRAM", QString::number(std::clamp(rec.program, 0, 999)));
            for (int i = 0; i < kPzFigureCount; ++i)
                set(kPzFigureFields[i], pzFigureText(*pzFigure(rec, i)));
            set("FLAGI", QString::number(rec.flags & 0x3FF));
            set("RODZAJ", transferKindText(rec.kind));
            set("KTO", fitTransferText(rec.who, kUserWidth));
            set("KLAS_CZAS", pzClassifiedText(rec.classified));
            set("UWAGI", fitTransferText(rec.remark, kRemarkWidth));
            t.Post();
        } catch (const ETable&) {
            // The record is kept here, not in the table, so that nothing
            // half-set reaches the file later; it is written again first.
            t.Cancel();
            throw;
        }
        queue_.pop_front();
    }
}

// The checks run before anything is written, so a refusal changes nothing. who and when are fitted
// to their fields, but the remark is refused by remarkProblem rather than cut.
void TTransferJournal::classify(int row, TransferKind kind, const QString& who,
                                const QDateTime& when, const QString& remark) {
    if (!isOpen())
        throw ETable(QStringLiteral("Dziennik przełączeń %1 nie jest otwarty").arg(fileName_));
    if (readOnly())
        throw ETable(QStringLiteral("Dziennik przełączeń %1 jest otwarty tylko do odczytu; "
                                    "rodzaj zmienia program, który go zapisuje")
                         .arg(fileName_));
    if (row < 0 || row >= rowCount())
        throw ETable(QStringLiteral("Dziennik przełączeń %1 nie ma wiersza %2 (wierszy: %3)")
                         .arg(fileName_)
                         .arg(row + 1)
                         .arg(rowCount()));
    if (const QString problem = remarkProblem(remark); !problem.isEmpty())
        throw ETable(problem);
    TTable& t = *table_;
    // Must stay in the order of kPzClassFields, since value i goes to field i.
    const QString values[] = {transferKindText(kind), fitTransferText(who, kUserWidth),
                              pzClassifiedText(when), remark};
    std::vector<std::pair<int, QString>> fields;
    for (int i = 0; i < int(std::size(kPzClassFields)); ++i)
        fields.emplace_back(t.fieldIndex(QLatin1String(kPzClassFields[i])), values[i]);
    t.rewriteStrings(row, fields);
}

// Only the first character that cannot be written is reported, with a position counted from 1 in
// UTF-16 units. A surrogate pair is shown whole and is always refused. The length is counted in
// UTF-16 units as well, so both problems can appear, joined by "; ponadto ".
QString TTransferJournal::remarkProblem(const QString& text) {
    QStringList problems;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size();
        const QString c = text.mid(i, pair ? 2 : 1);
        if (!pair && c.at(0) != QChar(0) && pzFitsCp1250(c))
            continue;
        problems << QStringLiteral("znaku „%1” (na pozycji %2) nie da się zapisać w dzienniku "
                                   "przełączeń, który przechowuje tekst w stronie kodowej "
                                   "Windows-1250; usuń go lub zastąp innym")
                        .arg(c)
                        .arg(i + 1);
        break;
    }
    if (text.size() > kRemarkWidth)
        problems << QStringLiteral("uwaga ma %1 znaków, a pole mieści najwyżej %2; skróć ją o %3")
                        .arg(text.size())
                        .arg(kRemarkWidth)
                        .arg(text.size() - kRemarkWidth);
    if (problems.isEmpty())
        return {};
    return QStringLiteral("Uwagi nie zapisano: ") + problems.join(QStringLiteral("; ponadto ")) +
           QStringLiteral(". Wpisany tekst pozostaje w polu uwag do poprawienia.");
}

} // namespace qta
