// What broken or hostile Modbus TCP clients send the real collector, over
// raw sockets: requests cut, joined, refused or unanswerable, lying length
// fields, a client that never reads, too many connections. None of it costs
// another client anything.
#include "collectorproc.h"
#include "modbus/registermap.h"
#include "modbusraw.h"
#include "serverproc.h"
#include "simprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

using namespace qta::modbus;
using namespace qta::test;

namespace {
// Writes the collector's settings file whole, replacing any earlier one. A failed open is recorded
// by QVERIFY, which returns only from this helper, so the calling test goes on and fails at its
// later checks.
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}
} // namespace

// Drives the real collector through raw Modbus TCP sockets. A fresh temporary directory for each
// test function holds the simulator's files, the collector's settings and controller A's folder.
class TestModbusClients : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    // Valid only between init() and cleanup(), since dir_ is null outside them.
    QString path(const QString& name) const { return dir_->filePath(name); }

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() { dir_.reset(); }

    // What broken or hostile clients send costs no other client anything.
    void badClients() {
        SimProcess sim(path(QStringLiteral("s")), path(QStringLiteral("s.log")),
                       {"--period", "500", "--voltages", "230"});
        QVERIFY(sim.ready());
        // A port no one holds yet. It is written into the [modbus] Listen= key, so the collector
        // serves Modbus TCP there on the loopback address.
        const quint16 port = qta::test::freePort();
        const QString config = path(QStringLiteral("collector.ini"));
        // One controller, section A, reached through the simulator's link and keeping its files in
        // folder a. The Listen= line is what turns the Modbus server on.
        writeFile(config, "[modbus]\nListen=127.0.0.1:" + QByteArray::number(port) +
                              "\n[A]\nPort=" + sim.link().toUtf8() +
                              "\nFolder=" + path("a").toUtf8() + "\n");
        Collector coll(config);
        // Waits up to 20 s for the collector to log that controller A was read. Only then are
        // requests sent, so the checks below see the simulator's 230.
        QTRY_VERIFY_WITH_TIMEOUT(coll.saidPart(QStringLiteral("A: sterownik QTA1v2 odczytany")),
                                 20000);
        // A plain read of one input register. Later blocks reuse it as a probe: a reply of answer
        // bytes shows a connection still works.
        const QByteArray request = frame(1, 1, readInputs(0, 1));
        const int answer = 7 + 2 + 2; // header, function and byte count, one register

        // Two requests in one write, and one sent a byte at a time.
        {
            RawClient c(port);
            QVERIFY(c.connected());
            // Two frames go in one write. Both must be answered in order, as the transaction ids
            // show: 0001 at offset 0 and 0002 at offset answer.
            QVERIFY(c.send(frame(1, 1, readInputs(0, 1)) + frame(2, 1, readInputs(1, 1))));
            const QByteArray two = c.read(2 * answer);
            QCOMPARE(two.size(), 2 * answer);
            QCOMPARE(two.mid(0, 2), QByteArray::fromHex("0001"));
            QCOMPARE(two.mid(answer, 2), QByteArray::fromHex("0002"));
            // Offset 9 lies past the 7-byte header, the function code and the byte count, so it is
            // the first register's value.
            QCOMPARE(two.mid(9, 2), QByteArray::fromHex("00e6")); // 230 V
            const QByteArray third = frame(3, 1, readInputs(0, 1));
            // Each byte goes in its own write, so the server must keep a partial frame until the
            // rest arrives.
            for (char b : third)
                QVERIFY(c.send(QByteArray(1, b)));
            QCOMPARE(c.read(answer).left(2), QByteArray::fromHex("0003"));
            // Another protocol's frame is passed over; the next request is answered.
            QVERIFY(c.send(frame(4, 1, readInputs(0, 1), 1) + frame(5, 1, readInputs(0, 1))));
            // Only the second frame of the write is answered: the first reply read already carries
            // transaction 5.
            QCOMPARE(c.read(answer).left(2), QByteArray::fromHex("0005"));
            // A read with bytes too many: exception 3, the stream goes on.
            QVERIFY(c.send(frame(6, 1, readInputs(0, 1) + "xx")));
            // Nine bytes: the header with transaction 6, protocol 0, length 3 and unit 1, then
            // function 0x84 and code 3.
            QCOMPARE(c.read(9), QByteArray::fromHex("000600000003018403"));
        }

        // Requests the server refuses, each followed by a read: the refusal
        // (or nothing), then that read's answer, on one connection.
        {
            struct Row {
                const char* name;
                int unit;
                QByteArray pdu, reply; // reply empty: none
            };
            const auto hex = [](const char* h) { return QByteArray::fromHex(h); };
            // The number of discrete inputs the map holds. The row reading 2 from bits - 1 asks
            // for one input inside the map and one past its end.
            const int bits = spaceSize(Space::DiscreteInput);
            // Each refusal is the function with its high bit set plus one code byte. Code 3
            // answers counts of 0, counts over 2000 bits or 125 registers, and a read a byte
            // short. Reads past the map get code 2 and the other functions here code 1. Unit 200
            // gets 0x0b. A function that already has the high bit, or is 0xff, gets no reply.
            const std::vector<Row> rows = {
                {"coils, count 0", 1, readPdu(1, 0, 0), hex("8103")},
                {"coils, count 2001", 1, readPdu(1, 0, 2001), hex("8103")},
                {"coils, count 2000: none there", 1, readPdu(1, 0, 2000), hex("8102")},
                {"discrete, count 0", 1, readPdu(2, 0, 0), hex("8203")},
                {"discrete, count 2001", 1, readPdu(2, 0, 2001), hex("8203")},
                {"discrete, past the map", 1, readPdu(2, bits - 1, 2), hex("8202")},
                {"holding, count 0", 1, readPdu(3, 0, 0), hex("8303")},
                {"holding, count 126", 1, readPdu(3, 0, 126), hex("8303")},
                {"input, count 0", 1, readPdu(4, 0, 0), hex("8403")},
                {"input, count 126", 1, readPdu(4, 0, 126), hex("8403")},
                {"input, count 65535", 1, readPdu(4, 0, 65535), hex("8403")},
                {"input, 125 from 65535", 1, readPdu(4, 65535, 125), hex("8402")},
                {"input, a byte short", 1, hex("04000000"), hex("8403")},
                {"write coils, count 0", 1, hex("0f0000000000"), hex("8f01")},
                {"write registers, count 200", 1, hex("1000000000c800"), hex("9001")},
                {"mask write, cut", 1, hex("160000"), hex("9601")},
                {"read and write, counts 0", 1, hex("17000000000000000000"), hex("9701")},
                {"report server id", 1, hex("11"), hex("9101")},
                {"exception status", 1, hex("07"), hex("8701")},
                {"function 0", 1, hex("00"), hex("8001")},
                {"0x84 as a read", 1, readPdu(0x84, 0, 1), {}},
                {"an exception sent back", 1, hex("8401"), {}},
                {"0x80", 1, hex("80"), {}},
                {"0xff", 1, hex("ff0000"), {}},
                {"unknown unit, count 0", 200, readPdu(4, 0, 0), hex("840b")},
                {"unknown unit, 0x84", 200, readPdu(0x84, 0, 1), {}},
            };
            RawClient c(port);
            // Transaction ids rise by two per row from 0x100. The refused frame takes t and the
            // probe t + 1, so every reply names its request.
            int t = 0x100;
            for (const Row& r : rows) {
                QVERIFY(c.send(frame(t, r.unit, r.pdu) + frame(t + 1, 1, readInputs(0, 1))));
                const QByteArray refusal =
                    r.reply.isEmpty() ? QByteArray() : frame(t, r.unit, r.reply);
                // Reads exactly the refusal plus one answer. For a row with no reply, only the
                // answer is expected.
                const QByteArray got = c.read(int(refusal.size()) + answer);
                // frame(t + 1, 1, {}).left(2) is just the probe's transaction id. The check
                // therefore finds the probe's answer right after the refusal, with no byte more.
                // On failure the row's name and the bytes received are printed in hex.
                QVERIFY2(got.startsWith(refusal) &&
                             got.mid(refusal.size(), 2) == frame(t + 1, 1, {}).left(2) &&
                             got.size() == refusal.size() + answer,
                         qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(r.name),
                                                                 QLatin1String(got.toHex(' ')))));
                t += 2;
            }
        }

        // Ten reads with a bad count in one write: each refused at once. The
        // same client's next request, sent when the first refusal is back,
        // is answered; another client's reads meanwhile within 10 ms.
        {
            // bad floods the server with refused requests. other is a second connection whose
            // reads must not wait behind bad's.
            RawClient bad(port), other(port);
            QByteArray ten;
            for (int i = 0; i < 10; ++i)
                ten += frame(0x300 + i, 1, readPdu(4, 0, 0));
            const QByteArray refusal = frame(0x300, 1, QByteArray::fromHex("8403"));
            QElapsedTimer all;
            all.start();
            QVERIFY(bad.send(ten));
            // Only the first refusal is awaited before the follow-up goes out. The follow-up is
            // therefore sent as soon as the server has begun answering the ten.
            QByteArray got = bad.read(9);
            QVERIFY(got.startsWith(refusal));
            QVERIFY(bad.send(frame(0x3ff, 1, readInputs(0, 1))));
            // The rest of the replies: 10 × 9 + 11 = 101 bytes in all, less the 9 already read,
            // waiting up to 10 s.
            got += bad.read(10 * 9 + answer - int(got.size()), 10000);
            const double tenMs = double(all.nsecsElapsed()) / 1e6;
            QCOMPARE(got.size(), 10 * 9 + answer);
            // The tenth refusal sits at offset 81 with transaction 0x309. The ten were answered in
            // order, before the follow-up at offset 90.
            QCOMPARE(got.mid(9 * 9, 9), frame(0x309, 1, QByteArray::fromHex("8403")));
            QCOMPARE(got.mid(10 * 9, 2), QByteArray::fromHex("03ff"));

            constexpr int kRounds = 20;
            QList<double> waited;
            // In each round, bad sends ten more refused requests and other times one read sent
            // right after them.
            for (int round = 0; round < kRounds; ++round) {
                QVERIFY(bad.send(ten));
                QElapsedTimer t;
                t.start();
                QVERIFY(other.send(request));
                QCOMPARE(other.read(answer, 10000).size(), answer);
                waited << double(t.nsecsElapsed()) / 1e6;
            }
            // bad's replies went unread during the rounds. All 200 refusals must still arrive.
            QCOMPARE(bad.read(9 * 10 * kRounds).size(), 9 * 10 * kRounds);
            // After sorting, waited[10] is the median shown and last() is the slowest round, the
            // one held under 10 ms.
            std::sort(waited.begin(), waited.end());
            qInfo("ten bad reads and the next request: %.2f ms; another client's read "
                  "meanwhile: median %.2f ms, most %.2f ms",
                  tenMs, waited[kRounds / 2], waited.last());
            QVERIFY2(waited.last() < 10, qPrintable(QString::number(waited.last())));
        }

        // Streams that cannot be followed: closed, nothing answered.
        for (const QByteArray& bad :
             {frame(1, 1, {}, 0, 1), frame(1, 1, QByteArray(300, '\x04'))}) {
            // Each unreadable stream gets its own connection. Nothing comes back within 500 ms,
            // and the server closes the socket.
            RawClient c(port);
            QVERIFY(c.send(bad));
            QVERIFY(c.read(1, 500).isEmpty());
            QVERIFY(c.closedByPeer());
        }
        // Both streams log the same length-field message, one line each, so the count is exactly
        // 2. The wait lasts up to QTRY_VERIFY's default 5 s.
        QTRY_VERIFY(coll.linesWith(QStringLiteral("ramka nie do odczytania: pole długości")) == 2);

        // A client that never reads is dropped; another is answered meanwhile.
        {
            RawClient greedy(port, 4096);
            QVERIFY(greedy.connected());
            QByteArray many;
            // 400 reads of 125 registers. Each reply would be 7 + 2 + 250 = 259 bytes, over 100 kB
            // in all, none of it read.
            for (int i = 0; i < 400; ++i)
                many += frame(i, 1, readInputs(0, 125));
            QDeadlineTimer deadline(20000);
            while (!coll.saidPart(QStringLiteral("klient nie odbiera odpowiedzi")) &&
                   !deadline.hasExpired()) {
                // A negative result with EAGAIN only means nothing could be written now, so the
                // loop waits and tries again.
                const qint64 n = greedy.sendSome(many);
                if (n < 0 && errno != EAGAIN)
                    break; // dropped: the connection is reset
                QTest::qWait(10);
            }
            // The full line names the dropped address. On failure the collector's whole log is
            // printed.
            QTRY_VERIFY2(coll.saidPart(
                             QStringLiteral("rozłączono 127.0.0.1: klient nie odbiera odpowiedzi")),
                         qPrintable(coll.log()));
            RawClient other(port);
            QVERIFY(other.send(request));
            QCOMPARE(other.read(answer).size(), answer);
        }

        // Connections per address are limited; the ones beyond are closed at once.
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<RawClient>(port));
            QVERIFY(held.back()->send(request));
            QCOMPARE(held.back()->read(answer).size(), answer); // accepted and served
        }
        RawClient ninth(port);
        QVERIFY(ninth.closedByPeer());
        const QString refusal =
            QStringLiteral("odrzucono połączenie z 127.0.0.1 (już 8 połączeń z tego adresu)");
        QTRY_VERIFY(coll.linesWith(refusal) > 0);
        // A tenth attempt is closed too. Yet the count of refusal lines, checked right after,
        // stays at 1.
        RawClient tenth(port);
        QVERIFY(tenth.closedByPeer());
        QCOMPARE(coll.linesWith(refusal), 1);
    }
};

QTEST_GUILESS_MAIN(TestModbusClients)
#include "tst_modbus_clients.moc"
