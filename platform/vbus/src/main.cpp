// vbus: the vehicle-bus software stand-in. Listens on a UNIX stream socket
// for the host process, answers its mapping services' registrations and
// plays a script towards them. Every message it receives is printed as one
// "vbus: ..." line on standard output.
//
//   vbus --socket <path> [--script <file>]
//
// Exit status: 0 when the host closed the connection or on SIGTERM/SIGINT,
// 1 when a wait-alive step timed out or the stream broke, 2 for bad
// arguments or a bad script (with what is wrong on standard error).

#include "vbus/bus.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

class Connection {
public:
  explicit Connection(int fd) : m_fd(fd) {}
  ~Connection() { ::close(m_fd); }
  // A host that closed its end has left; one whose end stays open but
  // takes nothing within the send wait has stopped reading.
  enum class Sent { Yes, HostLeft, HostStalled };
  Sent send(const vbus::Bytes& message)
  {
    const vbus::Bytes bytes = vbus::frame(message);
    std::lock_guard<std::mutex> lock(m_writeMutex);
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return Sent::HostStalled;
      }
      if (n <= 0) {
        return Sent::HostLeft;
      }
      at += static_cast<size_t>(n);
    }
    return Sent::Yes;
  }
  int fd() const { return m_fd; }

private:
  int m_fd;
  std::mutex m_writeMutex;
};

}  // namespace

