#include "devices/ppdev_port.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/signal_safe.h"
#include "devices/ppdev_requests.h"
#include "machine/signals.h"

namespace devices {

// --- the device file ---------------------------------------------------------

void PpdevFile::close() noexcept {
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0) {
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
  }
}

int PpdevFile::request(unsigned long request, void* argument) noexcept {
  if (fd_ < 0) return EBADF;
  const int savedErrno = errno;
  int result;
  do {
    result = ::ioctl(fd_, request, argument);
  } while (result < 0 && errno == EINTR && request != PPCLAIM);  // only a claim may be cut short
  const int error = result < 0 ? errno : 0;
  errno = savedErrno;
  return error;
}

OpenedChannel openPpdevFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return {nullptr, errno};
  return {std::make_unique<PpdevFile>(fd), 0};
}

// --- a call with a time limit ------------------------------------------------

namespace {

void onPatienceSignal(int) {}

timespec toTimespec(std::chrono::milliseconds ms) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ms.count() / 1000);
  t.tv_nsec = static_cast<long>(ms.count() % 1000) * 1'000'000L;
  return t;
}

}  // namespace

// A real-time signal, so that the machine's tick (SIGALRM) is never touched.
int callWithPatience(std::chrono::milliseconds patience, const std::function<int()>& call) {
  const int signal = SIGRTMIN;
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = onPatienceSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call must come back with EINTR
  if (sigaction(signal, &action, &previous) != 0) return call();

  int result;
  {
    // Without a timer the call still runs, with no time limit.
    machine::ThreadTimer timer;
    if (timer.create(signal, nullptr) == 0) {
      const timespec every = toTimespec(patience);
      if (timer.set(every, every, false) != 0) timer.destroy();
    }
    const machine::SignalMask unblocked(signal, machine::SignalMask::Change::kUnblock);
    result = call();
    // Deleting the timer also drops an expiry still queued; with the signal
    // unblocked until then, none can be left pending for the old disposition.
    timer.destroy();
  }
  sigaction(signal, &previous, nullptr);
  return result;
}

// --- the port ----------------------------------------------------------------

namespace {

std::string reportPrefix(std::uint16_t base, const std::string& device) {
  char address[16];
  std::snprintf(address, sizeof address, "0x%X", static_cast<unsigned>(base));
  return std::string(kPpdevMessagePrefix) + "lost " + device + " at " + address + ": ";
}

}  // namespace

PpdevPort::PpdevPort(std::uint16_t base, std::string device, std::unique_ptr<PpdevChannel> channel,
                     int reportFd)
    : base_(base),
      device_(std::move(device)),
      channel_(std::move(channel)),
      reportFd_(reportFd),
      reportPrefix_(reportPrefix(base_, device_)) {}

void PpdevPort::release() noexcept {
  if (released_.exchange(true)) return;
  dead_.store(true);  // a tick still to come reads 0xFF and says nothing
  if (claimed_) channel_->request(PPRELEASE, nullptr);
  claimed_ = false;
  channel_->close();
}

bool PpdevPort::claim(Failure& failure) {
  if (claimed_) return true;
  // No PPEXCL: it refuses the port whenever another driver is registered on it
  // (lp usually is), and a claim held for the whole run keeps others off anyway.
  // Another holder makes the claim wait: bounded, that is a message, not a hang.
  const int claimError =
      callWithPatience(kClaimPatience, [this] { return channel_->request(PPCLAIM, nullptr); });
  if (claimError != 0) {
    failure = {Failure::Step::kClaim, claimError};
    return false;
  }
  claimed_ = true;
  // The mode the port is driven in byte by byte, with no IEEE 1284 negotiation.
  int mode = IEEE1284_MODE_COMPAT;
  if (const int error = channel_->request(PPSETMODE, &mode); error != 0) {
    failure = {Failure::Step::kCompatibilityMode, error};
    return false;
  }
  // A bidirectional port left in reverse would not drive its data lines.
  int reverse = 0;
  if (const int error = channel_->request(PPDATADIR, &reverse); error != 0) {
    failure = {Failure::Step::kDataForward, error};
    return false;
  }
  return true;
}

bool PpdevPort::transfer(unsigned long request, unsigned char& byte) noexcept {
  if (dead_.load()) return false;
  const int error = channel_->request(request, &byte);
  if (error == 0) return true;
  die(request, error);
  return false;
}

// May run inside the timer interrupt, or in the foreground with the interrupt
// failing on the same port in between: the exchange lets exactly one report.
void PpdevPort::die(unsigned long request, int error) noexcept {
  if (dead_.exchange(true)) return;
  failedRequest_ = request;
  failedError_ = error;
  base::SafeLine<512> line;
  line.text(reportPrefix_);
  const char* name = ppdevRequestName(request);
  line.text(name ? name : "ioctl").text(" failed: ");
  // A lookup in glibc's untranslated table: no locale, no allocation, unlike strerror.
  if (const char* text = strerrordesc_np(error)) {
    line.text(text);
  } else {
    line.text("error ").decimal(error);
  }
  line.text(
      "; it now reads 0xFF and ignores writes (check the port and the cable, then start glove "
      "again)");
  line.end().writeTo(reportFd_);
}

std::uint8_t PpdevPort::read(std::uint16_t port) {
  unsigned char byte = 0;
  bool ok = false;
  switch (static_cast<std::uint16_t>(port - base_)) {
    case parallel::kData:
      ok = transfer(PPRDATA, byte);
      break;
    case parallel::kStatus:
      ok = transfer(PPRSTATUS, byte);
      break;
    case parallel::kControl:
      ok = transfer(PPRCONTROL, byte);
      break;
    default:
      break;
  }
  return ok ? byte : machine::Bus::kOpenBus;
}

void PpdevPort::write(std::uint16_t port, std::uint8_t value) {
  unsigned char byte = value;
  switch (static_cast<std::uint16_t>(port - base_)) {
    case parallel::kData:
      transfer(PPWDATA, byte);
      break;
    case parallel::kControl:
      transfer(PPWCONTROL, byte);
      break;
    default:  // the status register is read-only
      break;
  }
}

}  // namespace devices
