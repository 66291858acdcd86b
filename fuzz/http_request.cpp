// The remote-control server on any bytes: one connection to a running VuvaServer on
// 127.0.0.1 carries the input, then closes its sending side. Whatever arrives must be HTTP
// answers (or nothing), the connection must end within a few seconds, and the server must
// go on answering GET /info. The route table, CORS and the logger all take part.
#include "remote/vuva_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace blorp;

QCoreApplication *application = nullptr;
VuvaServer *server = nullptr;
std::uint16_t port = 0;

// A port that was free a moment ago.
std::uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        std::abort();
    ::close(fd);
    return ntohs(address.sin_port);
}

// Sends `request` on a fresh connection, closes the sending side and collects everything
// until the server closes. Qt's events run meanwhile: the callbacks run on this thread.
// Nothing when the server did not close within the time.
std::optional<std::string> exchange(const std::string &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        std::abort();
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::size_t sent = 0;
    bool shut = false;
    std::string answer;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (sent < request.size()) {
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += std::size_t(n);
            else if (n < 0 && errno != EAGAIN)
                sent = request.size(); // the server closed first; read what it said
        }
        if (sent == request.size() && !shut) {
            ::shutdown(fd, SHUT_WR);
            shut = true;
        }
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 1) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            answer.append(chunk, std::size_t(n));
            // An event stream stays open by design: its head is the whole answer here.
            if (answer.find("\r\n\r\n") != std::string::npos
                && answer.find("text/event-stream") != std::string::npos) {
                ::close(fd);
                return answer;
            }
        } else if (n == 0 || errno != EAGAIN) {
            ::close(fd);
            return answer;
        }
    }
    ::close(fd);
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // One log line per request would drown libFuzzer's own output (on standard error).
    std::freopen("/dev/null", "w", stdout);
    application = new QCoreApplication(*argc, *argv);
    const QList<VuvaServer::SoundEntry> catalogue = {
        {{QStringLiteral("id"), QStringLiteral("assets/01 Boing.wav")},
            {QStringLiteral("label"), QStringLiteral("Boing")}},
        {{QStringLiteral("id"), QStringLiteral("assets/03 Squirk.wav")},
            {QStringLiteral("label"), QStringLiteral("Squirk")}},
    };
    for (int attempt = 0; attempt < 10 && !server; ++attempt) {
        port = freePort();
        auto *candidate = new VuvaServer(
            port, QStringLiteral("Blorptastic"), [](const QString &) {}, [] {},
            [catalogue](QList<VuvaServer::SoundEntry> &sounds) { sounds = catalogue; });
        if (QCoro::waitFor(candidate->start()))
            server = candidate;
        else
            delete candidate;
    }
    if (!server)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int runs = 0;
    const std::optional<std::string> answer
        = exchange(std::string(reinterpret_cast<const char *>(data), size));
    if (!answer)
        std::abort(); // the connection was neither answered to the end nor closed
    if (!answer->empty() && answer->rfind("HTTP/1.", 0) != 0)
        std::abort();
    // Still serving.
    if (++runs % 100 == 0) {
        const std::optional<std::string> info = exchange("GET /info HTTP/1.1\r\nHost: fuzz\r\n\r\n");
        if (!info || info->rfind("HTTP/1.1 200 ", 0) != 0)
            std::abort();
    }
    return 0;
}
