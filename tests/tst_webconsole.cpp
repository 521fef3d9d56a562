// The site console's HTTP side against a real collector (one simulated
// controller, plain HTTP on the loopback): bad input of every kind as one
// table of raw bytes and the status each must get, the connection limits
// (per address, request times, many addresses against a signed-in page), a
// WebSocket frame over the limit; and, without a process, who gives way when
// the places run out, connections held before their first request on a TLS
// server in the test, the sessions' expiry, the sign-in delays and the
// certificate the collector makes.
#include "collectorproc.h"
#include "rawclient.h"
#include "serverproc.h"
#include "simprocess.h"
#include "waituntil.h"
#include "web/certificate.h"
#include "web/connectionlimits.h"
#include "web/sessions.h"
#include "web/webserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace qta::web;

namespace {

// A place as the limits see it, without a connection.
struct FakePlace : TPlace {
    // Stands in for a connection so TConnectionLimits can be driven without sockets.
    QHostAddress from;
    bool mayGive = true;
    qint64 active = 0;
    bool gone = false;
    QHostAddress address() const override { return from; }
    // Once giveWay() has been called, the place no longer offers to give way.
    bool mayGiveWay() const override { return mayGive && !gone; }
    qint64 lastActive() const override { return active; }
    // Only marks the place, so whoGivesWay can see which one was chosen.
    void giveWay() override { gone = true; }
};

} // namespace

