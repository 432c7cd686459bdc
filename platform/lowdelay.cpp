/*
 * Walks this process's open descriptors as listed in /proc/self/fd. It sets TCP_NODELAY on each
 * one that is a stream socket connected to the given peer port. When the folder cannot be opened,
 * nothing is changed.
 */
#include "lowdelay.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {
// True only for a connected SOCK_STREAM socket whose IPv4 or IPv6 peer port, converted from
// network byte order, equals peerport. Descriptors that are not sockets fail getsockopt, and
// unconnected ones fail getpeername.
bool istcptopeer(int fd, quint16 peerport)
{
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer{};
    len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0)
        return false;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port) == peerport;
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port) == peerport;
    return false;
}
} // namespace

void setlowdelay(quint16 peerport)
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    const int own = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        // Entries such as "." and ".." are not whole decimal numbers and are skipped. The
        // descriptor of the listing itself is skipped too.
        if (end == e->d_name || *end != '\0' || fd == own)
            continue;
        if (istcptopeer(int(fd), peerport)) {
            const int one = 1;
            ::setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }
    ::closedir(dir);
}
