/*
 * Guards the HTTP server's sockets before its parser sees them. TGuardedServer takes each accepted
 * socket, asks TConnectionLimits for a place, attaches a TConnectionGuard, and hands plain sockets
 * to the HTTP server at once and TLS sockets once they are encrypted. The guard peeks at incoming
 * bytes and feeds them to a TRequestFramer, which checks the request line, the headers and
 * Content-Length and counts complete requests. The guard uses that count to switch between the
 * first-request, request and idle deadlines. When the framer refuses, the guard writes its own
 * error answer and cuts the HTTP server off. The guard is also the TPlace the limits count, and
 * the limits may close it to make room.
 */
#include "web/httpguard.h"
#include "web/httpmessage.h"

#include <QSslSocket>

#include <chrono>

#include <unistd.h>

namespace qta::web {

// Content-Length counts the UTF-8 bytes plus the trailing newline: the text "ab" gives 3.
QByteArray errorResponse(int status, const QByteArray& reason, const QString& text) {
    const QByteArray body = text.toUtf8() + '\n';
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) +
           "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n"
           "Cache-Control: no-store\r\n\r\n" +
           body;
}

namespace {
// Reason phrases for the statuses refused here; any other status is sent as Bad Request.
QByteArray reasonOf(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    }
    return "Bad Request";
}

// The HTTP token characters allowed in a header name.
bool tokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}
} // namespace

TRequestFramer::Verdict TRequestFramer::refuse(int status, const QString& why) {
    status_ = status;
    why_ = why;
    return Verdict::Refuse;
}

// Takes bytes in any chunking. Body bytes are only counted down, never stored; head bytes
// accumulate until a blank line ends the headers. Returns Refuse at the first fault and More
// otherwise.
TRequestFramer::Verdict TRequestFramer::feed(const char* data, qsizetype n) {
    qsizetype i = 0;
    while (i < n) {
        if (inBody_) {
            // take never passes bodyLeft_, so bytes after the body start the next head in the same
            // call: with 10 left and 25 given, 10 end the body and 15 are read as head.
            const qsizetype take = std::min<qsizetype>(n - i, bodyLeft_);
            bodyLeft_ -= take;
            i += take;
            if (bodyLeft_ == 0) {
                inBody_ = started_ = false;
                ++completed_;
            }
            continue;
        }
        const char c = data[i++];
        // Until a request starts, CR and LF are skipped and not stored.
        if (!started_ && (c == '\r' || c == '\n'))
            continue; // between requests, as the parser allows
        started_ = true;
        head_.append(c);
        // The head ends at an empty line, with LF or CRLF line ends.
        if (c == '\n' && (head_.endsWith("\n\n") || head_.endsWith("\n\r\n"))) {
            if (endOfHeaders() == Verdict::Refuse)
                return Verdict::Refuse;
            continue;
        }
        const qsizetype firstLine = head_.indexOf('\n');
        // Before the first newline only the request line is limited; after it, the headers are
        // counted from that newline.
        if (firstLine < 0 && head_.size() > kMaxRequestLine)
            return refuse(414,
                          QStringLiteral("wiersz żądania dłuższy niż %1 B").arg(kMaxRequestLine));
        if (firstLine >= 0 && head_.size() - firstLine > kMaxHeaderBytes)
            return refuse(431, QStringLiteral("nagłówki dłuższe niż %1 B").arg(kMaxHeaderBytes));
    }
    return Verdict::More;
}

