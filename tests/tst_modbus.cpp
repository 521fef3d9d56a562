// The collector's Modbus TCP server: the register map against the installed
// CSV, the framing and the configuration as tables; then the real collector
// with simulated controllers, read by Debian's clients (pymodbus and mbpoll).
// What broken or hostile clients send: tst_modbus_clients.
#include "collector/collectorconfig.h"
#include "collectorproc.h"
#include "modbus/modbusframe.h"
#include "modbus/registermap.h"
#include "modbusraw.h"
#include "serverproc.h"
#include "simprocess.h"
#include "transfers/transferjournal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

using namespace qta::modbus;
using namespace qta::test;

namespace {

// Scans the whole map for the first point with this space and name. An unknown name stops the test
// run through qFatal, so a point renamed in the map fails loudly instead of giving a wrong
// address.
const TPoint& point(Space space, const QString& name) {
    for (const TPoint& p : registerMap())
        if (p.space == space && p.name == name)
            return p;
    qFatal("no point %s", qPrintable(name));
}
// ir, di and hr return the point's zero-based start address. For a two-word value the low word is
// at address + 1.
int ir(const QString& name) { return point(Space::InputRegister, name).address; }
int di(const QString& name) { return point(Space::DiscreteInput, name).address; }
int hr(const QString& name) { return point(Space::HoldingRegister, name).address; }

// Truncate replaces the whole file, so a config rewritten later in the same test never keeps the
// tail of the earlier, longer text.
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// The same installed CSV is checked against the compiled map and passed to the Python client, so
// both sides read one map.
QString mapCsvPath() { return qta::test::helperPath(QStringLiteral("modbus.csv")); }

// pymodbus, as an integrator's script would use it (tests/modbus_client.py).
QJsonObject client(quint16 port, const QStringList& args) {
    // Runs python3 with the script, the port, then the subcommand arguments. After 20 s, or when
    // stdout is not a JSON object, the caller gets an empty object. Its arrays are then empty and
    // the comparisons fail instead of hanging.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{qta::test::helperPath(QStringLiteral("modbus_client.py")),
                        QString::number(port)} +
                args);
    if (!p.waitForFinished(20000))
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}
// The "dump" reply carries "input", "discrete" and "holding" arrays, which the tests index
// directly by map address.
QJsonObject dump(quint16 port, int unit) {
    return client(port, {QStringLiteral("dump"), QString::number(unit), mapCsvPath()});
}

// mbpoll as an integrator types it: one poll, 1-based references.
struct Mbpoll {
    // Stays -1 when mbpoll does not finish within 20 s, so a hang can never pass as the expected
    // exit code 0.
    int exitCode = -1;
    QString output;
    // The first number after each "[ref]:" in the output, in the order mbpoll prints them.
    QList<int> values;
};
Mbpoll mbpoll(quint16 port, const QStringList& args) {
    QProcess p;
    // Merged channels put mbpoll's error text in output next to the values, which the
    // write-refusal check relies on.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("mbpoll"),
            QStringList{"-m", "tcp", "-p", QString::number(port), "-1"} + args);
    Mbpoll m;
    if (!p.waitForFinished(20000))
        return m;
    m.exitCode = p.exitCode();
    m.output = QString::fromUtf8(p.readAll());
    // MultilineOption lets ^ match at every line start, so each printed register line gives one
    // value. Making the regex static compiles it only once.
    static const QRegularExpression value(QStringLiteral(R"(^\[\d+\]:\s+(\d+))"),
                                          QRegularExpression::MultilineOption);
    for (auto it = value.globalMatch(m.output); it.hasNext();)
        m.values << it.next().captured(1).toInt();
    return m;
}

} // namespace

// Each test function gets a fresh temporary directory from init, and cleanup removes it. Configs,
// simulator links, logs and collector data therefore never carry over between tests or data rows.
class TestModbus : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    // Valid only between init and cleanup, while dir_ is set.
    QString path(const QString& name) const { return dir_->filePath(name); }

