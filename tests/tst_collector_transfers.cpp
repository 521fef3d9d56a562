// The transfers of the load as the collector keeps them, against simulated
// controllers whose outages have known figures (the simulator announces what
// its configuration's times give): one record per outage in the folder's
// przelaczenia.dbf with those figures within the observed resolution, the
// slow-transfer alarm where the required time is shorter, nothing where no
// outage happened, qta504-tables printing the record, and a record open when
// the collector is killed closed by the next run with what was measured.
#include "collectorproc.h"
#include "simprocess.h"
#include "testpaths.h"
#include "transfers/transferjournal.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

using namespace qta;
using qta::test::Collector;

namespace {

struct Expected {
    qint64 transferMs = -1, breakMs = -1;
};

// "outage N1: expected transfer 6000 ms, break 4000 ms, ..." of the simulator's log.
Expected expected(SimProcess& sim) {
    static const QRegularExpression re(
        QStringLiteral("^outage N1: expected transfer (\\d+) ms, break (\\d+) ms"));
    for (const QString& line : sim.logLines())
        if (const auto m = re.match(line); m.hasMatch())
            return {m.captured(1).toLongLong(), m.captured(2).toLongLong()};
    return {};
}

std::vector<TTransferRecord> journal(const QString& folder) {
    const QString path = folder + QStringLiteral("/rejestr/przelaczenia.dbf");
    if (!QFileInfo::exists(path))
        return {};
    TTransferJournal j(path);
    j.openReadOnly();
    return j.readAll();
}

// A measured figure agrees with the simulated one within the resolution of
// the replies (each end is seen at the first reply after it).
bool near(qint64 measured, qint64 expected, qint64 resolution) {
    return measured >= 0 && std::abs(measured - expected) <= resolution + 100;
}

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

class TestCollectorTransfers : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString path(const QString& name) const { return dir_->filePath(name); }
    std::unique_ptr<SimProcess> sim(const QString& name, const QByteArray& id) {
        return std::make_unique<SimProcess>(
            path(name), path(name + QStringLiteral(".log")),
            QStringList{"--period", "500", "--id", QString::fromLatin1(id)});
    }
    QByteArray section(const char* name, SimProcess& s, const QByteArray& extra = {}) {
        return "[" + QByteArray(name) + "]\nPort=" + s.link().toUtf8() +
               "\nFolder=" + QByteArray(name).toLower() + "\n" + extra;
    }

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() { dir_.reset(); }

    void outagesRecorded() {
        auto a = sim(QStringLiteral("a"), "AAAAAA");
        auto b = sim(QStringLiteral("b"), "BBBBBB");
        auto c = sim(QStringLiteral("c"), "CCCCCC");
        QVERIFY(a->ready() && b->ready() && c->ready());
        // B must transfer faster than its simulated outage does.
        const QString config = path(QStringLiteral("collector.ini"));
        writeFile(config, "[collector]\nDataRoot=" + path("data").toUtf8() + "\n" +
                              section("A", *a) + section("B", *b, "CzasPrzelaczenia=5\n") +
                              section("C", *c));
        Collector coll(config);
        for (const char* n : {"A", "B", "C"})
            QTRY_VERIFY2_WITH_TIMEOUT(
                coll.saidPart(QStringLiteral("%1: sterownik %2 odczytany")
                                  .arg(QLatin1String(n), QString(6, QLatin1Char(n[0])))),
                qPrintable(coll.log()), 30000);

        QVERIFY(a->commandTaken("outage N1 3"));
        QVERIFY(b->commandTaken("outage N1 3"));
        const Expected ea = expected(*a), eb = expected(*b);
        QVERIFY(ea.transferMs > 0 && eb.transferMs > 5000);

        // Nobody touches anything: the load goes to N2 and comes back.
        QTRY_VERIFY2_WITH_TIMEOUT(coll.saidPart(QStringLiteral("A: przełączenie N1 → N2")) &&
                                      coll.saidPart(QStringLiteral("B: przełączenie N1 → N2")),
                                  qPrintable(coll.log()), 60000);
        for (const auto& [folder, e] : {std::pair{QStringLiteral("a"), ea}, {"b", eb}}) {
            const auto rows = journal(path(QStringLiteral("data/") + folder));
            QCOMPARE(rows.size(), size_t(1));
            const TTransferRecord& r = rows.front();
            QCOMPARE(r.fromLine, 1);
            QCOMPARE(r.toLine, 2);
            QCOMPARE(r.flags, 0);
            QCOMPARE(r.kind, TransferKind::Undetermined);
            QVERIFY2(r.resolutionMs >= 400 && r.resolutionMs <= 1500,
                     qPrintable(QString::number(r.resolutionMs)));
            QVERIFY2(near(r.transferMs, e.transferMs, r.resolutionMs),
                     qPrintable(QStringLiteral("%1 ms measured, %2 ms simulated")
                                    .arg(r.transferMs)
                                    .arg(e.transferMs)));
            QVERIFY(near(r.breakMs, e.breakMs, r.resolutionMs));
            QVERIFY(near(r.returnBreakMs, e.breakMs, r.resolutionMs));
            QVERIFY(r.reserveMs > 0);
        }
        QVERIFY(journal(path(QStringLiteral("data/c"))).empty());
        const QString slow = QStringLiteral("alarm „Przełączenie dłuższe niż dopuszczalne”");
        QVERIFY(coll.saidPart(QStringLiteral("B: ") + slow));
        QVERIFY(!coll.saidPart(QStringLiteral("A: ") + slow));

        // The record as a spreadsheet gets it.
        QProcess tables;
        tables.start(test::binPath(QStringLiteral("qta504-tables")),
                     {QStringLiteral("transfers"), path(QStringLiteral("data/a"))});
        QVERIFY(tables.waitForFinished(10000));
        QCOMPARE(tables.exitCode(), 0);
        const QStringList csv = QString::fromUtf8(tables.readAllStandardOutput())
                                    .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(csv.size(), 2);
        QVERIFY(csv[1].contains(QStringLiteral(";N1;N2;")));
        coll.signal(SIGTERM);
        QCOMPARE(coll.finished(), 0);
    }

