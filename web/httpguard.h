// What a client may send the console before Qt's HTTP parser sees it. The
// guard reads each connection's bytes first, frames requests itself, and
// answers what is over a limit or malformed with a 4xx of its own, then
// closes that connection; nothing of it reaches the parser, which keeps a
// whole request in memory. Limits:
//   - request line 2 KiB (414), headers 8 KiB and 64 lines (431),
//   - a body only with Content-Length, at most 16 KiB (413; chunked 411),
//   - the times and places of web/connectionlimits (408 / closed).
// The listening server hands out only guarded sockets, TLS or plain.
#pragma once

#include "web/connectionlimits.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace qta::web {

constexpr int kMaxRequestLine = 2048;
constexpr int kMaxHeaderBytes = 8192;
constexpr int kMaxHeaderLines = 64;
constexpr qint64 kMaxBody = 16 * 1024;

// A complete 4xx answer that closes the connection.
QByteArray errorResponse(int status, const QByteArray& reason, const QString& text);

// One connection's framing as the guard sees it.
class TRequestFramer {
public:
    enum class Verdict { More, Refuse };
    // Feeds bytes in order; Refuse with `status` and `why` set at the first
    // byte past a limit or that breaks the framing.
    Verdict feed(const char* data, qsizetype n);
    int status() const { return status_; }
    QString why() const { return why_; }
    bool midRequest() const { return started_; }
    // Requests whose last byte has been seen.
    int completed() const { return completed_; }

private:
    Verdict refuse(int status, const QString& why);
    Verdict endOfHeaders();
    QByteArray head_;
    qint64 bodyLeft_ = 0;
    bool inBody_ = false;
    bool started_ = false;
    int completed_ = 0;
    int status_ = 0;
    QString why_;
};

class TConnectionGuard : public QObject, public TPlace {
    Q_OBJECT
public:
    // Made a child of `socket` at accept; holds a place in `limits` until
    // it is destroyed or gives way.
    TConnectionGuard(QTcpSocket* socket, QObject* httpServer,
                     std::shared_ptr<TConnectionLimits> limits);
    ~TConnectionGuard() override;
    static TConnectionGuard* of(QTcpSocket* socket);
    // The HTTP server has a whole request: the bytes still unread in the
    // socket are the next request's, which the guard has already framed.
    // `signedIn`: it carried a valid session; the connection keeps its
    // place from now on.
    void requestReceived(bool signedIn);
    // The connection became a WebSocket: its own limits apply from now on.
    void detach();

    QHostAddress address() const override { return address_; }
    bool mayGiveWay() const override;
    qint64 lastActive() const override { return lastActive_; }
    void giveWay() override;

private:
    void onReadyRead();
    void onTimeout();
    void refuse(int status, const QString& why);
    void release();
    QTcpSocket* socket_;
    QPointer<QObject> http_;
    std::shared_ptr<TConnectionLimits> limits_;
    TConnectionPolicy policy_;
    QHostAddress address_;
    TRequestFramer framer_;
    qsizetype examined_ = 0; // unread bytes at the buffer's head already framed
    int completedSeen_ = 0;
    bool signedIn_ = false;
    bool answerDue_ = false; // a whole request not yet answered
    bool detached_ = false;
    bool counted_ = true;
    qint64 lastActive_ = 0;
    QTimer timer_;
};

// Takes every connection off the listening socket at once and gives it a
// place or closes it; a TLS connection goes to the HTTP server once its
// handshake is done.
class TGuardedServer : public QTcpServer {
public:
    TGuardedServer(std::shared_ptr<TConnectionLimits> limits, QObject* http,
                   std::optional<QSslConfiguration> tls);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::shared_ptr<TConnectionLimits> limits_;
    QObject* http_;
    std::optional<QSslConfiguration> tls_;
};

} // namespace qta::web
