// The transfer journal przelaczenia.dbf: records come back as written (unknown
// figures, Polish texts, flags), a classification rewrites its own row and
// nothing else, a reader follows the writer, rows refused by a full disk wait
// in order, dbfread reads the file, and qta504-tables prints it as CSV.
#include "tables/table.h"
#include "tables/tablefile.h"
#include "testpaths.h"
#include "transfers/transferjournal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace qta;

namespace {

// The start time carries milliseconds (123) so every later check can see that they survive:
// dbfread gives 13:45:07.123 and the CSV gives 13:45:07,123. The second record adds one day and 5
// ms, which the CSV shows as 2026-12-11 13:45:07,128.
const QDateTime kStart(QDate(2026, 12, 10), QTime(13, 45, 7, 123));

// Three records on three days: full figures; the return not seen, the link
// lost, nothing on the reserve; an operator's classification with Polish text.
std::vector<TTransferRecord> sampleRecords() {
    // Every figure is set here, so it is the row that shows each millisecond value stored and
    // printed as a number. For example, reserveMs 3 600 000 is printed by the tool as 3600,000
    // seconds.
    TTransferRecord full;
    full.start = kStart;
    full.program = 2;
    full.fromLine = 1;
    full.toLine = 5;
    full.transferMs = 1234;
    full.breakMs = 980;
    full.generatorMs = 7350;
    full.reserveMs = 3'600'000;
    full.returnBreakMs = 450;
    full.resolutionMs = 250;

    // Only resolutionMs is set, so the other figures stay unknown; dbfread must give null for them
    // and the CSV leaves their fields empty. dbfreadReadsTheFile expects these three flags
    // together to be stored as 41 in FLAGI.
    TTransferRecord open;
    open.start = kStart.addDays(1).addMSecs(5);
    open.program = 5;
    open.fromLine = 4;
    open.flags = TransferLinkLost | TransferNoReturn | TransferClosedByRestart;
    open.resolutionMs = 2000;

    // This copies the full record, so only the start, toLine, the flag, and the classification
    // fields differ. The name and remark use only letters that Windows-1250 holds, so they must
    // come back unchanged.
    TTransferRecord classified = full;
    classified.start = kStart.addDays(2);
    classified.toLine = 6;
    classified.flags = TransferGeneratorEarly;
    classified.kind = TransferKind::Test;
    classified.who = QStringLiteral("Łukasz Żółć (www)");
    classified.classified = QDateTime(QDate(2026, 12, 12), QTime(8, 0, 30));
    classified.remark = QStringLiteral("Próba generatora; „pełne” obciążenie — źdźbło ĄĘŃŚ");
    return {full, open, classified};
}

// A file that cannot be opened reads as an empty array, so a byte comparison of two missing files
// would still pass.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// exitCode stays -1 when the tool did not finish within the wait or did not exit normally.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// This runs the built qta504-tables binary and waits up to 30 s. On a timeout it returns with
// exitCode -1 and no captured output, so every caller's exitCode check fails.
ToolRun runTool(const QStringList& args) {
    QProcess p;
    p.start(test::binPath(QStringLiteral("qta504-tables")), args);
    ToolRun r;
    if (!p.waitForFinished(30000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

// Each test function works in its own folder under one temporary directory, named after the
// function by init, so the journals never meet.
class TestTransferJournal : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString folder;      // the data folder
    QString journalFile; // its journal

private Q_SLOTS:
    void init() {
        QVERIFY(dir.isValid());
        folder = dir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
        // The journal lives in a rejestr subfolder. The tool is later given either the data folder
        // or this subfolder.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/rejestr")));
        journalFile = folder + QStringLiteral("/rejestr/przelaczenia.dbf");
    }

    // The write-fault hook is global, so it is cleared after every test; a test that fails midway
    // would otherwise leave faults in the next one.
    void cleanup() { dbf::setWriteFaultHook(nullptr); }

    void recordsComeBackAsWritten() {
        const std::vector<TTransferRecord> want = sampleRecords();
        {
            TTransferJournal j(journalFile);
            j.open();
            for (const TTransferRecord& r : want)
                j.append(r);
            QCOMPARE(j.rowCount(), 3);
            QCOMPARE(j.readAll(), want);
        }
        TTransferJournal j(journalFile);
        j.open();
        QCOMPARE(j.readAll(), want);
        // Asking for 5 rows from row 1 of a three-row journal returns just the two that exist, so
        // a count past the end is cut short rather than refused.
        QCOMPARE(j.readRows(1, 5), std::vector<TTransferRecord>(want.begin() + 1, want.end()));

        // Texts are never refused: what Windows-1250 cannot hold becomes '?'.
        TTransferRecord odd = want[0];
        // The emoji is two UTF-16 units, yet it becomes a single '?', while each of the two CJK
        // characters becomes its own '?'.
        odd.who = QStringLiteral("Zoë 😀 用户");
        odd.remark = QString(300, u'x');
        // On append an over-long remark is cut to kRemarkWidth. classify instead refuses a remark
        // of 255 characters (see the refused table below).
        j.append(odd);
        const TTransferRecord back = j.readAll().back();
        QCOMPARE(back.who, QStringLiteral("Zoë ? ??"));
        QCOMPARE(back.remark, QString(TTransferJournal::kRemarkWidth, u'x'));
    }

    void classifyRewritesItsRowOnly() {
        TTransferJournal j(journalFile);
        j.open();
        std::vector<TTransferRecord> want = sampleRecords();
        for (const TTransferRecord& r : want)
            j.append(r);
        const QByteArray before = fileBytes(journalFile);

        const QDateTime when(QDate(2026, 12, 13), QTime(9, 15, 2));
        const QString remark = QStringLiteral("Zanik w sieci – potwierdził dyspozytor, żółć");
        // Row indexes are zero-based here, so 1 is the second record; classify's error messages
        // count from one.
        j.classify(1, TransferKind::Outage, QStringLiteral("jan (qta504)"), when, remark);
        want[1].kind = TransferKind::Outage;
        want[1].who = QStringLiteral("jan (qta504)");
        want[1].classified = when;
        want[1].remark = remark;
        QCOMPARE(j.readAll(), want);

        // Byte for byte: the header and the other rows as they were; what
        // changed lies in the second row's classification, the last 325
        // bytes of a row (RODZAJ 12, KTO 40, KLAS_CZAS 19, UWAGI 254).
        const QByteArray after = fileBytes(journalFile);
        QCOMPARE(after.size(), before.size());
        // In the dBASE header, bytes 8–9 hold the header length and bytes 10–11 hold the record
        // length, both little-endian.
        const int hdr = int(quint8(before[8])) | int(quint8(before[9])) << 8;
        const int rec = int(quint8(before[10])) | int(quint8(before[11])) << 8;
        // The file is the header, three records and one trailing byte after the rows.
        QCOMPARE(before.size(), qsizetype(hdr + 3 * rec + 1));
        // The second row ends at hdr + 2·rec. Its classification fields take the last 12 + 40 + 19
        // + 254 = 325 bytes of that row.
        const int from = hdr + 2 * rec - 325;
        const int to = hdr + 2 * rec;
        QVERIFY(before.mid(from, to - from) != after.mid(from, to - from));
        QCOMPARE(after.left(from), before.left(from));
        QCOMPARE(after.mid(to), before.mid(to));

        // Kept across a reopen; the reopened journal may classify again.
        j.close();
        j.open();
        QCOMPARE(j.readAll(), want);
        // Classifying as Undetermined with an empty name, time and remark must restore the row
        // exactly as it was appended, so a classification can be undone.
        j.classify(1, TransferKind::Undetermined, {}, {}, {});
        QCOMPARE(j.readAll()[1], sampleRecords()[1]);

        // Refused with nothing written: a row that is not there, a remark the
        // field cannot hold, a journal only read.
        const QByteArray settled = fileBytes(journalFile);
        // Each case must throw ETable with a message containing the given text, and the file must
        // be left byte for byte as settled. Row 3 is reported as 4 and row -1 as 0, because
        // messages count from one. The emoji stands at position 13 counting from one. The
        // 255-character remark is one over a 254-character field.
        const struct {
            int row;
            QString remark;
            const char* message;
        } refused[] = {
            {3, {}, "nie ma wiersza 4"},
            {-1, {}, "nie ma wiersza 0"},
            {0, QStringLiteral("zero emisji 🌱"), "znaku „🌱” (na pozycji 13)"},
            {0, QString(255, u'a'), "skróć ją o 1"},
        };
        for (const auto& c : refused) {
            try {
                j.classify(c.row, TransferKind::Test, QStringLiteral("ktoś"), when, c.remark);
                // This is reached only when classify did not throw.
                QFAIL(c.message);
            } catch (const ETable& e) {
                QVERIFY2(e.message().contains(QString::fromUtf8(c.message)),
                         qPrintable(e.message()));
            }
        }
        TTransferJournal reader(journalFile);
        reader.openReadOnly();
        // A journal opened read-only refuses to classify, rather than silently ignoring the call
        // as append does.
        QVERIFY_THROWS_EXCEPTION(ETable, reader.classify(0, TransferKind::Test, {}, when, {}));
        QCOMPARE(fileBytes(journalFile), settled);
    }

    void readerFollowsTheWriter() {
        TTransferJournal writer(journalFile);
        writer.open();
        TTransferJournal reader(journalFile);
        // The reader opens before any row exists, so it must cope with an empty journal.
        reader.openReadOnly();
        QVERIFY(reader.readOnly());
        QCOMPARE(reader.rowCount(), 0);

        const std::vector<TTransferRecord> want = sampleRecords();
        writer.append(want[0]);
        writer.append(want[1]);
        // The reader sees the writer's new rows only after refresh.
        reader.refresh();
        QCOMPARE(reader.readAll(), std::vector<TTransferRecord>(want.begin(), want.begin() + 2));

        // A classification the writer makes reaches the reader at its refresh.
        writer.classify(0, TransferKind::Test, QStringLiteral("ola (www)"), kStart, {});
        reader.refresh();
        QCOMPARE(reader.readAll()[0].kind, TransferKind::Test);
        QCOMPARE(reader.readAll()[0].who, QStringLiteral("ola (www)"));

        // On a read-only journal append neither throws nor queues anything, and the writer's file
        // keeps its two rows.
        reader.append(want[2]); // the reader writes nothing
        QCOMPARE(writer.rowCount(), 2);
        QCOMPARE(reader.queued(), 0);
    }

    void rowsRefusedByAFullDiskWaitInOrder() {
        TTransferJournal j(journalFile);
        j.open();
        const std::vector<TTransferRecord> want = sampleRecords();
        j.append(want[0]);
        const QByteArray before = fileBytes(journalFile);
        // Every write now fails with ENOSPC and no bytes written.
        dbf::setWriteFaultHook([](qint64, qint64) { return dbf::WriteFault{ENOSPC, 0}; });
        // The refused row is kept in memory: queued() is 1 while rowCount and the file stay at one
        // row. An explicit flush fails the same way as long as the fault lasts.
        QVERIFY_THROWS_EXCEPTION(ETable, j.append(want[1]));
        QVERIFY_THROWS_EXCEPTION(ETable, j.flush());
        QCOMPARE(j.queued(), 1);
        QCOMPARE(j.rowCount(), 1);
        QCOMPARE(fileBytes(journalFile), before);
        // A classification that cannot be written leaves its row as it was.
        QVERIFY_THROWS_EXCEPTION(
            ETable, j.classify(0, TransferKind::Outage, QStringLiteral("jan (www)"), kStart, {}));
        QCOMPARE(fileBytes(journalFile), before);
        dbf::setWriteFaultHook(nullptr);
        // With the hook gone, this append first writes the waiting row and then its own, so
        // readAll returns all three in their original order.
        j.append(want[2]); // space is back: the waiting row first
        QCOMPARE(j.queued(), 0);
        QCOMPARE(j.readAll(), want);
        j.classify(0, TransferKind::Outage, QStringLiteral("jan (www)"), kStart, {});
        QCOMPARE(j.readAll()[0].kind, TransferKind::Outage);
    }

    // dbfread, as a script of the user would read the file: a real date, the
    // time with milliseconds as text, numbers, no value where a figure is
    // unknown, the Polish letters.
    void dbfreadReadsTheFile() {
        {
            TTransferJournal j(journalFile);
            j.open();
            for (const TTransferRecord& r : sampleRecords())
                j.append(r);
        }
        // The script exits 3 when dbfread cannot be imported, which the test turns into a skip
        // instead of a failure. Dates and times are converted with isoformat so they can go into
        // JSON.
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral(
                     "import sys, json\n"
                     "try:\n"
                     "    from dbfread import DBF\n"
                     "except ImportError:\n"
                     "    sys.exit(3)\n"
                     "rows = list(DBF(sys.argv[1], encoding='cp1250'))\n"
                     "print(json.dumps([{k: (v if v is None or isinstance(v, (int, float, str))\n"
                     "                       else v.isoformat()) for k, v in r.items()}\n"
                     "                  for r in rows], ensure_ascii=False))\n"),
                 journalFile});
        QVERIFY(p.waitForFinished(30000));
        if (p.exitCode() == 3)
            QSKIP("dbfread is not installed (scripts/bootstrap installs python3-dbfread)");
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const QJsonArray rows = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
        QCOMPARE(rows.size(), 3);
        const QJsonObject full = rows[0].toObject();
        // All 16 fields come back, with unknown figures still present as null rather than missing.
        QCOMPARE(full.keys().size(), 16);
        QCOMPARE(full[u"DATA"].toString(), QStringLiteral("2026-12-10"));
        QCOMPARE(full[u"CZAS"].toString(), QStringLiteral("13:45:07.123"));
        QCOMPARE(full[u"Z_LINII"].toString(), QStringLiteral("N1"));
        QCOMPARE(full[u"NA_LINIE"].toString(), QStringLiteral("N1 i S"));
        QCOMPARE(full[u"PROGRAM"].toInt(), 2);
        QCOMPARE(full[u"T_PRZEL_MS"].toInt(), 1234);
        QCOMPARE(full[u"REZERWA_MS"].toInt(), 3'600'000);
        QCOMPARE(full[u"RODZAJ"].toString(), QStringLiteral("nieokreślony"));
        const QJsonObject open = rows[1].toObject();
        // Unknown figures must read as null, not 0. An unset target line reads as an empty string.
        QVERIFY(open[u"T_PRZEL_MS"].isNull());
        QVERIFY(open[u"POWROT_MS"].isNull());
        QCOMPARE(open[u"NA_LINIE"].toString(), QString());
        QCOMPARE(open[u"FLAGI"].toInt(), 41);
        const QJsonObject classified = rows[2].toObject();
        QCOMPARE(classified[u"RODZAJ"].toString(), QStringLiteral("próba"));
        QCOMPARE(classified[u"KTO"].toString(), QStringLiteral("Łukasz Żółć (www)"));
        QCOMPARE(classified[u"KLAS_CZAS"].toString(), QStringLiteral("2026-12-12 08:00:30"));
        QCOMPARE(classified[u"UWAGI"].toString(), sampleRecords()[2].remark);
    }

    void toolPrintsTheJournalAsCsv() {
        {
            TTransferJournal j(journalFile);
            j.open();
            for (const TTransferRecord& r : sampleRecords())
                j.append(r);
        }
        const ToolRun all = runTool({QStringLiteral("transfers"), folder});
        QVERIFY2(all.exitCode == 0, qPrintable(all.err));
        // The output starts with the UTF-8 byte-order mark, and its lines end in CRLF. mid(3)
        // removes the mark before the text is split into lines.
        QVERIFY(all.out.startsWith("\xEF\xBB\xBF"));
        const QStringList lines =
            QString::fromUtf8(all.out.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        const QStringList header = lines[0].split(u';');
        for (const char* column : {"Początek", "Z linii", "Na linię", "Czas przełączenia [s]",
                                   "Przerwa [s]", "Rodzaj", "Uwagi"})
            QVERIFY2(header.contains(QString::fromUtf8(column)), column);
        // Durations are printed in seconds with a decimal comma and three places; for example,
        // 1234 ms becomes 1,234 and 980 ms becomes 0,980. Unclassified rows show nieokreślony and
        // leave the name, time and remark empty.
        QCOMPARE(lines[1], QStringLiteral("2026-12-10 13:45:07,123;N1 + N2 + G;N1;N1 i S;1,234;"
                                          "0,980;7,350;3600,000;0,450;0,250;;nieokreślony;;;"));
        // Unknown figures become empty fields, and the three flags are spelled out as one
        // comma-separated Polish phrase.
        QCOMPARE(lines[2], QStringLiteral("2026-12-11 13:45:07,128;N1+N3+S;N1 i N3;;;;;;;2,000;"
                                          "utrata łączności, bez powrotu, zamknięte przy "
                                          "zatrzymaniu programu;nieokreślony;;;"));
        // The remark contains ';', so it is wrapped in double quotes.
        QVERIFY2(lines[3].endsWith(QStringLiteral(";próba;Łukasz Żółć (www);2026-12-12 08:00:30;"
                                                  "\"Próba generatora; „pełne” obciążenie — "
                                                  "źdźbło ĄĘŃŚ\"")),
                 qPrintable(lines[3]));

        // The period by the day of the start, both ends included; the
        // rejestr/ folder itself is taken too.
        const struct {
            QStringList args;
            QStringList days;
        } periods[] = {
            {{"--from", "2026-12-11"}, {"2026-12-11", "2026-12-12"}},
            {{"--to", "2026-12-11"}, {"2026-12-10", "2026-12-11"}},
            {{"--from", "2026-12-11", "--to", "2026-12-11"}, {"2026-12-11"}},
            {{"--from", "2027-01-01"}, {}},
        };
        // Here the rejestr folder itself is passed, and the header line must match the full run
        // even when no row falls in the period.
        for (const auto& c : periods) {
            const ToolRun r = runTool(
                QStringList{QStringLiteral("transfers"), folder + QStringLiteral("/rejestr")} +
                c.args);
            QCOMPARE(r.exitCode, 0);
            QStringList got =
                QString::fromUtf8(r.out.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            QCOMPARE(got.takeFirst(), lines[0]);
            QStringList days;
            for (const QString& l : got)
                days << l.left(10);
            QCOMPARE(days, c.days);
        }

        // Refused, with a Polish reason and nothing on standard output.
        const struct {
            QStringList args;
            const char* message;
        } bad[] = {
            {{"transfers", folder, "--from", "2026-13-01"}, "„2026-13-01” nie jest datą"},
            {{"transfers", folder, "--to", "11.12.2026"}, "„11.12.2026” nie jest datą"},
            {{"transfers", folder, "--from"}, "wymaga daty"},
            {{"transfers", folder, "--from", "2026-12-12", "--to", "2026-12-10"},
             "kończy się przed początkiem"},
            {{"transfers", folder, "--od", "2026-12-10"}, "nieznana opcja --od"},
            {{"transfers", dir.filePath("brak")}, "nie istnieje"},
            {{"transfers", dir.path()}, "brak dziennika przełączeń"},
            {{"transfers"}, "użycie"},
        };
        // Each bad call must exit non-zero, give its Polish reason on standard error, and print
        // nothing on standard output.
        for (const auto& c : bad) {
            const ToolRun r = runTool(c.args);
            QVERIFY2(r.exitCode != 0, c.message);
            QVERIFY2(r.err.contains(QString::fromUtf8(c.message)), qPrintable(r.err));
            QVERIFY(r.out.isEmpty());
        }
    }
};

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(TestTransferJournal)
#include "tst_transferjournal.moc"
