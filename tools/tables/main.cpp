// qta504-tables: makes the two empty local tables for a new installation,
// prints a table as text, checks a table for a torn append, exports a period
// as CSV, prints the transfer journal as CSV, generates a voltage history and
// makes the report of a data folder.
#include "history/csvexport.h"
#include "history/linegen.h"
#include "tables/table.h"
#include "tables/tablecheck.h"
#include "transfers/transfercsv.h"
#include "transfers/transferjournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <string_view>

using namespace qta;

namespace {

// Standard output stream, created on first use and shared by every command. main flushes it before
// returning, and the error path flushes it before an error line.
QTextStream& out() {
    static QTextStream s(stdout);
    return s;
}

// Standard error stream, also created once. usage flushes it itself.
QTextStream& err() {
    static QTextStream s(stderr);
    return s;
}

// Prints the command summary to standard error and returns 2, the exit code for a bad invocation,
// so callers can end with `return usage();`.
int usage() {
    err()
        << "Usage:\n"
           "  qta504-tables create DIR   make DIR/rejestr/ with empty rejestr.dbf, linia.dbf, "
           "alarmy.dbf\n"
           "  qta504-tables dump FILE    print a table as tab-separated UTF-8 text\n"
           "  qta504-tables check FILE   compare the header's row count with the file length\n"
           "                             (exit 0 when they agree, 1 when not)\n"
           "  qta504-tables export FILE [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
           "                             print the rows of a period (both days included) as\n"
           "                             CSV: UTF-8 with BOM, ';' between fields, a header row\n"
           "  qta504-tables generate FILE --rows N --end \"YYYY-MM-DD hh:mm:ss\" [--seed S]\n"
           "                             write a new linia.dbf of N rows, one a second, ending\n"
           "                             at the given wall time (tests and measurements)\n"
           "  qta504-tables report DIR OUT.pdf [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--backup "
           "FILE]\n"
           "                             the commissioning and service report of the data folder\n"
           "                             DIR (the one holding rejestr/) as a PDF file\n"
           "  qta504-tables transfers DIR [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
           "                             print the transfer journal DIR/rejestr/przelaczenia.dbf\n"
           "                             (transfers started on the days of the period) as CSV\n";
    err().flush();
    return 2;
}

// Checks that none of the three tables exists, then makes the rejestr folder, then lets
// TTable::createPair write all three files. QDir::mkpath also succeeds when the folder is already
// there. Returns 1 when a table exists or the folder cannot be made. An ETable thrown by
// createPair reaches main, which reports it and returns 2.
int create(const QString& dir) {
    const QString folder = QDir(dir).filePath(QStringLiteral("rejestr"));
    const QString rejestr = QDir(folder).filePath(QStringLiteral("rejestr.dbf"));
    const QString linia = QDir(folder).filePath(QStringLiteral("linia.dbf"));
    const QString alarmy = QDir(folder).filePath(QStringLiteral("alarmy.dbf"));
    // All or none: a half-made installation is worse than none.
    for (const QString& f : {rejestr, linia, alarmy}) {
        // One existing file stops the command before any folder or file is written, so existing
        // tables are left untouched.
        if (QFileInfo::exists(f)) {
            err() << "qta504-tables: " << f << " already exists; nothing created\n";
            return 1;
        }
    }
    if (!QDir().mkpath(folder)) {
        err() << "qta504-tables: cannot create folder " << folder << "\n";
        return 1;
    }
    TTable::createPair(rejestr, linia, alarmy);
    out() << "created " << rejestr << "\ncreated " << linia << "\ncreated " << alarmy << "\n";
    return 0;
}

// Takes the value by copy and turns each tab, LF and CR into a space, so "a\tb\nc" becomes "a b c"
// and a value cannot break the dump's rows or columns.
QString cell(QString v) {
    // One row per line, one column per tab, whatever a remark holds.
    for (QChar& c : v)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return v;
}

// The first line holds the field names joined by tabs, then one line per record in record order. A
// read error thrown by TTable goes to main, which first flushes the rows already printed.
int dump(const QString& file) {
    TTable t(file);
    t.Open();
    const QStringList names = t.fieldNames();
    out() << names.join(u'\t') << '\n';
    const int rows = t.RecordCount();
    for (int r = 0; r < rows; ++r) {
        for (int f = 0; f < names.size(); ++f) {
            if (f > 0)
                out() << '\t';
            out() << cell(t.stringValue(r, f));
        }
        out() << '\n';
    }
    return 0;
}

// The report from checkTable is printed in both cases; only the exit code tells agreement (0) from
// disagreement (1).
int check(const QString& file) {
    const dbf::TableCheck c = dbf::checkTable(file);
    out() << c.report;
    return c.agree ? 0 : 1;
}

// export FILE [--from YYYY-MM-DD] [--to YYYY-MM-DD]
int exportCsv(const QStringList& args) {
    QString file;
    TExportPeriod period;
    // The first argument that does not start with '-' is the file. A second such argument, or any
    // other option, ends in usage. --from and --to take the next argument as their value, and a
    // repeated option keeps the last value.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--from" || a == u"--to") {
            const std::optional<QDate> d =
                i + 1 < args.size() ? parseExportDate(args[i + 1]) : std::nullopt;
            if (!d) {
                // When the option is the last argument, the message quotes an empty value.
                err() << "qta504-tables: " << a << " needs a date as YYYY-MM-DD, not \""
                      << (i + 1 < args.size() ? args[i + 1] : QString()) << "\"\n";
                return 2;
            }
            (a == u"--from" ? period.from : period.to) = d;
            ++i;
        } else if (file.isEmpty() && !a.startsWith(u'-')) {
            file = a;
        } else {
            return usage();
        }
    }
    if (file.isEmpty())
        return usage();
    TTable t(file);
    t.Open();
    // The CSV bytes go through a QFile bound to stdout; this command writes nothing to out(), so
    // the two buffers do not interleave.
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly)) {
        err() << "qta504-tables: cannot write to standard output\n";
        return 2;
    }
    exportTableCsv(t, out, period);
    // The flush reports a failure to write the buffered tail, for example a closed pipe, and the
    // command then exits 2.
    if (!out.flush()) {
        err() << "qta504-tables: writing the CSV failed: " << out.errorString() << "\n";
        return 2;
    }
    return 0;
}