// initTestCase starts the simulator and a real collector process, and most slots send raw bytes to
// the collector over loopback sockets. The later slots build TWebServer, TConnectionLimits,
// TSessionStore or TSignInLimiter in the test process instead.
class TstWebConsole : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // The simulated controller that the collector's N1 port points at. It is released after the
    // collector.
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<qta::test::Collector> collector_;
    // A free port taken at start. The collector's [web] Listen value is host_, which uses it.
    quint16 port_ = 0;
    // The loopback address with port_, used in every Host and Origin header sent to the collector.
    QByteArray host_;
    // Loaded once in initTestCase for the TLS servers that beforeTheFirstRequest builds.
    TCertificate tls_;

    // Opens one connection per request and closes it after reading the answer, so requests never
    // share a connection.
    QByteArray request(const QByteArray& raw) {
        const int fd = connectTo(port_);
        sendAll(fd, raw);
        const QByteArray a = readAnswer(fd);
        ::close(fd);
        return a;
    }
    // Each header in extra must end with its own CRLF, since only the blank line is added after
    // it.
    QByteArray get(const QByteArray& path, const QByteArray& extra = {}) {
        return request("GET " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra + "\r\n");
    }
    // Signs jan in: the Set-Cookie line.
    QByteArray signIn() {
        // The Origin equals the Host, so this sign-in passes the origin check that the row
        // "sign-in from another origin" fails.
        const QByteArray body = R"({"user":"jan","password":"haslo-jana-1"})";
        const QByteArray a =
            request("POST /api/login HTTP/1.1\r\nHost: " + host_ + "\r\nOrigin: http://" + host_ +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // An empty result means the sign-in was refused.
        if (statusOf(a) != 200)
            return {};
        const qsizetype at = a.indexOf("Set-Cookie: ");
        // The whole Set-Cookie header line, without its CRLF, so callers can check its attributes.
        return a.mid(at, a.indexOf("\r\n", at) - at);
    }
    static QByteArray cookieValue(const QByteArray& setCookie) {
        // Takes the 64 characters after the first '='. That is the session id length that
        // sessionsExpire checks, and it cuts off the cookie's attributes.
        return setCookie.mid(setCookie.indexOf('=') + 1, 64);
    }
    // A WebSocket of session `id` from 127.0.0.`from`; its answer so far in
    // `in`, which starts with "HTTP/1.1 101" when it was let through.
    int openWebSocket(const QByteArray& id, QByteArray* in, int from = 1) {
        // Connects from the loopback host numbered from, so each address counts separately against
        // the limits.
        const int fd = connectTo(port_, from);
        // A fixed Sec-WebSocket-Key. Only the handshake is sent here, no frames.
        sendAll(
            fd,
            "GET /ws HTTP/1.1\r\nHost: " + host_ + "\r\nOrigin: http://" + host_ +
                "\r\nCookie: qta_sesja=" + id +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QElapsedTimer t;
        t.start();
        // Reads until the blank line that ends the answer's headers, or for at most 5 s. The 50 ms
        // poll keeps the time check running, and a closed or failed read stops early.
        while (!in->contains("\r\n\r\n") && t.elapsed() < 5000) {
            char buf[4096];
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                in->append(buf, n);
            }
        }
        // The socket stays open and the caller closes it.
        return fd;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QString error;
        // No certificate or key file is given, so one is loaded from or made in the tls folder.
        QVERIFY2(loadCertificate({}, {}, dir_.filePath(QStringLiteral("tls")), {}, tls_, error),
                 qPrintable(error));
        // The simulated controller, given a period argument of 500.
        sim_ = std::make_unique<SimProcess>(
            dir_.filePath(QStringLiteral("sim")), dir_.filePath(QStringLiteral("sim.log")),
            QStringList{QStringLiteral("--period"), QStringLiteral("500")});
        QVERIFY(sim_->ready());
        port_ = qta::test::freePort();
        host_ = "127.0.0.1:" + QByteArray::number(port_);
        const QString config = dir_.filePath(QStringLiteral("collector.ini"));
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The data root, the simulator as port N1, and the web listener on host_.
        f.write("[collector]\nDataRoot=" + dir_.filePath(QStringLiteral("dane")).toUtf8() +
                "\n[N1]\nPort=" + dir_.filePath(QStringLiteral("sim")).toUtf8() +
                "\n[web]\nListen=" + host_ + "\n");
        f.close();
        QDir(dir_.path()).mkdir(QStringLiteral("dane"));
        QProcess add;
        // Adds the test user through the collector's own user command, with the password on stdin.
        // Exit code 0 is required.
        add.start(qta::test::binPath(QStringLiteral("qta504d")),
                  {QStringLiteral("--config"), config, QStringLiteral("--user"),
                   QStringLiteral("add"), QStringLiteral("jan"), QStringLiteral("--role"),
                   QStringLiteral("operator")});
        add.write("haslo-jana-1\n");
        add.closeWriteChannel();
        QVERIFY(add.waitForFinished(10000));
        QCOMPARE(add.exitCode(), 0);
        collector_ = std::make_unique<qta::test::Collector>(config);
        // Waits up to 10 s for the collector's console line before any test connects.
        QVERIFY(waitUntil([&] { return collector_->saidPart(QStringLiteral("konsola: http://")); },
                          10000));
    }
    void cleanupTestCase() {
        // The collector goes first, before the simulator it talks to.
        collector_.reset();
        sim_.reset();
    }

    void badInput_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        // A Host header without a port, shared by every row.
        const QByteArray h = "Host: 127.0.0.1\r\n";
        // A 3000-character target goes past the 2 KiB request line limit.
        QTest::newRow("request line over 2 KiB")
            << "GET /" + QByteArray(3000, 'a') + " HTTP/1.1\r\n" + h + "\r\n"
            << 414;
        QTest::newRow("headers over 8 KiB")
            << "GET / HTTP/1.1\r\n" + h + "X-A: " + QByteArray(9000, 'a') + "\r\n\r\n"
            << 431;
        // 71 short header lines: too many by count while far under 8 KiB.
        QByteArray many = "GET / HTTP/1.1\r\n" + h;
        for (int i = 0; i < 70; ++i)
            many += "X-" + QByteArray::number(i) + ": 1\r\n";
        QTest::newRow("70 header lines") << many + "\r\n" << 431;
        // Only a length of 20000 is declared and no body follows, so the refusal comes from the
        // header alone.
        QTest::newRow("body over 16 KiB")
            << "POST /api/login HTTP/1.1\r\n" + h + "Content-Length: 20000\r\n\r\n"
            << 413;
        QTest::newRow("chunked body")
            << "POST /api/login HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n"
            << 411;
        QTest::newRow("length not a number")
            << "POST /api/login HTTP/1.1\r\n" + h + "Content-Length: 1e3\r\n\r\n"
            << 400;
        QTest::newRow("two lengths")
            << "POST /api/login HTTP/1.1\r\n" + h + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n"
            << 400;
        QTest::newRow("not a request line") << QByteArray("GARBAGE\r\n\r\n") << 400;
        QTest::newRow("header without colon") << "GET / HTTP/1.1\r\n" + h + "NoColon\r\n\r\n"
                                              << 400;
        QTest::newRow("HTTP/2.0 in text") << "GET / HTTP/2.0\r\n" + h + "\r\n" << 505;
        // The _qba literal keeps the bytes after the embedded NUL. A plain string literal would
        // end at it.
        QTest::newRow("NUL in target") << "GET /a\0b HTTP/1.1\r\n"_qba + h + "\r\n" << 400;
        QTest::newRow("dot-dot") << "GET /static/../users HTTP/1.1\r\n" + h + "\r\n" << 400;
        QTest::newRow("encoded dots") << "GET /static/%2e%2e/users HTTP/1.1\r\n" + h + "\r\n"
                                      << 400;
        QTest::newRow("encoded slash") << "GET /static/a%2Fb.js HTTP/1.1\r\n" + h + "\r\n" << 400;
        QTest::newRow("encoded backslash") << "GET /static/..%5cusers HTTP/1.1\r\n" + h + "\r\n"
                                           << 400;
        QTest::newRow("doubled slash") << "GET //etc/passwd HTTP/1.1\r\n" + h + "\r\n" << 400;
        // An unknown static file expects 401 while a name not shaped like a file expects 404; the
        // two rows differ only in the target.
        QTest::newRow("unknown static file") << "GET /static/nope.js HTTP/1.1\r\n" + h + "\r\n"
                                             << 401;
        QTest::newRow("odd static name") << "GET /static/users HTTP/1.1\r\n" + h + "\r\n" << 404;
        QTest::newRow("unknown method") << "DELETE / HTTP/1.1\r\n" + h + "\r\n" << 405;
        QTest::newRow("api without session") << "GET /api/session HTTP/1.1\r\n" + h + "\r\n" << 401;
        // A page without a session expects a 303 answer, unlike the 401 for the API.
        QTest::newRow("page without session") << "GET /alarmy HTTP/1.1\r\n" + h + "\r\n" << 303;
        QTest::newRow("websocket elsewhere")
            << "GET /api/session HTTP/1.1\r\n" + h +
                   "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                   "dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n"
            << 404;
        QTest::newRow("websocket without session")
            << "GET /ws HTTP/1.1\r\n" + h +
                   "Origin: http://127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
                   "13\r\n\r\n"
            << 401;
        QTest::newRow("sign-in not JSON")
            << "POST /api/login HTTP/1.1\r\n" + h +
                   "Origin: http://127.0.0.1\r\nContent-Length: 2\r\n\r\nab"
            << 415;
        QTest::newRow("sign-in from another origin")
            << "POST /api/login HTTP/1.1\r\n" + h +
                   "Origin: http://evil.example\r\nContent-Type: "
                   "application/json\r\nContent-Length: 2\r\n\r\n{}"
            << 403;
    }
    // Sends one row's bytes on a fresh connection and checks the status and the nosniff header.
    void badInput() {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        const QByteArray answer = request(raw);
        QCOMPARE(statusOf(answer), status);
        QVERIFY2(answer.contains("X-Content-Type-Options: nosniff"), answer.constData());
        // Nothing of it costs the next client anything.
        QCOMPARE(statusOf(get("/static/style.css")), 200);
    }

    void plainLoopbackCookieIsNotSecure() {
        const QByteArray cookie = signIn();
        QVERIFY(cookie.contains("HttpOnly; SameSite=Strict"));
        QVERIFY(!cookie.contains("Secure"));

        // A WebSocket frame past the limit ends that connection with 1009.
        QByteArray in;
        const int fd = openWebSocket(cookieValue(cookie), &in);
        QVERIFY2(in.startsWith("HTTP/1.1 101"), in.constData());
        // 0xfe sets the mask bit and the length code 126, which means a 16-bit length follows.
        QByteArray frame("\x81\xfe", 2); // text, masked, 16-bit length
        // The length 2000 in big-endian order, then four mask bytes of 0x11 and the 2000 payload
        // bytes.
        frame += char(2000 >> 8);
        frame += char(2000 & 0xff);
        frame += QByteArray(4, '\x11') + QByteArray(2000, 'a');
        sendAll(fd, frame);
        QByteArray rest;
        QElapsedTimer t;
        t.start();
        // Collects everything for up to 5 s, or until the server closes, so the close frame can
        // arrive after the snapshot.
        while (t.elapsed() < 5000) {
            char buf[65536];
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            rest.append(buf, n);
        }
        ::close(fd);
        // A close frame (0x88) with code 1009 somewhere after the snapshot.
        QVERIFY(rest.contains(QByteArray("\x88\x02\x03\xf1", 4)) ||
                rest.contains(QByteArray("\x03\xf1", 2)));
    }

    // Fills one address up to the per-address limit and checks that only the connection after them
    // is closed.
    void connectionsPerAddressAreLimited() {
        std::vector<int> fds;
        for (int i = 0; i < kMaxConnectionsPerAddress; ++i)
            fds.push_back(connectTo(port_));
        // Gives the server time to accept all of them before the extra connection is made.
        QTest::qWait(300);
        const int extra = connectTo(port_);
        QVERIFY(peerClosed(extra, 3000));
        for (int fd : fds)
            QVERIFY(!peerClosed(fd, 10));
        for (int fd : fds)
            ::close(fd);
        ::close(extra);
        // Once they are all closed, the address is served again within 3 s.
        QVERIFY(waitUntil([&] { return statusOf(get("/static/style.css")) == 200; }, 3000));
    }

    // A request that never ends, dripped a byte a second: answered 408 and
    // closed once its time is up, however often bytes come; the first
    // request's time counts from accept.
    void unfinishedRequestTimesOut_data() {
        QTest::addColumn<bool>("first");
        QTest::addColumn<int>("limitMs");
        // The first request on a connection has its own limit, kFirstRequestTimeoutMs, and later
        // requests have kRequestTimeoutMs.
        QTest::newRow("first request") << true << kFirstRequestTimeoutMs;
        QTest::newRow("later request") << false << kRequestTimeoutMs;
    }
    void unfinishedRequestTimesOut() {
        QFETCH(bool, first);
        QFETCH(int, limitMs);
        const int fd = connectTo(port_);
        QVERIFY(fd >= 0);
        QElapsedTimer t;
        t.start();
        if (!first) {
            sendAll(fd, "GET /static/style.css HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
            QCOMPARE(statusOf(readAnswer(fd)), 200);
            // For a later request, the time counts from the first answer, not from the connect.
            t.start();
        }
        // The request never sends the blank line, so it can never finish.
        const QByteArray drip = "GET /static/style.css HTTP/1.1\r\nHost: " + host_ +
                                "\r\nX-Slow: " + QByteArray(64, 'a');
        QByteArray answer;
        // One byte per loop, each followed by up to 1 s of waiting, so bytes go out about once a
        // second. The loop stops at the first answer, after the last byte, or 10 s past the limit.
        for (qsizetype i = 0; i < drip.size() && answer.isEmpty() && t.elapsed() < limitMs + 10000;
             ++i) {
            sendAll(fd, drip.mid(i, 1));
            answer = readAnswer(fd, 1000); // waits for the answer, a second at most
        }
        QCOMPARE(statusOf(answer), 408);
        // The 408 must arrive no more than 1 s before the limit and less than 2 s after it, which
        // allows for the 1 s read steps.
        QVERIFY2(t.elapsed() >= limitMs - 1000, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(t.elapsed() < limitMs + 2000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(peerClosed(fd, 3000));
        ::close(fd);
        // The server still serves a fresh connection after the timeout.
        QCOMPARE(statusOf(get("/static/style.css")), 200);
    }

    // Every place not held by the signed-in page's WebSocket and connection
    // taken from eight addresses by anonymous connections, silent or idle
    // after a request: another address is served within a second, and so
    // is the page on its connection, on a new one and with a new WebSocket.
    void manyAddressesLockNobodyOut_data() {
        QTest::addColumn<bool>("request");
        QTest::newRow("silent") << false;
        QTest::newRow("idle after a request") << true;
    }
    void manyAddressesLockNobodyOut() {
        QFETCH(bool, request);
        // A signed-in session with a WebSocket and one page connection, all from host 1, which the
        // flood below must not push out.
        const QByteArray id = cookieValue(signIn());
        QVERIFY(!id.isEmpty());
        QByteArray in;
        const int ws = openWebSocket(id, &in);
        QVERIFY2(in.startsWith("HTTP/1.1 101"), in.constData());
        const QByteArray session = "GET /api/session HTTP/1.1\r\nHost: " + host_ +
                                   "\r\nCookie: qta_sesja=" + id + "\r\n\r\n";
        const int page = connectTo(port_);
        sendAll(page, session);
        QCOMPARE(statusOf(readAnswer(page)), 200);

        std::vector<int> flood;
        // Nine rounds over hosts 2 to 9 give 72 anonymous connections.
        for (int round = 0; round < 9; ++round)
            for (int from = 2; from <= 9; ++from) {
                const int fd = connectTo(port_, from);
                QVERIFY(fd >= 0);
                flood.push_back(fd);
                if (request) {
                    sendAll(fd, "GET /static/style.css HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
                    readAnswer(fd, 1000);
                }
            }
        // Uses fd when one is given and otherwise opens a connection from host from. It closes
        // only what it opened, and it passes only on a 200 within 1 s.
        const auto servedWithin1s = [&](int from, const QByteArray& raw, int fd = -1) {
            QElapsedTimer t;
            t.start();
            const int c = fd >= 0 ? fd : connectTo(port_, from);
            sendAll(c, raw);
            const int status = statusOf(readAnswer(c, 1000));
            qInfo("127.0.0.%d: %d in %lld ms", from, status, t.elapsed());
            if (fd < 0)
                ::close(c);
            return status == 200 && t.elapsed() < 1000;
        };
        QVERIFY(
            servedWithin1s(10, "GET /static/style.css HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"));
        // The flood had all places but those of the page.
        const auto open =
            std::count_if(flood.begin(), flood.end(), [](int fd) { return !peerClosed(fd, 0); });
        qInfo("anonymous connections still open: %d of %d", int(open), int(flood.size()));
        // The flood's surviving count must fall between kMaxConnections - 6 and kMaxConnections -
        // 2.
        QVERIFY(open <= kMaxConnections - 2 && open >= kMaxConnections - 6);

        // The page is served on its old connection and on a new one, and a new WebSocket opens
        // within 1 s.
        QVERIFY(servedWithin1s(1, session, page));
        QVERIFY(servedWithin1s(1, session));
        QElapsedTimer t;
        t.start();
        QByteArray again;
        const int ws2 = openWebSocket(id, &again);
        QVERIFY2(again.startsWith("HTTP/1.1 101"), again.constData());
        QVERIFY(t.elapsed() < 1000);
        // The first WebSocket must still answer a ping.
        QVERIFY(pongWithin(ws, 1000));
        // Gone from the server before the next test counts places.
        for (int fd : flood)
            QVERIFY(hangUp(fd, 3000));
        for (int fd : {ws, ws2, page})
            QVERIFY(hangUp(fd, 3000));
    }

    // From one address, connections that have not sent a whole first
    // request (TLS): 16 hold a place and the rest are refused at accept,
    // another address is served within a second meanwhile, and each held
    // one is closed when its time is up, the handshake's or the first
    // request's.
    void beforeTheFirstRequest_data() {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("closedAfterMs");
        QTest::newRow("no handshake") << 0 << 2000;
        QTest::newRow("handshake, no request") << 1 << 3000;
        QTest::newRow("request dripped") << 2 << 3000;
    }
    void beforeTheFirstRequest() {
        QFETCH(int, stage);
        QFETCH(int, closedAfterMs);
        // A server in this process with short limits: 2 s for the handshake and 3 s for the first
        // request.
        TWebServer server;
        TConnectionPolicy policy;
        policy.handshakeMs = 2000;
        policy.firstRequestMs = 3000;
        server.setPolicy(policy);
        server.setHandler([](const THttpRequest&, const TReply& reply) {
            THttpResponse ok;
            ok.body = "ok";
            reply.send(ok);
        });
        QString error;
        // Port 0 on localhost lets the system pick the port, read back with server.port().
        QVERIFY2(server.start({QHostAddress(QHostAddress::LocalHost), 0}, &tls_, error),
                 qPrintable(error));
        QElapsedTimer since;
        since.start();
        std::vector<int> raw;
        std::vector<std::unique_ptr<QSslSocket>> tls;
        // kMaxConnections + 4 connections from host 2. Stage 0 uses plain TCP, the others start
        // TLS. processEvents() lets the server accept each one before the next.
        for (int i = 0; i < kMaxConnections + 4; ++i) {
            if (stage == 0) {
                raw.push_back(connectTo(server.port(), 2, false));
                QCoreApplication::processEvents();
                continue;
            }
            auto s = std::make_unique<QSslSocket>();
            s->setPeerVerifyMode(QSslSocket::VerifyNone);
            s->bind(loopback(2));
            s->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
            tls.push_back(std::move(s));
            QCoreApplication::processEvents();
        }
        // Stage 0 counts raw sockets the peer has not closed. The other stages count sockets that
        // are connected and encrypted.
        const auto held = [&] {
            if (stage == 0)
                return int(std::count_if(raw.begin(), raw.end(),
                                         [](int fd) { return !peerClosed(fd, 0); }));
            return int(std::count_if(tls.begin(), tls.end(), [](const auto& s) {
                return s->state() == QAbstractSocket::ConnectedState && s->isEncrypted();
            }));
        };
        const auto refused = [&] {
            if (stage == 0)
                return int(raw.size()) - held();
            return int(std::count_if(tls.begin(), tls.end(), [](const auto& s) {
                return s->state() == QAbstractSocket::UnconnectedState;
            }));
        };
        QVERIFY(waitUntil(
            [&] {
                // Exactly kMaxConnectionsPerAddress connections are held and every other one is
                // refused. That is 4 + kMaxConnections - kMaxConnectionsPerAddress.
                return held() == kMaxConnectionsPerAddress &&
                       refused() == 4 + kMaxConnections - kMaxConnectionsPerAddress;
            },
            closedAfterMs - 500));
        QCOMPARE(server.connections(), kMaxConnectionsPerAddress);
        QTimer drip;
        // A thousand-byte header sent one byte every 100 ms never reaches the blank line within
        // the limits.
        const QByteArray slow = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + QByteArray(1000, 'a');
        qsizetype dripped = 0;
        connect(&drip, &QTimer::timeout, [&] {
            for (const auto& s : tls)
                if (s->isEncrypted())
                    s->write(slow.mid(dripped, 1));
            ++dripped;
        });
        if (stage == 2)
            drip.start(100);

        QElapsedTimer t;
        t.start();
        // A connection from host 3 must be served within 1 s while host 2 holds its places.
        QSslSocket other;
        other.setPeerVerifyMode(QSslSocket::VerifyNone);
        other.bind(loopback(3));
        other.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        other.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(waitUntil([&] { return other.peek(4096).endsWith("\r\n\r\nok"); }, 1000));
        qInfo("127.0.0.3 served in %lld ms", t.elapsed());
        other.abort();

        // The held ones must close within 2 s after their limit, and not before 90 % of it has
        // passed.
        QVERIFY(
            waitUntil([&] { return held() < kMaxConnectionsPerAddress; }, closedAfterMs + 2000));
        QVERIFY2(since.elapsed() >= closedAfterMs * 9 / 10,
                 qPrintable(QString::number(since.elapsed())));
        QVERIFY(waitUntil([&] { return held() == 0 && server.connections() == 0; }, 2000));
        qInfo("all closed %lld ms after the first connect", since.elapsed());
        if (stage == 2) // each held one was told why
            QCOMPARE(int(std::count_if(
                         tls.begin(), tls.end(),
                         [](const auto& s) { return s->readAll().startsWith("HTTP/1.1 408"); })),
                     kMaxConnectionsPerAddress);
        // Only stage 0 opened raw sockets. The TLS sockets close with their unique_ptr.
        for (int fd : raw)
            ::close(fd);
    }

    // Four places, three from one address; each place is "address" with
    // "s" when it may not give way (signed in, answer due, WebSocket), in
    // order of accept, the first idle the longest. `gives`: the place that
    // gives way to a connection from `from`, -1 none needed, -2 refused.
    void whoGivesWay_data() {
        QTest::addColumn<QStringList>("places");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("gives");
        QTest::newRow("room left") << QStringList{"2", "3"} << 4 << -1;
        QTest::newRow("address full") << QStringList{"2", "2", "2"} << 2 << -2;
        QTest::newRow("heaviest address, idle longest")
            << QStringList{"3", "2", "2", "4"} << 5 << 1;
        QTest::newRow("signed-in ones stay") << QStringList{"2s", "2s", "3", "4"} << 5 << 2;
        QTest::newRow("nobody holds more than the newcomer")
            << QStringList{"2", "3", "4", "5"} << 2 << -2;
        QTest::newRow("only one place more") << QStringList{"2", "2", "3", "4"} << 3 << 0;
        QTest::newRow("all signed in") << QStringList{"2s", "2s", "3s", "4s"} << 5 << -2;
    }
    // Each place's lastActive is its index, so a lower index has been idle longer. Example: for
    // {"3","2","2","4"} and a newcomer from 5, address 2 holds the most places and index 1 is its
    // longest idle, so gives is 1.
    void whoGivesWay() {
        QFETCH(QStringList, places);
        QFETCH(int, from);
        QFETCH(int, gives);
        TConnectionPolicy policy;
        policy.maxConnections = 4;
        policy.perAddress = 3;
        TConnectionLimits limits(policy);
        // The vector is sized before any add(), so the pointers handed to limits stay valid.
        std::vector<FakePlace> held(places.size());
        for (qsizetype i = 0; i < places.size(); ++i) {
            held[i].from = loopback(places[i].left(1).toInt());
            held[i].mayGive = !places[i].endsWith('s');
            held[i].active = i;
            limits.add(&held[i]);
        }
        // admit() refuses only in the -2 rows. Only the place at index gives is marked gone, and
        // the count drops by one when a place gave way.
        QCOMPARE(limits.admit(loopback(from)), gives != -2);
        for (qsizetype i = 0; i < places.size(); ++i)
            QCOMPARE(held[i].gone, i == gives);
        QCOMPARE(limits.count(), int(places.size()) - (gives >= 0 ? 1 : 0));
    }

    void sessionsExpire() {
        qint64 now = 0;
        TSessionStore store;
        // The injected clock lets the test jump through the 12 h without waiting.
        store.setClock([&] { return now; });
        std::vector<EndReason> ended;
        store.onEnded([&](const TSession&, EndReason r) { ended.push_back(r); });
        const QByteArray a = store.create(QStringLiteral("jan"), Role::Operator, "g1", {}).id;
        const QByteArray b = store.create(QStringLiteral("ewa"), Role::Viewer, "g2", {}).id;
        QCOMPARE(a.size(), 64);
        QVERIFY(a != b);
        // Touched every 29 minutes: alive until 12 h in all.
        for (now = 29 * 60000; now < kLifetimeMs; now += 29 * 60000)
            QVERIFY(store.find(a) != nullptr);
        now = kLifetimeMs - 1;
        // b has been idle far longer than 30 minutes and has ended.
        QVERIFY(store.find(b, false) == nullptr); // idle 30 min: gone
        now = kLifetimeMs;
        QVERIFY(store.find(a) == nullptr);
        // b ended first for being idle, then a at the full lifetime.
        QCOMPARE(ended, (std::vector<EndReason>{EndReason::Idle, EndReason::Lifetime}));

        now = 0;
        ended.clear();
        const QByteArray c = store.create(QStringLiteral("jan"), Role::Operator, "g1", {}).id;
        store.create(QStringLiteral("ewa"), Role::Viewer, "g2", {});
        // The test user's value still matches "g1" while the other session's "g2" is now "g3".
        // Only that session ends, for UserChanged.
        store.sweep(
            [](const QString& u) { return u == u"jan" ? QByteArray("g1") : QByteArray("g3"); });
        QCOMPARE(ended, (std::vector<EndReason>{EndReason::UserChanged}));
        QVERIFY(store.find(c));
        // An id with its last character changed must not find the session.
        QVERIFY(!store.find(c.left(63) + 'x'));
    }

    void signInDelays() {
        qint64 now = 0;
        TSignInLimiter l;
        l.setClock([&] { return now; });
        const QString addr = QStringLiteral("10.0.0.1");
        QList<qint64> delays;
        for (int i = 0; i < 9; ++i) {
            // The delay is asked for "Jan" while failures are recorded for "jan", and the list
            // still grows. Five failures are free, then the delay doubles from 1000.
            delays << l.delayMs(QStringLiteral("Jan"), addr);
            l.failed(QStringLiteral("jan"), addr);
        }
        QCOMPARE(delays, (QList<qint64>{0, 0, 0, 0, 0, 1000, 2000, 4000, 8000}));
        // Another name from that address waits too; the name from elsewhere too.
        QCOMPARE(l.delayMs(QStringLiteral("ewa"), addr), 16000);
        QCOMPARE(l.delayMs(QStringLiteral("jan"), QStringLiteral("10.0.0.2")), 16000);
        for (int i = 0; i < 10; ++i)
            l.failed(QStringLiteral("jan"), addr);
        // Ten more failures reach the cap, kMaxDelayMs.
        QCOMPARE(l.delayMs(QStringLiteral("jan"), addr), TSignInLimiter::kMaxDelayMs);
        // After kForgetMs the failures are forgotten.
        now += TSignInLimiter::kForgetMs;
        QCOMPARE(l.delayMs(QStringLiteral("jan"), addr), 0);
        for (int i = 0; i < 6; ++i)
            l.failed(QStringLiteral("jan"), addr);
        // A success clears six failures at once.
        l.succeeded(QStringLiteral("jan"), addr);
        QCOMPARE(l.delayMs(QStringLiteral("jan"), addr), 0);
    }

    void ownCertificateIsMadeOnceAndServesTls() {
        QTemporaryDir state;
        TCertificate first, second;
        QString error;
        // No certificate or key file is given, only a state folder and an IP address for the
        // certificate.
        QVERIFY2(loadCertificate({}, {}, state.path(), QHostAddress(QStringLiteral("192.0.2.7")),
                                 first, error),
                 qPrintable(error));
        QVERIFY(first.made);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(first.keyFile).constData(), &st), 0);
        // The made key file is readable and writable by its owner only.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // A second load from the same folder reuses the files: made is false and the fingerprint
        // is the same.
        QVERIFY(loadCertificate({}, {}, state.path(), {}, second, error));
        QVERIFY(!second.made);
        QCOMPARE(second.fingerprint(), first.fingerprint());
        // 32 bytes at two characters each, with one separator between them: 95 characters.
        QCOMPARE(first.fingerprint().size(), 32 * 3 - 1);
        QVERIFY(first.certificate.subjectAlternativeNames()
                    .values(QSsl::IpAddressEntry)
                    .contains(QStringLiteral("192.0.2.7")));

        TWebServer server;
        server.setHandler([](const THttpRequest& r, const TReply& reply) {
            THttpResponse ok;
            // The answer tells whether the request came over TLS.
            ok.body = r.tls ? "tls" : "plain";
            reply.send(ok);
        });
        QVERIFY(server.start({QHostAddress(QHostAddress::LocalHost), 0}, &first, error));
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(waitUntil([&] { return client.isEncrypted(); }, 5000));
        // The certificate the server presents is the one that was made.
        QCOMPARE(client.peerCertificate().digest(QCryptographicHash::Sha256),
                 first.certificate.digest(QCryptographicHash::Sha256));
        client.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(waitUntil([&] { return client.peek(4096).endsWith("tls"); }, 5000));
    }
};

QTEST_GUILESS_MAIN(TstWebConsole)
#include "tst_webconsole.moc"