// Parses the whole head at once and clears it. On success it either expects a body or counts the
// request complete.
TRequestFramer::Verdict TRequestFramer::endOfHeaders() {
    QList<QByteArray> lines = head_.split('\n');
    head_.clear();
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    // The trailing empty lines are the blank line that ended the head.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return refuse(400, QStringLiteral("puste żądanie"));
    const QList<QByteArray> parts = lines.first().split(' ');
    // Exactly three space-separated parts, an upper-case method and a target starting with '/':
    // "GET /a b HTTP/1.1" has four parts and is refused.
    if (parts.size() != 3 || parts[0].isEmpty() ||
        !std::all_of(parts[0].begin(), parts[0].end(),
                     [](char c) { return c >= 'A' && c <= 'Z'; }) ||
        !parts[1].startsWith('/'))
        return refuse(400, QStringLiteral("błędny wiersz żądania"));
    // Control characters, space, DEL and non-ASCII bytes are refused anywhere in the target.
    for (char c : parts[1])
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f)
            return refuse(400, QStringLiteral("niedozwolony znak w adresie"));
    const qsizetype query = parts[1].indexOf('?');
    // An empty result from checkedPath means the path is refused; the query after '?' is not
    // passed to it.
    if (checkedPath(query < 0 ? parts[1] : parts[1].left(query)).isEmpty())
        return refuse(400,
                      QStringLiteral("niedozwolona ścieżka (.., zakodowany ukośnik lub kropka)"));
    // Only 1.1 and 1.0 pass; any other HTTP/ version is 505, anything else 400.
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
        return refuse(parts[2].startsWith("HTTP/") ? 505 : 400,
                      QStringLiteral("nieobsługiwana wersja HTTP"));
    if (lines.size() - 1 > kMaxHeaderLines)
        return refuse(431, QStringLiteral("więcej niż %1 nagłówków").arg(kMaxHeaderLines));
    QByteArray length;
    for (qsizetype k = 1; k < lines.size(); ++k) {
        const QByteArray& l = lines[k];
        const qsizetype colon = l.indexOf(':');
        // The name before the colon must be non-empty and all token characters, so a line without
        // a colon or starting with one is refused.
        if (colon <= 0 || !std::all_of(l.begin(), l.begin() + colon, tokenChar))
            return refuse(400, QStringLiteral("błędny nagłówek"));
        for (char c : l)
            if ((uchar(c) < 0x20 && c != '\t') || c == 0x7f)
                return refuse(400, QStringLiteral("znak sterujący w nagłówku"));
        const QByteArray name = l.left(colon).toLower();
        const QByteArray value = l.mid(colon + 1).trimmed();
        // Any Transfer-Encoding is refused, so a body's end is known from Content-Length alone.
        if (name == "transfer-encoding")
            return refuse(411, QStringLiteral("treść tylko z Content-Length"));
        if (name == "content-length") {
            // Content-Length must be digits only, and repeats must be identical: "5" twice passes,
            // "5" then "6" is refused.
            if (value.isEmpty() ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; }) ||
                (!length.isEmpty() && length != value))
                return refuse(400, QStringLiteral("błędne Content-Length"));
            length = value;
        }
    }
    // More than 12 digits counts as too large without conversion, so toLongLong cannot overflow;
    // even thirteen zeros are answered 413.
    const qint64 body = length.size() > 12 ? kMaxBody + 1 : length.toLongLong();
    if (body > kMaxBody)
        return refuse(413, QStringLiteral("treść żądania większa niż %1 B").arg(kMaxBody));
    if (body > 0) {
        inBody_ = true;
        bodyLeft_ = body;
    } else {
        started_ = false;
        ++completed_;
    }
    return Verdict::More;
}

