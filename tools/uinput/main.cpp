// glove-uinput: the glove program's samples as a Linux input device, a joystick
// or a mouse, through the kernel's uinput and libevdev.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/signal_safe.h"
#include "cli/options.h"
#include "tools/uinput/evemu_sink.h"
#include "tools/uinput/event_sink.h"
#include "tools/uinput/glove_device.h"
#include "tools/uinput/keymap.h"
#include "tools/uinput/line_relay.h"
#include "tools/uinput/uinput_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

const cli::Program kProgram{
    "glove-uinput", "the glove as a Linux input device (a joystick or a mouse)",
    "glove-uinput [--keymap FILE] [--hold MS] [--y-up-positive] [--layout N]\n"
    "       [--mouse [--gain N] [--dead-zone N] [--no-glide]] [--evemu FILE]\n"
    "       [--dry-run] [FILE]",
    "Reads the program's standard output (or FILE, a saved copy of it) and presents\n"
    "the glove to the system as one input device through the kernel's uinput, so\n"
    "games, desktops, evtest and jstest read it as they read any device. Every\n"
    "line that is not a sample line goes to standard error as it came.\n"
    "\n"
    "  FILE               a saved run, played at about 14 samples a second; without\n"
    "                     FILE (or with -), standard input, sent as it comes\n"
    "  --keymap FILE      keys or buttons for the keys byte's values, for poses of\n"
    "                     the hand and for gestures, a line each: 0x0A =\n"
    "                     BTN_TRIGGER, fist = KEY_SPACE, pose any 0 3 3 =\n"
    "                     KEY_ENTER, flick-left = KEY_LEFT, point push = KEY_ENTER\n"
    "                     (names as in linux/input-event-codes.h; glove-view shows\n"
    "                     each key's value); without pose lines the built-in poses\n"
    "                     press buttons (the man page draws them)\n"
    "  --hold MS          how long a pose is held before its key goes down (0 to\n"
    "                     1000, default 60)\n"
    "  --y-up-positive    the joystick's Y grows upward, as the glove's does\n"
    "                     (default: up is negative, as game libraries take it)\n"
    "  --layout N         2 (default), or 1: the device as it was before the poses\n"
    "                     (vendor and product 0, Y up positive, fingers 0 to 3, no\n"
    "                     buttons but the keymap's, the mouse's left button only)\n"
    "  --mouse            a mouse instead of a joystick: hand movement moves the\n"
    "                     pointer, Z turns the wheel, the index finger bent clicks\n"
    "                     the left button, the thumb the right, a fist the middle\n"
    "  --gain N           pointer units per glove count with --mouse (1 to 64,\n"
    "                     default 4)\n"
    "  --dead-zone N      glove counts the hand moves before the pointer follows,\n"
    "                     with --mouse (0 to 64, default 2)\n"
    "  --no-glide         with --mouse, each sample's movement at once, not spread\n"
    "                     over the time to the next sample in steps of 8 ms\n"
    "  --evemu FILE       also write the events to FILE in evemu's recording\n"
    "                     format, for evemu-play and evemu-device\n"
    "  --dry-run          no device: print its description and its events on\n"
    "                     standard output, one a line (EV_ABS ABS_X 12)\n"
    "\n"
    "As a joystick, \"Power Glove\" (bus 0x15, vendor 0x5047, product 0x1, version\n"
    "0x2): ABS_X, ABS_Y, ABS_Z the hand's position (-128 to 127, Y negated), the\n"
    "wrist rotation as ABS_RZ, the bends of thumb, index, middle and ring finger as\n"
    "ABS_THROTTLE, ABS_RUDDER, ABS_WHEEL and ABS_GAS (0 straight to 6 bent); a fist\n"
    "presses BTN_TRIGGER, a point BTN_THUMB, a pinch BTN_THUMB2. Both kinds send\n"
    "MSC_SCAN with the keys byte whenever it changes. The device goes away at the\n"
    "end of the input, on Ctrl+C and on every other ending signal.\n"
    "\n"
    "  GLOVE_UINPUT   the uinput device file to open (default /dev/uinput)\n"
    "\n"
    "  glove-sim | glove-uinput --keymap my.keymap\n"
    "  glove | glove-uinput --mouse\n"};

// 1000 / 70 is a little over 14 samples a second, the figure the usage text gives.
constexpr auto kFilePace = std::chrono::milliseconds(70);  // the program's default rate
constexpr int kRuntimeStatus = 1;

