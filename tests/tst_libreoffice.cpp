// The tables open in LibreOffice Calc with the right values: both are
// converted to CSV by headless LibreOffice and read back.
#include "history/csvexport.h"
#include "history/lineexport.h"
#include "tables/table.h"
#include "transfers/transfercsv.h"
#include "transfers/transferjournal.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace qta;

// Each test writes a table or CSV file through the program's own code in the shared temporary
// folder, converts it with `convert()` and compares the rows Calc produced; `initTestCase` skips
// them all when no `soffice` is found.
class TestLibreOffice : public QObject {
    Q_OBJECT
    QString soffice;
    // Holds the inputs, the `out` folder the conversions write to and the `profile` folder
    // LibreOffice uses as its user installation; all are removed with the object.
    QTemporaryDir dir;

    // Converts `table` to UTF-8 CSV; Calc's dBase import is told the code page.
    QStringList convert(const QString& table,
                        const QString& infilter = QStringLiteral("dBase:33")) {
        // Run synchronously: the call blocks until LibreOffice exits or the 180 s wait ends.
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // A user installation inside the temporary folder gives each run a fresh profile of its
        // own. The export options 44 and 34 are the ASCII codes of ',' and '"', so every row read
        // back is comma-separated with quoted text.
        p.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.path() + "/profile",
                          QStringLiteral("--headless"), QStringLiteral("--infilter=") + infilter,
                          QStringLiteral("--convert-to"),
                          QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"),
                          QStringLiteral("--outdir"), dir.path() + "/out", table});
        // On failure the result is a single row holding the message, so the caller's row count
        // check fails.
        if (!p.waitForFinished(180000) || p.exitCode() != 0)
            return {QStringLiteral("soffice failed: ") + p.readAllStandardError()};
        // LibreOffice names its output after the input's base name: `przelaczenia_csv.csv` becomes
        // `out/przelaczenia_csv.csv`, kept apart from `out/przelaczenia.csv` of the journal's own
        // table.
        QFile f(dir.path() + "/out/" + QFileInfo(table).completeBaseName() + ".csv");
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("no CSV written: ") + p.readAllStandardError()};
        // Skipping empty parts drops the final line break, so a header plus one record gives
        // exactly 2 rows.
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase() {
        soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        // Skipping here skips every test, since none can run without the converter.
        if (soffice.isEmpty())
            QSKIP("LibreOffice is not installed (scripts/bootstrap installs it)");
        QVERIFY(dir.isValid());
    }

    // One record of the line table, read back as one header row and one data row.
    void lineVoltageTable() {
        const QString path = dir.path() + "/linia.dbf";
        TTable::createLinia(path);
        TTable t(path);
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("CZAS"))
            .setAsDateTime(QDateTime(QDate(2026, 12, 10), QTime(13, 45, 7)));
        // Index i fills N(i/3+1)L(i%3+1): i = 4 sets N2L2 to 299, so the row reads N1L1 to N3L3 in
        // order, with 0 and 65535 at the ends of the range.
        const int volts[9] = {230, 0, 65535, 81, 299, 300, 1, 2, 3};
        for (int i = 0; i < 9; ++i)
            t.FieldByName(QStringLiteral("N%1L%2").arg(i / 3 + 1).arg(i % 3 + 1))
                .setAsInteger(volts[i]);
        t.Post();
        t.Close();

        // Uses the default infilter, the dBase import with its code page.
        const QStringList rows = convert(path);
        QCOMPARE(rows.size(), 2);
        QVERIFY2(rows[0].startsWith(QStringLiteral("\"CZAS\"")), qPrintable(rows[0]));
        // Calc shows the date and time with its default (en-US) format.
        QCOMPARE(rows[1], QStringLiteral("12/10/26 01:45 PM,230,0,65535,81,299,300,1,2,3"));
    }

    // Polish letters in several text fields check that the code page given to the import matches
    // how the table stores them.
    void eventLogTable() {
        const QString path = dir.path() + "/rejestr.dbf";
        TTable::createRejestr(path);
        TTable t(path);
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("INDEKS")).setAsInteger(499);
        // The trailing space must not reach the cell, as the check of cell 1 below requires.
        t.FieldByName(QStringLiteral("DATA")).setAsString(QStringLiteral("2007-03-07 "));
        t.FieldByName(QStringLiteral("ZDARZENIE"))
            .setAsString(QStringLiteral("Zadziałanie wyłacznika bezpieczeństwa"));
        t.FieldByName(QStringLiteral("N1_STATUS")).setAsString(QStringLiteral("Linia zła"));
        t.FieldByName(QStringLiteral("UWAGI")).setAsString(QStringLiteral("ŻÓŁĆ źdźbło ĄĘŃŚ"));
        t.Post();
        t.Close();

        const QStringList rows = convert(path);
        QCOMPARE(rows.size(), 2);
        // A plain split on ',' works only because none of these values holds a comma.
        const QStringList cells = rows[1].split(QLatin1Char(','));
        QCOMPARE(cells.value(0), QStringLiteral("499"));
        QCOMPARE(cells.value(1), QStringLiteral("\"2007-03-07\""));
        QCOMPARE(cells.value(3), QStringLiteral("\"Zadziałanie wyłacznika bezpieczeństwa\""));
        QCOMPARE(cells.value(4), QStringLiteral("\"ŻÓŁĆ źdźbło ĄĘŃŚ\""));
        QCOMPARE(cells.value(5), QStringLiteral("\"Linia zła\""));
    }

    // The transfer journal: the start's day a date, its time with
    // milliseconds a text, the figures numbers and empty where unknown, the
    // classification's Polish letters intact.
    void transferJournal() {
        // The journal writes its own dBase table, converted like the others.
        const QString path = dir.path() + "/przelaczenia.dbf";
        TTransferJournal j(path);
        j.open();
        TTransferRecord r;
        r.start = QDateTime(QDate(2026, 12, 10), QTime(13, 45, 7, 123));
        r.program = 2;
        r.fromLine = 1;
        r.toLine = 5;
        r.transferMs = 1234;
        r.resolutionMs = 250;
        r.flags = TransferNoReturn;
        j.append(r);
        // Classifying record 0 fills the classification fields that appear in the expected row as
        // "próba", the name, the time and the remark.
        j.classify(0, TransferKind::Test, QStringLiteral("Łukasz (www)"),
                   QDateTime(QDate(2026, 12, 11), QTime(8, 0)), QStringLiteral("źdźbło żółć"));
        j.close();

        const QStringList rows = convert(path);
        QCOMPARE(rows.size(), 2);
        // Calc heads each dBase column with its name, type and length, such as "CZAS,C,12"; those
        // commas are why the header is checked only by its prefix.
        QVERIFY2(rows[0].startsWith(QStringLiteral("\"DATA,D\",\"CZAS,C,12\",\"Z_LINII,C,7\"")),
                 qPrintable(rows[0]));
        // The empty fields between 1234 and 250 are the figures the record leaves unknown.
        QCOMPARE(rows[1], QStringLiteral("12/10/26,\"13:45:07.123\",\"N1\",\"N1 i S\",2,1234,,,,,"
                                         "250,8,\"próba\",\"Łukasz (www)\","
                                         "\"2026-12-11 08:00:00\",\"źdźbło żółć\""));

        // Its CSV as Calc reads it with a Polish user's options: the start a
        // date and time with its milliseconds, the seconds numbers.
        j.openReadOnly();
        QFile csv(dir.path() + "/przelaczenia_csv.csv");
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // Returns the number of records written, 1 for the one appended.
        QCOMPARE(writeTransferCsv(j.readAll(), csv, {}, {}), 1);
        csv.close();
        // 59 is the ASCII code of ';', the separator of the program's CSV.
        const QStringList got =
            convert(csv.fileName(), QStringLiteral("CSV:59,34,76,1,,1045,false,true"));
        QCOMPARE(got.size(), 2);
        // Fields 0 to 6: the start with its milliseconds, the program, the two lines, 1234 ms read
        // as 1.234 s, then two empty figures.
        QCOMPARE(
            got[1].section(QLatin1Char(','), 0, 6),
            QStringLiteral("2026-12-10 13:45:07.123,\"N1 + N2 + G\",\"N1\",\"N1 i S\",1.234,,"));
    }

    // The CSV export as Calc reads it with the options of a Polish user
    // (';' separator, UTF-8): every row and column, the letters intact, a
    // quoted ';' and '"' inside one cell.
    void exportedCsv() {
        const QString path = dir.path() + "/eksport.dbf";
        TTable::createRejestr(path);
        TTable t(path);
        t.Open();
        for (int i = 0; i < 3; ++i) {
            t.Append();
            t.FieldByName(QStringLiteral("INDEKS")).setAsInteger(10 + i);
            t.FieldByName(QStringLiteral("DATA"))
                .setAsString(QStringLiteral("2024-03-1%1 ").arg(i));
            t.FieldByName(QStringLiteral("ZDARZENIE"))
                .setAsString(QStringLiteral("Przełączenie na linię N%1").arg(i + 1));
            t.FieldByName(QStringLiteral("UWAGI"))
                .setAsString(QStringLiteral("wymiana bezpiecznika; \"pilne\" żółć"));
            t.Post();
        }
        const QString csv = dir.path() + "/eksport.csv";
        // The range 11 to 12 March takes the records of i = 1 and i = 2 and leaves out 10 March,
        // hence 2 rows written and 3 lines with the header.
        QCOMPARE(exportTableCsvFile(t, csv, {QDate(2024, 3, 11), QDate(2024, 3, 12)}), 2);

        const QStringList rows = convert(csv, QStringLiteral("CSV:59,34,76,1"));
        QCOMPARE(rows.size(), 3);
        // 28 fields in both the header and the data row show every column was kept; no cell here
        // holds a comma.
        QCOMPARE(rows[0].split(QLatin1Char(',')).size(), 28);
        QVERIFY2(rows[0].startsWith(
                     QStringLiteral("\"INDEKS\",\"DATA\",\"CZAS\",\"ZDARZENIE\",\"UWAGI\",")),
                 qPrintable(rows[0]));
        const QStringList cells = rows[2].split(QLatin1Char(','));
        QCOMPARE(cells.size(), 28);
        QCOMPARE(cells.value(0), QStringLiteral("12"));
        QCOMPARE(cells.value(3), QStringLiteral("\"Przełączenie na linię N3\""));
        // The '"' inside the cell comes back doubled, as CSV quoting requires.
        QCOMPARE(cells.value(4), QStringLiteral("\"wymiana bezpiecznika; \"\"pilne\"\" żółć\""));
    }

    // A chart's visible period as Calc reads it with a Polish user's options:
    // CZAS taken as a date and time (unquoted: a number, not text), the rows
    // in time order across a clock set back, the voltages as numbers. The
    // folder's name has Polish letters.
    void chartExport() {
        const QString path = dir.path() + "/wykres.dbf";
        TTable::createLinia(path);
        TTable t(path);
        t.Open();
        // The expected rows below leave out 03:10:00 and put 02:00:05 first, though it was
        // appended third.
        const QDate day(2026, 10, 25);
        const struct {
            QTime time;
            int volts;
        } rows[] = {{QTime(2, 59, 58), 231},
                    {QTime(2, 59, 59), 0},
                    {QTime(2, 0, 5), 65533},
                    {QTime(3, 10, 0), 229}};
        for (const auto& r : rows) {
            t.Append();
            t.FieldByName(QStringLiteral("CZAS")).setAsDateTime(QDateTime(day, r.time));
            for (int k = 1; k <= 3; ++k)
                t.FieldByName(QStringLiteral("N2L%1").arg(k)).setAsInteger(r.volts + k - 1);
            t.Post();
        }
        t.Close();
        TLineIndex index;
        index.open(path);
        const TWallMs t0 = QDateTime(day, QTime(2, 0), Qt::UTC).toMSecsSinceEpoch();
        // The 2 matches the N2L columns filled above; the period is the hour from t0.
        const TLineExport what(index, 2, t0, t0 + 3600000);
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("wykresy żółć")));
        const QString csv = dir.path() + QStringLiteral("/wykresy żółć/N2.csv");
        QString error;
        QCOMPARE(what.write(csv, &error), TLineExport::Outcome::Written);

        // The same Polish user options as the transfer CSV, here applied to a path with Polish
        // letters.
        const QStringList got = convert(csv, QStringLiteral("CSV:59,34,76,1,,1045,false,true"));
        const QStringList want = {
            QStringLiteral("\"CZAS\",\"N2L1\",\"N2L2\",\"N2L3\""),
            QStringLiteral("2026-10-25 02:00:05,65533,65534,65535"),
            QStringLiteral("2026-10-25 02:59:58,231,232,233"),
            QStringLiteral("2026-10-25 02:59:59,0,1,2"),
        };
        // The whole list is compared, so a quoted CZAS or any extra row fails the test.
        QCOMPARE(got, want);
    }
};

QTEST_GUILESS_MAIN(TestLibreOffice)
#include "tst_libreoffice.moc"