namespace {
// Steady-clock milliseconds, the monotonic time TPlace::lastActive() promises.
qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

TConnectionGuard::TConnectionGuard(QTcpSocket* socket, QObject* httpServer,
                                   std::shared_ptr<TConnectionLimits> limits)
    : QObject(socket), socket_(socket), http_(httpServer), limits_(std::move(limits)),
      policy_(limits_->policy()), address_(socket->peerAddress()), lastActive_(nowMs()) {
    setObjectName(QStringLiteral("qta-guard"));
    limits_->add(this);
    // Connected before the HTTP server's own handler: it sees the bytes first.
    connect(socket, &QTcpSocket::readyRead, this, &TConnectionGuard::onReadyRead);
    // Closed: the place is free at once, not when the socket is deleted.
    connect(socket, &QAbstractSocket::disconnected, this, &TConnectionGuard::release);
    // Each write refreshes activity; once Qt's write buffer is empty the answer has gone out, and
    // the connection may give way again.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        lastActive_ = nowMs();
        if (socket_->bytesToWrite() == 0)
            answerDue_ = false;
    });
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TConnectionGuard::onTimeout);
    // From accept: the handshake, then the first request.
    timer_.start(policy_.firstRequestMs);
    // TLS only: a socket not encrypted within handshakeMs gives way, while the first-request timer
    // keeps running.
    if (auto* ssl = qobject_cast<QSslSocket*>(socket))
        QTimer::singleShot(policy_.handshakeMs, this, [this, ssl] {
            if (!ssl->isEncrypted())
                giveWay();
        });
    // What Qt takes from the kernel before the parser reads it: a request
    // within the limits always fits.
    socket->setReadBufferSize(64 * 1024);
}

// Frees the place if the socket is destroyed without a disconnect.
TConnectionGuard::~TConnectionGuard() { release(); }

// Idempotent: the place is removed once, whichever of disconnect, giveWay or destruction comes
// first.
void TConnectionGuard::release() {
    if (counted_)
        limits_->remove(this);
    counted_ = false;
}

// Finds the guard by its object name among the socket's direct children.
TConnectionGuard* TConnectionGuard::of(QTcpSocket* socket) {
    return socket->findChild<TConnectionGuard*>(QStringLiteral("qta-guard"),
                                                Qt::FindDirectChildrenOnly);
}

// The bytes still buffered past this request were already fed to the framer, so onReadyRead skips
// them. signedIn, once true, stays true.
void TConnectionGuard::requestReceived(bool signedIn) {
    examined_ = socket_->bytesAvailable();
    signedIn_ = signedIn_ || signedIn;
    answerDue_ = true;
}

// Stops all guarding: the timer, every signal from the socket, and the read-buffer limit (0 means
// unlimited). mayGiveWay() is false from then on.
void TConnectionGuard::detach() {
    detached_ = true;
    timer_.stop();
    disconnect(socket_, nullptr, this, nullptr);
    socket_->setReadBufferSize(0);
}

bool TConnectionGuard::mayGiveWay() const {
    return counted_ && !signedIn_ && !answerDue_ && !detached_;
}

// The place is freed first, so admit() finds it free on return, as TPlace requires.
void TConnectionGuard::giveWay() {
    release();
    timer_.stop();
    if (http_)
        disconnect(socket_, nullptr, http_, nullptr);
    disconnect(socket_, &QTcpSocket::readyRead, this, nullptr);
    // Between requests a graceful close; otherwise nothing more is wanted.
    if (framer_.completed() > 0 && !framer_.midRequest() && socket_->bytesToWrite() == 0)
        socket_->disconnectFromHost();
    else
        socket_->abort();
    socket_->deleteLater();
}

// Only bytes past examined_ are new to the framer. peek leaves them in the socket for the HTTP
// server, whose handler runs after this one.
void TConnectionGuard::onReadyRead() {
    lastActive_ = nowMs();
    const qint64 available = socket_->bytesAvailable();
    if (available > examined_) {
        const QByteArray bytes = socket_->peek(available);
        const TRequestFramer::Verdict v =
            framer_.feed(bytes.constData() + examined_, bytes.size() - examined_);
        if (v == TRequestFramer::Verdict::Refuse) {
            refuse(framer_.status(), framer_.why());
            return;
        }
    }
    // The HTTP server reads all it is given unless a request ends in it;
    // then requestReceived() says what is left.
    examined_ = 0;
    if (socket_->bytesToWrite() > 1024 * 1024) {
        socket_->abort(); // answers nobody reads
        return;
    }
    // Until the first request is whole, the deadline from accept stands.
    if (framer_.completed() != completedSeen_) {
        completedSeen_ = framer_.completed();
        // A newly completed request restarts the clock: requestMs if the next one began in the
        // same bytes, idleMs otherwise.
        timer_.start(framer_.midRequest() ? policy_.requestMs : policy_.idleMs);
    } else if (framer_.midRequest() && timer_.remainingTime() > policy_.requestMs) {
        timer_.start(policy_.requestMs);
    }
}

