// HTTP by hand on the loopback for the console's tests: a connection, every
// byte of a request sent as written, one whole answer read back, its status.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qta::test {

// A connection to 127.0.0.1:port, -1 when refused.
inline int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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

// One request on a connection of its own: the whole answer.
inline QByteArray exchange(quint16 port, const QByteArray& raw) {
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    sendAll(fd, raw);
    const QByteArray a = readAnswer(fd);
    ::close(fd);
    return a;
}

} // namespace qta::test
