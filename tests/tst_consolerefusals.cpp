// Refused requests of signed-in users in the site console's activity log.
// Without a server: the refusals of a kind counted by the minute on a clock
// of the test's (the first at once, the rest as one line with their count,
// written when the minute ends or at flush). Against a real collector (plain
// HTTP on the loopback; a controller it cannot reach, as none is needed):
// every kind of refused request as one table with the record each must
// leave, and requests that must leave none; a loop of 100 refusals counted
// (the collector's minute shortened to 3 s by its test seam
// QTA504D_REFUSAL_MINUTE_MS); the counts waiting written at SIGTERM by a
// collector with the real minute.
#include "collectorproc.h"
#include "rawhttp.h"
#include "serverproc.h"
#include "waituntil.h"
#include "web/activitylog.h"
#include "web/refusallog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <map>

using namespace qta::web;
using namespace qta::test;
using namespace Qt::StringLiterals;

namespace {

// Adds a console user through the collector's command line.
bool addUser(const QString& config, const QString& user, const QString& role,
             const QByteArray& password) {
    QProcess add;
    add.start(binPath(QStringLiteral("qta504d")),
              {QStringLiteral("--config"), config, QStringLiteral("--user"), QStringLiteral("add"),
               user, QStringLiteral("--role"), role});
    add.write(password + "\n");
    add.closeWriteChannel();
    return add.waitForFinished(10000) && add.exitCode() == 0;
}

// A collector's configuration in `dir`: its data in dir/dane, one controller
// on `port` (a path nothing is at will do), the console on `host`.
QString writeConfig(const QString& dir, const QByteArray& port, const QByteArray& host) {
    const QString config = QDir(dir).filePath(QStringLiteral("collector.ini"));
    QDir(dir).mkdir(QStringLiteral("dane"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("[collector]\nDataRoot=" + QDir(dir).filePath(QStringLiteral("dane")).toUtf8() +
            "\n[N1]\nPort=" + port + "\n[web]\nListen=" + host + "\n");
    return config;
}

// The activity log's records, oldest first.
std::vector<TActivityRecord> activityOf(const QString& dataDir) {
    TActivityLog::TPage p =
        TActivityLog(QDir(dataDir).filePath(TActivityLog::fileName())).readPage(0, 100000);
    std::reverse(p.records.begin(), p.records.end());
    return p.records;
}

QByteArray passwordOf(const QString& user) { return user.toUtf8() + "-haslo-1"; }

struct Session {
    QByteArray cookie, csrf;
};

// A new session of `user`; empty when the sign-in failed.
Session signIn(quint16 port, const QByteArray& host, const QString& user) {
    const QByteArray body =
        R"({"user":")" + user.toUtf8() + R"(","password":")" + passwordOf(user) + R"("})";
    const QByteArray a =
        exchange(port, "POST /api/login HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const qsizetype at = a.indexOf("qta_sesja=");
    if (statusOf(a) != 200 || at < 0)
        return {};
    const QJsonObject o = QJsonDocument::fromJson(a.mid(a.indexOf("\r\n\r\n") + 4)).object();
    return {a.mid(at + 10, 64), o.value(u"csrf").toString().toLatin1()};
}

} // namespace

class TstConsoleRefusals : public QObject {
    Q_OBJECT
    static constexpr qint64 kMinuteMs = 3000; // the collector's, by its test seam
    QTemporaryDir dir_;
    std::unique_ptr<Collector> collector_;
    quint16 port_ = 0;
    QByteArray host_;
    std::map<QString, Session> sessions_; // by user
    QString data() const { return dir_.filePath(QStringLiteral("dane")); }
    QByteArray request(const QByteArray& raw) { return exchange(port_, raw); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        port_ = freePort();
        host_ = "127.0.0.1:" + QByteArray::number(port_);
        const QString config =
            writeConfig(dir_.path(), dir_.filePath(QStringLiteral("nie-ma")).toUtf8(), host_);
        QVERIFY(!config.isEmpty());
        const std::pair<const char*, const char*> users[] = {
            {"jan", "operator"}, {"ewa", "viewer"}, {"ola", "viewer"}, {"ala", "admin"}};
        for (const auto& [user, role] : users)
            QVERIFY(addUser(config, QLatin1String(user), QLatin1String(role),
                            passwordOf(QLatin1String(user))));
        qputenv("QTA504D_REFUSAL_MINUTE_MS", QByteArray::number(kMinuteMs));
        collector_ = std::make_unique<Collector>(config);
        qunsetenv("QTA504D_REFUSAL_MINUTE_MS");
        QVERIFY(waitUntil([&] { return collector_->saidPart(QStringLiteral("konsola: http://")); },
                          10000));
        for (const auto& [user, role] : users) {
            sessions_[QLatin1String(user)] = signIn(port_, host_, QLatin1String(user));
            QVERIFY(!sessions_[QLatin1String(user)].cookie.isEmpty());
        }
    }
    void cleanupTestCase() { collector_.reset(); }

    // 100 refusals in a second: the first written at once, the other 99 as
    // one line when its minute ends; other kinds each at once. Then a loop
    // going on for minutes: a line a minute, the counts adding up.
    void refusalsCountedByMinute() {
        qint64 now = 1000;
        std::vector<std::pair<qint64, TActivityRecord>> lines;
        TRefusalLog log([&](const TActivityRecord& r) { lines.push_back({now, r}); });
        log.setClock([&] { return now; });
        const TRefusal ewa{QStringLiteral("ewa"),         QStringLiteral("192.0.2.7"),
                           QStringLiteral("lista sesji"), {},
                           QStringLiteral("rola viewer"), {}};
        TRefusal token = ewa, jan = ewa;
        token.reason = QStringLiteral("brak tokenu");
        jan.user = QStringLiteral("jan");
        const auto counts = [&](const TRefusal& kind) {
            int sum = 0;
            for (const auto& [at, r] : lines)
                if (r.user == kind.user && r.details.startsWith(kind.reason) &&
                    r.action == kind.action && r.result == kRefused)
                    sum += r.count;
            return sum;
        };

        for (int i = 0; i < 100; ++i, now += 10)
            log.refused(ewa);
        QCOMPARE(int(lines.size()), 1);
        QCOMPARE(lines[0].second.details, QStringLiteral("rola viewer"));
        QCOMPARE(lines[0].second.count, 1);
        QCOMPARE(log.waiting(), 99);
        log.refused(token);
        log.refused(jan);
        QCOMPARE(int(lines.size()), 3);
        now = 1000 + TRefusalLog::kMinuteMs - 1;
        log.flushDue();
        QCOMPARE(int(lines.size()), 3);
        now = 1000 + TRefusalLog::kMinuteMs;
        log.flushDue();
        QCOMPARE(int(lines.size()), 4);
        const TActivityRecord& repeats = lines.back().second;
        QCOMPARE(repeats.count, 99);
        QVERIFY2(repeats.details.startsWith(QStringLiteral("rola viewer; powtórzenia od ")),
                 qPrintable(repeats.details));
        QCOMPARE(counts(ewa), 100);
        QCOMPARE(log.waiting(), 0);

        // Quiet for a minute: the next is written at once again.
        now += TRefusalLog::kMinuteMs;
        log.flushDue();
        log.refused(ewa);
        QCOMPARE(lines.back().second.count, 1);
        QCOMPARE(counts(ewa), 101);

        // Every 700 ms for five minutes, the timer's turns among them.
        int sent = 101;
        for (const qint64 end = now + 5 * TRefusalLog::kMinuteMs; now < end; now += 700) {
            log.refused(ewa);
            ++sent;
            log.flushDue();
        }
        qint64 last = -TRefusalLog::kMinuteMs;
        for (const auto& [at, r] : lines)
            if (r.user == u"ewa" && r.details.startsWith(ewa.reason)) {
                QVERIFY2(at - last >= TRefusalLog::kMinuteMs, qPrintable(QString::number(at)));
                last = at;
            }
        log.flush();
        QCOMPARE(counts(ewa), sent);
    }

    // What waits is written by flush() (stopping, SIGTERM) whatever is left of
    // its minute; the line keeps the first one's object and address and says
    // when others came from elsewhere.
    void refusalsWrittenAtFlush() {
        qint64 now = 0;
        std::vector<TActivityRecord> lines;
        {
            TRefusalLog log([&](const TActivityRecord& r) { lines.push_back(r); });
            log.setClock([&] { return now; });
            TRefusal r{QStringLiteral("jan"),
                       QStringLiteral("192.0.2.7"),
                       QStringLiteral("potwierdzenie alarmu"),
                       QStringLiteral("N1: awaria7"),
                       QStringLiteral("obce pochodzenie"),
                       QStringLiteral("https://obca.example")};
            log.refused(r);
            r.object = QStringLiteral("N1: awaria3");
            log.refused(r);
            r.address = QStringLiteral("192.0.2.8");
            log.refused(r);
            QCOMPARE(int(lines.size()), 1);
            QCOMPARE(lines[0].details, QStringLiteral("obce pochodzenie: https://obca.example"));
            now = 5000;
            log.flush();
            QCOMPARE(int(lines.size()), 2);
            QCOMPARE(lines[1].count, 2);
            QCOMPARE(lines[1].object, QStringLiteral("N1: awaria3"));
            QCOMPARE(lines[1].address, QStringLiteral("192.0.2.7"));
            QVERIFY2(lines[1].details.endsWith(QStringLiteral("; także z innych adresów")),
                     qPrintable(lines[1].details));
            // Flushed, the next of the kind still waits for the minute after it.
            log.refused(r);
            QCOMPARE(int(lines.size()), 2);
        } // gone without flush(): its destructor writes what waits
        QCOMPARE(int(lines.size()), 3);
        QCOMPARE(lines[2].count, 1);
    }

    // Every kind of refused request of a signed-in user leaves its record,
    // the first of its kind before the answer; what is no refusal of a
    // signed-in user (no session, a foreign origin without a live cookie, an
    // unknown controller, an admin's own requests) leaves none.
    void refusalsAreRecorded_data() {
        QTest::addColumn<QString>("user");      // whose cookie goes along; empty: none
        QTest::addColumn<QByteArray>("method"); // GET, POST, or WS: the WebSocket handshake
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("origin"); // "own", "none" or an origin
        QTest::addColumn<QByteArray>("token");  // "own", "none" or a token
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("action"); // the record's; empty: no record
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("details");
        const QByteArray foreign = "https://obca.example";
        const QString fromForeign = QStringLiteral("obce pochodzenie: https://obca.example");
        struct Call {
            const char* method;
            const char* path;
            const char* action;
        };
        const Call adminOnly[] = {{"GET", "/api/sessions", "lista sesji"},
                                  {"GET", "/api/activity", "dziennik aktywności"},
                                  {"GET", "/api/activity.csv", "eksport dziennika aktywności"},
                                  {"POST", "/api/sessions/end", "zakończenie sesji"},
                                  {"GET", "/admin", "strona administracji"}};
        for (const auto& [user, role] : {std::pair{"jan", "operator"}, std::pair{"ewa", "viewer"}})
            for (const Call& c : adminOnly)
                QTest::addRow("%s (%s): %s %s", user, role, c.method, c.path)
                    << QString::fromLatin1(user) << QByteArray(c.method) << QByteArray(c.path)
                    << QByteArray("own") << QByteArray("own") << 403 << QString::fromUtf8(c.action)
                    << QString() << QStringLiteral("rola %1").arg(QLatin1String(role));
        const Call operatorOnly[] = {{"POST", "/api/ack", "potwierdzenie alarmu"},
                                     {"POST", "/api/ack-all", "potwierdzenie wszystkich alarmów"},
                                     {"POST", "/api/shelve", "wyciszenie alarmu na 1 h"},
                                     {"POST", "/api/remark", "uwaga w rejestrze zdarzeń"},
                                     {"GET", "/api/report?c=N1&od=2026-10-01", "raport PDF"}};
        const QString objects[] = {"N1: awaria7", "N1", "N1: awaria7", "N1: wiersz 1",
                                   "N1: 2026-10-01 – "};
        for (int i = 0; i < 5; ++i)
            QTest::addRow("ewa (viewer): %s %s", operatorOnly[i].method, operatorOnly[i].path)
                << QStringLiteral("ewa") << QByteArray(operatorOnly[i].method)
                << QByteArray(operatorOnly[i].path) << QByteArray("own") << QByteArray("own") << 403
                << QString::fromUtf8(operatorOnly[i].action) << objects[i]
                << QStringLiteral("rola viewer");
        QTest::newRow("POST without the token")
            << "jan"
            << "POST"_ba
            << "/api/ack-all"_ba
            << "own"_ba
            << "none"_ba << 403 << "potwierdzenie wszystkich alarmów"
            << "N1"
            << "brak tokenu";
        QTest::newRow("POST with another token")
            << "jan"
            << "POST"_ba
            << "/api/ack-all"_ba
            << "own"_ba << QByteArray(64, '0') << 403 << "potwierdzenie wszystkich alarmów"
            << "N1"
            << "nieprawidłowy token";
        QTest::newRow("POST from another origin")
            << "jan"
            << "POST"_ba
            << "/api/ack"_ba << foreign << "own"_ba << 403 << "potwierdzenie alarmu"
            << "N1: awaria7" << fromForeign;
        QTest::newRow("POST without Origin") << "jan"
                                             << "POST"_ba
                                             << "/api/shelve"_ba
                                             << "none"_ba
                                             << "own"_ba << 403 << "wyciszenie alarmu na 1 h"
                                             << "N1: awaria7"
                                             << "brak nagłówka Origin";
        QTest::newRow("POST to no function, without the token")
            << "jan"
            << "POST"_ba
            << "/api/nie-ma"_ba
            << "own"_ba
            << "none"_ba << 403 << "nieznana funkcja"
            << ""
            << "brak tokenu";
        QTest::newRow("sign-in from another origin, with a live cookie")
            << "jan"
            << "POST"_ba
            << "/api/login"_ba << foreign << "none"_ba << 403 << "logowanie"
            << "" << fromForeign;
        for (const char* user : {"jan", "ewa"})
            QTest::addRow("WebSocket of %s from another origin", user)
                << QString::fromLatin1(user) << "WS"_ba
                << "/ws"_ba << foreign << "none"_ba << 403 << "widok na żywo (WebSocket)"
                << "" << fromForeign;

        QTest::newRow("no record: WebSocket from another origin, no cookie")
            << ""
            << "WS"_ba
            << "/ws"_ba << foreign << "none"_ba << 403 << ""
            << ""
            << "";
        QTest::newRow("no record: POST from another origin, no cookie")
            << ""
            << "POST"_ba
            << "/api/ack"_ba << foreign << "none"_ba << 403 << ""
            << ""
            << "";
        QTest::newRow("no record: admin's API, no cookie") << ""
                                                           << "GET"_ba
                                                           << "/api/sessions"_ba
                                                           << "own"_ba
                                                           << "none"_ba << 401 << ""
                                                           << ""
                                                           << "";
        QTest::newRow("no record: unknown controller") << "ewa"
                                                       << "GET"_ba
                                                       << "/api/controller/N9"_ba
                                                       << "own"_ba
                                                       << "none"_ba << 404 << ""
                                                       << ""
                                                       << "";
        QTest::newRow("no record: unknown controller's configuration") << "jan"
                                                                       << "GET"_ba
                                                                       << "/api/config?c=N9"_ba
                                                                       << "own"_ba
                                                                       << "none"_ba << 404 << ""
                                                                       << ""
                                                                       << "";
        QTest::newRow("no record: admin's sessions") << "ala"
                                                     << "GET"_ba
                                                     << "/api/sessions"_ba
                                                     << "own"_ba
                                                     << "none"_ba << 200 << ""
                                                     << ""
                                                     << "";
        QTest::newRow("no record: admin's page") << "ala"
                                                 << "GET"_ba
                                                 << "/admin"_ba
                                                 << "own"_ba
                                                 << "none"_ba << 200 << ""
                                                 << ""
                                                 << "";
    }
    void refusalsAreRecorded() {
        QFETCH(QString, user);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, token);
        QFETCH(int, status);
        QFETCH(QString, action);
        QFETCH(QString, object);
        QFETCH(QString, details);
        const Session s = user.isEmpty() ? Session{} : sessions_.at(user);
        QByteArray head = "Host: " + host_ + "\r\n";
        if (origin != "none")
            head += "Origin: " + (origin == "own" ? "http://" + host_ : origin) + "\r\n";
        if (!s.cookie.isEmpty())
            head += "Cookie: qta_sesja=" + s.cookie + "\r\n";
        if (token != "none")
            head += "X-CSRF-Token: " + (token == "own" ? s.csrf : token) + "\r\n";
        QByteArray raw;
        if (method == "WS") {
            raw = "GET " + path + " HTTP/1.1\r\n" + head +
                  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                  "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        } else if (method == "POST") {
            const QByteArray body = R"({"controller":"N1","key":"awaria7","row":0,"text":"x"})";
            raw = "POST " + path + " HTTP/1.1\r\n" + head +
                  "Content-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body;
        } else {
            raw = "GET " + path + " HTTP/1.1\r\n" + head + "\r\n";
        }
        const size_t before = activityOf(data()).size();
        const QByteArray answer = request(raw);
        QVERIFY2(statusOf(answer) == status, answer.constData());
        const std::vector<TActivityRecord> after = activityOf(data());
        if (action.isEmpty()) {
            QCOMPARE(after.size(), before);
            return;
        }
        QCOMPARE(after.size(), before + 1);
        const TActivityRecord& r = after.back();
        QCOMPARE(r.user, user);
        QCOMPARE(r.address, QStringLiteral("127.0.0.1"));
        QCOMPARE(r.action, action);
        QVERIFY2(r.object.startsWith(object), qPrintable(r.object));
        QCOMPARE(r.result, kRefused);
        QCOMPARE(r.details, details);
        QCOMPARE(r.count, 1);
    }

    // 100 refusals in a row: the first recorded before its answer, the rest
    // counted into a line when the collector's minute (3 s here) ends; lines
    // of the kind a minute apart, their counts adding up to 100.
    void refusalLoopIsCounted() {
        const QByteArray raw =
            "GET /api/activity HTTP/1.1\r\nHost: " + host_ +
            "\r\nCookie: qta_sesja=" + sessions_.at(QStringLiteral("ola")).cookie + "\r\n\r\n";
        const auto lines = [&] {
            std::vector<TActivityRecord> out;
            for (const TActivityRecord& r : activityOf(data()))
                if (r.user == u"ola" && r.result == kRefused)
                    out.push_back(r);
            return out;
        };
        const auto counted = [&] {
            int n = 0;
            for (const TActivityRecord& r : lines())
                n += r.count;
            return n;
        };
        QElapsedTimer t;
        t.start();
        QCOMPARE(statusOf(request(raw)), 403);
        QCOMPARE(counted(), 1);
        for (int i = 1; i < 100; ++i)
            QCOMPARE(statusOf(request(raw)), 403);
        const qint64 took = t.elapsed();
        QVERIFY(waitUntil([&] { return counted() >= 100; }, int(2 * kMinuteMs + took + 5000)));
        const std::vector<TActivityRecord> all = lines();
        QCOMPARE(counted(), 100);
        QCOMPARE(all.front().count, 1);
        for (size_t i = 1; i < all.size(); ++i) {
            QVERIFY2(all[i - 1].time.msecsTo(all[i].time) >= kMinuteMs - 50,
                     qPrintable(all[i].time.toString(Qt::ISODateWithMs)));
            QVERIFY2(all[i].details.startsWith(QStringLiteral("rola viewer; powtórzenia od ")),
                     qPrintable(all[i].details));
        }
        qInfo("100 refusals in %lld ms: %d lines", took, int(all.size()));
    }

    // Refusals counted and not yet written are written when the collector
    // stops (SIGTERM), long before their minute ends: a collector of its own
    // with the real minute, and a controller it cannot reach.
    void countedRefusalsAreWrittenAtSigterm() {
        QTemporaryDir dir;
        const quint16 port = freePort();
        const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
        const QString config = writeConfig(dir.path(), dir.filePath("nie-ma").toUtf8(), host);
        QVERIFY(addUser(config, QStringLiteral("ewa"), QStringLiteral("viewer"),
                        passwordOf(QStringLiteral("ewa"))));
        Collector collector(config);
        QVERIFY(waitUntil([&] { return collector.saidPart(QStringLiteral("konsola: http://")); },
                          10000));
        const Session s = signIn(port, host, QStringLiteral("ewa"));
        QVERIFY(!s.cookie.isEmpty());
        const QString data = dir.filePath(QStringLiteral("dane"));
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(statusOf(exchange(port, "GET /api/sessions HTTP/1.1\r\nHost: " + host +
                                                 "\r\nCookie: qta_sesja=" + s.cookie + "\r\n\r\n")),
                     403);
        }
        QCOMPARE(activityOf(data).back().count, 1); // the first; four wait
        collector.signal(SIGTERM);
        QCOMPARE(collector.finished(), 0);
        QList<int> counts;
        for (const TActivityRecord& r : activityOf(data))
            if (r.action == u"lista sesji")
                counts << r.count;
        QCOMPARE(counts, (QList<int>{1, 4}));
    }
};

QTEST_GUILESS_MAIN(TstConsoleRefusals)
#include "tst_consolerefusals.moc"