// A half-sent request is answered 408, naming the deadline that applied (by default 15 s before
// any request completed, 20 s after). A connection that never started a request gives way, and one
// idle after requests is closed gracefully.
void TConnectionGuard::onTimeout() {
    if (framer_.midRequest())
        refuse(408, QStringLiteral("żądanie niepełne po %1 s")
                        .arg((completedSeen_ ? policy_.requestMs : policy_.firstRequestMs) / 1000));
    else if (completedSeen_ == 0)
        giveWay(); // not a byte of a request since accept
    else
        socket_->disconnectFromHost();
}

// Writes the error answer itself and closes. answerDue_ keeps the connection from giving way while
// the answer goes out.
void TConnectionGuard::refuse(int status, const QString& why) {
    // Nothing more of this connection reaches the HTTP server.
    if (http_)
        disconnect(socket_, nullptr, http_, nullptr);
    disconnect(socket_, &QTcpSocket::readyRead, this, nullptr);
    timer_.stop();
    answerDue_ = true; // its answer goes out; it does not give way meanwhile
    if (socket_->isTransactionStarted())
        socket_->rollbackTransaction();
    // What the client still sends is read and dropped until it has the answer.
    QTcpSocket* s = socket_;
    connect(s, &QTcpSocket::readyRead, this, [s] { s->skip(s->bytesAvailable()); });
    // The answer has at most 5 s to go out; then the socket is aborted regardless.
    QTimer::singleShot(5000, s, [s] { s->abort(); });
    s->write(errorResponse(status, reasonOf(status), why));
    // What has already arrived is dropped; later bytes go to the skipping handler above.
    s->skip(s->bytesAvailable());
    s->disconnectFromHost();
}

TGuardedServer::TGuardedServer(std::shared_ptr<TConnectionLimits> limits, QObject* http,
                               std::optional<QSslConfiguration> tls)
    : QTcpServer(http), limits_(std::move(limits)), http_(http), tls_(std::move(tls)) {}

// A descriptor that cannot be taken is closed here. A refused address is aborted before any byte
// is read, with no answer.
void TGuardedServer::incomingConnection(qintptr descriptor) {
    QSslSocket* ssl = tls_ ? new QSslSocket(this) : nullptr;
    QTcpSocket* s = ssl ? ssl : new QTcpSocket(this);
    if (!s->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete s;
        return;
    }
    if (!limits_->admit(s->peerAddress())) {
        s->abort();
        delete s;
        return;
    }
    new TConnectionGuard(s, http_, limits_); // a child of the socket
    // Deleted when the peer goes, together with the guard, its child.
    connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
    if (!ssl) {
        addPendingConnection(s);
        return;
    }
    // The HTTP server gets it once it is encrypted; the guard's times stand
    // meanwhile.
    connect(ssl, &QSslSocket::encrypted, this, [this, ssl] {
        // This removes both handlers whose context is this server, the error one included, so
        // later errors are no longer handled here.
        disconnect(ssl, nullptr, this, nullptr);
        addPendingConnection(ssl);
    });
    // A handshake error aborts and deletes the socket; the guard, its child, goes with it and
    // frees the place.
    connect(ssl, &QAbstractSocket::errorOccurred, this, [ssl] {
        ssl->abort();
        ssl->deleteLater();
    });
    ssl->setSslConfiguration(*tls_);
    ssl->startServerEncryption();
}

} // namespace qta::web
