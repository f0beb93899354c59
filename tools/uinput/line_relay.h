// Splits the program's output into its sample lines and everything else. A
// sample line is handed over parsed; every other byte is handed on exactly as
// it came, line ends included, so a message reaches standard error untouched
// however long it is.
#pragma once

#include <string>
#include <string_view>

#include "tools/view/sample_line.h"

namespace uinput {

class LineRelay {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void sample(const devices::Packet& sample) = 0;
    virtual void message(std::string_view bytes) = 0;
  };

  explicit LineRelay(Handler& handler) : handler_(handler) {}

  void feed(std::string_view bytes);
  // At the end of input: the last line, when it has no line end.
  void finish();

 private:
  void complete(std::string_view line, std::string_view end);

  Handler& handler_;
  std::string partial_;   // the line so far, while it may still be a sample line
  bool passing_ = false;  // the line is too long for one: its rest goes on as it comes
};

}  // namespace uinput
