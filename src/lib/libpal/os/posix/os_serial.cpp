#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "libpal/basic/pl_time.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_pipe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_serial"

namespace {
struct speed_row {
    int baud;
    speed_t speed;
};
constexpr speed_row k_speeds[] = {
    {38400, B38400}, {19200, B19200}, {9600, B9600}, {4800, B4800},
    {2400, B2400},   {1200, B1200},   {300, B300},
};
} // namespace

// Raw 8N1 line without parity or flow control at one of the table's speeds;
// 0, or -1 (logged) when the attributes cannot be read or set or the speed is
// not in the table.
static int serial_set_parity(int fd, int baud)
{
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "tcgetattr error: ");
        return -1;
    }
    const speed_row *row = nullptr;
    for (const auto &r : k_speeds)
        if (r.baud == baud)
            row = &r;
    if (!row) {
        LOGE("BaudRate=%d invaild\n", baud);
        return -1;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, row->speed);
    cfsetospeed(&tio, row->speed);
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "tcsetattr error: ");
        return -1;
    }
    tcflush(fd, TCIFLUSH);
    return 0;
}

int os_serial_open(const char *dev, int baud)
{
    PL_CHECK(dev != NULL, -1);
    int fd = open(dev, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "open %s error: ", dev);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "fcntl %s error: ", dev);
        close(fd);
        return -1;
    }
    if (serial_set_parity(fd, baud) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

ssize_t os_serial_read(int fd, void *buf, size_t len, int timeout_ms)
{
    auto *out = static_cast<char *>(buf);
    const int64_t deadline = timeout_ms < 0 ? 0 : static_cast<int64_t>(os_mono_ms()) + timeout_ms;
    size_t got = 0;
    // Bytes already read are the answer whatever stops the loop.
    auto fail = [&]() -> ssize_t { return got ? static_cast<ssize_t>(got) : -1; };
    while (got < len) {
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const int64_t left = deadline - static_cast<int64_t>(os_mono_ms());
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd pfd = {fd, POLLIN, 0};
        int n = poll(&pfd, 1, wait_ms);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ZV_LOG(L_ERR | +L_F_ERRNO, "select error: ");
            return fail();
        }
        if (n == 0)
            break; // time-out
        if (pfd.revents & POLLNVAL) {
            errno = EBADF;
            ZV_LOG(L_ERR | +L_F_ERRNO, "select error: ");
            return fail();
        }
        ssize_t r = read(fd, out + got, len - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0) {
            break; // the line hung up
        } else if (errno != EINTR && errno != EAGAIN) {
            return fail();
        }
    }
    return static_cast<ssize_t>(got);
}