struct Options {
  uinput::Settings settings;
  std::optional<std::string> keymap;
  std::optional<std::string> evemu;
  std::optional<std::string> input;
  bool dryRun = false;
};

std::optional<int> number(std::string_view text, int low, int high) {
  if (text.empty() || text.size() > 4 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int value = std::atoi(std::string(text).c_str());
  if (value < low || value > high) return std::nullopt;
  return value;
}

// An option with a number: its name, its range, and where the number goes.
struct NumberOption {
  std::string_view name;
  int low;
  int high;
  bool mouse;  // for --mouse only
  void (*set)(uinput::Settings&, int);
};

const NumberOption kNumbers[] = {
    {"--gain", 1, uinput::kMaxGain, true, [](uinput::Settings& s, int n) { s.gain = n; }},
    {"--dead-zone", 0, uinput::kMaxDeadZone, true,
     [](uinput::Settings& s, int n) { s.deadZone = n; }},
    {"--hold", 0, static_cast<int>(uinput::kMaxHold.count()), false,
     [](uinput::Settings& s, int n) { s.hold = std::chrono::milliseconds(n); }},
    {"--layout", uinput::kFirstLayout, uinput::kLayout, false,
     [](uinput::Settings& s, int n) { s.layout = n; }},
};

// The options, or the status to exit with.
std::variant<Options, int> parse(int argc, char** argv) {
  Options options;
  std::optional<std::string_view> forMouse;     // an option for --mouse only, given
  std::optional<std::string_view> forJoystick;  // one for the joystick only
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (const auto status = cli::helpOrVersion(kProgram, argument)) return *status;
    auto [name, value] = cli::splitOption(argument);
    const NumberOption* numeric = nullptr;
    for (const NumberOption& option : kNumbers)
      if (option.name == name) numeric = &option;
    const bool takesValue = numeric != nullptr || name == "--keymap" || name == "--evemu";
    if (takesValue && !value) {
      if (i + 1 == argc) return cli::usageError(kProgram, std::string(name) + " needs a value");
      value = argv[++i];
    } else if (!takesValue && value) {
      return cli::usageError(kProgram, std::string(name) + " takes no value");
    }
    if (numeric != nullptr) {
      const auto parsed = number(*value, numeric->low, numeric->high);
      if (!parsed)
        return cli::usageError(kProgram, std::string(name) + " takes " +
                                             std::to_string(numeric->low) + " to " +
                                             std::to_string(numeric->high) + ", not '" +
                                             cli::shown(*value) + "'");
      numeric->set(options.settings, *parsed);
      if (numeric->mouse) forMouse = numeric->name;
    } else if (name == "--keymap" || name == "--evemu") {
      (name == "--keymap" ? options.keymap : options.evemu) = std::string(*value);
    } else if (name == "--mouse") {
      options.settings.mode = uinput::Mode::kMouse;
    } else if (name == "--no-glide") {
      options.settings.glide = false;
      forMouse = "--no-glide";
    } else if (name == "--y-up-positive") {
      options.settings.upNegative = false;
      forJoystick = "--y-up-positive";
    } else if (name == "--dry-run") {
      options.dryRun = true;
    } else if (const auto status = cli::takeFile(kProgram, argument, options.input)) {
      return *status;
    }
  }
  const bool mouse = options.settings.mode == uinput::Mode::kMouse;
  if (forMouse && !mouse)
    return cli::usageError(kProgram, std::string(*forMouse) + " is for --mouse");
  if (forJoystick && mouse)
    return cli::usageError(kProgram, std::string(*forJoystick) + " is for the joystick, not --mouse");
  return options;
}


// The signals that end the process by default; each ends a run, with the
// device removed first.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,
                                  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

class Run final : public uinput::LineRelay::Handler {
 public:
  Run(int input, bool paced, int signals, uinput::GloveDevice& device, uinput::EventSink& sink)
      : input_(input), paced_(paced), signals_(signals), device_(device), sink_(sink) {}

  // Runs to the end of the input, a signal or a fault: the status, or 0 with
  // signal() set.
  int run();
  int signal() const { return signal_; }

  void sample(const devices::Packet& sample) override { waiting_.emplace_back(sample); }
  // Copied, because the view points into run()'s read buffer or the relay's own string, both of
  // which change before the message is written.
  void message(std::string_view bytes) override { waiting_.emplace_back(std::string(bytes)); }

