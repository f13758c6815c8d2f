/*
 * Talks to the FTP fixture over raw IPv4 sockets, reusing one loopback address so that the
 * connection after Stop is tried on the very port that answered before.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/ftpserver.h"

// The FTP fixture answers with its greeting on its port and is gone after Stop.
TEST(FtpServerFixture, GreetsOnItsPortAndStops)
{
    CFtpServer server;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(server.Port()));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    char banner[64] = {};
    // The last byte stays zero as a terminator, and more than three bytes must arrive.
    ASSERT_GT(read(fd, banner, sizeof(banner) - 1), 3);
    close(fd);
    EXPECT_EQ(std::string(banner, 3), "220");

    server.Stop();
    const int fd2 = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(connect(fd2, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd2);
}
