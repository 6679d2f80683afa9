// The stream that serve's gate hands cpp-httplib: the request's bytes,
// the answer written whole to the socket, and writability that ends when
// the peer goes (what frees an event stream's slot).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "web/gate_stream.h"

namespace {

using namespace std::chrono_literals;

// Both ends of a loopback TCP connection; the server's is non-blocking,
// as the gate's are.
struct Connection {
  int server = -1, client = -1;
  Connection() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
    server = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    close(listener);
  }
  ~Connection() {
    close(server);
    if (client >= 0)
      close(client);
  }
  // Closes the client's end, with a reset instead of a FIN when asked,
  // and waits until the server's end has seen it.
  void CloseClient(bool reset) {
    if (reset) {
      const linger now{1, 0};
      setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(client);
    client = -1;
    pollfd watch{server, POLLRDHUP, 0};
    poll(&watch, 1, 5000);
  }
};

TEST(GateStream, IsWritableUntilThePeerGoes) {
  struct Case {
    const char *name;
    bool close, reset, writable;
  };
  const Case cases[] = {
      {"peer there", false, false, true},
      {"peer closed", true, false, false},
      {"peer reset", true, true, false},
  };
  for (const Case &c : cases) {
    Connection connection;
    ASSERT_GE(connection.server, 0) << c.name;
    if (c.close)
      connection.CloseClient(c.reset);
    GateStream stream(connection.server, "", "127.0.0.1", 40000, 1000ms);
    EXPECT_EQ(stream.is_writable(), c.writable) << c.name;
    const std::string text = "data: x\n\n";
    if (c.reset) {
      EXPECT_EQ(stream.write(text.data(), text.size()), -1) << c.name;
      EXPECT_TRUE(stream.broken()) << c.name;
    }
  }
}

TEST(GateStream, ReadsItsRequestOnlyAndWritesAnswersWhole) {
  Connection connection;
  GateStream stream(connection.server, "GET / HTTP/1.1\r\n\r\n", "::1", 40000,
                    5000ms);
  char buffer[64];
  EXPECT_EQ(stream.read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "GET ");
  EXPECT_EQ(stream.read(buffer, sizeof buffer), 14);
  EXPECT_EQ(stream.read(buffer, sizeof buffer), 0);
  std::string ip;
  int port = 0;
  stream.get_remote_ip_and_port(ip, port);
  EXPECT_EQ(ip, "::1");
  EXPECT_EQ(port, 40000);

  // More than the socket's buffers hold: the write waits for the reader.
  std::string answer(8 << 20, '\0');
  for (size_t i = 0; i < answer.size(); ++i)
    answer[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received;
  std::thread reader([&] {
    char piece[65536];
    for (ssize_t n; received.size() < answer.size() &&
                    (n = recv(connection.client, piece, sizeof piece, 0)) > 0;)
      received.append(piece, static_cast<size_t>(n));
  });
  EXPECT_EQ(stream.write(answer.data(), answer.size()),
            static_cast<ssize_t>(answer.size()));
  reader.join();
  EXPECT_TRUE(received == answer);
  EXPECT_FALSE(stream.broken());
}

} // namespace
