// Modbus TCP as raw bytes for the tests: a client socket that sends what a
// broken or hostile client sends and reads back exactly what came, and
// MBAP frames and read requests built field by field.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qta::test {

// A raw client: what it sends and what comes back, byte for byte.
class RawClient {
public:
    explicit RawClient(quint16 port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool send(const QByteArray& bytes) {
        return ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Sends without waiting; how many bytes the kernel took.
    qint64 sendSome(const QByteArray& bytes) {
        return ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Reads until `count` bytes came, the peer closed, or the time is up.
    QByteArray read(int count, int timeoutMs = 3000) {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (got.size() < count && !deadline.hasExpired()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got.append(buf, int(n));
        }
        return got;
    }
    // Whether the server has closed the connection (within the time).
    bool closedByPeer(int timeoutMs = 5000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!closed_ && !deadline.hasExpired())
            read(1 << 20, 200);
        return closed_;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

// An MBAP frame: transaction, protocol, length (unit and PDU), unit, PDU.
inline QByteArray frame(int transaction, int unit, const QByteArray& pdu, int protocol = 0,
                        int length = -1) {
    QByteArray f;
    const int len = length < 0 ? int(pdu.size()) + 1 : length;
    f.append(char(transaction >> 8)).append(char(transaction));
    f.append(char(protocol >> 8)).append(char(protocol));
    f.append(char(len >> 8)).append(char(len));
    f.append(char(unit));
    return f + pdu;
}

// A read's PDU: function, address, count.
inline QByteArray readPdu(int function, int address, int count) {
    QByteArray p;
    p.append(char(function)).append(char(address >> 8)).append(char(address));
    return p.append(char(count >> 8)).append(char(count));
}
inline QByteArray readInputs(int address, int count) { return readPdu(4, address, count); }

} // namespace qta::test