 private:
  enum class Woke { kTime, kInput, kEnd };

  uinput::Time sinceStart(Clock::time_point t) const {
    return std::chrono::duration_cast<uinput::Time>(t - start_);
  }
  bool takeSignal(int timeoutMs);
  // Says why the device took no more and sets the status; false.
  bool failed();
  // Sends the mouse's steps due by then; false when the run must end.
  bool glideUntil(Clock::time_point then);
  // Waits for until (or without end), for the input too when forInput, and
  // sends the mouse's steps as they fall due meanwhile; kEnd when the run
  // must end (signal_ or status_).
  Woke wait(std::optional<Clock::time_point> until, bool forInput);
  // Sends what waits; false when the run must end.
  bool release();

  int input_;
  bool paced_;
  int signals_;
  uinput::GloveDevice& device_;
  uinput::EventSink& sink_;
  std::deque<std::variant<devices::Packet, std::string>> waiting_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point nextSampleAt_ = start_;
  int signal_ = 0;
  int status_ = 0;
};

// Waits up to timeoutMs for an ending signal; true when one came.
bool Run::takeSignal(int timeoutMs) {
  pollfd p{signals_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  signalfd_siginfo info{};
  // Reading takes the signal off the pending set, which is why main() must raise it again. The
  // descriptor does not block, so a read that finds nothing returns at once.
  if (::read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return false;
  signal_ = static_cast<int>(info.ssi_signo);
  return true;
}

bool Run::failed() {
  // A write that failed because its reader went away raised SIGPIPE.
  if (takeSignal(0)) return false;
  std::cerr << "glove-uinput: " << sink_.error() << std::endl;
  status_ = kRuntimeStatus;
  return false;
}

bool Run::glideUntil(Clock::time_point then) {
  for (auto at = device_.glideAt(); at && start_ + *at <= then; at = device_.glideAt())
    if (!device_.glide(sink_)) return failed();
  return true;
}

Run::Woke Run::wait(std::optional<Clock::time_point> until, bool forInput) {
  for (;;) {
    const auto now = Clock::now();
    if (!glideUntil(now)) return Woke::kEnd;
    if (until && now >= *until) return Woke::kTime;
    std::optional<Clock::time_point> wake = until;
    if (const auto step = device_.glideAt()) wake = std::min(wake.value_or(start_ + *step), start_ + *step);
    // To the microsecond: a poll's milliseconds would put each of the glide's
    // 8.8 ms steps up to a millisecond late.
    timespec timeout{};
    if (wake) {
      const auto left = std::chrono::ceil<std::chrono::microseconds>(*wake - now);
      timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000) * 1000;
    }
    pollfd p[2] = {{signals_, POLLIN, 0}, {forInput ? input_ : -1, POLLIN, 0}};
    if (::ppoll(p, 2, wake ? &timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      std::cerr << "glove-uinput: cannot wait for input: " << std::strerror(errno) << std::endl;
      status_ = kRuntimeStatus;
      return Woke::kEnd;
    }
    if (p[0].revents != 0 && takeSignal(0)) return Woke::kEnd;
    if (p[1].revents != 0) return Woke::kInput;
  }
}

bool Run::release() {
  while (!waiting_.empty()) {
    if (takeSignal(0)) return false;
    if (const auto* sample = std::get_if<devices::Packet>(&waiting_.front())) {
      auto at = Clock::now();
      if (paced_) {
        if (at < nextSampleAt_) {
          if (wait(nextSampleAt_, false) == Woke::kEnd) return false;
          continue;
        }
        // The time it was due: a file's samples are a steady pace apart.
        at = nextSampleAt_;
        nextSampleAt_ = std::max(nextSampleAt_ + kFilePace, Clock::now());
      }
      // The steps of the last sample's movement go before this one.
      if (!glideUntil(at) || !device_.send(*sample, sinceStart(at), sink_)) return failed();
    } else {
      // A closed standard error raises SIGPIPE, which the next round takes.
      base::writeAll(STDERR_FILENO, std::get<std::string>(waiting_.front()));
    }
    waiting_.pop_front();
  }
  return true;
}

int Run::run() {
  uinput::LineRelay relay(*this);
  char buffer[4096];
  for (;;) {
    if (!release()) return status_;
    if (wait(std::nullopt, true) == Woke::kEnd) return status_;
    const ssize_t got = ::read(input_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      std::cerr << "glove-uinput: cannot read the input: " << std::strerror(errno) << std::endl;
      return kRuntimeStatus;
    }
    if (got == 0) {
      relay.finish();
      if (!release()) return status_;
      // The last movement in full before the device goes.
      while (const auto step = device_.glideAt())
        if (wait(start_ + *step, false) == Woke::kEnd) return status_;
      return status_;
    }
    relay.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

// Puts /dev/null in the place of each standard stream the caller closed, before
// any descriptor of the run's own could take that number (a signal descriptor
// on 0 would be read as the input); which were closed, bit n for descriptor n.
unsigned standInForClosedStreams() {
  unsigned closed = 0;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd, as those below it are open.
    if (::open("/dev/null", O_RDWR) != fd) std::_Exit(kRuntimeStatus);
    closed |= 1u << fd;
  }
  return closed;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned closed = standInForClosedStreams();
  auto parsed = parse(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  Options& options = std::get<Options>(parsed);
  const bool fromStandardInput = !options.input || *options.input == "-";
  if ((closed & (1u << STDIN_FILENO)) != 0 && fromStandardInput) {
    std::cerr << "glove-uinput: standard input is closed: give FILE, or the program's output on "
                 "standard input"
              << std::endl;
    return cli::kUsageStatus;
  }
  if ((closed & (1u << STDOUT_FILENO)) != 0 && options.dryRun) {
    std::cerr << "glove-uinput: standard output is closed: the dry run prints there" << std::endl;
    return cli::kUsageStatus;
  }

  if (options.keymap) {
    std::string error;
    auto keymap = uinput::Keymap::load(*options.keymap, error);
    if (!keymap) {
      std::cerr << "glove-uinput: " << error << std::endl;
      return cli::kUsageStatus;
    }
    options.settings.keymap = std::move(*keymap);
  }

  int input = STDIN_FILENO;
  if (!fromStandardInput) {
    input = ::open(options.input->c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
      std::cerr << "glove-uinput: cannot open '" << cli::shown(*options.input)
                << "': " << std::strerror(errno)
                << " (give a file of the program's output, or none to read standard input)"
                << std::endl;
      return kRuntimeStatus;
    }
  }
  int recording = -1;
  if (options.evemu) {
    std::string error;
    recording = uinput::openRecording(*options.evemu, error);
    if (recording < 0) {
      std::cerr << "glove-uinput: " << error << std::endl;
      return kRuntimeStatus;
    }
  }
  struct stat info {};
  const bool paced = ::fstat(input, &info) == 0 && S_ISREG(info.st_mode);

  // The ending signals wait for the loop, which removes the device before it
  // lets the signal end the process. One the caller ignores stays ignored.
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : kEndingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&ending, signal);
  }
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ending, &before);
  const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) {
    std::cerr << "glove-uinput: cannot take the signals: " << std::strerror(errno) << std::endl;
    return kRuntimeStatus;
  }

  uinput::GloveDevice device(std::move(options.settings));
  std::unique_ptr<uinput::EventSink> sink;
  if (options.dryRun) {
    uinput::describe(device.description(), std::cout);
    std::cout << std::flush;
    sink = std::make_unique<uinput::PrintSink>(std::cout);
  } else {
    const char* override = std::getenv(uinput::kUinputVariable);
    const std::string path =
        override != nullptr && *override != '\0' ? override : uinput::kDefaultUinputPath;
    std::string error;
    auto created = uinput::UinputSink::create(device.description(), path, error);
    if (!created) {
      std::cerr << "glove-uinput: " << error << std::endl;
      return kRuntimeStatus;
    }
    const std::string node = created->devnode();
    std::cerr << "glove-uinput: \"" << libevdev_get_name(device.description()) << "\" is "
              << (node.empty() ? std::string("an input device (no device node found)") : node)
              << "; it goes away at the end of the input" << std::endl;
    sink = std::move(created);
  }

  std::unique_ptr<uinput::EvemuSink> recorder;
  if (options.evemu)
    recorder = std::make_unique<uinput::EvemuSink>(device.description(), recording, *options.evemu,
                                                   *sink);

  Run run(input, paced, signals, device, recorder ? *recorder : *sink);
  const int status = run.run();
  recorder.reset();
  sink.reset();  // the device goes before the process does
  if (run.signal() != 0) {
    std::signal(run.signal(), SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    ::raise(run.signal());
  }
  return status;
}
