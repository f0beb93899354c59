// The input side: lines into sample and message frames (the sample decoded by
// glove-view's parser), a saved run at its pace to its end, what a new client
// is told of the run, and a slow client's queue losing its oldest samples.
#include "tools/web/feed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/web/client_queue.h"
#include "tools/web/frames.h"

namespace {

using nlohmann::json;

// Every frame the feed sent, parsed.
class Frames final : public web::Feed::Sink {
 public:
  // Each frame goes through the real frame writer and back through a JSON parser, so the tests
  // compare what a client would receive, not the feed's own structs.
  void sample(const web::Sample& s) override { frames.push_back(json::parse(web::sampleFrame(s))); }
  void message(std::uint64_t n, const std::string& text) override {
    frames.push_back(json::parse(web::messageFrame(n, text)));
  }
  void end(std::uint64_t samples) override {
    frames.push_back(json::parse(web::endFrame(samples)));
  }
  std::vector<json> frames;
};

// Six right-aligned columns of eight characters, 48 in all. 27 is 0x1B, or 00 01 10 11 in two-bit
// fields, and -1 in the last column comes out as keys 255.
const std::string kSample = "      27      -5     100    -128     127      -1";

TEST(Feed, SendsEachLineAsItsFrame) {
  Frames sink;
  web::Feed feed(false, sink);
  // This chunk ends in the middle of a line, so nothing may be sent until the next one completes
  // it. The finished message must hold both halves.
  feed.bytes("Reading GLO", {0, 1000.5});
  // The sample takes its "t" from the chunk that ended its line, 1005.25. Its line ends in \r\n
  // and must decode just as one ending in \n would.
  feed.bytes("VE.INI...\n" + kSample + "\r\n\x1b[2J\n", {5, 1005.25});
  feed.finish({9, 1009});
  ASSERT_EQ(sink.frames.size(), 4u);
  EXPECT_EQ(sink.frames[0],
            json({{"type", "message"}, {"n", 1}, {"text", "Reading GLOVE.INI..."}}));
  EXPECT_EQ(sink.frames[1], json({{"type", "sample"},
                                  {"seq", 1},
                                  {"t", 1005.25},
                                  {"values", {27, -5, 100, -128, 127, -1}},
                                  {"bends", {3, 2, 1, 0}},  // 0x1B: fields 0, 1, 2, 3
                                  {"keys", 255}}));
  EXPECT_EQ(sink.frames[2]["text"], "\\x1B[2J") << "shown as glove-view shows it";
  // Only samples are counted here: the two messages do not add to the 1.
  EXPECT_EQ(sink.frames[3], json({{"type", "end"}, {"samples", 1}}));

  const json hello = json::parse(web::helloFrame(feed.snapshot()));
  EXPECT_EQ(hello["state"], "ended");
  EXPECT_EQ(hello["sample"]["values"], sink.frames[1]["values"]);
  EXPECT_EQ(hello["messages"], json({"Reading GLOVE.INI...", "\\x1B[2J"}));
  // "first" equals the oldest entry of "messages" in so short a run.
  EXPECT_EQ(hello["first"], "Reading GLOVE.INI...");
}

TEST(Feed, TellsANewClientWhetherASampleHasCome) {
  Frames sink;
  web::Feed feed(false, sink);
  // Before any line the state is "waiting" and "sample" is null, and one sample line is enough to
  // make it "live".
  EXPECT_EQ(json::parse(web::helloFrame(feed.snapshot()))["state"], "waiting");
  EXPECT_TRUE(json::parse(web::helloFrame(feed.snapshot()))["sample"].is_null());
  feed.bytes(kSample + "\n", {0, 0});
  EXPECT_EQ(json::parse(web::helloFrame(feed.snapshot()))["state"], "live");
}

TEST(Feed, PlaysASavedRunAtItsPaceAndEndsAfterItsLastLine) {
  Frames sink;
  web::Feed feed(true, sink);
  // The whole run arrives at time 0. The second sample has to wait its turn, and "bye" waits
  // behind it, so that the order of the lines is kept.
  feed.bytes("start\n" + kSample + "\n" + kSample + "\nbye\n", {0, 0});
  feed.finish({0, 0});
  ASSERT_EQ(sink.frames.size(), 2u) << "the message and the first sample at once";
  // The input is finished but lines are still held, so the run has not ended.
  EXPECT_FALSE(feed.ended());
  ASSERT_EQ(feed.nextAt(), view::PacedLines::kPace);
  // One release sends the second sample, the message behind it and the end: 2 + 3 = 5 frames.
  feed.release({view::PacedLines::kPace, 70});
  ASSERT_EQ(sink.frames.size(), 5u);
  EXPECT_EQ(sink.frames[2]["seq"], 2);
  EXPECT_EQ(sink.frames[3]["text"], "bye");
  EXPECT_EQ(sink.frames[4]["type"], "end");
  EXPECT_TRUE(feed.ended());
}

TEST(Feed, NonUtf8BytesDoNotStopAFrame) {
  // 0xE9 opens a multi-byte UTF-8 sequence that never continues. It is replaced by U+FFFD, the
  // bytes EF BF BD.
  const json frame = json::parse(web::messageFrame(1, "caf\xe9"));
  EXPECT_EQ(frame["text"], "caf\xef\xbf\xbd");
}

TEST(ClientQueue, ASlowClientLosesItsOldestSamplesFirstAndNeverTheEnd) {
  web::ClientQueue queue;
  const auto frame = [](std::string text) { return std::make_shared<const std::string>(text); };
  queue.push(frame("message"), web::ClientQueue::Kind::kMessage);
  for (std::size_t i = 0; i < web::ClientQueue::kFrames + 5; ++i)
    queue.push(frame("sample " + std::to_string(i)), web::ClientQueue::Kind::kSample);
  EXPECT_EQ(queue.size(), web::ClientQueue::kFrames);
  // One message and kFrames + 5 samples make kFrames + 6 pushes, so six frames must go: samples 0
  // to 5.
  EXPECT_EQ(queue.dropped(), 6u);
  EXPECT_EQ(*queue.pop(), "message") << "kept while samples could go";
  EXPECT_EQ(*queue.pop(), "sample 6");

  web::ClientQueue messages;
  // With no samples to give up, the oldest messages go: message 0 for the last message pushed,
  // then message 1 to make room for the end.
  for (std::size_t i = 0; i < web::ClientQueue::kFrames + 1; ++i)
    messages.push(frame("message " + std::to_string(i)), web::ClientQueue::Kind::kMessage);
  messages.push(frame("end"), web::ClientQueue::Kind::kEnd);
  EXPECT_EQ(*messages.pop(), "message 2");
  std::string last;
  while (const auto f = messages.pop()) last = *f;
  EXPECT_EQ(last, "end");
  EXPECT_EQ(messages.pop(), nullptr);
}

}  // namespace