int main(int argc, char** argv)
{
  std::string socketPath;
  std::string scriptPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--socket" || arg == "--script") && i + 1 < argc) {
      (arg == "--socket" ? socketPath : scriptPath) = argv[++i];
    } else {
      std::cerr << "vbus: unknown argument \"" << arg << "\"; usage: vbus --socket <path> [--script <file>]\n";
      return 2;
    }
  }
  if (socketPath.empty()) {
    std::cerr << "vbus: --socket <path> is required\n";
    return 2;
  }
  std::vector<vbus::Step> steps;
  if (!scriptPath.empty()) {
    std::ifstream file(scriptPath);
    if (!file) {
      std::cerr << "vbus: cannot read the script " << scriptPath << "\n";
      return 2;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::string error;
    if (!vbus::parse_script(text.str(), steps, error)) {
      std::cerr << "vbus: " << scriptPath << ": " << error << "\n";
      return 2;
    }
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path)) {
    std::cerr << "vbus: the socket path is longer than " << sizeof(address.sun_path) - 1 << " bytes\n";
    return 2;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(socketPath.c_str());
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 1) != 0) {
    std::cerr << "vbus: cannot listen on " << socketPath << ": " << std::strerror(errno) << "\n";
    return 2;
  }
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::cout << "vbus: listening on " << socketPath << std::endl;

  int fd = -1;
  while (!g_stop && fd < 0) {
    fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno != EINTR) {
      std::cerr << "vbus: accept failed: " << std::strerror(errno) << "\n";
      return 1;
    }
  }
  ::close(listener);
  if (fd < 0) {
    ::unlink(socketPath.c_str());
    return 0;
  }
  // A host that stops reading is given up after this, never waited for.
  const timeval sendWait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendWait, sizeof(sendWait));
  Connection host(fd);
  std::cout << "vbus: host connected" << std::endl;

  vbus::Bus bus;
  std::mutex busMutex;
  std::condition_variable changed;
  std::atomic<bool> closed{false};
  std::atomic<bool> broken{false};
  // The reader never takes the stop signals: they are for this thread,
  // which waits for them below. The reader keeps the mask it is made with.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  const auto serveArray = [&](const vbus::Step& step) {
    std::lock_guard<std::mutex> lock(busMutex);
    bus.serve_array(step.lsg, step.fct, step.value);
    std::cout << "vbus: array lsg 0x" << std::hex << std::uppercase << int(step.lsg) << " fct 0x" << int(step.fct)
              << std::dec << " of " << step.value << " records" << std::endl;
  };
  // The arrays the script serves first are there before the host's first
  // message is read: a host asks for them as soon as it is connected, and a
  // request for a function not yet served gets no answer at all.
  size_t first = 0;
  while (first < steps.size() && steps[first].kind == vbus::Step::Kind::Array) {
    serveArray(steps[first++]);
  }
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread reader([&] {
    vbus::Bytes buffer;
    uint8_t chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(host.fd(), chunk, sizeof(chunk), 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      buffer.insert(buffer.end(), chunk, chunk + n);
      std::vector<vbus::Bytes> messages;
      if (!vbus::unframe(buffer, messages)) {
        std::cerr << "vbus: a message longer than " << vbus::kMaxMessage << " bytes: the stream is dropped\n";
        broken = true;
        break;
      }
      for (const auto& m : messages) {
        std::vector<vbus::Bytes> replies;
        {
          std::lock_guard<std::mutex> lock(busMutex);
          replies = bus.receive(m);
          std::cout << "vbus: " << bus.log().back() << std::endl;
        }
        changed.notify_all();
        for (const auto& reply : replies) {
          host.send(reply);
        }
      }
    }
    closed = true;
    changed.notify_all();
  });
  pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);

  int status = 0;
  // Whether the script goes on after a send: a host that left ends it as
  // the end of its connection does, one that stopped reading is a failure.
  const auto sent = [&](Connection::Sent result) {
    if (result == Connection::Sent::HostStalled) {
      std::cerr << "vbus: the host stopped reading\n";
      status = 1;
    } else if (result == Connection::Sent::HostLeft) {
      closed = true;
    }
    return result == Connection::Sent::Yes;
  };
  bool repeated = false;
  for (size_t at = first; at < steps.size(); ++at) {
    const auto& step = steps[at];
    if (g_stop || closed) {
      break;
    }
    if (step.kind == vbus::Step::Kind::Repeat) {
      if (!repeated) {
        std::cout << "vbus: script repeats" << std::endl;
        repeated = true;
      }
      at = static_cast<size_t>(-1);  // the first step next
    } else if (step.kind == vbus::Step::Kind::Sleep) {
      // In slices, so that a stop or the host's leaving ends a long sleep.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.value);
      while (!g_stop && !closed && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                          end - std::chrono::steady_clock::now()));
      }
    } else if (step.kind == vbus::Step::Kind::Array) {
      serveArray(step);
    } else if (step.kind == vbus::Step::Kind::ArrayChange) {
      vbus::Bytes changed;
      {
        std::lock_guard<std::mutex> lock(busMutex);
        changed = bus.change_array(step.lsg, step.fct, step.value, step.handle);
      }
      if (!changed.empty() && !sent(host.send(changed))) {
        break;
      }
    } else if (step.kind == vbus::Step::Kind::WaitAlive) {
      std::unique_lock<std::mutex> lock(busMutex);
      if (!changed.wait_for(lock, std::chrono::seconds(30),
                            [&] { return closed || g_stop || bus.announced(static_cast<uint8_t>(step.value)); })) {
        std::cerr << "vbus: unit " << step.value << " did not announce itself within 30 s\n";
        status = 1;
        break;
      }
    } else if (!sent(host.send(step.message))) {
      break;
    }
  }
  if (status == 0) {
    std::cout << "vbus: script done" << std::endl;
  }
  // Runs until the host leaves or a signal comes. The stop signals are
  // taken here by waiting for them, with no handler between: under
  // ThreadSanitizer, whose handler defers ours, a SIGTERM at this point was
  // at times never acted on.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const timespec slice{0, 50'000'000};
  while (!g_stop && !closed && status == 0) {
    if (::sigtimedwait(&stopSignals, nullptr, &slice) > 0) {
      g_stop = true;
    }
  }
  ::shutdown(host.fd(), SHUT_RDWR);
  reader.join();
  ::unlink(socketPath.c_str());
  return broken ? 1 : status;
}