private Q_SLOTS:
    // Qt Test calls this before every test function and before every data row.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    // Resetting the pointer destroys the QTemporaryDir, which by default deletes the directory and
    // everything in it.
    void cleanup() { dir_.reset(); }

    // The installed CSV is the map the server answers from; no two points
    // share an address; values land where the map says, split and clamped.
    void map() {
        // A byte-for-byte comparison, so the file integrators read cannot drift from the map
        // compiled into the server.
        QFile f(mapCsvPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), registerMapCsv());
        QVERIFY(registerMapCsv().startsWith("\xEF\xBB\xBF"
                                            "adres;funkcja;rejestry;nazwa;"));

        // The key is (space, address) for every word a point covers. For example, a two-word point
        // at 10 takes 10 and 11, so another point at 11 in the same space fails and both names are
        // printed.
        QMap<QPair<int, int>, QString> taken;
        for (const TPoint& p : registerMap())
            for (int w = 0; w < p.words; ++w) {
                const auto key = qMakePair(int(p.space), p.address + w);
                QVERIFY2(!taken.contains(key), qPrintable(p.name + " / " + taken.value(key)));
                taken.insert(key, p.name);
            }

        TUnitState s;
        // The nine voltages map in order to U_N1_L1 through U_N3_L3. The 232 at index 1 is checked
        // at U_N1_L2, and the ninth value, 70000, cannot fit in 16 bits.
        s.voltages = {231, 232, 233, 0, 0, 0, 400, 0, 70000};
        s.identifier = QStringLiteral("QTA1v2");
        s.eventsCopied = 70000;       // past one register
        s.lastEventTime = 1765432100; // 2025-12-11
        s.faults = 0x81;
        s.frameAgeS = 3;
        s.link = true;
        // A bitmask indexed by AlarmKind; only the safety-breaker alarm is active.
        s.activeKinds = 1 << int(qta::AlarmKind::SafetyBreaker);
        s.konf.Uzbrajanie = 2.5; // tenths on the wire
        TImage im;
        // fillImage turns the unit state into the three address spaces that the server answers
        // from.
        fillImage(s, im);
        QCOMPARE(im.input[size_t(ir("U_N1_L2"))], quint16(232));
        QCOMPARE(im.input[size_t(ir("U_N3_L3"))], quint16(65535)); // held at the limit
        // Two characters per register, first character in the high byte. "QTA1v2" gives 'Q','T' in
        // Identyfikator_1 and 'v','2' in Identyfikator_3.
        QCOMPARE(im.input[size_t(ir("Identyfikator_1"))], quint16('Q' << 8 | 'T'));
        QCOMPARE(im.input[size_t(ir("Identyfikator_3"))], quint16('v' << 8 | '2'));
        // Two-word values put the high word first. 70000 = 1 × 65536 + 4464, so Zdarzenia holds 1
        // and the next register holds 4464.
        QCOMPARE(im.input[size_t(ir("Zdarzenia"))], quint16(1));
        QCOMPARE(im.input[size_t(ir("Zdarzenia")) + 1], quint16(70000 - 65536));
        // Reassembling high << 16 | low must return the exact time stored in the state.
        QCOMPARE(quint32(im.input[size_t(ir("Ostatnie_Zdarzenie_Czas"))]) << 16 |
                     im.input[size_t(ir("Ostatnie_Zdarzenie_Czas")) + 1],
                 quint32(1765432100));
        QCOMPARE(im.input[size_t(ir("Ostatnie_Zdarzenie_Nr"))], quint16(65535)); // none
        // faults = 0x81 sets bits 0 and 7, so both of those discrete inputs read 1.
        QCOMPARE(im.discrete[size_t(di("Awaria_bit_0"))], quint8(1));
        QCOMPARE(im.discrete[size_t(di("Awaria_bit_7"))], quint8(1));
        QCOMPARE(im.discrete[size_t(di("Wyjscie_Zasilone"))], quint8(0));
        QCOMPARE(im.discrete[size_t(di("Alarm_WylacznikBezpieczenstwa_Aktywny"))], quint8(1));
        // Uzbrajanie 2.5 divided by the point's scale of 0.1 gives 25 in T_On.
        QCOMPARE(im.holding[size_t(hr("T_On"))], quint16(25));
        QCOMPARE(point(Space::HoldingRegister, QStringLiteral("T_On")).scale, 0.1);

        // The transfers: after every address published before them, "none"
        // as its own value, a real figure never taken for it.
        QCOMPARE(ir("Przelaczenie_Czas"), ir("Alarmy_Priorytet") + 1);
        // The check covers the discrete space too: the overdue bit directly follows the last alarm
        // bit, so addresses published earlier keep their places.
        QCOMPARE(di("Proba_Zalegla"), di("Alarm_PrzelaczenieDlugie_Niepotwierdzony") + 1);
        // Joins two consecutive input registers high word first, the same order as the event time
        // above.
        const auto u32 = [&im](int a) {
            return quint32(im.input[size_t(a)]) << 16 | im.input[size_t(a) + 1];
        };
        QCOMPARE(u32(ir("Przelaczenie_Czas")), 0xffffffffu); // none yet
        QCOMPARE(u32(ir("Przelaczenie_Przerwa")), 0xffffffffu);
        QCOMPARE(u32(ir("Przelaczenia")), 0u);
        // Days since the last test use 65535 as "none", the 16-bit counterpart of 0xffffffff.
        QCOMPARE(im.input[size_t(ir("Dni_Od_Proby"))], quint16(65535));
        QCOMPARE(im.discrete[size_t(di("Proba_Zalegla"))], quint8(0));
        s.lastTransferMs = 6500;
        // 0xffffffff + 5 = 4294967300 does not fit in 32 bits.
        s.lastBreakMs = 0xffffffffLL + 5; // past 49 days: held below "none"
        s.transfers = 3;
        // Zero days must read as 0, not as "none", so a test done today stays visible.
        s.daysSinceTest = 0;
        s.testOverdue = true;
        // The same image is filled again from the changed state, so every checked point must be
        // rewritten rather than left from the first fill.
        fillImage(s, im);
        QCOMPARE(u32(ir("Przelaczenie_Czas")), 6500u);
        // 4294967300 is above 0xfffffffe, so it is clamped to 4294967294, one below the "none"
        // value.
        QCOMPARE(u32(ir("Przelaczenie_Przerwa")), 0xfffffffeu);
        QCOMPARE(u32(ir("Przelaczenia")), 3u);
        QCOMPARE(im.input[size_t(ir("Dni_Od_Proby"))], quint16(0));
        QCOMPARE(im.discrete[size_t(di("Proba_Zalegla"))], quint8(1));
    }

    // length is the number of bytes the frame takes from the buffer. It is compared only when the
    // kind is not Broken.
    void framing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("length");
        // A read request is 12 bytes: the 7-byte Modbus TCP header plus a 5-byte PDU (function,
        // start address, count).
        const QByteArray read = frame(1, 1, readInputs(0, 9));
        QTest::newRow("one request") << read << int(TFrame::Request) << 12;
        // Only the first frame is reported, with length 12, so the caller can drop those bytes and
        // call nextFrame again for the second.
        QTest::newRow("two in one read: the first") << read + read << int(TFrame::Request) << 12;
        // Six bytes do not complete the 7-byte header, and nine bytes cut the PDU short. Both wait
        // for more input and report no length.
        QTest::newRow("header only") << read.left(6) << int(TFrame::Incomplete) << 0;
        QTest::newRow("cut in the PDU") << read.left(9) << int(TFrame::Incomplete) << 0;
        // A foreign frame still reports its full length, 12, so a reader can step past it.
        QTest::newRow("another protocol")
            << frame(1, 1, readInputs(0, 9), 7) << int(TFrame::Foreign) << 12;
        // The header length counts the unit byte plus the PDU. A length of 1 leaves no function
        // code and 0 leaves not even the unit, so both are Broken.
        QTest::newRow("length 1") << frame(1, 1, {}, 0, 1) << int(TFrame::Broken) << 0;
        QTest::newRow("length 0") << frame(1, 1, {}, 0, 0) << int(TFrame::Broken) << 0;
        // Modbus caps the PDU at 253 bytes. 254 is refused, while 253 is accepted with 7 + 253 =
        // 260 bytes.
        QTest::newRow("body of 254 bytes")
            << frame(1, 1, QByteArray(254, '\x04')) << int(TFrame::Broken) << 0;
        QTest::newRow("body of 253 bytes")
            << frame(1, 1, QByteArray(253, '\x04')) << int(TFrame::Request) << 260;
        // A length the cap rules out is Broken at once rather than Incomplete, so the reader never
        // waits for bytes no valid frame could have.
        QTest::newRow("length says 0xffff")
            << frame(1, 1, readInputs(0, 1), 0, 0xffff) << int(TFrame::Broken) << 0;
    }
    // A Broken result must always carry a reason for the log; the other kinds must match the
    // expected length.
    void framing() {
        QFETCH(QByteArray, bytes);
        const TFrame f = nextFrame(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                   size_t(bytes.size()));
        QFETCH(int, kind);
        QFETCH(int, length);
        QCOMPARE(int(f.kind), kind);
        if (f.kind == TFrame::Broken)
            QVERIFY(!f.reason.isEmpty());
        else
            QCOMPARE(f.length, length);
    }

    // Unit identifiers and the [modbus] section: what each configuration
    // gives and what it says.
    void configuration_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("units"); // "A=1 B=2", 0 for not served
        QTest::addColumn<QString>("error"); // a part of the one error, empty: none
        QTest::addColumn<bool>("server");
        // Two minimal sections at positions 1 and 2 with no unit identifiers given.
        const QByteArray ab = "[A]\nPort=/dev/a\nFolder=a\n[B]\nPort=/dev/b\nFolder=b\n";
        const auto row = [](const char* name, const QByteArray& ini, const char* units,
                            const char* error, bool server) {
            QTest::newRow(name) << ini << QString::fromUtf8(units) << QString::fromUtf8(error)
                                << server;
        };
        // Without Jednostka= a controller's unit is its 1-based position. With no [modbus] section
        // the server stays off.
        row("positions, no server", ab, "A=1 B=2", "", false);
        row("empty section: the default address", "[modbus]\n" + ab, "A=1 B=2", "", true);
        row("given", "[A]\nPort=/dev/a\nFolder=a\nJednostka=17\n[B]\nPort=/dev/b\nFolder=b\n",
            "A=17 B=2", "", false);
        // B's given 1 equals A's position. Both units become 0, so neither is served, and exactly
        // one error names the clash.
        row("given equals another's position",
            "[A]\nPort=/dev/a\nFolder=a\n[B]\nPort=/dev/b\nFolder=b\nJednostka=1\n", "A=0 B=0",
            "tę samą Jednostka=1", false);
        // 248 is past the accepted range. A non-number gets the same "poza zakresem" message.
        row("out of range", "[A]\nPort=/dev/a\nFolder=a\nJednostka=248\n", "A=0",
            "Jednostka=248 poza zakresem", false);
        row("not a number", "[A]\nPort=/dev/a\nFolder=a\nJednostka=pierwszy\n", "A=0",
            "Jednostka=pierwszy poza zakresem", false);
        // A without Port= is dropped, yet B still gets 2: positions count the refused section too.
        row("a refused section keeps its place", "[A]\nFolder=a\n[B]\nPort=/dev/b\nFolder=b\n",
            "B=2", "[A]: brak Port=", false);
        // Any error in [modbus] leaves the server off while the controllers' units are unaffected.
        row("Listen= a name", "[modbus]\nListen=localhost:1502\n" + ab, "A=1 B=2",
            "[modbus] Listen=: „localhost:1502” nie jest adresem", false);
        row("Listen= port 0", "[modbus]\nListen=127.0.0.1:0\n" + ab, "A=1 B=2",
            "nie jest adresem i portem", false);
        row("Allow= a name", "[modbus]\nAllow=10.0.0.0/8, bms.local\n" + ab, "A=1 B=2",
            "[modbus] Allow=: „bms.local”", false);
    }
    // Parses the written ini and lists controllers as "name=unit" in file order. When error is
    // non-empty, exactly one error must contain it.
    void configuration() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, units);
        QFETCH(QString, error);
        QFETCH(bool, server);
        const QString file = path(QStringLiteral("c.ini"));
        writeFile(file, ini);
        const qta::TCollectorConfig c = qta::readCollectorConfig(file);
        QStringList got;
        for (const auto& e : c.controllers)
            got << QStringLiteral("%1=%2").arg(e.name).arg(e.unit);
        QCOMPARE(got.join(u' '), units);
        if (error.isEmpty())
            QVERIFY2(c.errors.isEmpty(), qPrintable(c.errors.join(u'\n')));
        else
            QVERIFY2(c.errors.size() == 1 && c.errors.constFirst().contains(error),
                     qPrintable(c.errors.join(u'\n')));
        QCOMPARE(c.modbus.enabled, server);
        if (server)
            QCOMPARE(c.modbus.listen.text(), QStringLiteral("127.0.0.1:1502"));
    }

    // Three simulated controllers read by pymodbus and mbpoll: each unit's
    // values are its simulator's, writes and strangers are refused, a fault
    // and a lost link show as they happen, every row of the CSV answers.
    void threeControllers() {
        // u is the nine voltages the collector must publish, and unit is the identifier each
        // controller is expected to answer on.
        struct Sim {
            QString name, id;
            QStringList args;
            std::array<int, 9> u;
            int unit;
        };
        // B is given one voltage and expected to show 240 on all nine registers.
        const std::vector<Sim> sims = {
            {"A",
             "AAA111",
             {"--voltages", "231,232,233,220,221,222,0,0,0", "--states", "3,1,0"},
             {231, 232, 233, 220, 221, 222, 0, 0, 0},
             1},
            {"B",
             "BBB222",
             {"--voltages", "240", "--program", "3", "--active", "2"},
             {240, 240, 240, 240, 240, 240, 240, 240, 240},
             12},
            {"C",
             "CCC333",
             {"--voltages", "199,200,201,202,203,204,205,206,207", "--events", "5"},
             {199, 200, 201, 202, 203, 204, 205, 206, 207},
             3},
        };
        std::vector<std::unique_ptr<SimProcess>> procs;
        QByteArray sections;
        for (const Sim& s : sims) {
            // Each simulator gets a link path and a log under the temporary directory, a 500 ms
            // period and its own identifier.
            procs.push_back(std::make_unique<SimProcess>(
                path(s.name), path(s.name + QStringLiteral(".log")),
                QStringList{"--period", "500", "--id", s.id} + s.args));
            QVERIFY(procs.back()->ready());
            sections += "[" + s.name.toUtf8() + "]\nPort=" + procs.back()->link().toUtf8() + "\n";
            // Jednostka= is written only when the unit differs from the 1-based position. A (1 at
            // 1) and C (3 at 3) get none, and B (12 at 2) gets Jednostka=12.
            if (s.unit != int(procs.size()))
                sections += "Jednostka=" + QByteArray::number(s.unit) + "\n";
        }
        const quint16 port = qta::test::freePort();
        const QString config = path(QStringLiteral("collector.ini"));
        // The header ends inside [modbus], so a line appended to it later, such as Allow=, belongs
        // to that section.
        const QByteArray head = "[collector]\nDataRoot=" + path("data").toUtf8() +
                                "\n[modbus]\nListen=127.0.0.1:" + QByteArray::number(port) + "\n";
        writeFile(config, head + sections);
        // A's transfer journal from earlier runs: a test 45 days ago (so
        // overdue), then an outage whose break the replies did not prove.
        QVERIFY(QDir().mkpath(path("data/A/rejestr")));
        {
            // Written before the collector starts so it is found at startup. The scope closes the
            // journal first.
            qta::TTransferJournal j(path("data/A/rejestr/przelaczenia.dbf"));
            j.open();
            qta::TTransferRecord r;
            // Forty-five days and one minute ago, so Dni_Od_Proby reads 45 and the test counts as
            // overdue.
            r.start = QDateTime::currentDateTime().addDays(-45).addSecs(-60);
            r.fromLine = 1;
            r.toLine = 2;
            r.transferMs = 6000;
            r.breakMs = 4000;
            r.kind = qta::TransferKind::Test;
            j.append(r);
            // The newest record: 7500 ms transfer, break -1 (unproven) and kind Undetermined. The
            // last transfer therefore reads 7500, the break reads "none", and the count is 2.
            r.start = QDateTime::currentDateTime().addDays(-2);
            r.transferMs = 7500;
            r.breakMs = -1;
            r.kind = qta::TransferKind::Undetermined;
            j.append(r);
        }
        Collector coll(config);
        // Each controller must be read within 30 s before any Modbus client connects, or the log
        // is printed.
        for (const Sim& s : sims)
            QTRY_VERIFY2_WITH_TIMEOUT(coll.saidPart(s.name + QStringLiteral(": sterownik ") + s.id +
                                                    QStringLiteral(" odczytany")),
                                      qPrintable(coll.log()), 30000);
        QVERIFY(
            coll.said(QStringLiteral("qta504d: Modbus TCP: nasłuchuję na 127.0.0.1:%1").arg(port)));

        // Every configured unit must answer with all three spaces and carry only its own
        // simulator's values.
        for (const Sim& s : sims) {
            const QJsonObject d = dump(port, s.unit);
            const QJsonArray in = d[QLatin1String("input")].toArray();
            const QJsonArray bits = d[QLatin1String("discrete")].toArray();
            const QJsonArray hold = d[QLatin1String("holding")].toArray();
            QVERIFY2(!in.isEmpty() && !bits.isEmpty() && !hold.isEmpty(),
                     qPrintable(QJsonDocument(d).toJson()));
            // The first nine input registers, addresses 0 to 8, are the voltages.
            for (int i = 0; i < 9; ++i)
                QCOMPARE(in[i].toInt(), s.u[size_t(i)]);
            QCOMPARE(in[ir("Polaczenie")].toInt(), 1);
            // With a 500 ms period the data should be at most 2 s old.
            QVERIFY(in[ir("Wiek_Danych")].toInt() <= 2);
            QString id;
            // Rebuilds the identifier high byte first, the reverse of the packing checked in
            // map().
            for (const char* w : {"Identyfikator_1", "Identyfikator_2", "Identyfikator_3"}) {
                const int v = in[ir(QLatin1String(w))].toInt();
                id += QChar(v >> 8);
                id += QChar(v & 0xff);
            }
            QCOMPARE(id, s.id);
            QCOMPARE(hold[hr("Ustawienia_Odczytane")].toInt(), 1);
            QCOMPARE(hold[hr("N1_U_Min")].toInt(), 195); // the simulator's default limits
            QCOMPARE(hold[hr("N3_U_Max")].toInt(), 253);
            QCOMPARE(bits[di("Polaczenie")].toInt(), 1);
            QCOMPARE(bits[di("Awaria_bit_7")].toInt(), 0);
        }
        {
            // A's --states 3,1,0 appear in Stan_N1 to Stan_N3.
            const QJsonArray a = dump(port, 1)[QLatin1String("input")].toArray();
            QCOMPARE(a[ir("Stan_N1")].toInt(), 3);
            QCOMPARE(a[ir("Stan_N2")].toInt(), 1);
            QCOMPARE(a[ir("Stan_N3")].toInt(), 0);
            const QJsonArray b = dump(port, 12)[QLatin1String("input")].toArray();
            QCOMPARE(b[ir("Program")].toInt(), 3);
            QCOMPARE(b[ir("Aktywna_Linia")].toInt(), 2);
            // C's five events are copied asynchronously, so the low word is retried for up to 15
            // s. After that the last event number reads 4.
            QTRY_COMPARE_WITH_TIMEOUT(
                dump(port, 3)[QLatin1String("input")].toArray()[ir("Zdarzenia") + 1].toInt(), 5,
                15000);
            const QJsonArray c = dump(port, 3)[QLatin1String("input")].toArray();
            QCOMPARE(c[ir("Ostatnie_Zdarzenie_Nr")].toInt(), 4);
            QVERIFY(c[ir("Ostatnie_Zdarzenie_Kod")].toInt() != 65535);
            // The transfers: A's journal as it was found, B without one.
            const QJsonArray aBits = dump(port, 1)[QLatin1String("discrete")].toArray();
            // 7500 fits in the low word, so the high word is 0.
            QCOMPARE(a[ir("Przelaczenie_Czas")].toInt(), 0);
            QCOMPARE(a[ir("Przelaczenie_Czas") + 1].toInt(), 7500);
            QCOMPARE(a[ir("Przelaczenie_Przerwa")].toInt(), 65535); // not proven
            QCOMPARE(a[ir("Przelaczenie_Przerwa") + 1].toInt(), 65535);
            QCOMPARE(a[ir("Przelaczenia") + 1].toInt(), 2);
            QCOMPARE(a[ir("Dni_Od_Proby")].toInt(), 45);
            QCOMPARE(aBits[di("Proba_Zalegla")].toInt(), 1);
            // B has no journal: "none" values, a count of 0, no known test and no overdue bit.
            QCOMPARE(b[ir("Przelaczenie_Czas")].toInt(), 65535);
            QCOMPARE(b[ir("Przelaczenia") + 1].toInt(), 0);
            QCOMPARE(b[ir("Dni_Od_Proby")].toInt(), 65535);
            QCOMPARE(
                dump(port, 12)[QLatin1String("discrete")].toArray()[di("Proba_Zalegla")].toInt(),
                0);
        }

        // As an integrator types it: the voltages by unit identifier, a write refused.
        for (const Sim& s : sims) {
            // -t 3 reads input registers. -r 1 is mbpoll's 1-based reference for map address 0, so
            // -c 9 returns the nine voltages.
            const Mbpoll read = mbpoll(port, {"-a", QString::number(s.unit), "-t", "3", "-r", "1",
                                              "-c", "9", "127.0.0.1"});
            QCOMPARE(read.exitCode, 0);
            QCOMPARE(read.values, QList<int>(s.u.begin(), s.u.end()));
        }
        // Writing 5 to a holding register must end with a Modbus exception and a non-zero exit.
        const Mbpoll write = mbpoll(port, {"-a", "1", "-t", "4", "-r", "1", "127.0.0.1", "5"});
        QVERIFY2(write.exitCode != 0 && write.output.contains(QStringLiteral("Illegal function")),
                 qPrintable(write.output));

        // Every write function, addresses past the map, an unknown unit.
        const QJsonObject r =
            client(port, {QStringLiteral("refusals"), QStringLiteral("1"), mapCsvPath()});
        // Exception codes: 1 for every write function, 2 for addresses past the map and for coils,
        // 11 for an unknown unit. toInt(-1) makes a missing key fail.
        const QList<QPair<const char*, int>> expected = {
            {"write_coil", 1},      {"write_register", 1}, {"write_coils", 1},
            {"write_registers", 1}, {"mask_write", 1},     {"read_write", 1},
            {"past_input", 2},      {"past_discrete", 2},  {"past_holding", 2},
            {"coils", 2},           {"unknown_unit", 11},  {"after", 0}};
        for (const auto& [name, code] : expected)
            QVERIFY2(r[QLatin1String(name)].toInt(-1) == code,
                     qPrintable(QStringLiteral("%1: %2")
                                    .arg(QLatin1String(name))
                                    .arg(r[QLatin1String(name)].toInt(-1))));

        // Every row of the installed map answers.
        const QJsonObject rows =
            client(port, {QStringLiteral("csv"), QStringLiteral("12"), mapCsvPath()});
        // The "csv" pass reads every row of the installed map from unit 12, and no row may fail.
        QCOMPARE(rows[QLatin1String("rows")].toInt(), int(registerMap().size()));
        QVERIFY2(rows[QLatin1String("failed")].toArray().isEmpty(),
                 qPrintable(QJsonDocument(rows).toJson()));

        // A safety-breaker trip: the fault byte, its bit and its alarm follow.
        QVERIFY(procs[1]->commandTaken("awaria 128"));
        // The lambda runs anew on every retry, so all conditions must hold within one and the same
        // dump.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QJsonObject d = dump(port, 12);
                const QJsonArray in = d[QLatin1String("input")].toArray();
                const QJsonArray bits = d[QLatin1String("discrete")].toArray();
                return in.size() > 0 && in[ir("Awaria")].toInt() == 128 &&
                       bits[di("Awaria_bit_7")].toInt() == 1 &&
                       bits[di("Alarm_WylacznikBezpieczenstwa_Aktywny")].toInt() == 1 &&
                       bits[di("Alarm_WylacznikBezpieczenstwa_Niepotwierdzony")].toInt() == 1 &&
                       in[ir("Alarmy_Priorytet")].toInt() == 2 &&
                       in[ir("Alarmy_Niepotwierdzone")].toInt() >= 1;
            }(),
            5000);

        // A lost link: held values, the link register 0, the age growing.
        QVERIFY(procs[0]->commandTaken("silent on"));
        QTRY_VERIFY_WITH_TIMEOUT(
            dump(port, 1)[QLatin1String("input")].toArray()[ir("Polaczenie")].toInt(-1) == 0,
            10000);
        const QJsonArray held = dump(port, 1)[QLatin1String("input")].toArray();
        // The last value read before the silence stays published, with Polaczenie at 0 and the age
        // still growing.
        QCOMPARE(held[ir("U_N1_L1")].toInt(), 231);
        QVERIFY(held[ir("Wiek_Danych")].toInt() >= 2);

        // Allow= without the loopback: refused at accept, said once.
        writeFile(config, head + "Allow=10.0.0.0/8, fd00::/8\n" + sections);
        // SIGHUP rereads the config. A second "nasłuchuję" line shows the reload has taken effect.
        coll.signal(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(coll.linesWith(QStringLiteral("Modbus TCP: nasłuchuję")) == 2,
                                 10000);
        // Two refused connections, neither of which returns an input array.
        for (int i = 0; i < 2; ++i) {
            const QJsonObject refused = dump(port, 1);
            QVERIFY(!refused.contains(QLatin1String("input")) ||
                    !refused[QLatin1String("input")].isArray());
        }
        const QString refusal =
            QStringLiteral("Modbus TCP: odrzucono połączenie z 127.0.0.1 (adres spoza Allow=)");
        // Two refusals from one address still produce exactly one log line.
        QTRY_VERIFY(coll.linesWith(refusal) > 0);
        QCOMPARE(coll.linesWith(refusal), 1);
    }
};

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestModbus)
#include "tst_modbus.moc"