// transfers DIR [--from YYYY-MM-DD] [--to YYYY-MM-DD]: the transfer journal
// of a data folder (the one holding rejestr/, or rejestr/ itself) as CSV.
int transfersCsv(const QStringList& args) {
    // Every error of this command goes through fail: one line on standard error with the program
    // prefix, and exit code 2. These messages are in Polish, unlike those of the other commands.
    const auto fail = [](const QString& message) {
        err() << "qta504-tables: " << message << "\n";
        return 2;
    };
    QString dir;
    std::optional<QDate> from;
    std::optional<QDate> to;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--from" || a == u"--to") {
            // Checked before ++i so that a trailing option does not read past the list.
            if (i + 1 >= args.size())
                return fail(QStringLiteral("opcja %1 wymaga daty w postaci RRRR-MM-DD").arg(a));
            const QString v = args[++i];
            const std::optional<QDate> d = parseExportDate(v);
            if (!d)
                return fail(
                    QStringLiteral("%1: „%2” nie jest datą w postaci RRRR-MM-DD").arg(a, v));
            (a == u"--from" ? from : to) = d;
        } else if (a.startsWith(u'-')) {
            return fail(QStringLiteral("nieznana opcja %1 (dozwolone: --from, --to)").arg(a));
        } else if (dir.isEmpty()) {
            dir = a;
        } else {
            return fail(QStringLiteral("użycie: qta504-tables transfers FOLDER [--from "
                                       "RRRR-MM-DD] [--to RRRR-MM-DD]"));
        }
    }
    if (dir.isEmpty())
        return fail(QStringLiteral("użycie: qta504-tables transfers FOLDER [--from RRRR-MM-DD] "
                                   "[--to RRRR-MM-DD]"));
    // Either bound may be absent. Only when both are given must from not be later than to; equal
    // dates select one day.
    if (from && to && *from > *to)
        return fail(QStringLiteral("okres od %1 do %2 kończy się przed początkiem")
                        .arg(from->toString(Qt::ISODate), to->toString(Qt::ISODate)));
    if (!QFileInfo(dir).isDir())
        return fail(QStringLiteral("folder danych %1 nie istnieje").arg(dir));
    // The journal is looked for first in DIR/rejestr/, then directly in DIR, so DIR may be the
    // data folder or rejestr itself. When neither file exists, the message names the first path.
    const QString name = QStringLiteral("przelaczenia.dbf");
    QString file = QDir(dir).filePath(QStringLiteral("rejestr/") + name);
    if (!QFileInfo::exists(file) && QFileInfo::exists(QDir(dir).filePath(name)))
        file = QDir(dir).filePath(name);
    if (!QFileInfo::exists(file))
        return fail(QStringLiteral("brak dziennika przełączeń %1 (program zakłada go przy "
                                   "pierwszym przełączeniu)")
                        .arg(file));
    TTransferJournal journal(file);
    journal.openReadOnly();
    QFile csv;
    if (!csv.open(stdout, QIODevice::WriteOnly))
        return fail(QStringLiteral("nie można pisać na standardowe wyjście"));
    // writeTransferCsv returns -1 when the device refused bytes, and the flush catches a failed
    // buffered tail. Both give the same message with QFile's error string.
    if (writeTransferCsv(journal.readAll(), csv, from, to) < 0 || !csv.flush())
        return fail(QStringLiteral("zapis CSV nie powiódł się: %1").arg(csv.errorString()));
    return 0;
}

