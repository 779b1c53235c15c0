// Micro-benchmarks of the two hot paths inside the process: decoding standard
// input the way the line feed does (8096 bytes into a 2048-character buffer),
// and the hand-over of a value between two threads through SingleSlotMailbox.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/frame/interrupt.hpp"
#include "cli/frame/utf_codecs.hpp"
#include "supervisor/single_slot_mailbox.hpp"

namespace {

constexpr std::size_t byteBufferSize = 8096;
constexpr std::size_t charBufferSize = 2048;

// 8096 bytes of whole characters: 'a' alone, or a 16-byte run of one- to
// four-byte characters ("aé€😀bcdefg"), which divides 8096 evenly.
std::vector<unsigned char> feedInput(bool mixed) {
  constexpr std::string_view pattern =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
      "bcdefg";
  std::vector<unsigned char> bytes(byteBufferSize, 'a');
  if (mixed) {
    for (std::size_t i = 0; i + pattern.size() <= bytes.size(); i += pattern.size()) {
      std::copy(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return bytes;
}

// One full byte buffer decoded into the character buffer, refill by refill,
// as the feed does; with `scan`, each refill is also searched for a line feed
// the way the feed passes over a line.
void decodeLikeTheFeed(benchmark::State& state, bool mixed, bool scan) {
  const std::vector<unsigned char> input = feedInput(mixed);
  const auto codec = frame::makeUtf8Codec();
  std::array<char32_t, charBufferSize> chars{};
  std::size_t lineFeeds = 0;
  for (auto _ : state) {
    std::span<const unsigned char> rest(input);
    while (!rest.empty()) {
      const frame::CodecResult step = codec->decode(rest, chars);
      rest = rest.subspan(step.consumed);
      if (scan) {
        const auto end = chars.begin() + static_cast<std::ptrdiff_t>(step.produced);
        lineFeeds += static_cast<std::size_t>(std::find(chars.begin(), end, U'\n') != end);
      }
      benchmark::DoNotOptimize(chars.data());
      benchmark::ClobberMemory();
    }
  }
  benchmark::DoNotOptimize(lineFeeds);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

void Utf8DecodeAscii(benchmark::State& state) {
  decodeLikeTheFeed(state, false, false);
}
void Utf8DecodeMixed(benchmark::State& state) {
  decodeLikeTheFeed(state, true, false);
}
void Utf8DecodeAndScanAscii(benchmark::State& state) {
  decodeLikeTheFeed(state, false, true);
}
void Utf8DecodeAndScanMixed(benchmark::State& state) {
  decodeLikeTheFeed(state, true, true);
}
BENCHMARK(Utf8DecodeAscii);
BENCHMARK(Utf8DecodeMixed);
BENCHMARK(Utf8DecodeAndScanAscii);
BENCHMARK(Utf8DecodeAndScanMixed);

// One iteration is a round trip: this thread puts into `ping` and takes from
// `pong`, a partner thread takes from `ping` and puts into `pong`, so every
// iteration is two hand-overs, each waking the other thread. With
// `asInterruptTarget` this thread's waits are registered for the interrupt,
// as the main thread's are in the program.
void mailboxPingPong(benchmark::State& state, bool asInterruptTarget) {
  supervisor::SingleSlotMailbox<int> ping;
  supervisor::SingleSlotMailbox<int> pong;
  std::thread partner([&] {
    for (;;) {
      const int value = ping.take();
      if (value < 0) return;
      pong.put(value);
    }
  });
  if (asInterruptTarget) frame::becomeInterruptTarget();
  int value = 0;
  for (auto _ : state) {
    ping.put(value);
    value = pong.take() + 1;
  }
  if (asInterruptTarget) frame::retireInterruptTarget();
  ping.put(-1);
  partner.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void MailboxPingPong(benchmark::State& state) {
  mailboxPingPong(state, false);
}
void MailboxPingPongAsInterruptTarget(benchmark::State& state) {
  mailboxPingPong(state, true);
}
BENCHMARK(MailboxPingPong)->UseRealTime();
BENCHMARK(MailboxPingPongAsInterruptTarget)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
