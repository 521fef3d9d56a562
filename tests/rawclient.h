// A client of raw bytes over TCP for the console's tests: connections from
// any 127.0.0.x, whole answers read, a WebSocket ping answered.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A connection to 127.0.0.1:`port` from 127.0.0.`from`; without waiting
// for the server when `wait` is false.
inline int connectTo(quint16 port, int from = 1, bool wait = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | (wait ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + quint32(from));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline QHostAddress loopback(int n) { return QHostAddress(INADDR_LOOPBACK - 1 + quint32(n)); }

// Reads until the peer closes, one whole answer (headers and
// Content-Length) has come, or `ms` passed.
inline QByteArray readAnswer(int fd, int ms = 5000) {
    QByteArray in;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[8192];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        in.append(buf, n);
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QByteArray head = in.left(end).toLower();
            const qsizetype cl = head.indexOf("content-length:");
            const qsizetype len =
                cl < 0 ? 0
                       : head.mid(cl + 15, head.indexOf('\r', cl) - cl - 15).trimmed().toLongLong();
            if (in.size() >= end + 4 + len)
                break;
        }
    }
    return in;
}

inline void sendAll(int fd, const QByteArray& b) {
    qsizetype done = 0;
    while (done < b.size()) {
        const ssize_t n = ::send(fd, b.constData() + done, size_t(b.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

inline int statusOf(const QByteArray& answer) {
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

inline bool peerClosed(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// A WebSocket ping on `fd` answered by its pong (whatever else comes first).
inline bool pongWithin(int fd, int ms) {
    sendAll(fd, QByteArray("\x89\x84\0\0\0\0ping", 10)); // masked with zeros
    QByteArray in;
    QElapsedTimer t;
    t.start();
    while (!in.contains("\x8a\x04ping") && t.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        in.append(buf, n);
    }
    return in.contains("\x8a\x04ping");
}

// Ends the connection from this side and waits for the server to close its
// own: then the server holds it no more. Whether it did within `ms`.
inline bool hangUp(int fd, int ms) {
    ::shutdown(fd, SHUT_WR);
    QElapsedTimer t;
    t.start();
    bool closed = false;
    while (!closed && t.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        closed = n == 0 || (n < 0 && errno == ECONNRESET);
    }
    ::close(fd);
    return closed;
}
