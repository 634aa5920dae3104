#pragma once
// Sends datagrams to a local UDP port from any 127.x.y.z source: the source
// address is set per datagram, so one socket plays a whole host of senders.
// Broadcast, every socket bound to the port hears them (the test's own too).

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

class UdpSender
{
public:
    explicit UdpSender(quint16 port, bool broadcast = false)
        : fd(::socket(AF_INET, SOCK_DGRAM, 0))
        , port(port)
        , to(broadcast ? INADDR_BROADCAST : INADDR_LOOPBACK)
    {
        const int on = 1;
        if (broadcast && fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~UdpSender()
    {
        if (fd >= 0)
            ::close(fd);
    }
    UdpSender(const UdpSender &) = delete;
    UdpSender &operator=(const UdpSender &) = delete;

    bool isOpen() const { return fd >= 0; }
    bool send(quint32 source, const char *data, size_t size)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(to);
        iovec iov{const_cast<char *>(data), size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr msg{};
        msg.msg_name = &address;
        msg.msg_namelen = sizeof(address);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(source);
        std::memcpy(CMSG_DATA(c), &info, sizeof(info));
        return ::sendmsg(fd, &msg, 0) > 0;
    }
    bool send(quint32 source, const QByteArray &payload)
    {
        return send(source, payload.constData(), size_t(payload.size()));
    }

private:
    int fd;
    quint16 port;
    quint32 to; ///< host order
};