    // Killed with the load on the reserve: the next run closes the record
    // with the transfer it had measured and says why the rest is missing; the
    // load's return is not a transfer of its own.
    void killedMidTransfer() {
        auto a = sim(QStringLiteral("a"), "AAAAAA");
        QVERIFY(a->ready());
        const QString config = path(QStringLiteral("collector.ini"));
        writeFile(config,
                  "[collector]\nDataRoot=" + path("data").toUtf8() + "\n" + section("A", *a));
        const QString folder = path(QStringLiteral("data/a"));
        const QString state = folder + QStringLiteral("/rejestr/przelaczenie.json");
        Expected e;
        {
            Collector coll(config);
            QTRY_VERIFY2_WITH_TIMEOUT(
                coll.saidPart(QStringLiteral("A: sterownik AAAAAA odczytany")),
                qPrintable(coll.log()), 30000);
            QVERIFY(a->commandTaken("outage N1 40"));
            e = expected(*a);
            // On the reserve, as the collector has seen it.
            QTRY_VERIFY_WITH_TIMEOUT(
                a->logLines().contains(QStringLiteral("outage N1 +%1: active 2").arg(e.transferMs)),
                20000);
            const auto onReserve = [&state] {
                QFile f(state);
                return f.open(QIODevice::ReadOnly) && f.readAll().contains("\"toLine\":2");
            };
            QTRY_VERIFY_WITH_TIMEOUT(onReserve(), 10000);
            coll.signal(SIGKILL);
            QCOMPARE(coll.finished(), -1);
        }
        QVERIFY(journal(folder).empty());

        Collector again(config);
        QTRY_VERIFY2_WITH_TIMEOUT(journal(folder).size() == 1, qPrintable(again.log()), 30000);
        const TTransferRecord r = journal(folder).front();
        QCOMPARE(r.flags, TransferClosedByRestart | TransferNoReturn);
        QCOMPARE(r.toLine, 2);
        QVERIFY(near(r.transferMs, e.transferMs, r.resolutionMs));
        QCOMPARE(r.returnBreakMs, -1);
        QTRY_VERIFY(!QFile::exists(state)); // removed just after the row is written
        QTRY_VERIFY_WITH_TIMEOUT(again.saidPart(QStringLiteral("A: sterownik AAAAAA odczytany")),
                                 30000);
        again.signal(SIGTERM);
        QCOMPARE(again.finished(), 0);
        QCOMPARE(journal(folder).size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestCollectorTransfers)
#include "tst_collector_transfers.moc"