// args[0] is the output file and the rest are option/value pairs, read two at a time. With fewer
// than two arguments ok starts false. A bad pair prints itself and stops the loop.
int generate(const QStringList& args) {
    TLineGenOptions o;
    bool ok = args.size() >= 2;
    for (int i = 1; ok && i + 1 < args.size(); i += 2) {
        const QString& opt = args[i];
        const QString& val = args[i + 1];
        if (opt == u"--rows")
            o.rows = val.toLongLong(&ok);
        else if (opt == u"--seed")
            o.seed = val.toULongLong(&ok);
        else if (opt == u"--end")
            ok = (o.end = QDateTime::fromString(val, QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                     .isValid();
        else
            ok = false;
        if (!ok)
            err() << "qta504-tables: bad option or value: " << opt << " " << val << "\n";
    }
    // Example: "out.dbf --rows 10 --end …" has 5 arguments, an odd count, and is accepted. A
    // dangling "--seed" makes the count even and leads to usage. rows must be positive and --end
    // given; the seed keeps TLineGenOptions' default when absent.
    if (!ok || args.size() % 2 != 1 || o.rows <= 0 || !o.end.isValid())
        return usage();
    const TLineGenReport r = generateLinia(args[0], o);
    const QString fmt = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // Prints the counts that generateLinia reports in TLineGenReport, with the first and last row
    // times in the same format as --end.
    out() << "generated " << args[0] << ": " << r.rows << " rows from " << r.first.toString(fmt)
          << " to " << r.last.toString(fmt) << ", " << r.stops << " stops, " << r.backJumps
          << " clock set back, " << r.forwardJumps << " set forward\n";
    return 0;
}

} // namespace

// Receives argc and argv unchanged, including the command word at argv[1].
int reportCommand(int argc, char** argv); // reportcommand.cpp

int main(int argc, char** argv) {
    // report is dispatched before the lambda below, so its output does not pass through the final
    // flushes here, and no ETable from it is caught here.
    if (argc >= 2 && std::string_view(argv[1]) == "report")
        return reportCommand(argc, argv);
    // Each remaining command runs inside one lambda, so every return path reaches the two flushes
    // below before main returns rc.
    const int rc = [&] {
        // generate decodes its arguments with fromLocal8Bit, while export and transfers use
        // QFile::decodeName.
        if (argc >= 2 && QString::fromLocal8Bit(argv[1]) == u"generate") {
            QStringList args;
            for (int i = 2; i < argc; ++i)
                args << QString::fromLocal8Bit(argv[i]);
            try {
                return generate(args);
            } catch (const ETable& e) {
                err() << "qta504-tables: " << e.message() << "\n";
                return 2;
            }
        }
        if (argc >= 2 && std::string_view(argv[1]) == "export") {
            QStringList args;
            for (int i = 2; i < argc; ++i)
                args << QFile::decodeName(argv[i]);
            try {
                return exportCsv(args);
            } catch (const ETable& e) {
                err() << "qta504-tables: " << e.message() << "\n";
                return 2;
            }
        }
        if (argc >= 2 && std::string_view(argv[1]) == "transfers") {
            QStringList args;
            for (int i = 2; i < argc; ++i)
                args << QFile::decodeName(argv[i]);
            try {
                return transfersCsv(args);
            } catch (const ETable& e) {
                err() << "qta504-tables: " << e.message() << "\n";
                return 2;
            }
        }
        // create, dump and check take exactly one argument. Any other count, or an unknown
        // command, leads to usage and exit 2.
        if (argc != 3)
            return usage();
        const QString cmd = QString::fromLocal8Bit(argv[1]);
        const QString arg = QFile::decodeName(argv[2]);
        try {
            if (cmd == u"create")
                return create(arg);
            if (cmd == u"dump")
                return dump(arg);
            if (cmd == u"check")
                return check(arg);
        } catch (const ETable& e) {
            // Flushes the rows dump already wrote, so they appear before the error line.
            out().flush();
            err() << "qta504-tables: " << e.message() << "\n";
            return 2;
        }
        return usage();
    }();
    out().flush();
    err().flush();
    return rc;
}
