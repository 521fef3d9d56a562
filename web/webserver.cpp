/*
 * Turns Qt HTTP server requests into THttpRequest values and answers them through TReply handles.
 * start builds a TGuardedServer that shares limits_, with a TLS configuration when a certificate
 * is given, and binds it; stop deletes it with its connections. handleRequest first tells the
 * connection's guard whether the request is signed in, then either settles a WebSocket upgrade or
 * passes the request to handler_. An upgrade refusal is written straight to the socket, and the
 * socket is marked so missingHandler adds no second answer. TReply writes only while its socket is
 * still connected, so a late answer to a closed connection is dropped.
 */
#include "web/webserver.h"

#include <QHttpServerRequest>
#include <QSslConfiguration>
#include <QSslSocket>

namespace qta::web {

namespace {
const char* kAnswered = "qta-answered";
}

// head_ goes to serialize, so the answer to a HEAD request is built accordingly.
void TReply::send(const THttpResponse& r) const {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    socket_->write(r.serialize(head_));
}

bool TReply::connected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

TWebServer::TWebServer(QObject* parent)
    : QAbstractHttpServer(parent), limits_(std::make_shared<TConnectionLimits>()) {}

TWebServer::~TWebServer() { stop(); }

bool TWebServer::start(const TListenAddress& listen, const TCertificate* cert, QString& error) {
    // Any running server goes first, so a failed start leaves nothing listening and port() returns
    // 0.
    stop();
    std::optional<QSslConfiguration> tls;
    if (cert) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(cert->certificate);
        conf.setPrivateKey(cert->key);
        conf.setProtocol(QSsl::TlsV1_2OrLater);
        // The server asks for no client certificate.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls = conf;
    }
    // limits_ is created once in the constructor and shared with every server built here, so
    // connections() keeps counting across restarts.
    auto* server = new TGuardedServer(limits_, this, std::move(tls));
    // Only connections past their handshake wait here, and the HTTP server
    // takes each at once.
    server->setMaxPendingConnections(kMaxConnections);
    if (!server->listen(listen.address, listen.port)) {
        error = QStringLiteral("nie można nasłuchiwać na %1: %2")
                    .arg(listen.text(), server->errorString());
        delete server;
        return false;
    }
    // server_ is set only after a successful listen.
    bind(server);
    server_ = server;
    return true;
}

void TWebServer::stop() {
    // Its connections are its children: they close with it.
    delete server_.data();
}

bool TWebServer::listening() const { return server_ && server_->isListening(); }

quint16 TWebServer::port() const { return server_ ? server_->serverPort() : 0; }

THttpRequest TWebServer::convert(const QHttpServerRequest& request, QTcpSocket* socket) {
    THttpRequest r;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get:
    // HEAD is routed like GET; the difference is carried only by the head flag given to TReply.
    case QHttpServerRequest::Method::Head: r.method = THttpRequest::Method::Get; break;
    case QHttpServerRequest::Method::Post: r.method = THttpRequest::Method::Post; break;
    default: r.method = THttpRequest::Method::Other; break;
    }
    r.path = request.url().path();
    r.query = request.query();
    for (const auto& [k, v] : request.headers())
        r.headers << qMakePair(k.toLower(), v);
    r.body = request.body();
    r.peer = socket->peerAddress();
    r.tls = qobject_cast<QSslSocket*>(socket) != nullptr;
    return r;
}

bool TWebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    TConnectionGuard* guard = TConnectionGuard::of(socket);
    const THttpRequest r = convert(request, socket);
    // Without a guard nothing is reported; without signedInCheck_ the request counts as not signed
    // in.
    if (guard)
        guard->requestReceived(signedInCheck_ && signedInCheck_(r));
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    // Both checks are needed: a request that wants a WebSocket but lacks "upgrade" in its
    // Connection header falls through to handler_ like any other.
    if (r.wantsWebSocket() && request.value("connection").toLower().contains("upgrade")) {
        std::optional<THttpResponse> refusal;
        if (r.path != u"/ws")
            refusal = THttpResponse::error(404, QStringLiteral("Nie ma takiej strony"));
        else if (upgradeCheck_)
            refusal = upgradeCheck_(r);
        else
            refusal = THttpResponse::error(403, QStringLiteral("Brak dostępu"));
        if (refusal) {
            refusal->headers << qMakePair(QByteArray("Connection"), QByteArray("close"));
            socket->write(refusal->serialize());
            // Marks the socket so missingHandler, which runs on a false return, sends no second
            // answer.
            socket->setProperty(kAnswered, true);
            return false; // the server closes the connection
        }
        // The guard is detached before the upgrade goes on, and true is returned without writing
        // anything.
        if (guard)
            guard->detach();
        return true;
    }
    // handler_ may keep the TReply and answer later; without a handler every request gets 503.
    if (handler_)
        handler_(r, TReply(socket, head));
    else
        TReply(socket, head).send(THttpResponse::error(503, QStringLiteral("Konsola niedostępna")));
    return true;
}

void TWebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (socket->property(kAnswered).toBool())
        return;
    TReply(socket, request.method() == QHttpServerRequest::Method::Head)
        .send(THttpResponse::error(404, QStringLiteral("Nie ma takiej strony")));
}

} // namespace qta::web
